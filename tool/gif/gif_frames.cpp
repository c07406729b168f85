#include "gif/gif_frames.hpp"

namespace zoqgif {
namespace {

// The last frame up to `last` that hides every frame before it: opaque
// and covering the whole canvas, and unless it is `last` not restored to
// what was under it. Whether it really draws every pixel is known only
// once it is decoded. None when that is frame 0 or there is no such frame.
std::optional<size_t> last_cover(const GifFile& f, size_t last, int cw,
                                 int ch) {
  for (size_t k = last; k > 0; --k) {
    const ImageInfo& im = f.images[k];
    const bool opaque = !(im.control && im.control->has_transparent);
    const bool restored = im.control && im.control->disposal == 3;
    if (opaque && im.left == 0 && im.top == 0 && im.width >= cw &&
        im.height >= ch && im.data_offset >= 0 && (k == last || !restored))
      return k;
  }
  return std::nullopt;
}

// The canvas of a file whose frames are drawn; none otherwise, so that a
// huge screen costs nothing when only raw indices are written.
Compositor canvas_for(const GifFile& file, bool draw) {
  int cw = 0, ch = 0;
  if (draw) canvas_size(file, cw, ch);
  return Compositor(cw, ch);
}

}  // namespace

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
                     std::vector<Warning>& problems, std::string& error,
                     bool keep_images) {
  return read_gif_frames(host, bytes, max_pixels, out, problems, error,
                         keep_images, keep_images);
}

bool read_gif_frames(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
                     int64_t max_pixels, GifFrames& out,
                     std::vector<Warning>& problems, std::string& error,
                     bool keep_images, bool replay) {
  out = GifFrames();
  out.file = parse_gif(bytes);
  const GifFile& f = out.file;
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
  // Canvases are left to be made again only from images that all decode
  // whole within the screen, with a table to draw them.
  for (const ImageInfo& im : f.images)
    replay = replay && im.data_complete && (im.has_lct || f.has_gct) &&
             im.left + im.width <= out.width &&
             im.top + im.height <= out.height && im.width > 0 && im.height > 0;
  const size_t reported = problems.size();
  // The frames' own areas are held to the same limit in all.
  Budget budget;
  budget.pixels = max_pixels;
  FrameDecoder decoder(host, bytes, f, budget);
  // Replayed frames draw no canvas here: a huge screen costs nothing.
  Compositor canvas(replay ? 0 : out.width, replay ? 0 : out.height);
  for (size_t i = 0; i < f.images.size(); ++i) {
    // A damaged frame still draws what it delivered.
    const DecodedFrame& frame = decoder.decode(i, problems);
    if (replay && frame.outcome != FrameOutcome::kComplete) {
      // Damaged after all: every canvas is made here.
      problems.resize(reported);
      return read_gif_frames(host, bytes, max_pixels, out, problems, error,
                             keep_images, false);
    }
    if (replay) {
      out.rgba.emplace_back();
    } else {
      canvas.add(frame.spec, frame.frame_pixels());
      out.rgba.push_back(canvas.rgba());
    }
    if (keep_images)
      out.images.push_back(frame.outcome == FrameOutcome::kComplete
                               ? frame.picture()
                               : std::vector<uint8_t>());
    const ImageInfo& im = f.images[i];
    out.delays.push_back(im.control ? im.control->delay : 0);
  }
  if (!keep_images) out.file = GifFile();
  out.replayable = replay;
  return true;
}

FramePlayer::FramePlayer(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
                         const GifFile& file, Budget& budget, bool draw)
    : file_(file),
      budget_(budget),
      draw_(draw),
      decoder_(host, bytes, file, budget),
      canvas_(canvas_for(file, draw)) {}

size_t FramePlayer::first_needed(size_t last, bool every) {
  if (every) return 0;
  if (!draw_) return last;
  const std::optional<size_t> cover =
      last_cover(file_, last, canvas_.width(), canvas_.height());
  if (!cover) return 0;
  std::vector<Warning> again;  // reported when it is decoded in order
  const int64_t spent = budget_.pixels_decoded;
  if (decoder_.decode(*cover, again).outcome != FrameOutcome::kComplete) {
    budget_.pixels_decoded = spent;
    return 0;
  }
  ahead_ = cover;
  return *cover;
}

const DecodedFrame& FramePlayer::play(size_t index,
                                      std::vector<Warning>& problems) {
  const DecodedFrame& frame = ahead_ == index
                                  ? decoder_.decode_result()
                                  : decoder_.decode(index, problems);
  ahead_.reset();
  if (draw_ && frame.outcome != FrameOutcome::kOverBudget)
    canvas_.add(frame.spec, frame.frame_pixels());
  return frame;
}

}  // namespace zoqgif
