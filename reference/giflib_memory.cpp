/*
 * Connects giflib's read and write callbacks to memory. Each object passes itself to giflib as
 * UserData, and the static callbacks get it back from there to reach its buffer.
 */
#include "giflib_memory.hpp"

#include <algorithm>
#include <cstring>

namespace zoqref {

std::string giflib_error_text(int code, const char* what) {
  const char* text = GifErrorString(code);
  std::string s = what ? std::string(what) + ": " : std::string();
  return s + (text ? text : "unknown giflib error " + std::to_string(code));
}

GiflibReader::GiflibReader(const uint8_t* data, size_t size)
    : data_(data), size_(size) {
  // Opening already reads the file signature through read, so data_, size_ and at_ must be set
  // before this call.
  gif_ = DGifOpen(this, read, &open_error_);
}

GiflibReader::~GiflibReader() {
  int ignored = 0;
  if (gif_) DGifCloseFile(gif_, &ignored);
}

int GiflibReader::read(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<GiflibReader*>(gif->UserData);
  // Near the end fewer than n bytes are copied, then 0; giflib takes the short count as a read
  // failure.
  const size_t take = std::min(static_cast<size_t>(n), r->size_ - r->at_);
  std::memcpy(out, r->data_ + r->at_, take);
  r->at_ += take;
  return static_cast<int>(take);
}

bool GiflibReader::slurp() { return gif_ && DGifSlurp(gif_) == GIF_OK; }

std::string GiflibReader::error_text(const char* what) const {
  return giflib_error_text(error(), what);
}

GiflibWriter::GiflibWriter(std::vector<uint8_t>& out) : out_(out) {
  gif_ = EGifOpen(this, write, &error_);
}

GiflibWriter::~GiflibWriter() {
  int ignored = 0;
  if (gif_) EGifCloseFile(gif_, &ignored);
}

int GiflibWriter::write(GifFileType* gif, const GifByteType* in, int n) {
  auto* w = static_cast<GiflibWriter*>(gif->UserData);
  w->out_.insert(w->out_.end(), in, in + n);
  return n;
}

bool GiflibWriter::close() {
  if (!gif_) return false;
  // giflib frees the file whether or not the close succeeds.
  const int status = EGifCloseFile(gif_, &error_);
  // Null keeps the destructor from closing the file again and makes error() return error_, where
  // the close left its code.
  gif_ = nullptr;
  return status == GIF_OK;
}

std::string GiflibWriter::error_text(const char* what) const {
  return giflib_error_text(error(), what);
}

}  // namespace zoqref
