#include "gif/gif_frames.hpp"

#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"

namespace zoqgif {

std::optional<int> loop_count(const GifFile& f) {
  for (const Extension& e : f.extensions) {
    if (e.label != 0xFF || e.sub_blocks() < 2) continue;
    const std::vector<uint8_t> id = e.block(f, 0), b = e.block(f, 1);
    const std::string name(id.begin(), id.end());
    if ((name == "NETSCAPE2.0" || name == "ANIMEXTS1.0") && b.size() >= 3 &&
        b[0] == 1)
      return b[1] | (b[2] << 8);
  }
  return std::nullopt;
}

bool read_gif_frames(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
                     int64_t max_pixels, GifFrames& out,
                     std::vector<Warning>& problems, std::string& error) {
  out = GifFrames();
  const GifFile f = parse_gif(bytes);
  problems.insert(problems.end(), f.warnings.begin(), f.warnings.end());
  if (!f.has_screen) {
    error = "not a readable GIF";
    return false;
  }
  if (f.images.empty()) {
    error = "no image in the file";
    return false;
  }
  canvas_size(f, out.width, out.height);
  const int64_t pixels = int64_t{out.width} * out.height;
  if (pixels == 0 || pixels > max_pixels) {
    error =
        "screen of " + std::to_string(out.width) + "x" +
        std::to_string(out.height) + " pixels " +
        (pixels == 0 ? std::string("is empty")
                     : "exceeds --max-pixels " + std::to_string(max_pixels));
    return false;
  }
  // Every frame is kept whole: the frames together are held to what one
  // picture of the limit may cost.
  if (pixels * static_cast<int64_t>(f.images.size()) > max_pixels) {
    error = std::to_string(f.images.size()) + " frames of " +
            std::to_string(out.width) + "x" + std::to_string(out.height) +
            " pixels exceed --max-pixels " + std::to_string(max_pixels) +
            " in all";
    return false;
  }
  out.loop = loop_count(f);
  // The frames' own areas are held to the same limit in all.
  Budget budget;
  budget.pixels = max_pixels;
  FrameDecoder decoder(host, bytes, f, budget);
  Compositor canvas(out.width, out.height);
  for (size_t i = 0; i < f.images.size(); ++i) {
    // A damaged frame still draws what it delivered.
    const DecodedFrame& frame = decoder.decode(i, problems);
    canvas.add(frame.spec, frame.frame_pixels());
    out.rgba.push_back(canvas.rgba());
    const ImageInfo& im = f.images[i];
    out.delays.push_back(im.control ? im.control->delay : 0);
  }
  return true;
}

}  // namespace zoqgif
