#include "gif/gif_codec.hpp"

#include <algorithm>
#include <cstring>

namespace zoqgif {

const Palette& frame_palette(const GifFile& file, size_t index) {
  const ImageInfo& im = file.images[index];
  return im.has_lct ? im.lct : file.gct;
}

FrameSpec image_spec(const GifFile& file, size_t index) {
  const ImageInfo& im = file.images[index];
  FrameSpec spec;
  spec.left = im.left;
  spec.top = im.top;
  spec.width = im.width;
  spec.height = im.height;
  spec.palette = &frame_palette(file, index);
  if (im.control) {
    spec.disposal = im.control->disposal <= 3 ? im.control->disposal : 1;
    if (im.control->has_transparent) spec.transparent = im.control->transparent;
  }
  return spec;
}

void canvas_size(const GifFile& file, int& width, int& height) {
  width = file.screen_width;
  height = file.screen_height;
  if (width > 0 && height > 0) return;
  width = height = 0;
  for (const ImageInfo& im : file.images) {
    width = std::max(width, im.left + im.width);
    height = std::max(height, im.top + im.height);
  }
}

zoqhost::CallResult call_on_unit(zoqhost::Host& host, const char* routine,
                                 int unit, zoqhost::Var& array) {
  zoqhost::VarPtr unit_var = host.unit_var(unit);
  return host.call(routine, {unit_var->get(), array.get()});
}

std::string message_lines(const zoqhost::CallResult& r) {
  std::string s;
  for (const zoqhost::Message& m : r.messages) s += m.text + "\n";
  return s;
}

std::vector<uint8_t> DecodedFrame::picture() const {
  std::vector<uint8_t> out(static_cast<size_t>(pixels()), 0);
  const size_t w = static_cast<size_t>(spec.width);
  frame_pixels().for_each_row([&](int y, const uint8_t* row, int n) {
    std::memcpy(&out[static_cast<size_t>(y) * w], row, static_cast<size_t>(n));
  });
  return out;
}

int64_t most_pixels(int64_t bytes, int code_size) {
  // The module refuses other code sizes before it stores a pixel.
  if (code_size < kLeastCodeSize || code_size > kMostCodeSize || bytes <= 0)
    return 0;
  // Every code is at least code_size + 1 bits wide. The j-th code after a
  // clear names a string at most one longer than the longest before it,
  // so it stores at most j + 1 pixels (one more than the strict j, for a
  // stream that starts without a clear), and never more than the
  // module's 4096-byte stack holds.
  const int64_t codes = bytes * 8 / (code_size + 1);
  constexpr int64_t kLongest = 4097;
  const int64_t rising = std::min(codes, kLongest - 1);
  return rising * (rising + 3) / 2 + (codes - rising) * kLongest;
}

namespace {

// Calls f(bytes, n, position) for the array bytes of stream positions
// [from, to), in stream order: stream row r is the array's row
// height - 1 - r. f returns false to stop.
template <typename F>
void for_positions(uint8_t* array, int64_t w, int64_t h, int64_t from,
                   int64_t to, F f) {
  while (from < to) {
    const int64_t r = from / w, c = from % w;
    const int64_t n = std::min(w - c, to - from);
    if (!f(array + (h - 1 - r) * w + c, n, from)) return;
    from += n;
  }
}

void fill_positions(uint8_t* array, int64_t w, int64_t h, int64_t from,
                    int64_t to, uint8_t value) {
  for_positions(array, w, h, from, to, [&](uint8_t* p, int64_t n, int64_t) {
    std::memset(p, value, static_cast<size_t>(n));
    return true;
  });
}

// The first position in [from, to) whose byte is `value`; `to` if none.
int64_t first_with(uint8_t* array, int64_t w, int64_t h, int64_t from,
                   int64_t to, uint8_t value) {
  int64_t found = to;
  for_positions(array, w, h, from, to, [&](uint8_t* p, int64_t n, int64_t at) {
    const void* hit = std::memchr(p, value, static_cast<size_t>(n));
    if (!hit) return true;
    found = at + (static_cast<const uint8_t*>(hit) - p);
    return false;
  });
  return found;
}

// One past the last position in [from, to) whose byte is not `value`;
// `from` if none.
int64_t end_of_other(const uint8_t* array, int64_t w, int64_t h, int64_t from,
                     int64_t to, uint8_t value) {
  while (to > from) {
    const int64_t r = (to - 1) / w;
    const int64_t start = std::max(from, r * w);
    const uint8_t* row = array + (h - 1 - r) * w;
    for (int64_t q = to; q > start; --q)
      if (row[q - 1 - r * w] != value) return q;
    to = start;
  }
  return from;
}

// Offset in the file of the sub-block in which the module's reading of
// image `im` ended at `stopped`: it reads a whole sub-block at a time, so
// it is the first one that ends at or after `stopped`. Past them all, the
// place after the last one: the terminator, a sub-block the file cuts
// short, or the end of the file.
int64_t sub_block_at(const std::vector<uint8_t>& bytes, const GifFile& file,
                     const ImageInfo& im, int64_t stopped) {
  const size_t n = static_cast<size_t>(im.sub_blocks);
  const auto end_of = [&](size_t i) {
    const int64_t at = im.block_offset(file, i);
    return at + 1 + bytes[static_cast<size_t>(at)];
  };
  size_t lo = 0, hi = n;  // the first block ending at or after `stopped`
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (end_of(mid) >= stopped)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (lo < n) return im.block_offset(file, lo);
  return std::min(n ? end_of(n - 1) : im.data_offset + 1, im.data_end);
}

std::string size_text(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// DECODE_GIF's "Unusable bit pattern size." in the file's terms. GIF's
// codes are at most 12 bits wide and a stream starts one bit wider than
// its code size, so sizes past the module's and up to 11 are GIFs that
// other decoders read and this one does not; the rest none can read.
Warning code_size_refusal(const ImageInfo& im, const std::string& name) {
  const int size = im.min_code_size;
  const std::string head =
      name + ": LZW minimum code size " + std::to_string(size);
  const std::string decodes = "DECODE_GIF decodes code sizes " +
                              std::to_string(kLeastCodeSize) + " to " +
                              std::to_string(kMostCodeSize);
  if (size > kMostCodeSize && size <= 11)
    return {im.data_offset,
            head + ": " + decodes +
                "; this is a limit of this decoder, not damage (GIF's 12-bit "
                "codes allow up to 11, which other decoders read); no pixels "
                "decoded",
            Warning::kLimit};
  return {im.data_offset,
          head +
              (size < 2 ? " is below 2, the least the format has"
                        : " is past 11, the most GIF's 12-bit codes allow") +
              "; no pixels decoded"};
}

// What the module's messages mean for the picture, in the file's terms.
void describe_failure(const zoqhost::CallResult& r,
                      const std::vector<uint8_t>& bytes, const GifFile& file,
                      const ImageInfo& im, const std::string& name,
                      int64_t stopped, int64_t delivered,
                      std::vector<Warning>& problems) {
  const int64_t pixels = int64_t{im.width} * im.height;
  const int64_t block = sub_block_at(bytes, file, im, stopped);
  const std::string where =
      block >= im.data_end ? "at the end of the file"
      : bytes[static_cast<size_t>(block)] == 0
          ? "at the block terminator (offset " + std::to_string(block) + ")"
          : "in the sub-block at offset " + std::to_string(block);
  const std::string got = std::to_string(delivered) + " of " +
                          std::to_string(pixels) + " pixels decoded";
  for (const zoqhost::Message& m : r.messages) {
    if (m.name == "ZOQ_M_GIF_BADBITSIZE") {
      problems.push_back(code_size_refusal(im, name));
    } else if (m.name == "ZOQ_M_GIF_BADENCODING") {
      problems.push_back({block, name +
                                     ": damaged image data: a code beyond "
                                     "the LZW table " +
                                     where + "; " + got});
    } else if (m.name == "ZOQ_M_GIF_IMAGETOOSMALL") {
      problems.push_back(
          {block, name + ": the image data ends early, its end code " + where +
                      "; " + got});
    } else if (m.name == "ZOQ_M_GIF_CORRUPT") {
      problems.push_back(
          {block, name + ": the image data has more rows than the image's " +
                      std::to_string(im.height) + "; the extra row " + where +
                      " is drawn over its last row"});
    } else if (m.name == "ZOQ_M_EOF") {
      problems.push_back({block, name +
                                     ": the image data stops before its end "
                                     "code, " +
                                     where + "; " + got});
    } else {
      problems.push_back(
          {block, name + ": DECODE_GIF " + where + ": " + m.text + "; " + got});
    }
  }
  if (r.messages.empty())
    problems.push_back(
        {block, name + ": DECODE_GIF ended in an error " + where + "; " + got});
}

// The bits set in any of the `n` bytes at `p`.
unsigned any_bits(const uint8_t* p, int n) {
  uint64_t wide = 0;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    uint64_t w;
    std::memcpy(&w, p + x, 8);
    wide |= w;
  }
  unsigned bits = 0;
  for (; x < n; ++x) bits |= p[x];
  for (int shift = 0; shift < 64; shift += 8) bits |= (wide >> shift) & 0xFF;
  return bits;
}

// Pixels of a decoded frame whose indices its colour table does not
// have: they show black here, and other decoders differ (black, or entry
// 0), so they are named with their frame. The pixels are as the file has
// them, which makes this a warning about the container. A stream of code
// size c stores no index above 2^c - 1, so a table that large needs no
// look.
void report_past_table(const GifFile& file, size_t index,
                       const DecodedFrame& frame,
                       std::vector<Warning>& problems) {
  const ImageInfo& im = file.images[index];
  const int64_t entries = static_cast<int64_t>(frame.spec.palette->size() / 3);
  if (!frame.decoded() || im.min_code_size < 2 || im.min_code_size > 8 ||
      entries >= (int64_t{1} << im.min_code_size))
    return;
  const int transparent = frame.spec.transparent.value_or(-1);
  int64_t past = 0;
  int largest = -1;
  frame.frame_pixels().for_each_row([&](int, const uint8_t* row, int n) {
    // Most rows hold no such index. Tables have a power of two entries, so
    // the bits of all the row's bytes together show whether one is past
    // it, eight bytes at a time.
    if (entries > 0 && (any_bits(row, n) & ~(entries - 1)) == 0) return;
    for (int x = 0; x < n; ++x)
      if (row[x] >= entries && row[x] != transparent) {
        ++past;
        largest = std::max<int>(largest, row[x]);
      }
  });
  if (past == 0) return;
  const std::string pixels = "image " + std::to_string(index) + ": " +
                             std::to_string(past) +
                             (past == 1 ? " pixel" : " pixels");
  const std::string text =
      entries == 0
          ? pixels + " but no colour table, local or global; they show black"
          : pixels + (past == 1 ? " has an index" : " have indices") +
                " past the " + std::to_string(entries) + " entries of its " +
                (im.has_lct ? "local" : "global") +
                " colour table, the largest " + std::to_string(largest) +
                "; they show black";
  problems.push_back({im.data_offset, text, Warning::kContainer});
}

}  // namespace

FrameDecoder::FrameDecoder(zoqhost::Host& host,
                           const std::vector<uint8_t>& bytes,
                           const GifFile& file, Budget& budget)
    : host_(host), bytes_(bytes), file_(file), budget_(budget) {}

zoqhost::CallResult FrameDecoder::call(zoqhost::Var& array, const ImageInfo& im,
                                       int64_t& stopped) {
  ++stats_.calls;
  const auto from = bytes_.begin() + im.data_offset;
  const auto to = bytes_.begin() + im.data_end;
  stats_.bytes_read += to - from;
  const int unit = host_.open_memory(std::vector<uint8_t>(from, to),
                                     zoqhost::UnitMode::Read);
  zoqhost::CallResult r = call_on_unit(host_, "DECODE_GIF", unit, array);
  stopped = im.data_offset + host_.position(unit);
  host_.close(unit);
  return r;
}

const DecodedFrame& FrameDecoder::decode(size_t index,
                                         std::vector<Warning>& problems) {
  const ImageInfo& im = file_.images[index];
  DecodedFrame& out = frame_;
  out = DecodedFrame();
  out.spec = image_spec(file_, index);
  out.interlaced = im.interlaced;
  const std::string name = "image " + std::to_string(index);
  if (im.data_offset < 0) return out;  // the reader has said why
  if (im.width == 0 || im.height == 0) {
    // A host array cannot have no elements; there is nothing to draw.
    out.spec.width = out.spec.height = 0;
    out.outcome = FrameOutcome::kEmpty;
    return out;
  }
  const int64_t pixels = out.pixels();
  if (pixels > kHostMaxBytes) {
    problems.push_back({im.offset,
                        name + " of " + size_text(im.width, im.height) +
                            " pixels is larger than a host array "
                            "can be; not decoded",
                        Warning::kLimit});
    out.outcome = FrameOutcome::kTooLarge;
    return out;
  }
  if (budget_.pixels_decoded + pixels > budget_.pixels) {
    problems.push_back(
        {im.offset,
         name + " of " + size_text(im.width, im.height) +
             " pixels would bring the pixels decoded in this run to " +
             std::to_string(budget_.pixels_decoded + pixels) +
             ", past --max-pixels " + std::to_string(budget_.pixels) +
             "; decoding stops here",
         Warning::kLimit});
    out.outcome = FrameOutcome::kOverBudget;
    return out;
  }
  budget_.pixels_decoded += pixels;
  if (capacity_ < static_cast<size_t>(pixels)) {
    buffer_.reset();  // the old frame's pixels are no longer needed
    buffer_.reset(new uint8_t[static_cast<size_t>(pixels)]);
    capacity_ = static_cast<size_t>(pixels);
    stats_.buffer_bytes = pixels;
    ++stats_.allocations;
  }
  uint8_t* a = buffer_.get();
  const zoqhost::VarPtr array =
      host_.array_over(zoqhost::Type::Byte, {im.width, im.height}, a);

  // The module stores the stream's pixels in order from the array's last
  // row on and leaves the rest as it was. So presetting the pixels that
  // the data could deliver shows how far it got: below code size 8 no
  // pixel can be 0xFF; from 8 on, a second call over another preset byte
  // tells the pixels stored as 0xFF from the preset ones.
  const int64_t w = im.width, h = im.height;
  const bool unambiguous = im.min_code_size >= 2 && im.min_code_size <= 7;
  int64_t stopped = 0;
  zoqhost::CallResult r;
  auto measure = [&](int64_t window) {
    fill_positions(a, w, h, 0, window, 0xFF);
    stats_.bytes_filled += window;
    r = call(*array, im, stopped);
    if (r.ok && r.messages.empty()) return pixels;
    int64_t got = end_of_other(a, w, h, 0, window, 0xFF);
    stats_.bytes_scanned += window - got;
    if (!unambiguous && got < window) {
      fill_positions(a, w, h, got, window, 0x00);
      stats_.bytes_filled += window - got;
      call(*array, im, stopped);
      const int64_t from = got;
      got = first_with(a, w, h, from, window, 0x00);
      stats_.bytes_scanned += got - from + (got < window);
    }
    return got;
  };
  // One more than the bound, so that a preset pixel must remain.
  const int64_t bound = std::min(
      pixels,
      most_pixels(im.data_end - im.data_offset - 1, im.min_code_size) + 1);
  out.delivered = measure(bound);
  if (out.delivered == bound && bound < pixels) {
    // The data delivered more than it can: trust only a full preset.
    ++stats_.full_fills;
    out.delivered = measure(pixels);
  }
  out.array = a;
  if (r.ok && r.messages.empty()) {
    out.outcome = FrameOutcome::kComplete;
  } else {
    out.outcome = FrameOutcome::kPartial;
    describe_failure(r, bytes_, file_, im, name, stopped, out.delivered,
                     problems);
  }
  report_past_table(file_, index, out, problems);
  return out;
}

namespace {

// What a host program does: write the header through the unit, then hand
// the same unit, positioned after it, to ENCODE_GIF.
bool encode_on_unit(zoqhost::Host& host, int unit,
                    const std::vector<uint8_t>& header,
                    const std::vector<uint8_t>& array, int width, int height,
                    std::string& error) {
  zoqhost::VarPtr var;
  try {
    var = host.array(zoqhost::Type::Byte, {width, height});
    host.write(unit, header.data(), header.size());
  } catch (const zoqhost::HostError& e) {
    error = e.what();
    return false;
  }
  std::memcpy(var->data(), array.data(), array.size());
  const zoqhost::CallResult r = call_on_unit(host, "ENCODE_GIF", unit, *var);
  if (!r.ok) {
    error = "ENCODE_GIF failed: " + r.error();
    return false;
  }
  return true;
}

}  // namespace

bool encode_gif(zoqhost::Host& host, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& array, int width, int height,
                std::vector<uint8_t>& gif, std::string& error) {
  const int unit = host.open_memory({}, zoqhost::UnitMode::Write);
  const bool ok =
      encode_on_unit(host, unit, header, array, width, height, error);
  if (ok) gif = host.memory(unit);
  host.close(unit);
  return ok;
}

bool encode_image_data(zoqhost::Host& host, const std::vector<uint8_t>& array,
                       int width, int height, std::vector<uint8_t>& data,
                       std::string& error) {
  if (!encode_gif(host, {}, array, width, height, data, error)) return false;
  if (data.empty() || data.back() != 0x3B) {
    error = "ENCODE_GIF did not end its output with the trailer";
    return false;
  }
  data.pop_back();
  return true;
}

}  // namespace zoqgif
