/*
 * Turns a parsed GIF into one Block per part of the file, each with a summary line, optional
 * detail lines and a JSON object. describe() emits the header and screen first, then walks the
 * file's items and hands each extension or image to its own helper; every block goes to the
 * visitor before the next is built. The helpers build text and JSON side by side from the same
 * values, and Block::set drops the JSON when it is not wanted. Extension contents are read back
 * from the file through its sub-blocks.
 */
#include "gif/describe.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace zoqgif {
namespace {

const std::string kDetailIndent(kOffsetWidth + 4, ' ');

// Keeps any bytes on one printable line: a newline becomes \n, a quote or backslash gets a
// backslash before it, and other bytes outside 32 to 126 become hex, so a tab reads \x09.
std::string quoted(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c >= 32 && c < 127) {
      s += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    }
  }
  return s + "\"";
}

std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The entry must be below p.size() / 3, as three bytes are read from 3 * entry on.
std::string colour(const Palette& p, size_t entry) {
  return "#" + hex(p.data() + 3 * entry, 3);
}

// The bytes of sub-blocks `first` onwards.
std::string bytes_from(const GifFile& f, const Extension& e, size_t first) {
  std::string s;
  size_t k = 0;
  e.for_each_block(f, [&](const uint8_t* p, size_t n) {
    // k counts the skipped sub-blocks too, so `first` is an index from the start of the extension.
    if (k++ >= first) s.append(reinterpret_cast<const char*>(p), n);
  });
  return s;
}

// The file's field has three bits, so values 4 to 7 can arrive here and are named unknown.
const char* disposal_name(int d) {
  switch (d) {
    case 0:
      return "unspecified";
    case 1:
      return "keep";
    case 2:
      return "restore to background";
    case 3:
      return "restore to previous";
    default:
      return "unknown";
  }
}

// A colour table's entries, eight to a line, and as JSON.
void add_colours(Block& b, const Palette& p, const char* key, bool show) {
  // Without `show` neither the detail lines nor the JSON key is added; the caller's text still
  // gives the number of entries.
  if (!show) return;
  Json list = Json::array();
  const size_t entries = p.size() / 3;
  for (size_t i = 0; i < entries; i += 8) {
    char head[32];
    std::snprintf(head, sizeof head, "%3zu:", i);
    std::string line = kDetailIndent + head;
    // The last line is short when the entries are no multiple of eight.
    for (size_t k = i; k < std::min(entries, i + 8); ++k)
      line += " " + colour(p, k);
    b.details.push_back(line);
  }
  for (size_t k = 0; k < entries; ++k) list.push(colour(p, k));
  b.set(key, std::move(list));
}

// Hex and printable text of sub-blocks `first` onwards, sixteen bytes to a
// line, each line at the file offset of its first byte.
void add_dump(Block& b, const GifFile& f, const Extension& e, size_t first) {
  // `at` follows the file position through every sub-block. For an extension at offset 781 the
  // first length byte is at 783 and its data at 784; after 11 data bytes the next sub-block's data
  // starts at 796.
  int64_t at = e.offset + 2;  // introducer and label
  size_t k = 0;
  e.for_each_block(f, [&](const uint8_t* p, size_t len) {
    at += 1;  // the length byte
    // The test on k is in the loop condition rather than an early return, so a skipped sub-block
    // still moves `at` and k on below.
    for (size_t i = 0; k >= first && i < len; i += 16) {
      const size_t n = std::min<size_t>(16, len - i);
      char col[24];
      std::snprintf(col, sizeof col, "%*lld  ", kOffsetWidth,
                    static_cast<long long>(at + static_cast<int64_t>(i)));
      std::string hexes, text;
      for (size_t j = 0; j < 16; ++j) {
        if (j < n) {
          char h[4];
          std::snprintf(h, sizeof h, "%02x ", p[i + j]);
          hexes += h;
          const char c = static_cast<char>(p[i + j]);
          text += c >= 32 && c < 127 ? c : '.';
        } else {
          // Pads a short line by the width of one hex byte, which keeps the text column aligned.
          hexes += "   ";
        }
      }
      b.details.push_back(kDetailIndent + col + hexes + " " + text);
    }
    at += static_cast<int64_t>(len);
    ++k;
  });
}

Block describe_extension(const GifFile& f, const Extension& e, bool json) {
  // b0 holds the first sub-block, where the known extensions keep their fixed fields; data joins
  // all sub-blocks. The size of b0 is tested before its bytes are read, and a block too short for
  // its type keeps only the general fields or a dump.
  const std::vector<uint8_t> b0 = e.block(f, 0);
  const std::vector<uint8_t> data = e.data(f);
  const size_t n = e.sub_blocks();
  const char* type = e.label == 0xF9   ? "graphic control"
                     : e.label == 0xFF ? "application"
                     : e.label == 0xFE ? "comment"
                     : e.label == 0x01 ? "plain text"
                                       : "extension";
  Block b(e.offset, type, json);
  std::ostringstream s;
  s << type;
  b.set("label", e.label)
      .set("data_bytes", static_cast<uint64_t>(data.size()))
      .set("sub_blocks", static_cast<uint64_t>(n))
      .set("data", hex(data.data(), data.size()));
  if (e.label == 0xF9) {
    if (b0.size() >= 4) {
      // Bits 2 to 4 are the disposal, bit 1 user input and bit 0 transparency: 0x09 is disposal 2
      // with a transparent index.
      const int disposal = (b0[0] >> 2) & 7;
      // Low byte first, in hundredths of a second. The text is made from integers, digit by digit:
      // 107 gives 1, then 0, then 7, so 1.07 s.
      const int delay = b0[1] | (b0[2] << 8);
      const bool transparent = b0[0] & 1;
      const bool user_input = b0[0] & 2;
      s << ": disposal " << disposal << " (" << disposal_name(disposal)
        << "), delay " << delay / 100 << "." << (delay % 100) / 10 << delay % 10
        << " s, transparent ";
      if (transparent)
        s << "index " << int{b0[3]};
      else
        s << "none";
      s << ", user input " << (user_input ? "yes" : "no");
      // The transparent_index key is set even when there is none, with an empty Json in place of a
      // number, so a stale index byte is not shown.
      b.set("disposal", disposal)
          .set("disposal_name", disposal_name(disposal))
          .set("delay_seconds", Json(delay / 100.0, 2))
          .set("transparent_index", transparent ? Json(int{b0[3]}) : Json())
          .set("user_input", user_input);
    }
  } else if (e.label == 0xFF) {
    // Eight bytes of identifier and three of authentication code. Any other length is not split,
    // and the dump then starts at sub-block 0.
    if (b0.size() == 11) {
      const std::string id(b0.begin(), b0.begin() + 8);
      const std::string auth(b0.begin() + 8, b0.end());
      s << " " << quoted(b0.data(), b0.size());
      b.set("identifier", id).set("authentication", auth);
      const std::vector<uint8_t> b1 = e.block(f, 1);
      // The looping extension's second sub-block is the byte 1 and a 16-bit count, low byte first:
      // 01 05 00 is loop count 5. If any part differs, the data is dumped instead.
      if ((id == "NETSCAPE" || id == "ANIMEXTS") && auth == "2.0" &&
          b1.size() >= 3 && b1[0] == 1) {
        const int loops = b1[1] | (b1[2] << 8);
        s << ": loop count " << loops;
        if (loops == 0) s << " (forever)";
        b.set("loop_count", loops);
      } else {
        s << ": "
          << plural(static_cast<int64_t>(data.size() - b0.size()), "byte",
                    "bytes")
          << " of data";
        // Starts at sub-block 1, since the identifier is already on the block's line.
        add_dump(b, f, e, 1);
      }
    } else {
      s << ": " << plural(static_cast<int64_t>(data.size()), "byte", "bytes")
        << " in " << plural(static_cast<int64_t>(n), "sub-block", "sub-blocks");
      add_dump(b, f, e, 0);
    }
  } else if (e.label == 0xFE) {
    // JSON gets the comment's bytes as they are, while the line gets them escaped by quoted().
    const std::string text = bytes_from(f, e, 0);
    s << ": " << quoted(data.data(), data.size());
    b.set("text", text);
  } else if (e.label == 0x01) {
    // The first sub-block holds four 16-bit numbers, low byte first, then four single bytes; the
    // text follows from sub-block 1 on. The shift binds tighter than the or, so bytes 2C 01 give
    // 0x2C | 0x100 = 300.
    if (b0.size() >= 12) {
      const auto& d = b0;
      const std::string text = bytes_from(f, e, 1);
      s << ": grid at " << (d[0] | d[1] << 8) << "," << (d[2] | d[3] << 8)
        << " size " << (d[4] | d[5] << 8) << "x" << (d[6] | d[7] << 8)
        << ", cells " << int{d[8]} << "x" << int{d[9]} << ", colours "
        << int{d[10]} << " on " << int{d[11]} << ", text "
        << quoted(reinterpret_cast<const uint8_t*>(text.data()), text.size());
      b.set("grid_left", d[0] | d[1] << 8)
          .set("grid_top", d[2] | d[3] << 8)
          .set("grid_width", d[4] | d[5] << 8)
          .set("grid_height", d[6] | d[7] << 8)
          .set("cell_width", int{d[8]})
          .set("cell_height", int{d[9]})
          .set("foreground", int{d[10]})
          .set("background", int{d[11]})
          .set("text", text);
    }
  } else {
    char label[8];
    std::snprintf(label, sizeof label, "0x%02X", e.label);
    s << " " << label << ": "
      << plural(static_cast<int64_t>(data.size()), "byte", "bytes") << " in "
      << plural(static_cast<int64_t>(n), "sub-block", "sub-blocks");
    add_dump(b, f, e, 0);
  }
  // The key appears only for an incomplete extension; its absence means the extension was
  // complete.
  if (!e.complete) b.set("terminated", false);
  b.text = s.str();
  return b;
}

// `index` must be a valid index into f.images; it is also the number shown to the user.
Block describe_image(const GifFile& f, size_t index, bool colours, bool json) {
  const ImageInfo& im = f.images[index];
  Block b(im.offset, "image", json);
  std::ostringstream s;
  s << "image " << index << ": at " << im.left << "," << im.top << " size "
    << im.width << "x" << im.height << ", "
    << (im.interlaced ? "interlaced" : "not interlaced")
    << ", local colour table ";
  if (im.has_lct)
    s << im.lct_entries << " entries" << (im.sorted ? " (sorted)" : "");
  else
    s << "none";
  // The sorted flag is reported only together with a local table, as it says nothing without one.
  b.set("index", static_cast<uint64_t>(index))
      .set("left", im.left)
      .set("top", im.top)
      .set("width", im.width)
      .set("height", im.height)
      .set("interlaced", im.interlaced)
      .set("local_colour_table", im.has_lct ? Json(im.lct_entries) : Json())
      .set("local_colour_table_sorted", im.has_lct && im.sorted);
  // A negative offset means the image has no data to describe, so the data keys are left out
  // rather than set to zero.
  if (im.data_offset >= 0) {
    const int64_t pixels = int64_t{im.width} * im.height;
    s << ", LZW minimum code size " << im.min_code_size << ", "
      << plural(im.data_bytes, "byte", "bytes") << " of image data in "
      << plural(im.sub_blocks, "sub-block", "sub-blocks");
    b.set("data_offset", im.data_offset)
        .set("min_code_size", im.min_code_size)
        .set("data_bytes", im.data_bytes)
        .set("sub_blocks", im.sub_blocks);
    // An image of zero width or height would divide by zero. 500 bytes for 100x50 pixels give
    // 0.100.
    if (pixels > 0) {
      const double per_pixel = static_cast<double>(im.data_bytes) / pixels;
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.3f", per_pixel);
      s << ", " << ratio << " bytes per pixel";
      b.set("bytes_per_pixel", Json(per_pixel, 3));
    }
  }
  b.text = s.str();
  if (im.has_lct) add_colours(b, im.lct, "local_colours", colours);
  return b;
}

}  // namespace

// Only exactly 1 takes the singular, so zero reads "0 bytes".
std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void describe(const GifFile& f, bool colours, bool json,
              const std::function<void(const Block&)>& visit) {
  if (f.is_gif && !f.version.empty()) {
    Block b(0, "header", json);
    b.text = "header: GIF" + f.version;
    b.set("version", f.version);
    visit(b);
  }
  if (f.has_screen) {
    // The signature and version fill the six bytes before the screen descriptor.
    Block b(6, "logical screen", json);
    std::ostringstream s;
    s << "logical screen: " << f.screen_width << "x" << f.screen_height
      << ", global colour table ";
    if (f.has_gct)
      s << f.gct_entries << " entries" << (f.gct_sorted ? " (sorted)" : "");
    else
      s << "none";
    s << ", colour resolution " << f.colour_resolution << " bits, background "
      << f.background << ", aspect " << f.aspect;
    b.text = s.str();
    b.set("width", f.screen_width)
        .set("height", f.screen_height)
        .set("global_colour_table", f.has_gct ? Json(f.gct_entries) : Json())
        .set("global_colour_table_sorted", f.has_gct && f.gct_sorted)
        .set("colour_resolution", f.colour_resolution)
        .set("background", f.background)
        .set("aspect", f.aspect);
    if (f.has_gct) add_colours(b, f.gct, "global_colours", colours);
    visit(b);
  }
  // item.index counts within its own kind, so it is used on f.extensions or f.images according to
  // item.kind; the trailer needs no index.
  f.for_each_item([&](const Item& item) {
    if (item.kind == Item::kExtension) {
      visit(describe_extension(f, f.extensions[item.index], json));
    } else if (item.kind == Item::kImage) {
      visit(describe_image(f, item.index, colours, json));
    } else {
      Block b(f.trailer_offset, "trailer", json);
      b.text = "trailer";
      visit(b);
    }
  });
}

// One pass through the images, without loops: delays of 107 and 50 give 157. An image without a
// graphic control adds nothing.
int64_t duration(const GifFile& f) {
  int64_t total = 0;
  for (const ImageInfo& im : f.images)
    if (im.control) total += im.control->delay;
  return total;
}

}  // namespace zoqgif
