// The tool's GIF reading path on arbitrary bytes, as `zoq-gif decode --all`
// runs it: container parsing, DECODE_GIF of every image through the host,
// and compositing over the logical screen, with a small pixel cap. Whatever
// the bytes, no temporary stays alive, every decoded frame has the frame's
// size, and the pixels the decoder says the stream delivered are exactly
// those a plain decode into two differently filled arrays agrees on.
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"

namespace {
constexpr int64_t kMaxPixels = int64_t{1} << 16;

// The plain way to see what a call wrote: decode the frame's data into a
// zeroed array and into one of 0xFF; where they agree, the stream
// delivered a pixel. Returns that many leading pixels in stream order
// (the array's last row first) and the zero-filled array.
int64_t reference_delivered(zoqhost::Host& host,
                            const std::vector<uint8_t>& bytes,
                            const zoqgif::ImageInfo& im,
                            std::vector<uint8_t>& first) {
  std::vector<uint8_t> arrays[2];
  for (int k = 0; k < 2; ++k) {
    zoqhost::VarPtr a = host.array(zoqhost::Type::Byte, {im.width, im.height});
    std::memset(a->data(), k ? 0xFF : 0x00, a->byte_len());
    const int unit =
        host.open_memory(std::vector<uint8_t>(bytes.begin() + im.data_offset,
                                              bytes.begin() + im.data_end),
                         zoqhost::UnitMode::Read);
    zoqgif::call_on_unit(host, "DECODE_GIF", unit, *a);
    host.close(unit);
    arrays[k].assign(a->data(), a->data() + a->byte_len());
  }
  const size_t w = size_t(im.width), h = size_t(im.height);
  int64_t n = 0;
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c, ++n) {
      const size_t i = (h - 1 - r) * w + c;
      if (arrays[0][i] != arrays[1][i]) goto done;
    }
done:
  first = arrays[0];
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const zoqgif::GifFile f = zoqgif::parse_gif(bytes);
  FUZZ_CHECK(f.file_size == int64_t(size), f.file_size);
  for (const zoqgif::ImageInfo& im : f.images) {
    FUZZ_CHECK(im.data_end <= int64_t(size), im.data_end);
    FUZZ_CHECK(im.data_offset < int64_t(size), im.data_offset);
  }
  if (!f.has_screen || f.images.empty()) return 0;

  zoqhost::Host& host = zoqfuzz::host();
  const size_t violations = host.violations().size();
  int cw = 0, ch = 0;
  zoqgif::canvas_size(f, cw, ch);
  // Like the tool's grey output, frames of an oversized screen are still
  // decoded, just not composited.
  const bool composite = int64_t{cw} * ch <= kMaxPixels;
  zoqgif::Compositor canvas(composite ? cw : 0, composite ? ch : 0);

  zoqgif::Budget budget;
  budget.pixels = kMaxPixels * 4;
  zoqgif::FrameDecoder decoder(host, bytes, f, budget);
  for (size_t i = 0; i < f.images.size(); ++i) {
    std::vector<zoqgif::Warning> problems;
    const zoqgif::ImageInfo& im = f.images[i];
    if (int64_t{im.width} * im.height > kMaxPixels) continue;
    const zoqgif::DecodedFrame& frame = decoder.decode(i, problems);
    FUZZ_CHECK(host.live_temporaries() == 0, "image " << i);
    if (frame.outcome == zoqgif::FrameOutcome::kOverBudget) break;
    if (frame.decoded()) {
      const int64_t n = frame.pixels();
      FUZZ_CHECK(n > 0 && n <= kMaxPixels, "image " << i);
      FUZZ_CHECK(frame.delivered >= 0 && frame.delivered <= n, "image " << i);
      // A whole frame may still carry a warning about the container
      // (indices past its colour table), never damage or a limit.
      FUZZ_CHECK((frame.outcome == zoqgif::FrameOutcome::kComplete) ==
                     !zoqgif::any_damage(problems),
                 "image " << i);
      std::vector<uint8_t> plain;
      const int64_t want = reference_delivered(host, bytes, im, plain);
      FUZZ_CHECK(frame.delivered == want,
                 "image " << i << ": " << frame.delivered << " vs " << want);
      FUZZ_CHECK(std::equal(plain.begin(), plain.end(), frame.array) ||
                     frame.delivered < n,
                 "image " << i);
      FUZZ_CHECK(decoder.stats().full_fills == 0, "image " << i);
    }
    if (composite) canvas.add(frame.spec, frame.frame_pixels());
  }
  FUZZ_CHECK(host.violations().size() == violations, host.violations().back());
  if (composite)
    FUZZ_CHECK(canvas.rgba().size() == size_t(cw) * size_t(ch) * 4,
               cw << "x" << ch);
  return 0;
}
