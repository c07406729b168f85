// The PNM formats that image_io's binary reader does not take: plain
// (ASCII) P1 bitmaps, P2 greys and P3 colours, and raw P4 bitmaps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image.hpp"

namespace zoqgif {

// True for the magic of P1 to P4.
bool is_plain_or_bitmap_pnm(const std::vector<uint8_t>& bytes);

// Reads P1 to P4: bitmaps as grey 0 (black) and 255, P2 as grey, P3 as
// RGB, samples scaled from maxval to 0..255. The header's size is held
// against the bytes the file has before pixels are stored.
bool read_pnm_plain(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                    Image& out, std::string& error);

}  // namespace zoqgif
