/*
 * Gathers GIFs and still pictures, one add call each, into a single animation of RGBA frames. Each
 * input is decoded, held to the size of the first and counted against a pixel limit shared by all;
 * its frames are appended once those checks pass. finish comes last: it settles delays and loop
 * count and moves the animation out of the reader.
 */
#include "gif/animation_reader.hpp"

#include <algorithm>
#include <utility>

#include "gif/gif_frames.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

constexpr int kDefaultDelay = 10;

std::string dims(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Tests the signature letters alone. Input shorter than three bytes is no GIF and goes to the
// picture reader.
bool is_gif(const std::vector<uint8_t>& head) {
  return head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F';
}

}  // namespace

AnimationReader::AnimationReader(zoqhost::Host& host, int64_t max_pixels,
                                 int transparent)
    : host_(host), max_pixels_(max_pixels), transparent_(transparent) {}

AnimationReader::Result AnimationReader::add(std::vector<uint8_t> bytes,
                                             const std::string& label,
                                             std::vector<Warning>& problems,
                                             std::string& error) {
  const std::string& in = label;
  int w = 0, h = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> frame_delays;
  if (is_gif(bytes)) {
    // A negative value means no transparent entry was asked for.
    if (transparent_ >= 0) {
      error =
          in + ": --transparent takes a paletted or grey picture, not a GIF";
      return kRefused;
    }
    GifFrames g;
    // A GIF that cannot be read, or one past --max-pixels, is status 1
    // as decode gives for it.
    if (!read_gif_frames(host_, bytes, max_pixels_, g, problems, error)) {
      error = in + ": " + error;
      return kUnreadable;
    }
    w = g.width;
    h = g.height;
    frames = std::move(g.rgba);
    frame_delays = std::move(g.delays);
    // The first GIF read supplies the loop count; later ones do not replace it.
    if (!any_gif_) gif_loop_ = g.loop;
    any_gif_ = true;
  } else {
    Image img;
    const bool ok = read_image(bytes, max_pixels_, img, error);
    bytes = {};  // the picture holds what is needed now
    // Damaged, cut short, not a picture or past --max-pixels: the input's
    // pixels are not there to encode.
    if (!ok) {
      error = in + ": " + error;
      return kUnreadable;
    }
    const int transparent = transparent_;
    if (transparent >= 0) {
      if (img.paletted) {
        // The alpha list may be shorter than the palette index. With 2 entries and index 5 it
        // grows to 6, the new ones opaque, and then entry 5 becomes 0. This happens before
        // rgba_of, which turns the picture into pixels.
        if (img.palette_alpha.size() <= static_cast<size_t>(transparent))
          img.palette_alpha.resize(transparent + 1, 255);
        img.palette_alpha[transparent] = 0;
      } else if (img.channels != 1) {
        error = in + ": --transparent takes a paletted or grey picture";
        return kRefused;
      }
    }
    w = img.width;
    h = img.height;
    frames.push_back(rgba_of(img));
    if (transparent >= 0 && !img.paletted) {
      std::vector<uint8_t>& f = frames.back();
      // A grey picture has no palette to mark, so its pixels are matched after conversion. Red
      // alone is compared, since grey has the same value in all three colours.
      for (size_t i = 0; i < f.size(); i += 4)
        if (f[i] == transparent) f[i + 3] = 0;
    }
    frame_delays.push_back(kDefaultDelay);
  }
  // GIF stores width and height in 16 bits each.
  if (w > 65535 || h > 65535) {
    error = in + ": " + dims(w, h) + " is larger than a GIF's 65535x65535";
    return kRefused;
  }
  // Asks for stored frames, not for an earlier call, so an input that failed does not fix the size
  // for the next one.
  if (anim_.frames.empty()) {
    anim_.width = w;
    anim_.height = h;
    first_ = in;
  } else if (w != anim_.width || h != anim_.height) {
    error = in + " is " + dims(w, h) + " but " + first_ + " is " +
            dims(anim_.width, anim_.height) +
            ": the frames of an animation have one size";
    return kRefused;
  }
  // The sum runs over all inputs, which is why the message below names none of them.
  total_pixels_ += int64_t{w} * h * static_cast<int64_t>(frames.size());
  if (total_pixels_ > max_pixels_) {
    error = "the frames have more than --max-pixels " +
            std::to_string(max_pixels_) + " pixels in all";
    return kUnreadable;
  }
  for (auto& f : frames) {
    partial_ += apply_alpha_rule(f);
    anim_.frames.push_back(std::move(f));
  }
  // Kept parallel to anim_.frames: one delay for each frame, in the same order.
  anim_.delays.insert(anim_.delays.end(), frame_delays.begin(),
                      frame_delays.end());
  return kAdded;
}

Animation AnimationReader::finish(const std::vector<int>& delays, int loop) {
  // The last delay given repeats: 5, 20 over four frames becomes 5, 20, 20, 20, and a single value
  // sets them all. An empty list keeps the delays gathered by add.
  if (!delays.empty())
    for (size_t i = 0; i < anim_.delays.size(); ++i)
      anim_.delays[i] = delays[std::min(i, delays.size() - 1)];
  // A GIF input plays as often as it did; pictures made into an animation
  // loop forever.
  if (loop >= 0)
    anim_.loop = loop;
  else if (any_gif_)
    anim_.loop = gif_loop_;
  else
    anim_.loop = 0;
  // A member is not moved on return by itself; without std::move every frame would be copied. The
  // reader has given up its frames after this.
  return std::move(anim_);
}

}  // namespace zoqgif
