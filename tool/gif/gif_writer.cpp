/*
 * Each function appends one piece of the container to the end of the caller's vector and keeps no
 * state, so the order of calls is the order in the file. The size field and the padded table are
 * computed separately but both round through table_entries, which keeps the declared and written
 * lengths equal. gif_header_bytes chains the pieces for a still picture and stops where the image
 * data must follow.
 */
#include "gif/gif_writer.hpp"

namespace zoqgif {
namespace {

// Low byte first, as GIF stores its numbers; bits above the sixteenth are dropped.
void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The table flag and size field of a packed byte, and the table itself
// after it is written.
uint8_t table_bits(const Palette& table) {
  if (table.empty()) return 0;
  const int entries = table_entries(static_cast<int>((table.size() + 2) / 3));
  // The field holds n for 2 << n entries: 5 colours round up to 8 entries, giving n = 2 and the
  // byte 0x82.
  int size_bits = 0;
  while ((2 << size_bits) < entries) ++size_bits;
  return static_cast<uint8_t>(0x80 | size_bits);
}

void put_table(std::vector<uint8_t>& out, const Palette& table) {
  if (table.empty()) return;
  const size_t entries = static_cast<size_t>(
      table_entries(static_cast<int>((table.size() + 2) / 3)));
  out.insert(out.end(), table.begin(), table.end());
  // The size already includes the table here, so only the padding is added: 15 bytes of colours
  // grow by 9 to 24.
  out.resize(out.size() + 3 * entries - table.size(), 0);
}

}  // namespace

int table_entries(int n) {
  int entries = 2;
  while (entries < n) entries *= 2;
  return entries;
}

void put_screen(std::vector<uint8_t>& out, int width, int height,
                const Palette& global) {
  out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
  put16(out, width);
  put16(out, height);
  out.push_back(static_cast<uint8_t>(table_bits(global) | (7 << 4)));
  out.push_back(0);  // background index
  out.push_back(0);  // no aspect ratio given
  put_table(out, global);
}

void put_loop(std::vector<uint8_t>& out, int count) {
  out.insert(out.end(), {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                         'E', '2', '.', '0', 0x03, 0x01});
  put16(out, count);
  out.push_back(0);
}

void put_control(std::vector<uint8_t>& out, int disposal, int delay,
                 std::optional<int> transparent) {
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  out.push_back(
      static_cast<uint8_t>(((disposal & 7) << 2) | (transparent ? 1 : 0)));
  put16(out, delay);
  // Without a transparent index the byte is still written, as the block's declared length is 4;
  // the clear flag bit makes it meaningless.
  out.push_back(static_cast<uint8_t>(transparent.value_or(0)));
  out.push_back(0);
}

void put_image(std::vector<uint8_t>& out, int left, int top, int width,
               int height, bool interlaced, const Palette& local) {
  out.push_back(0x2C);
  put16(out, left);
  put16(out, top);
  put16(out, width);
  put16(out, height);
  out.push_back(
      static_cast<uint8_t>(table_bits(local) | (interlaced ? 0x40 : 0)));
  put_table(out, local);
}

void put_trailer(std::vector<uint8_t>& out) { out.push_back(0x3B); }

std::vector<uint8_t> gif_header_bytes(const GifHeader& h) {
  std::vector<uint8_t> out;
  put_screen(out, h.width, h.height,
             h.palette.empty() ? Palette(6, 0) : h.palette);
  // Disposal unspecified, no delay.
  if (h.transparent) put_control(out, 0, 0, h.transparent);
  // The empty local table makes the image use the global one.
  put_image(out, 0, 0, h.width, h.height, h.interlaced, {});
  return out;
}

}  // namespace zoqgif
