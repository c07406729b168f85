// The demo's built-in picture: 256 colours with gradients, flat areas and
// fine detail, so that it compresses about as well as a real image does.
// Sizes from 100x100 up.
#pragma once

#include <cstdint>
#include <vector>

#include "picture/image.hpp"

namespace zoqgif {

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;  // top row first
  Palette palette;               // 256 entries
};

Picture demo_picture(int width, int height);

}  // namespace zoqgif
