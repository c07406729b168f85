// giflib over bytes in memory, for the tests, the benchmarks and the fuzz
// targets that use it as the independent reader and writer of GIF files:
// the file is opened when the object is made and closed when it goes.
#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zoqref {

// giflib's reader over `size` bytes at `data`, which must outlive it.
class GiflibReader {
 public:
  GiflibReader(const uint8_t* data, size_t size);
  explicit GiflibReader(const std::vector<uint8_t>& bytes)
      : GiflibReader(bytes.data(), bytes.size()) {}
  ~GiflibReader();
  GiflibReader(const GiflibReader&) = delete;
  GiflibReader& operator=(const GiflibReader&) = delete;

  // The open file; null when giflib could not open it.
  GifFileType* get() const { return gif_; }
  GifFileType* operator->() const { return gif_; }
  explicit operator bool() const { return gif_ != nullptr; }

  // Every image read whole (DGifSlurp); false when giflib refuses the file
  // or it was never opened.
  bool slurp();
  // giflib's code for what went wrong: the opening's, else the file's.
  int error() const { return gif_ ? gif_->Error : open_error_; }
  // Its text, with `what` (the call that failed) in front when given.
  std::string error_text(const char* what = nullptr) const;

 private:
  static int read(GifFileType* gif, GifByteType* out, int n);

  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  int open_error_ = 0;
  GifFileType* gif_ = nullptr;
};

// giflib's writer, appending to `out`; the file is complete once close()
// has returned true.
class GiflibWriter {
 public:
  explicit GiflibWriter(std::vector<uint8_t>& out);
  ~GiflibWriter();
  GiflibWriter(const GiflibWriter&) = delete;
  GiflibWriter& operator=(const GiflibWriter&) = delete;

  // The open file; null when giflib could not open it.
  GifFileType* get() const { return gif_; }
  GifFileType* operator->() const { return gif_; }
  explicit operator bool() const { return gif_ != nullptr; }

  // Ends the file (EGifCloseFile); false with error() set when it fails.
  bool close();
  int error() const { return gif_ ? gif_->Error : error_; }
  std::string error_text(const char* what = nullptr) const;

 private:
  static int write(GifFileType* gif, const GifByteType* in, int n);

  std::vector<uint8_t>& out_;
  int error_ = 0;
  GifFileType* gif_ = nullptr;
};

// The text of giflib error `code`, with `what` in front when given.
std::string giflib_error_text(int code, const char* what = nullptr);

}  // namespace zoqref
