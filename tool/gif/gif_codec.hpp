// Whole GIF files through the module, the way a host program uses it: the
// container is read and written here, and only the image data goes through
// DECODE_GIF and ENCODE_GIF, called by name through the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "budget.hpp"
#include "gif/composite.hpp"
#include "gif/gif_reader.hpp"
#include "zoqhost.hpp"

namespace zoqgif {

// The LZW minimum code sizes DECODE_GIF decodes; it refuses others before
// it stores a pixel.
constexpr int kLeastCodeSize = 2;
constexpr int kMostCodeSize = 9;
// The host's arrays have 32-bit signed byte lengths.
constexpr int64_t kHostMaxBytes = 0x7FFFFFFF;

// What became of one image of a file.
enum class FrameOutcome {
  kComplete,    // every pixel decoded, and the call ended cleanly
  kPartial,     // pixels missing or wrong: see the problems reported
  kEmpty,       // no pixels to decode (0 wide or high)
  kNoData,      // the file ends before its image data
  kTooLarge,    // larger than a host array can be: not decoded
  kOverBudget,  // would pass the run's pixel budget: not decoded
};

// One image of a file as DECODE_GIF left it.
struct DecodedFrame {
  FrameSpec spec;
  FrameOutcome outcome = FrameOutcome::kNoData;
  bool interlaced = false;
  // The DECODE_GIF array (spec.width x spec.height, bottom row first),
  // inside the decoder's buffer: valid until its next decode. Null when
  // nothing was decoded.
  const uint8_t* array = nullptr;
  // Pixels the stream delivered, in stream order: all of them when
  // complete, fewer when the data ends or breaks early.
  int64_t delivered = 0;

  bool decoded() const { return array != nullptr; }
  int64_t pixels() const { return int64_t{spec.width} * spec.height; }
  FramePixels frame_pixels() const {
    return FramePixels::array(array, spec.width, spec.height, interlaced,
                              delivered);
  }
  // The picture, top row first; pixels never delivered are 0.
  std::vector<uint8_t> picture() const;
};

// Work the decoder did, for tests of its cost.
struct DecodeStats {
  int64_t calls = 0;          // DECODE_GIF calls
  int64_t bytes_filled = 0;   // array bytes preset before calls
  int64_t bytes_scanned = 0;  // array bytes read back to see what was written
  int64_t bytes_read = 0;     // image data bytes handed to the module
  int64_t buffer_bytes = 0;   // the array buffer's size, the largest frame's
  int64_t allocations = 0;    // times the buffer was (re)allocated
  int64_t full_fills = 0;     // frames preset in full because the bound
                              // on what the data can deliver failed
};

// Decodes the images of one file, one at a time, into one buffer that
// grows to the largest frame and is never cleared: before each call only
// the pixels the frame's data could possibly deliver are preset, so a
// frame claiming a huge size with a few bytes of data costs a few bytes.
class FrameDecoder {
 public:
  // `bytes` are the file's, as parsed into `file`; `budget.pixels` bounds
  // the total area of the frames decoded, counted in
  // `budget.pixels_decoded`. All must outlive the decoder.
  FrameDecoder(zoqhost::Host& host, const std::vector<uint8_t>& bytes,
               const GifFile& file, Budget& budget);

  // Decodes image `index` through a read unit over its image data alone,
  // so that the module cannot run on into the blocks after it. Problems
  // go to `problems` with their byte offsets. The result stays valid until
  // the next call.
  const DecodedFrame& decode(size_t index, std::vector<Warning>& problems);
  // What the last decode returned.
  const DecodedFrame& decode_result() const { return frame_; }

  const DecodeStats& stats() const { return stats_; }

 private:
  // One call on image `im`; `stopped` gets the file offset its reading
  // ended at.
  zoqhost::CallResult call(zoqhost::Var& array, const ImageInfo& im,
                           int64_t& stopped);

  zoqhost::Host& host_;
  const std::vector<uint8_t>& bytes_;
  const GifFile& file_;
  Budget& budget_;
  // Not value-initialised: pages the module never writes are never touched.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  DecodedFrame frame_;
  DecodeStats stats_;
};

// The most pixels DECODE_GIF can store from `bytes` bytes of image data
// (length bytes included) after the code size byte `code_size`.
int64_t most_pixels(int64_t bytes, int code_size);

// The palette that image `index` uses: its local table, else the global.
const Palette& frame_palette(const GifFile& file, size_t index);

// How image `index` is drawn: its rectangle, table, and its control's
// disposal (an undefined one taken as 1, keep) and transparent index.
FrameSpec image_spec(const GifFile& file, size_t index);

// Canvas size: the logical screen, or the frames' extent when the screen
// has no area.
void canvas_size(const GifFile& file, int& width, int& height);

// Writes `header` through a write unit over memory, then calls ENCODE_GIF
// on that unit with `array` (width x height bytes) as the raster. Returns
// the unit's bytes, the whole GIF file; false with a reason.
bool encode_gif(zoqhost::Host& host, const std::vector<uint8_t>& header,
                const std::vector<uint8_t>& array, int width, int height,
                std::vector<uint8_t>& gif, std::string& error);

// The image data of `array` (an ENCODE_GIF raster, width x height bytes):
// what ENCODE_GIF writes for it, code size byte to block terminator,
// without the trailer, which ends a whole file. False with a reason.
bool encode_image_data(zoqhost::Host& host, const std::vector<uint8_t>& array,
                       int width, int height, std::vector<uint8_t>& data,
                       std::string& error);

// Calls `routine` (DECODE_GIF or ENCODE_GIF) with the unit and the array.
zoqhost::CallResult call_on_unit(zoqhost::Host& host, const char* routine,
                                 int unit, zoqhost::Var& array);

// Text of a call's messages, one per line, as the host showed them.
std::string message_lines(const zoqhost::CallResult& r);

}  // namespace zoqgif
