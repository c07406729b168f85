// From RGBA frames to the smallest GIF layout we know how to make: the
// frame optimizer and the file it plans.
//
// Each frame is cropped to the rectangle that differs from what the viewer
// shows before it is drawn; a frame that must make shown pixels transparent
// has the one before it restore its rectangle (grown as needed) to the
// background, and one that passes over the picture restores to what was
// shown before it when that leaves the next less to draw. Pixels inside a
// rectangle that are already shown may be drawn with the transparent index;
// frames that have such pixels are encoded both ways and the smaller kept.
// One global table when every colour fits; otherwise the frames that fit
// one table together share it (when that is smaller) and the others have
// their own. Tables hold only colours that are drawn, each once, padded to
// the smallest power of two. Colours are counted as the frames come, at a
// cost that follows the pixels drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

// Frames of one size, r, g, b, a per pixel, alpha 0 or 255, transparent
// pixels all zero (see apply_alpha_rule).
struct Animation {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> delays;  // hundredths of a second, one per frame
  std::optional<int> loop;  // NETSCAPE2.0 loop count; none: play once
};

struct PlanOptions {
  bool optimize = true;  // crop frames and reuse what is shown
  bool interlace = false;
  int colours = 256;  // most entries of a table, the transparent one counted
};

struct PlannedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;  // 0 none, 1 keep, 2 background, 3 previous
  int delay = 0;
  std::optional<int> transparent;
  Palette local;  // r, g, b triples, padded; empty: the global table
  // Indices in picture order, and the image data ENCODE_GIF made of them
  // (code size byte to block terminator).
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
};

struct Plan {
  int width = 0, height = 0;
  Palette global;  // padded; empty when every frame has its own
  std::optional<int> loop;
  bool interlace = false;
  std::vector<PlannedFrame> frames;
};

// Image data for width x height indices in picture order: what ENCODE_GIF
// writes for them, without the trailer. False with a reason.
using ImageDataEncoder = std::function<bool(
    const std::vector<uint8_t>& indices, int width, int height,
    std::vector<uint8_t>& data, std::string& error)>;

enum class PlanResult {
  planned,
  // A frame draws more than options.colours colours (the transparent pixel
  // counted as one) even where it may reuse what is shown; nothing was
  // encoded.
  too_many_colours,
  failed,  // the encoder failed
};

// Plans the file, with a reason in `error` when it is not planned.
PlanResult plan_gif(const Animation& a, const PlanOptions& options,
                    const ImageDataEncoder& encode, Plan& plan,
                    std::string& error);

// The whole file of a plan.
std::vector<uint8_t> gif_file_bytes(const Plan& plan);

}  // namespace zoqgif
