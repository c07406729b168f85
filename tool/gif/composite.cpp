/*
 * Plays frames onto a canvas of r, g, b, a rows, and converts between top-down pictures and
 * bottom-up arrays. Each add() first settles the frame before it through dispose(), then draws row
 * by row, so the canvas shows the newest frame until the next add(). A row takes memory at its
 * first drawn pixel; until then row() lends out one shared transparent row. last_ and saved_ carry
 * what dispose() needs from one add() to the next, so frames must be added in playing order.
 */
#include "gif/composite.hpp"

#include <cstring>

namespace zoqgif {

FramePixels FramePixels::array(const uint8_t* data, int width, int height,
                               bool interlaced, int64_t delivered) {
  FramePixels p;
  p.data = data;
  p.width = width;
  p.height = height;
  p.delivered = delivered;
  p.interlaced = interlaced;
  p.from_array = true;
  return p;
}

// Leaves from_array false, so a picture with null data draws nothing but still has its disposal
// applied by Compositor::add.
FramePixels FramePixels::picture(const uint8_t* data, int width, int height) {
  FramePixels p;
  p.data = data;
  p.width = width;
  p.height = height;
  p.delivered = int64_t{width} * height;
  return p;
}

Compositor::Compositor(int screen_width, int screen_height)
    : w_(screen_width),
      h_(screen_height),
      rows_(static_cast<size_t>(std::max(screen_height, 0))),
      clear_row_(static_cast<size_t>(std::max(screen_width, 0)) * 4, 0) {}

// For a row not yet stored the pointer is the shared clear row's, so it will not show what is
// drawn there later. y must be from 0 to h_ - 1.
const uint8_t* Compositor::row(int y) const {
  const std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
  return r.empty() ? clear_row_.data() : r.data();
}

uint8_t* Compositor::drawable_row(int y) {
  std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
  if (r.empty()) {
    r = clear_row_;
    ++stats_.rows_stored;
  }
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
  const int x0 = std::min(f.left, w_), x1 = std::min(f.left + f.width, w_);
  if (f.disposal == 2) {
    const int y0 = std::min(f.top, h_), y1 = std::min(f.top + f.height, h_);
    const size_t n = static_cast<size_t>(x1 - x0) * 4;
    for (int y = y0; y < y1 && n > 0; ++y) {
      std::vector<uint8_t>& r = rows_[static_cast<size_t>(y)];
      // A row without storage is transparent already.
      if (r.empty()) continue;
      std::memset(&r[static_cast<size_t>(x0) * 4], 0, n);
      stats_.bytes_cleared += static_cast<int64_t>(n);
    }
  } else if (f.disposal == 3) {
    // drawable_row stored these rows before they were saved, and x0 is clipped as in add(), so the
    // bytes go back where they came from.
    for (const Saved& s : saved_) {
      std::memcpy(&rows_[static_cast<size_t>(s.y)][static_cast<size_t>(x0) * 4],
                  s.pixels.data(), s.pixels.size());
      stats_.bytes_restored += static_cast<int64_t>(s.pixels.size());
    }
  }
  saved_.clear();
  last_.reset();
}

void Compositor::add(const FrameSpec& f, const uint8_t* indices) {
  add(f, FramePixels::picture(indices, f.width, f.height));
}

void Compositor::add(const FrameSpec& f, const FramePixels& pixels) {
  dispose();
  // A frame the decoder never decoded (too large for a host array, past
  // the budget) drew nothing, and its disposal would cost the area it
  // claims, which no budget paid for: it has none.
  if (!pixels.data && pixels.from_array) return;
  last_ = f;
  const int entries = f.palette ? static_cast<int>(f.palette->size() / 3) : 0;
  const int x0 = std::min(f.left, w_);
  const int x1 = std::min(f.left + f.width, w_);
  if (x0 >= x1) return;
  pixels.for_each_row([&](int y, const uint8_t* indices, int n) {
    const int cy = f.top + y;
    if (cy >= h_) return;
    // A short stream can end inside a row: at left 2, width 10, on a screen 8 wide, n = 4 draws x
    // 2 to 5 and n = 10 draws x 2 to 7.
    const int end = std::min(x1, f.left + n);
    stats_.pixels_drawn += std::max(end - x0, 0);
    uint8_t* canvas = nullptr;  // taken when the first pixel is drawn
    for (int x = x0; x < end; ++x) {
      const int index = indices[x - f.left];
      // Tested before the row is fetched, so a row of transparent pixels alone takes no memory and
      // saves nothing.
      if (f.transparent && index == *f.transparent) continue;
      if (!canvas) {
        canvas = drawable_row(cy);
        if (f.disposal == 3) {
          // Only what this frame draws over needs to come back.
          const uint8_t* from = canvas + static_cast<size_t>(x0) * 4;
          // Copied before the row's first pixel is written, over the whole clipped width, so one
          // copy serves the row.
          saved_.push_back(
              {cy, std::vector<uint8_t>(
                       from, from + static_cast<size_t>(x1 - x0) * 4)});
          stats_.bytes_saved += int64_t{x1 - x0} * 4;
        }
      }
      uint8_t* p = canvas + static_cast<size_t>(x) * 4;
      // With no palette, entries is 0 and the null pointer is never followed.
      if (index < entries) {
        std::memcpy(p, &(*f.palette)[static_cast<size_t>(index) * 3], 3);
      } else {
        p[0] = p[1] = p[2] = 0;
      }
      p[3] = 255;
    }
  });
}

bool Compositor::any_transparent() const {
  for (const std::vector<uint8_t>& r : rows_) {
    // An unstored row is transparent throughout, but holds a pixel only if the canvas has width.
    if (r.empty()) return w_ > 0;
    for (size_t i = 3; i < r.size(); i += 4)
      if (r[i] != 255) return true;
  }
  return false;
}

// Array row height - 1 - s is stream row s. At height 8, array row 6 is stream row 1: picture row
// 4 when interlaced, row 1 otherwise.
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

// The inverse of picture_from_array: the same row mapping with source and target swapped.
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
