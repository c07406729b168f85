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

bool is_gif(const std::vector<uint8_t>& head) {
  return head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F';
}

// The loop block, which the writer makes again from the loop count.
bool is_loop_block(const GifFile& f, const Extension& e) {
  if (e.label != 0xFF || e.sub_blocks() < 2) return false;
  const std::vector<uint8_t> id = e.block(f, 0), b = e.block(f, 1);
  const std::string name(id.begin(), id.end());
  return (name == "NETSCAPE2.0" || name == "ANIMEXTS1.0") && b.size() >= 3 &&
         b[0] == 1;
}

// An extension as the file has it, ended by a terminator even where the
// file was cut inside it.
KeptExtension kept_extension(const GifFile& f, const Extension& e) {
  KeptExtension k;
  k.label = e.label;
  k.bytes = {0x21, e.label};
  const uint8_t* p = f.extension_bytes.data() + e.pool_at;
  k.bytes.insert(k.bytes.end(), p, p + e.pool_bytes);
  k.bytes.push_back(0);
  return k;
}

// Each image of a GIF as the file has it, with the extensions before it
// (all but graphic controls and the loop block); those after the last
// image go to `after`. Extensions without data are dropped, `empty` set.
void source_frames(GifFrames& g, const std::vector<uint8_t>& bytes,
                   std::vector<SourceFrame>& out,
                   std::vector<KeptExtension>& after, bool& empty) {
  const GifFile& f = g.file;
  std::vector<KeptExtension> pending;
  f.for_each_item([&](const Item& item) {
    if (item.kind == Item::kExtension) {
      const Extension& e = f.extensions[item.index];
      if (e.sub_blocks() == 0)
        empty = true;
      else if (e.label != 0xF9 && !is_loop_block(f, e))
        pending.push_back(kept_extension(f, e));
      return;
    }
    if (item.kind != Item::kImage) return;
    const ImageInfo& im = f.images[item.index];
    SourceFrame s;
    s.before = std::move(pending);
    pending.clear();
    s.interlaced = im.interlaced;
    if (im.control) s.disposal = im.control->disposal;
    std::vector<uint8_t>& indices = g.images[item.index];
    if (!indices.empty() && im.data_complete && im.data_offset >= 0 &&
        im.data_end <= static_cast<int64_t>(bytes.size()) &&
        (im.has_lct || f.has_gct)) {
      s.whole = true;
      s.left = im.left;
      s.top = im.top;
      s.width = im.width;
      s.height = im.height;
      s.global = !im.has_lct;
      if (im.has_lct) s.table = im.lct;
      if (im.control && im.control->has_transparent)
        s.transparent = im.control->transparent;
      s.indices = std::move(indices);
      s.data.assign(bytes.begin() + im.data_offset,
                    bytes.begin() + im.data_end);
    }
    out.push_back(std::move(s));
  });
  after = std::move(pending);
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
  bool cut = false;  // a picture whose data ended early
  std::vector<SourceFrame> sources;
  std::vector<KeptExtension> after;
  Palette global;
  const bool gif = is_gif(bytes);
  if (gif) {
    if (transparent_ >= 0) {
      error =
          in + ": --transparent takes a paletted or grey picture, not a GIF";
      return kRefused;
    }
    GifFrames g;
    // A GIF that cannot be read, or one past --max-pixels, is status 1
    // as decode gives for it.
    if (!read_gif_frames(host_, bytes, max_pixels_, g, problems, error, true)) {
      error = in + ": " + error;
      return kUnreadable;
    }
    source_frames(g, bytes, sources, after, anim_.empty_extensions);
    if (g.replayable &&
        !std::all_of(sources.begin(), sources.end(),
                     [](const SourceFrame& s) { return s.whole; })) {
      // Canvases after all, where an image could not stand for its own.
      std::vector<Warning> again;
      if (!read_gif_frames(host_, bytes, max_pixels_, g, again, error, true,
                           false)) {
        error = in + ": " + error;
        return kUnreadable;
      }
      sources.clear();
      source_frames(g, bytes, sources, after, anim_.empty_extensions);
    }
    if (!sources.empty()) sources[0].first = true;
    if (g.file.has_gct) global = g.file.gct;
    w = g.width;
    h = g.height;
    frames = std::move(g.rgba);
    frame_delays = std::move(g.delays);
    if (!any_gif_) gif_loop_ = g.loop;
    any_gif_ = true;
  } else {
    Image img;
    const bool ok = read_image(bytes, max_pixels_, img, error);
    bytes = {};  // the picture holds what is needed now
    // Damaged, cut short, not a picture or past --max-pixels: the input's
    // pixels are not there to encode. A picture whose data ends early is
    // still written with what was decoded, as a cut GIF is.
    if (!ok) error = in + ": " + error;
    if (!ok && img.width == 0) return kUnreadable;
    cut = !ok;
    const int transparent = transparent_;
    if (transparent >= 0) {
      if (img.paletted) {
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
      for (size_t i = 0; i < f.size(); i += 4)
        if (f[i] == transparent) f[i + 3] = 0;
    }
    frame_delays.push_back(kDefaultDelay);
  }
  if (w > 65535 || h > 65535) {
    error = in + ": " + dims(w, h) + " is larger than a GIF's 65535x65535";
    return kRefused;
  }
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
  total_pixels_ += int64_t{w} * h * static_cast<int64_t>(frames.size());
  if (total_pixels_ > max_pixels_) {
    error = "the frames have more than --max-pixels " +
            std::to_string(max_pixels_) + " pixels in all";
    return kUnreadable;
  }
  // A GIF's canvases are opaque or transparent (all zero) already.
  for (auto& f : frames) {
    if (!gif) partial_ += apply_alpha_rule(f);
    anim_.frames.push_back(std::move(f));
  }
  sources.resize(frames.size());
  // What closed the input before goes before this one's first frame.
  if (!sources.empty())
    sources[0].before.insert(sources[0].before.begin(), anim_.after.begin(),
                             anim_.after.end());
  for (SourceFrame& s : sources) anim_.sources.push_back(std::move(s));
  anim_.source_globals.resize(anim_.frames.size(), global);
  anim_.after = std::move(after);
  anim_.delays.insert(anim_.delays.end(), frame_delays.begin(),
                      frame_delays.end());
  return cut ? kAddedCut : kAdded;
}

Animation AnimationReader::finish(const std::vector<int>& delays, int loop) {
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
  return std::move(anim_);
}

}  // namespace zoqgif
