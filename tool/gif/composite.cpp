#include "gif/composite.hpp"

#include <algorithm>
#include <cstring>

namespace zoqgif {

Compositor::Compositor(int screen_width, int screen_height)
    : w_(screen_width),
      h_(screen_height),
      rows_(static_cast<size_t>(std::max(screen_height, 0))),
      clear_row_(static_cast<size_t>(std::max(screen_width, 0)) * 4, 0) {}

const uint8_t* Compositor::row(int y) const {
  const std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
  return r.empty() ? clear_row_.data() : r.data();
}

uint8_t* Compositor::drawable_row(int y) {
  std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
  if (r.empty()) r = clear_row_;
  return r.data();
}

std::vector<uint8_t> Compositor::rgba() const {
  std::vector<uint8_t> out;
  out.reserve(clear_row_.size() * rows_.size());
  for (int y = 0; y < h_; ++y)
    out.insert(out.end(), row(y), row(y) + clear_row_.size());
  return out;
}

void Compositor::dispose() {
  if (!last_) return;
  const FrameSpec& f = *last_;
  if (f.disposal == 2) {
    const int x0 = std::min(f.left, w_), x1 = std::min(f.left + f.width, w_);
    const int y0 = std::min(f.top, h_), y1 = std::min(f.top + f.height, h_);
    for (int y = y0; y < y1; ++y) {
      std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
      if (!r.empty())
        std::memset(&r[static_cast<size_t>(x0) * 4], 0,
                    static_cast<size_t>(x1 - x0) * 4);
    }
  } else if (f.disposal == 3) {
    rows_ = saved_;
  }
  last_.reset();
}

void Compositor::add(const FrameSpec& f, const uint8_t* indices,
                     const uint8_t* drawn) {
  dispose();
  if (f.disposal == 3) saved_ = rows_;
  last_ = f;
  if (!indices) return;  // nothing decoded: only the disposal takes effect
  const int entries = f.palette ? static_cast<int>(f.palette->size() / 3) : 0;
  const int x1 = std::min(f.left + f.width, w_);
  const int y1 = std::min(f.top + f.height, h_);
  for (int y = f.top; y < y1; ++y) {
    const size_t row = static_cast<size_t>(y - f.top) * f.width;
    uint8_t* canvas = nullptr;  // taken when the first pixel is drawn
    for (int x = f.left; x < x1; ++x) {
      const size_t i = row + (x - f.left);
      if (drawn && !drawn[i]) continue;
      const int index = indices[i];
      if (f.transparent && index == *f.transparent) continue;
      if (!canvas) canvas = drawable_row(y);
      uint8_t* p = canvas + static_cast<size_t>(x) * 4;
      if (index < entries) {
        std::memcpy(p, &(*f.palette)[index * 3], 3);
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = 255;
    }
  }
}

bool Compositor::any_transparent() const {
  for (const std::vector<uint8_t>& r : rows_) {
    if (r.empty()) return w_ > 0;
    for (size_t i = 3; i < r.size(); i += 4)
      if (r[i] != 255) return true;
  }
  return false;
}

std::vector<uint8_t> picture_from_array(const uint8_t* array, int width,
                                        int height, bool interlaced) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int s = 0; s < height; ++s) {
    const int y = interlaced ? interlaced_row(s, height) : s;
    std::memcpy(&out[static_cast<size_t>(y) * width],
                array + static_cast<size_t>(height - 1 - s) * width, width);
  }
  return out;
}

std::vector<uint8_t> array_from_picture(const uint8_t* picture, int width,
                                        int height, bool interlaced) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height);
  for (int s = 0; s < height; ++s) {
    const int y = interlaced ? interlaced_row(s, height) : s;
    std::memcpy(&out[static_cast<size_t>(height - 1 - s) * width],
                picture + static_cast<size_t>(y) * width, width);
  }
  return out;
}

}  // namespace zoqgif
