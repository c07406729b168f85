// gif_io.hpp - the rivals and the GIF plumbing around them.
//
// giflib is driven from memory, stb_image too; both are the reference for
// what a picture decodes to. The container reader finds the table-based
// image data that DECODE_GIF reads, and the container writer wraps
// ENCODE_GIF's output in a file that giflib can open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Where one image of a GIF file lies, and what applies to it.
struct ImageInfo {
  int screen_width = 0;
  int screen_height = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  int transparent = -1;                // colour index, or -1
  std::vector<unsigned char> palette;  // RGB triples of the map in force
  size_t data_offset = 0;              // the LZW minimum code size byte
  size_t terminator_offset = 0;        // the zero-length block after the data
};

// Every image of the file, as the container reader finds them up to the
// trailer (or to damage after the last whole image). Returns false, with
// why, for a file without an image or with an image it cannot follow.
bool find_images(const std::vector<unsigned char>& gif,
                 std::vector<ImageInfo>* out, std::string* why);

// The palette every generated file carries: entry i has red i, so a decoded
// RGBA pixel names its index.
std::vector<unsigned char> index_palette(int bits);

// A GIF file of w x h pixels whose image data is `data` (code size byte,
// sub-blocks, terminator and possibly a trailer, as ENCODE_GIF writes them),
// with an 8-bit index palette. The trailer is added when data lacks one.
std::vector<unsigned char> wrap_image_data(
    int w, int h, const std::vector<unsigned char>& data);

// giflib's decoder over a file in memory: every image's rows, in stream
// order, one image after another, into a caller's buffer that holds them
// all.
class GiflibDecoder {
 public:
  // False with giflib's reason when the file does not decode, or when its
  // images do not fit out_size.
  bool decode(const unsigned char* gif, size_t size, unsigned char* out,
              size_t out_size, std::string* why = nullptr);
};

// An image to encode: its size and its pixels, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  const unsigned char* pixels = nullptr;
};

// giflib's encoder into memory: header, screen descriptor with a colour map
// of `bits` (the screen as large as the largest image), then per image an
// image descriptor and EGifPutLine per row, trailer.
class GiflibEncoder {
 public:
  GiflibEncoder(const std::vector<Picture>& images, int bits);
  // Replaces *out with the file. False with giflib's reason on failure.
  bool encode(std::vector<unsigned char>* out, std::string* why = nullptr);

 private:
  struct Image {
    int width, height;
    // EGifPutLine masks the line in place, so it gets a copy it may write.
    std::vector<unsigned char> pixels;
  };
  std::vector<Image> images_;
  int bits_, screen_width_ = 0, screen_height_ = 0;
  std::vector<unsigned char> palette_;
};

// stb_image's GIF decoder: the first frame as RGBA, owned by stb.
struct StbFree {
  void operator()(unsigned char* p) const;
};
using StbPixels = std::unique_ptr<unsigned char, StbFree>;
StbPixels stb_decode(const unsigned char* gif, size_t size, int* w, int* h);
// Every frame, composited on the screen as RGBA, one after another.
StbPixels stb_decode_frames(const unsigned char* gif, size_t size, int* w,
                            int* h, int* frames);
const char* stb_failure();

}  // namespace bench
