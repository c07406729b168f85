#include "gif/gif_codec.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zoqgif {

std::string self_directory() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  std::string path(buf.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool load_module(zoqhost::Host& host, const std::string& path,
                 std::string& error) {
  const zoqhost::LoadResult r = host.load_module(path);
  if (!r.ok) {
    error = "cannot load module " + path + ": " + r.error;
    return false;
  }
  if (!host.has_routine("DECODE_GIF") || !host.has_routine("ENCODE_GIF")) {
    error = "module " + path + " does not provide DECODE_GIF and ENCODE_GIF";
    return false;
  }
  return true;
}

const Palette& frame_palette(const GifFile& file, size_t index) {
  const ImageInfo& im = file.images[index];
  return im.has_lct ? im.lct : file.gct;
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

namespace {

// One DECODE_GIF call into `array`, prefilled with `fill`.
zoqhost::CallResult decode_once(zoqhost::Host& host, int unit,
                                zoqhost::Var& array, int64_t data_offset,
                                uint8_t fill) {
  std::memset(array.data(), fill, array.byte_len());
  host.seek(unit, data_offset);
  return call_on_unit(host, "DECODE_GIF", unit, array);
}

}  // namespace

bool decode_frame(zoqhost::Host& host, int unit, const GifFile& file,
                  size_t index, int64_t max_pixels, DecodedFrame& out,
                  std::vector<Warning>& problems) {
  const ImageInfo& im = file.images[index];
  out = DecodedFrame();
  out.spec.left = im.left;
  out.spec.top = im.top;
  out.spec.width = im.width;
  out.spec.height = im.height;
  out.spec.palette = &frame_palette(file, index);
  if (im.control) {
    out.spec.disposal = im.control->disposal <= 3 ? im.control->disposal : 1;
    if (im.control->has_transparent)
      out.spec.transparent = im.control->transparent;
  }
  const std::string name = "image " + std::to_string(index);
  auto leave = [&](bool ok) {
    // Past the image data whatever the module read: the next block
    // starts after the terminator.
    if (im.data_end >= 0) host.seek(unit, im.data_end);
    return ok;
  };
  if (im.data_offset < 0) return leave(false);  // reader already warned
  if (im.width == 0 || im.height == 0) {
    // A host array cannot have no elements; there is nothing to draw.
    out.spec.width = out.spec.height = 0;
    return leave(false);
  }
  const int64_t pixels = int64_t{im.width} * im.height;
  if (pixels > max_pixels || pixels > kHostMaxBytes) {
    problems.push_back(
        {im.offset,
         name + " of " + std::to_string(im.width) + "x" +
             std::to_string(im.height) + " pixels exceeds " +
             (pixels > max_pixels ? "--max-pixels " + std::to_string(max_pixels)
                                  : std::string("the host's array limit")) +
             "; skipped"});
    out.spec.width = out.spec.height = 0;
    return leave(false);
  }

  zoqhost::VarPtr array;
  try {
    array = host.array(zoqhost::Type::Byte, {im.width, im.height});
  } catch (const zoqhost::HostError& e) {
    problems.push_back({im.offset, name + ": " + e.what() + "; skipped"});
    out.spec.width = out.spec.height = 0;
    return leave(false);
  }
  zoqhost::CallResult r = decode_once(host, unit, *array, im.data_offset, 0);
  bool clean = r.ok && r.messages.empty();
  if (host.position(unit) > im.data_end)
    problems.push_back({im.data_offset, name + ": DECODE_GIF read past the "
                                               "end of the image data"});
  for (const zoqhost::Message& m : r.messages)
    problems.push_back({im.data_offset, name + " data: " + m.text});

  out.indices =
      picture_from_array(array->data(), im.width, im.height, im.interlaced);
  if (!clean) {
    // Which pixels did the stream deliver? The module leaves the rest of
    // the array as it was, so a second pass over a different fill tells.
    // Compared row by row in place: a huge frame costs no further copies.
    decode_once(host, unit, *array, im.data_offset, 0xFF);
    const size_t w = static_cast<size_t>(im.width);
    out.drawn.resize(out.indices.size());
    for (int s = 0; s < im.height; ++s) {
      const int y = im.interlaced ? interlaced_row(s, im.height) : s;
      const uint8_t* second = array->data() + (im.height - 1 - s) * w;
      const uint8_t* first = &out.indices[y * w];
      uint8_t* drawn = &out.drawn[y * w];
      for (size_t x = 0; x < w; ++x) drawn[x] = first[x] == second[x];
    }
  }
  out.decoded = true;
  return leave(clean);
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

}  // namespace zoqgif
