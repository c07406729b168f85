// Geometry on whole RGBA frames (r, g, b, a per pixel, top row first), as a
// viewer shows them: crop, rotate, flip and resize, and the parsing of their
// command-line values. Crop, rotate and flip move pixels and never change
// one; resize resamples with stb_image_resize in linear light, weighting
// each pixel by its alpha, so that transparent pixels lend no colour to
// their neighbours (ImageMagick's -resize works on the sRGB numbers
// instead: at hard edges the two differ by a few levels).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zoqgif {

struct RgbaFrame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
};

struct CropRect {
  int x = 0, y = 0, width = 0, height = 0;
};

enum class Flip { kHorizontal, kVertical };

// --resize WxH, Wx or xH (the other side follows the aspect), or
// --resize-fit WxH (shrinks to fit inside, aspect kept, never enlarges).
struct ResizeSpec {
  std::optional<int> width, height;
  bool fit = false;
};

// What the geometry options ask for, applied in this order whatever the
// order on the command line: crop (in the input's coordinates), rotate,
// flip, resize (to the size of the result).
struct Geometry {
  std::optional<CropRect> crop;
  int rotate = 0;  // 0, 90, 180 or 270 degrees clockwise
  std::optional<Flip> flip;
  std::optional<ResizeSpec> resize;

  bool any() const { return crop || rotate != 0 || flip || resize; }
};

// GIF sides are 16-bit.
constexpr int kMaxSide = 65535;

// Parsers of the options' values. False with a message that names the
// option and the value.
bool parse_crop(const std::string& value, CropRect& out, std::string& error);
bool parse_rotate(const std::string& value, int& degrees, std::string& error);
bool parse_flip(const std::string& value, Flip& out, std::string& error);
// `option` is "--resize" or "--resize-fit"; the fit form needs both sides.
bool parse_resize(const std::string& option, const std::string& value,
                  ResizeSpec& out, std::string& error);

// The crop must lie inside the width x height screen.
bool check_crop(const CropRect& r, int width, int height, std::string& error);

// The size a resize makes of a width x height frame: a side not given
// follows the aspect, rounded, at least 1.
void resized_size(const ResizeSpec& r, int width, int height, int& out_width,
                  int& out_height);

// The size `g` makes of a width x height frame (the crop already checked).
void edited_size(const Geometry& g, int width, int height, int& out_width,
                 int& out_height);

RgbaFrame crop(const RgbaFrame& f, const CropRect& r);
// Clockwise by 90, 180 or 270 degrees (anything else: unchanged).
RgbaFrame rotate(const RgbaFrame& f, int degrees);
// kHorizontal mirrors left and right, kVertical top and bottom.
RgbaFrame flip(const RgbaFrame& f, Flip how);
// Resampled to out_width x out_height; alpha comes out partial at edges, so
// the caller applies GIF's alpha rule afterwards. False when the library
// fails (it allocates its own working memory).
bool resize(const RgbaFrame& f, int out_width, int out_height, RgbaFrame& out);

// All of `g`, in its order. False only when resizing fails.
bool apply_geometry(const Geometry& g, const RgbaFrame& f, RgbaFrame& out);

}  // namespace zoqgif
