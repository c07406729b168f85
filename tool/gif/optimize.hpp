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
// cost that follows the pixels drawn. A GIF input's frame that would be
// drawn as the input drew it keeps the input's own data and table (see
// SourceFrame), and what stood beside it in the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"

namespace zoqgif {

// An extension of a GIF input kept in the output: its label and its
// bytes as the file had them, introducer to block terminator.
struct KeptExtension {
  uint8_t label = 0;
  std::vector<uint8_t> bytes;
};

// What a GIF input's image was, so that a frame drawn as it was can keep
// the input's own image data, and what stood beside it stays there.
struct SourceFrame {
  std::vector<KeptExtension> before;  // between the image before and this
  bool interlaced = false;
  int disposal = 0;
  bool first = false;  // the first image of its input
  // The image itself, when it decoded whole within the screen: its
  // rectangle, the table it draws with (the global one when `global`),
  // its transparent index, its indices in picture order and its data
  // (code size byte to block terminator).
  bool whole = false;
  int left = 0, top = 0, width = 0, height = 0;
  bool global = false;
  Palette table;
  std::optional<int> transparent;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
};

// Frames of one size, r, g, b, a per pixel, alpha 0 or 255, transparent
// pixels all zero (see apply_alpha_rule). A GIF input's frames may be held
// as their images alone: an empty frame is its source image drawn over
// the frames before it of the same input, as a viewer draws them.
struct Animation {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> delays;  // hundredths of a second, one per frame
  std::optional<int> loop;  // NETSCAPE2.0 loop count; none: play once
  // For frames of GIF inputs (empty, or one per frame; a picture's frame
  // has a default one), the inputs' global tables by frame (empty: none),
  // and the extensions after a GIF input's last image.
  std::vector<SourceFrame> sources;
  std::vector<Palette> source_globals;
  std::vector<KeptExtension> after;
  // A GIF input had an extension without data sub-blocks: giflib refuses
  // such a file, so it is dropped and the input never written as it was.
  bool empty_extensions = false;
};

struct PlanOptions {
  bool optimize = true;  // crop frames and reuse what is shown
  bool interlace = false;
  int colours = 256;  // most entries of a table, the transparent one counted
  // Interlace as each GIF input's image was (pictures: not) unless
  // `interlace` asks for every frame.
  bool keep_interlace = true;
  bool comments = true;    // keep a GIF input's comments
  bool extensions = true;  // and its other extensions (not the loop block)
  // Frames drawn as the input drew them keep its image data; false: every
  // frame's data is ENCODE_GIF's.
  bool reuse_data = true;
};

struct PlannedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  int disposal = 0;  // 0 none, 1 keep, 2 background, 3 previous
  int delay = 0;
  std::optional<int> transparent;
  bool interlaced = false;
  Palette local;  // r, g, b triples, padded; empty: the global table
  std::vector<KeptExtension> before;  // written before its control
  bool reused = false;                // data is the input's own
  // Indices in picture order, and the image data ENCODE_GIF made of them
  // (code size byte to block terminator).
  std::vector<uint8_t> indices;
  std::vector<uint8_t> data;
};

struct Plan {
  int width = 0, height = 0;
  Palette global;  // padded; empty when every frame has its own
  std::optional<int> loop;
  std::vector<PlannedFrame> frames;
  std::vector<KeptExtension> after;  // before the trailer
  // The GIF input, as it is, shows what the plan shows in the common
  // decoders: each frame names a transparent index where the plan must,
  // and none is left to a decoder's guess about an unspecified disposal.
  bool input_alike = false;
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

// The frames of an animation in order, those held as images drawn again
// over the ones before them; each stays valid until the next but one.
class Playback {
 public:
  explicit Playback(const Animation& a);
  ~Playback();
  // Frame i, for i = 0, 1, 2 ... in turn.
  const uint8_t* frame(size_t i);

 private:
  const Animation& a_;
  struct Canvas;
  std::unique_ptr<Canvas> canvas_;
  std::vector<uint8_t> buffers_[2];
};

// Makes every frame held as an image a canvas of its own.
void make_canvases(Animation& a);

// Plans the file, with a reason in `error` when it is not planned.
PlanResult plan_gif(const Animation& a, const PlanOptions& options,
                    const ImageDataEncoder& encode, Plan& plan,
                    std::string& error);

// The whole file of a plan.
std::vector<uint8_t> gif_file_bytes(const Plan& plan);

}  // namespace zoqgif
