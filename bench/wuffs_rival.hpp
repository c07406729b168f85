// wuffs_rival.hpp - Wuffs's LZW and GIF decoders as benchmark rivals.
//
// Built only when the benchmark is configured with ZOQ_WUFFS_SOURCE (the
// single-file C release); then ZOQ_BENCH_WUFFS is defined. Each decoder is
// allocated once and re-initialized per decode, as a program that decodes
// many pictures would do; the re-initialization leaves Wuffs's internal
// buffers as they are (its documented option for that), the fastest way to
// start a new decode.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// wuffs_lzw__decoder: a raw LZW stream (the image data's sub-blocks joined,
// without their length bytes) into a buffer.
class WuffsLzwDecoder {
 public:
  WuffsLzwDecoder();
  ~WuffsLzwDecoder();
  WuffsLzwDecoder(const WuffsLzwDecoder&) = delete;
  WuffsLzwDecoder& operator=(const WuffsLzwDecoder&) = delete;

  // Decodes up to `cap` bytes into out; the stream's surplus past cap is
  // dropped, as a GIF decoder drops pixels past the image. Returns the
  // number of bytes written, or -1 with Wuffs's reason.
  long decode(int literal_width, const unsigned char* lzw, size_t size,
              unsigned char* out, size_t cap, std::string* why = nullptr);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// wuffs_gif__decoder: a whole file, every frame, onto an indexed canvas of
// the screen's size (one byte per pixel, the colour index; each frame's
// pixels replace what its rectangle held).
class WuffsGifDecoder {
 public:
  WuffsGifDecoder();
  ~WuffsGifDecoder();
  WuffsGifDecoder(const WuffsGifDecoder&) = delete;
  WuffsGifDecoder& operator=(const WuffsGifDecoder&) = delete;

  // after_frame, when given, is called after each frame with its number and
  // may stop the decode by returning false.
  using FrameCheck = std::function<bool(size_t frame)>;
  bool decode(const unsigned char* gif, size_t size,
              const FrameCheck& after_frame = nullptr,
              std::string* why = nullptr);
  size_t frames() const { return frames_; }
  // The canvas as the last frame left it: width x height indices, top row
  // first.
  const unsigned char* canvas() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct State;
  std::unique_ptr<State> s_;
  int width_ = 0, height_ = 0;
  size_t frames_ = 0;
};

// The LZW stream inside GIF image data (code size byte, sub-blocks, zero
// block), appended to *out without the framing; false when the blocks run
// past the end.
bool join_sub_blocks(const unsigned char* data, size_t size,
                     std::vector<unsigned char>* out);

}  // namespace bench
