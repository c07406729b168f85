#include "gif/gif_writer.hpp"

namespace zoqgif {
namespace {

void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

}  // namespace

int table_entries(int n) {
  int entries = 2;
  while (entries < n) entries *= 2;
  return entries;
}

std::vector<uint8_t> gif_header_bytes(const GifHeader& h) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  const int entries = table_entries(static_cast<int>(h.palette.size() / 3));
  int size_bits = 0;
  while ((2 << size_bits) < entries) ++size_bits;

  put16(out, h.width);
  put16(out, h.height);
  // Global table present, 8 bits per primary, unsorted.
  out.push_back(static_cast<uint8_t>(0x80 | (7 << 4) | size_bits));
  out.push_back(0);  // background index
  out.push_back(0);  // no aspect ratio given
  out.insert(out.end(), h.palette.begin(), h.palette.end());
  out.resize(out.size() + 3 * entries - h.palette.size(), 0);

  if (h.transparent) {
    // Graphic control: disposal unspecified, no delay, transparent flag.
    out.insert(out.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00});
    out.push_back(static_cast<uint8_t>(*h.transparent));
    out.push_back(0x00);
  }

  out.push_back(0x2C);
  put16(out, 0);
  put16(out, 0);
  put16(out, h.width);
  put16(out, h.height);
  out.push_back(h.interlaced ? 0x40 : 0x00);
  return out;
}

}  // namespace zoqgif
