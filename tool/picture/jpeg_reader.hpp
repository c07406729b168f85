// JPEG pictures through libjpeg-turbo, from bytes in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/image.hpp"

namespace zoqgif {

// True when `bytes` start like a JPEG (SOI, then a marker).
bool looks_like_jpeg(const std::vector<uint8_t>& bytes);

// Decodes a baseline or progressive JPEG to grey (1 channel) or RGB (3);
// CMYK and YCCK files become RGB. Pictures of more than max_pixels are
// refused from the header, rows are stored as they are decoded, and a file
// that ends early is an error rather than a picture padded with grey.
bool read_jpeg(const std::vector<uint8_t>& bytes, int64_t max_pixels,
               Image& out, std::string& error);

}  // namespace zoqgif
