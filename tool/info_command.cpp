// zoq-gif info: the structure of a GIF file, block by block, with defects.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "cli.hpp"
#include "gif/gif_reader.hpp"
#include "io/files.hpp"

namespace zoqgif {
namespace {

const char kInfoHelp[] =
    "usage: zoq-gif info FILE.gif (- for stdin)\n"
    "\n"
    "Lists the file's blocks in order with their byte offsets: version,\n"
    "logical screen, colour tables, extensions (graphic control,\n"
    "application, comment, plain text), images (position, size, interlace,\n"
    "local colour table, LZW minimum code size, data bytes and sub-blocks)\n"
    "and the trailer. Defects are shown as warnings at their offset;\n"
    "reading goes on as far as the file can be followed. Needs no module.\n"
    "\n"
    "exit status: 0 no defects; 1 defects found; 2 unreadable file or\n"
    "usage error.\n";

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

// The bytes of sub-blocks `first` onwards, as a quoted string.
std::string quoted(const Extension& e, size_t first) {
  const size_t from = std::min(e.start(first), e.data.size());
  return quoted(e.data.data() + from, e.data.size() - from);
}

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

std::string describe_extension(const Extension& e) {
  std::ostringstream s;
  const std::vector<uint8_t> b0 = e.block(0);
  const size_t n = e.sub_blocks();
  if (e.label == 0xF9) {
    s << "graphic control";
    if (b0.size() >= 4) {
      const int disposal = (b0[0] >> 2) & 7;
      const int delay = b0[1] | (b0[2] << 8);
      s << ": disposal " << disposal << " (" << disposal_name(disposal)
        << "), delay " << delay / 100 << "." << (delay % 100) / 10 << delay % 10
        << " s, transparent ";
      if (b0[0] & 1)
        s << "index " << int{b0[3]};
      else
        s << "none";
      s << ", user input " << ((b0[0] & 2) ? "yes" : "no");
    }
  } else if (e.label == 0xFF) {
    s << "application";
    if (b0.size() == 11) {
      const std::string id(b0.begin(), b0.begin() + 8);
      const std::string auth(b0.begin() + 8, b0.end());
      s << " " << quoted(b0.data(), b0.size());
      const std::vector<uint8_t> b1 = e.block(1);
      if ((id == "NETSCAPE" || id == "ANIMEXTS") && auth == "2.0" &&
          b1.size() >= 3 && b1[0] == 1) {
        const int loops = b1[1] | (b1[2] << 8);
        s << ": loop count " << loops;
        if (loops == 0) s << " (forever)";
      } else {
        s << ": " << e.data.size() - b0.size() << " bytes of data";
      }
    }
  } else if (e.label == 0xFE) {
    s << "comment: " << quoted(e, 0);
  } else if (e.label == 0x01) {
    s << "plain text";
    if (b0.size() >= 12) {
      const auto& d = b0;
      s << ": grid at " << (d[0] | d[1] << 8) << "," << (d[2] | d[3] << 8)
        << " size " << (d[4] | d[5] << 8) << "x" << (d[6] | d[7] << 8)
        << ", cells " << int{d[8]} << "x" << int{d[9]} << ", colours "
        << int{d[10]} << " on " << int{d[11]} << ", text " << quoted(e, 1);
    }
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", e.label);
    s << "extension " << hex << ": " << e.data.size() << " bytes in " << n
      << " sub-blocks";
  }
  return s.str();
}

}  // namespace

int cmd_info(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("info", kInfoHelp, out, err);
  if (!cli.parse(args, {}, 1, 1)) return cli.status;
  const std::string path = input_label(cli.p.positional[0]);
  Input input;
  std::string error;
  if (!read_input(cli.p.positional[0], Budget(), input, error))
    return cli.fail(kUsage, error);
  const GifFile f = parse_gif(input.bytes);

  // Lines by offset; a warning follows the block it is found in.
  std::vector<std::pair<int64_t, std::string>> lines;
  out << path << ": " << f.file_size << " bytes\n";
  if (f.is_gif && !f.version.empty())
    lines.push_back({0, "header: GIF" + f.version});
  if (f.has_screen) {
    std::ostringstream s;
    s << "logical screen: " << f.screen_width << "x" << f.screen_height
      << ", global colour table ";
    if (f.has_gct)
      s << f.gct_entries << " entries" << (f.gct_sorted ? " (sorted)" : "");
    else
      s << "none";
    s << ", colour resolution " << f.colour_resolution << " bits, background "
      << f.background << ", aspect " << f.aspect;
    lines.push_back({6, s.str()});
  }
  for (const Item& item : f.items) {
    if (item.kind == Item::kExtension) {
      const Extension& e = f.extensions[item.index];
      lines.push_back({e.offset, describe_extension(e)});
    } else if (item.kind == Item::kImage) {
      const ImageInfo& im = f.images[item.index];
      std::ostringstream s;
      s << "image " << item.index << ": at " << im.left << "," << im.top
        << " size " << im.width << "x" << im.height << ", "
        << (im.interlaced ? "interlaced" : "not interlaced")
        << ", local colour table ";
      if (im.has_lct)
        s << im.lct_entries << " entries";
      else
        s << "none";
      if (im.data_offset >= 0)
        s << ", LZW minimum code size " << im.min_code_size << ", "
          << im.data_bytes << " bytes of image data in " << im.sub_blocks
          << " sub-blocks";
      lines.push_back({im.offset, s.str()});
    } else {
      lines.push_back({f.trailer_offset, "trailer"});
    }
  }
  for (const Warning& w : f.warnings)
    lines.push_back({w.offset, "warning: " + w.text});
  std::stable_sort(
      lines.begin(), lines.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [offset, text] : lines) {
    char col[24];
    std::snprintf(col, sizeof col, "%8lld  ", static_cast<long long>(offset));
    out << col << text << "\n";
  }
  out << f.images.size() << " images, " << f.warnings.size() << " warnings\n";
  return f.warnings.empty() ? kClean : kDamaged;
}

}  // namespace zoqgif
