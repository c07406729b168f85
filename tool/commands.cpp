#include "commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "composite.hpp"
#include "demo.hpp"
#include "gif_codec.hpp"
#include "gif_reader.hpp"
#include "gif_writer.hpp"
#include "image_io.hpp"
#include "zoqhost.hpp"

namespace zoqgif {
namespace {

enum Status { kClean = 0, kDamaged = 1, kUsage = 2 };

// --- Help -----------------------------------------------------------------

const char kToolHelp[] =
    "usage: zoq-gif COMMAND [ARGS] [--module PATH]\n"
    "\n"
    "GIF files through the zoq_gif module (DECODE_GIF, ENCODE_GIF), which\n"
    "is loaded through the host from beside this program or from --module.\n"
    "\n"
    "commands:\n"
    "  info FILE.gif                 show the file's structure and defects\n"
    "  decode IN.gif OUT [--frame N | --all]\n"
    "                                write a frame as PNG, PAM, PPM or PGM\n"
    "  encode IN OUT.gif [--interlace] [--transparent INDEX]\n"
    "                                write a PNG, PAM, PPM or PGM as a GIF\n"
    "  demo [DIR]                    encode and decode a built-in picture\n"
    "  decode-data IN OUT --dims D1[,D2...] [--type T] [--offset N] "
    "[--fill V]\n"
    "                                DECODE_GIF from a file into raw bytes\n"
    "  encode-data IN OUT --dims D1[,D2...] [--type T]\n"
    "                                ENCODE_GIF from raw bytes into a file\n"
    "\n"
    "`zoq-gif COMMAND --help` tells more about each.\n"
    "\n"
    "exit status: 0 success; 1 damaged input (what could be read is still\n"
    "written) or a call that ended in an error; 2 usage error, unreadable\n"
    "or unwritable file, module not loadable.\n";

const char kInfoHelp[] =
    "usage: zoq-gif info FILE.gif\n"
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

const char kDecodeHelp[] =
    "usage: zoq-gif decode IN.gif OUT [--frame N | --all] [--max-pixels N]\n"
    "                      [--module PATH]\n"
    "\n"
    "Decodes every image up to the one wanted through DECODE_GIF and\n"
    "composites them over the logical screen as browsers do (disposal,\n"
    "transparency, clipping, interlace). OUT's extension picks the format:\n"
    "  .png .pam  RGBA when anything is transparent, RGB otherwise\n"
    "  .ppm       RGB\n"
    "  .pgm       the frame's raw colour indices, not composited\n"
    "\n"
    "options:\n"
    "  --frame N        write frame N (counted from 0; default 0)\n"
    "  --all            write every frame; OUT holds a %d, e.g. f-%03d.png\n"
    "  --max-pixels N   refuse canvases and images of more than N pixels\n"
    "                   (default 268435456)\n"
    "  --module PATH    the zoq_gif module to load\n"
    "\n"
    "exit status: 0 clean file; 1 damaged file (the picture is still\n"
    "written where one can be made); 2 usage error, unreadable input,\n"
    "unwritable output or no module.\n";

const char kEncodeHelp[] =
    "usage: zoq-gif encode IN OUT.gif [--interlace] [--transparent INDEX]\n"
    "                      [--max-pixels N] [--module PATH]\n"
    "\n"
    "Reads a PNG, PAM, PPM or PGM picture and writes it as a one-image\n"
    "GIF89a file whose image data comes from ENCODE_GIF. A paletted PNG\n"
    "keeps its palette; greyscale gets a grey palette; RGB or RGBA with at\n"
    "most 256 distinct colours gets an exact palette, and pixels with alpha\n"
    "0 become the transparent index. More than 256 colours is refused.\n"
    "\n"
    "options:\n"
    "  --interlace          write the rows in interlaced order\n"
    "  --transparent INDEX  mark palette entry INDEX as transparent\n"
    "  --max-pixels N       refuse pictures of more than N pixels\n"
    "  --module PATH        the zoq_gif module to load\n"
    "\n"
    "exit status: 0 written; 1 ENCODE_GIF failed; 2 usage error,\n"
    "unreadable or unusable input (e.g. too many colours), unwritable\n"
    "output or no module.\n";

const char kDemoHelp[] =
    "usage: zoq-gif demo [DIR] [--module PATH]\n"
    "\n"
    "Renders a built-in 800x600, 256-colour picture, writes DIR/demo.gif\n"
    "through ENCODE_GIF, reads it back through DECODE_GIF, checks every\n"
    "pixel, writes DIR/demo.png and prints sizes, the compression ratio and\n"
    "the speed of each direction. DIR defaults to the current directory.\n"
    "\n"
    "exit status: 0 round trip exact; 1 pixels differ or a call failed;\n"
    "2 usage error, unwritable DIR or no module.\n";

const char kDecodeDataHelp[] =
    "usage: zoq-gif decode-data IN OUT --dims D1[,D2...] [--type T]\n"
    "                           [--offset N] [--fill V] [--module PATH]\n"
    "\n"
    "Opens IN as a read unit at byte N, creates an array of the given\n"
    "dimensions and type with every byte V, calls DECODE_GIF and writes the\n"
    "array's bytes in memory order to OUT, also when the call ended in an\n"
    "error. The host's messages go to stderr; stdout gets one line,\n"
    "`unit position: N`, the unit's offset after the call.\n"
    "\n"
    "options:\n"
    "  --dims D1[,D2...]  array dimensions, first dimension first (1 to 8)\n"
    "  --type T           byte (default), int, long, float or double\n"
    "  --offset N         where reading starts (default 0)\n"
    "  --fill V           initial value of every array byte (default 0)\n"
    "  --module PATH      the zoq_gif module to load\n"
    "\n"
    "exit status: 0 the call returned normally (also after an\n"
    "informational message); 1 it ended with an error message; 2 usage\n"
    "error, unreadable IN, unwritable OUT or no module.\n";

const char kEncodeDataHelp[] =
    "usage: zoq-gif encode-data IN OUT --dims D1[,D2...] [--type T]\n"
    "                           [--module PATH]\n"
    "\n"
    "Reads IN, which must hold exactly the array's bytes in memory order,\n"
    "as an array of the given dimensions and type, opens OUT as a write\n"
    "unit and calls ENCODE_GIF. The host's messages go to stderr.\n"
    "\n"
    "options:\n"
    "  --dims D1[,D2...]  array dimensions, first dimension first (1 to 8)\n"
    "  --type T           byte (default), int, long, float or double\n"
    "  --module PATH      the zoq_gif module to load\n"
    "\n"
    "exit status: 0 the call returned normally; 1 it ended with an error\n"
    "message; 2 usage error, unreadable IN or IN of the wrong size,\n"
    "unwritable OUT or no module.\n";

// --- Argument parsing -----------------------------------------------------

struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool help = false;
};

// Options of one command: those that take a value and those that do not.
struct Spec {
  std::set<std::string> with_value;
  std::set<std::string> without_value;
};

class Cli {
 public:
  Cli(const char* command, const char* help, std::ostream& out,
      std::ostream& err)
      : command_(command), help_(help), out_(out), err_(err) {}

  // False (with status set) when parsing failed or help was shown.
  bool parse(const Args& args, Spec spec, size_t min_pos, size_t max_pos) {
    spec.with_value.insert("--module");
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--help" || a == "-h") {
        out_ << help_;
        status = kClean;
        return false;
      }
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
        std::string name = a, value;
        const size_t eq = a.find('=');
        const bool inline_value = eq != std::string::npos;
        if (inline_value) {
          name = a.substr(0, eq);
          value = a.substr(eq + 1);
        }
        if (spec.with_value.count(name)) {
          if (!inline_value) {
            if (i + 1 >= args.size()) return usage(name + " needs a value");
            value = args[++i];
          }
          p.values[name] = value;
        } else if (spec.without_value.count(name) && !inline_value) {
          p.flags.insert(name);
        } else {
          return usage("unknown option " + a);
        }
      } else {
        p.positional.push_back(a);
      }
    }
    if (p.positional.size() < min_pos) return usage("missing arguments");
    if (p.positional.size() > max_pos)
      return usage("unexpected argument " + p.positional[max_pos]);
    return true;
  }

  bool usage(const std::string& why) {
    err_ << "zoq-gif " << command_ << ": " << why << " (see zoq-gif "
         << command_ << " --help)\n";
    status = kUsage;
    return false;
  }

  // An integer option within [lo, hi]; `fallback` when absent.
  bool number(const std::string& name, int64_t lo, int64_t hi, int64_t fallback,
              int64_t& v) {
    auto it = p.values.find(name);
    if (it == p.values.end()) {
      v = fallback;
      return true;
    }
    if (!parse_int(it->second, v) || v < lo || v > hi)
      return usage(name + " must be a whole number from " + std::to_string(lo) +
                   " to " + std::to_string(hi) + ", not \"" + it->second +
                   "\"");
    return true;
  }

  static bool parse_int(const std::string& s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  }

  std::string module_path() const {
    auto it = p.values.find("--module");
    return it != p.values.end() ? it->second : self_directory() + "/zoq_gif.so";
  }

  // One-line error naming the command.
  int fail(int code, const std::string& what) {
    err_ << "zoq-gif " << command_ << ": " << what << "\n";
    return code;
  }

  Parsed p;
  int status = kClean;

 private:
  const char* command_;
  const char* help_;
  std::ostream& out_;
  std::ostream& err_;
};

// A host with the module loaded, or a message.
std::unique_ptr<zoqhost::Host> start_host(Cli& cli, std::ostream& err) {
  auto host = std::make_unique<zoqhost::Host>();
  std::string error;
  if (!load_module(*host, cli.module_path(), error)) {
    err << "zoq-gif: " << error << "\n";
    return nullptr;
  }
  return host;
}

void print_warnings(std::ostream& err, const std::string& file,
                    const std::vector<Warning>& ws) {
  for (const Warning& w : ws)
    err << "zoq-gif: " << file << ": offset " << w.offset << ": " << w.text
        << "\n";
}

// --- info -----------------------------------------------------------------

std::string quoted(const std::vector<std::vector<uint8_t>>& blocks,
                   size_t first) {
  std::string s = "\"";
  for (size_t b = first; b < blocks.size(); ++b)
    for (uint8_t c : blocks[b]) {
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
  const auto& b = e.blocks;
  if (e.label == 0xF9) {
    s << "graphic control";
    if (!b.empty() && b[0].size() >= 4) {
      const int disposal = (b[0][0] >> 2) & 7;
      const int delay = b[0][1] | (b[0][2] << 8);
      s << ": disposal " << disposal << " (" << disposal_name(disposal)
        << "), delay " << delay / 100 << "." << (delay % 100) / 10 << delay % 10
        << " s, transparent ";
      if (b[0][0] & 1)
        s << "index " << int{b[0][3]};
      else
        s << "none";
      s << ", user input " << ((b[0][0] & 2) ? "yes" : "no");
    }
  } else if (e.label == 0xFF) {
    s << "application";
    if (!b.empty() && b[0].size() == 11) {
      const std::string id(b[0].begin(), b[0].begin() + 8);
      const std::string auth(b[0].begin() + 8, b[0].end());
      s << " " << quoted({b[0]}, 0);
      if ((id == "NETSCAPE" || id == "ANIMEXTS") && auth == "2.0" &&
          b.size() >= 2 && b[1].size() >= 3 && b[1][0] == 1) {
        const int loops = b[1][1] | (b[1][2] << 8);
        s << ": loop count " << loops;
        if (loops == 0) s << " (forever)";
      } else {
        size_t n = 0;
        for (size_t i = 1; i < b.size(); ++i) n += b[i].size();
        s << ": " << n << " bytes of data";
      }
    }
  } else if (e.label == 0xFE) {
    s << "comment: " << quoted(b, 0);
  } else if (e.label == 0x01) {
    s << "plain text";
    if (!b.empty() && b[0].size() >= 12) {
      const auto& d = b[0];
      s << ": grid at " << (d[0] | d[1] << 8) << "," << (d[2] | d[3] << 8)
        << " size " << (d[4] | d[5] << 8) << "x" << (d[6] | d[7] << 8)
        << ", cells " << int{d[8]} << "x" << int{d[9]} << ", colours "
        << int{d[10]} << " on " << int{d[11]} << ", text " << quoted(b, 1);
    }
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", e.label);
    size_t n = 0;
    for (const auto& blk : b) n += blk.size();
    s << "extension " << hex << ": " << n << " bytes in " << b.size()
      << " sub-blocks";
  }
  return s.str();
}

}  // namespace

int cmd_info(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("info", kInfoHelp, out, err);
  if (!cli.parse(args, {}, 1, 1)) return cli.status;
  const std::string& path = cli.p.positional[0];
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_file(path, bytes, error))
    return cli.fail(kUsage, path + ": " + error);
  const GifFile f = parse_gif(bytes);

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

bool expand_frame_pattern(const std::string& pattern, int n, std::string& out) {
  out.clear();
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out += pattern[i];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    const bool zero = j < pattern.size() && pattern[j] == '0';
    if (zero) ++j;
    int width = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' &&
           width < 100)
      width = width * 10 + (pattern[j++] - '0');
    if (j >= pattern.size() || pattern[j] != 'd' || width >= 100) return false;
    std::string digits = std::to_string(n);
    if (static_cast<int>(digits.size()) < width)
      digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    out += digits;
    ++conversions;
    i = j;
  }
  return conversions == 1;
}

int cmd_decode(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("decode", kDecodeHelp, out, err);
  if (!cli.parse(args, {{"--frame", "--max-pixels"}, {"--all"}}, 2, 2))
    return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& pattern = cli.p.positional[1];
  const bool all = cli.p.flags.count("--all") > 0;
  int64_t want = 0, max_pixels = 0;
  if (!cli.number("--frame", 0, 1 << 30, 0, want) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, kDefaultMaxPixels,
                  max_pixels))
    return cli.status;
  if (all && cli.p.values.count("--frame"))
    return cli.usage("--frame and --all exclude each other"), kUsage;
  const Format format = format_of(pattern);
  if (format == Format::kUnknown)
    return cli.usage("OUT must end in .png, .pam, .ppm or .pgm"), kUsage;
  std::string probe;
  if (all && !expand_frame_pattern(pattern, 0, probe))
    return cli.usage("with --all, OUT must hold one %d (e.g. frame-%03d.png)"),
           kUsage;

  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_file(in, bytes, error)) return cli.fail(kUsage, in + ": " + error);
  const GifFile f = parse_gif(bytes);
  print_warnings(err, in, f.warnings);
  int status = f.warnings.empty() ? kClean : kDamaged;
  if (!f.has_screen) return kDamaged;
  if (f.images.empty()) {
    err << "zoq-gif: " << in << ": offset " << f.file_size
        << ": no image in the file\n";
    return kDamaged;
  }
  if (!all && want >= static_cast<int64_t>(f.images.size()))
    return cli.fail(kUsage, in + " has " + std::to_string(f.images.size()) +
                                " images; there is no frame " +
                                std::to_string(want));
  int cw = 0, ch = 0;
  canvas_size(f, cw, ch);
  if (format != Format::kPgm && int64_t{cw} * ch > max_pixels) {
    err << "zoq-gif: " << in << ": offset 6: screen of " << cw << "x" << ch
        << " pixels exceeds --max-pixels " << max_pixels << "\n";
    return kDamaged;
  }

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  int unit = -1;
  try {
    unit = host->open_file(in, zoqhost::UnitMode::Read);
    if (host->size(unit) != f.file_size) {
      // A pipe cannot be positioned, and a file that changed since it was
      // read would not match what was parsed: decode the bytes we have.
      host->close(unit);
      unit = host->open_memory(bytes, zoqhost::UnitMode::Read);
    }
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }

  Compositor canvas(cw, ch);
  const size_t last = all ? f.images.size() - 1 : static_cast<size_t>(want);
  for (size_t i = 0; i <= last; ++i) {
    DecodedFrame frame;
    std::vector<Warning> problems;
    if (!decode_frame(*host, unit, f, i, max_pixels, frame, problems) &&
        (!problems.empty() || frame.decoded))
      status = kDamaged;
    print_warnings(err, in, problems);
    if (frame.decoded && format != Format::kPgm)
      canvas.add(frame.spec, frame.indices.data(),
                 frame.drawn.empty() ? nullptr : frame.drawn.data());
    else if (format != Format::kPgm)
      canvas.add(frame.spec, nullptr);  // still disposes of the one before
    if (!all && i != last) continue;

    std::string path = pattern;
    if (all) expand_frame_pattern(pattern, static_cast<int>(i), path);
    bool written;
    if (format == Format::kPgm) {
      if (!frame.decoded) {
        err << "zoq-gif: " << in << ": offset " << f.images[i].offset
            << ": image " << i << " has no pixels to write\n";
        status = kDamaged;
        continue;
      }
      written = write_grey(path, frame.spec.width, frame.spec.height,
                           frame.indices, error);
    } else {
      written = write_rgba(path, cw, ch, canvas.rgba(),
                           canvas.any_transparent(), error);
    }
    if (!written) return cli.fail(kUsage, path + ": " + error);
  }
  host->close(unit);
  return status;
}

namespace {

// A picture as palette indices, ready for the GIF writer.
struct Indexed {
  int width = 0, height = 0;
  std::vector<uint8_t> indices;
  Palette palette;
  std::optional<int> transparent;
};

uint32_t pack(const uint8_t* p, int channels) {
  const uint8_t a = channels == 4 ? p[3] : 255;
  if (a == 0) return 0;  // every transparent pixel is one colour
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | 0xFF;
}

// False with a message for pictures that need colour reduction.
bool index_image(const Image& img, Indexed& out, std::string& error,
                 std::vector<std::string>& notes) {
  out.width = img.width;
  out.height = img.height;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (img.paletted) {
    out.indices = img.pixels;
    out.palette = img.palette;
    if (out.palette.empty()) out.palette.assign(3, 0);
    const int entries = static_cast<int>(out.palette.size() / 3);
    for (size_t i = 0; i < img.palette_alpha.size(); ++i) {
      if (img.palette_alpha[i] == 0 && !out.transparent) {
        out.transparent = static_cast<int>(i);
      } else if (img.palette_alpha[i] != 255) {
        notes.push_back("partly transparent palette entries become opaque");
        break;
      }
    }
    for (uint8_t v : out.indices)
      if (v >= entries) {
        error = "pixel index " + std::to_string(v) +
                " is beyond the palette of " + std::to_string(entries);
        return false;
      }
    return true;
  }
  if (img.channels == 1) {
    out.indices = img.pixels;
    out.palette.resize(256 * 3);
    for (int i = 0; i < 256; ++i)
      out.palette[3 * i] = out.palette[3 * i + 1] = out.palette[3 * i + 2] =
          static_cast<uint8_t>(i);
    return true;
  }
  // RGB or RGBA: an exact palette of the distinct colours, in colour order.
  std::vector<uint32_t> keys(n);
  bool partial = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &img.pixels[i * img.channels];
    keys[i] = pack(p, img.channels);
    if (img.channels == 4 && p[3] != 0 && p[3] != 255) partial = true;
  }
  if (partial) notes.push_back("partly transparent pixels become opaque");
  std::vector<uint32_t> colours = keys;
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  if (colours.size() > 256) {
    error = "the picture has " + std::to_string(colours.size()) +
            " colours; a GIF holds at most 256: reduce it to 256 colours "
            "first";
    return false;
  }
  for (uint32_t c : colours) {
    if (c == 0) out.transparent = static_cast<int>(out.palette.size() / 3);
    out.palette.insert(out.palette.end(), {static_cast<uint8_t>(c >> 24),
                                           static_cast<uint8_t>(c >> 16),
                                           static_cast<uint8_t>(c >> 8)});
  }
  out.indices.resize(n);
  for (size_t i = 0; i < n; ++i)
    out.indices[i] = static_cast<uint8_t>(
        std::lower_bound(colours.begin(), colours.end(), keys[i]) -
        colours.begin());
  return true;
}

}  // namespace

int cmd_encode(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("encode", kEncodeHelp, out, err);
  if (!cli.parse(args, {{"--transparent", "--max-pixels"}, {"--interlace"}}, 2,
                 2))
    return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& gif = cli.p.positional[1];
  int64_t transparent = -1, max_pixels = 0;
  if (!cli.number("--transparent", 0, 255, -1, transparent) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, kDefaultMaxPixels,
                  max_pixels))
    return cli.status;
  const bool interlace = cli.p.flags.count("--interlace") > 0;

  Image img;
  std::string error;
  if (!read_image(in, max_pixels, img, error))
    return cli.fail(kUsage, in + ": " + error);
  if (img.width > 65535 || img.height > 65535)
    return cli.fail(kUsage, in + ": " + std::to_string(img.width) + "x" +
                                std::to_string(img.height) +
                                " is larger than a GIF's 65535x65535");
  Indexed ix;
  std::vector<std::string> notes;
  if (!index_image(img, ix, error, notes))
    return cli.fail(kUsage, in + ": " + error);
  for (const std::string& n : notes)
    err << "zoq-gif encode: " << in << ": " << n << "\n";
  if (transparent >= 0) {
    const int entries = table_entries(static_cast<int>(ix.palette.size() / 3));
    if (transparent >= entries)
      return cli.fail(kUsage, "--transparent " + std::to_string(transparent) +
                                  " is beyond the colour table of " +
                                  std::to_string(entries) + " entries");
    ix.transparent = static_cast<int>(transparent);
  }

  GifHeader h;
  h.width = ix.width;
  h.height = ix.height;
  h.palette = ix.palette;
  h.transparent = ix.transparent;
  h.interlaced = interlace;
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  const std::vector<uint8_t> array =
      array_from_picture(ix.indices.data(), ix.width, ix.height, interlace);
  if (!encode_gif_file(*host, gif, gif_header_bytes(h), array, ix.width,
                       ix.height, error))
    return cli.fail(error.rfind("ENCODE_GIF", 0) == 0 ? kDamaged : kUsage,
                    gif + ": " + error);
  return kClean;
}

int cmd_demo(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("demo", kDemoHelp, out, err);
  if (!cli.parse(args, {}, 0, 1)) return cli.status;
  const std::string dir = cli.p.positional.empty() ? "." : cli.p.positional[0];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return cli.fail(kUsage, dir + ": " + ec.message());
  const std::string gif_path = dir + "/demo.gif", png_path = dir + "/demo.png";

  const Picture pic = demo_picture(800, 600);
  const double mb = pic.indices.size() / 1e6;
  out << "picture: " << pic.width << "x" << pic.height << ", 256 colours, "
      << pic.indices.size() << " bytes of pixels\n";
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  GifHeader h;
  h.width = pic.width;
  h.height = pic.height;
  h.palette = pic.palette;
  const std::vector<uint8_t> array =
      array_from_picture(pic.indices.data(), pic.width, pic.height, false);
  std::string error;
  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  if (!encode_gif_file(*host, gif_path, gif_header_bytes(h), array, pic.width,
                       pic.height, error))
    return cli.fail(error.rfind("ENCODE_GIF", 0) == 0 ? kDamaged : kUsage,
                    gif_path + ": " + error);
  const double encode_s =
      std::chrono::duration<double>(Clock::now() - t0).count();

  std::vector<uint8_t> bytes;
  if (!read_file(gif_path, bytes, error))
    return cli.fail(kUsage, gif_path + ": " + error);
  const GifFile f = parse_gif(bytes);
  if (!f.warnings.empty() || f.images.size() != 1) {
    print_warnings(err, gif_path, f.warnings);
    return cli.fail(kDamaged, gif_path + ": not the one-image file written");
  }
  const int64_t data_bytes = f.images[0].data_bytes;
  out << "wrote " << gif_path << ": " << bytes.size() << " bytes ("
      << data_bytes << " of image data), compression ratio ";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f:1",
                double(pic.indices.size()) / data_bytes);
  out << buf << "\n";
  std::snprintf(buf, sizeof buf, "%.1f MB/s (%.2f ms)", mb / encode_s,
                encode_s * 1e3);
  out << "ENCODE_GIF: " << buf << "\n";

  const int unit = host->open_file(gif_path, zoqhost::UnitMode::Read);
  DecodedFrame frame;
  std::vector<Warning> problems;
  t0 = Clock::now();
  const bool ok =
      decode_frame(*host, unit, f, 0, kDefaultMaxPixels, frame, problems);
  const double decode_s =
      std::chrono::duration<double>(Clock::now() - t0).count();
  host->close(unit);
  print_warnings(err, gif_path, problems);
  if (!ok) return cli.fail(kDamaged, gif_path + ": DECODE_GIF failed");
  std::snprintf(buf, sizeof buf, "%.1f MB/s (%.2f ms)", mb / decode_s,
                decode_s * 1e3);
  out << "DECODE_GIF: " << buf << "\n";

  size_t differ = 0;
  for (size_t i = 0; i < pic.indices.size(); ++i)
    differ += frame.indices[i] != pic.indices[i];
  if (differ) {
    out << "check: " << differ << " of " << pic.indices.size()
        << " pixels differ\n";
    return kDamaged;
  }
  out << "check: all " << pic.indices.size() << " pixels match\n";

  Compositor canvas(pic.width, pic.height);
  canvas.add(frame.spec, frame.indices.data());
  if (!write_rgba(png_path, pic.width, pic.height, canvas.rgba(), false, error))
    return cli.fail(kUsage, png_path + ": " + error);
  out << "wrote " << png_path << "\n";
  return kClean;
}

namespace {

bool parse_dims(Cli& cli, std::vector<int32_t>& dims) {
  auto it = cli.p.values.find("--dims");
  if (it == cli.p.values.end()) return cli.usage("--dims is required");
  std::string s = it->second;
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    const std::string part = s.substr(start, comma - start);
    int64_t v = 0;
    if (!Cli::parse_int(part, v) || v < 1 || v > 0x7FFFFFFF)
      return cli.usage(
          "--dims takes positive whole numbers separated by "
          "commas, not \"" +
          s + "\"");
    dims.push_back(static_cast<int32_t>(v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (dims.size() > 8) return cli.usage("--dims takes at most 8 dimensions");
  return true;
}

bool parse_type(Cli& cli, zoqhost::Type& t) {
  auto it = cli.p.values.find("--type");
  const std::string name = it == cli.p.values.end() ? "byte" : it->second;
  static const std::map<std::string, zoqhost::Type> types = {
      {"byte", zoqhost::Type::Byte},
      {"int", zoqhost::Type::Int},
      {"long", zoqhost::Type::Long},
      {"float", zoqhost::Type::Float},
      {"double", zoqhost::Type::Double}};
  auto t_it = types.find(name);
  if (t_it == types.end())
    return cli.usage("--type must be byte, int, long, float or double, not \"" +
                     name + "\"");
  t = t_it->second;
  return true;
}

void print_messages(std::ostream& err, const zoqhost::CallResult& r) {
  err << message_lines(r);
}

}  // namespace

int cmd_decode_data(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("decode-data", kDecodeDataHelp, out, err);
  if (!cli.parse(args, {{"--dims", "--type", "--offset", "--fill"}, {}}, 2, 2))
    return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& dest = cli.p.positional[1];
  std::vector<int32_t> dims;
  zoqhost::Type type{};
  int64_t offset = 0, fill = 0;
  if (!parse_dims(cli, dims) || !parse_type(cli, type) ||
      !cli.number("--offset", 0, int64_t{1} << 62, 0, offset) ||
      !cli.number("--fill", 0, 255, 0, fill))
    return cli.status;

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  zoqhost::VarPtr array;
  int unit = -1;
  try {
    array = host->array(type, dims);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage,
                    std::string("cannot create the array: ") + e.what());
  }
  try {
    unit = host->open_file(in, zoqhost::UnitMode::Read);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }
  const int64_t size = host->size(unit);
  if (size >= 0 && offset > size)
    return cli.fail(kUsage, "--offset " + std::to_string(offset) +
                                " is past the end of " + in + " (" +
                                std::to_string(size) + " bytes)");
  try {
    if (offset > 0) host->seek(unit, offset);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }
  std::memset(array->data(), static_cast<int>(fill), array->byte_len());
  zoqhost::VarPtr unit_var = host->unit_var(unit);
  const zoqhost::CallResult r =
      host->call("DECODE_GIF", {unit_var->get(), array->get()});
  print_messages(err, r);
  {
    std::ofstream o(dest, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(array->data()),
            static_cast<std::streamsize>(array->byte_len()));
    if (!o.flush()) return cli.fail(kUsage, dest + ": cannot write");
  }
  out << "unit position: " << host->position(unit) << "\n";
  host->close(unit);
  return r.ok ? kClean : kDamaged;
}

int cmd_encode_data(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("encode-data", kEncodeDataHelp, out, err);
  if (!cli.parse(args, {{"--dims", "--type"}, {}}, 2, 2)) return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& dest = cli.p.positional[1];
  std::vector<int32_t> dims;
  zoqhost::Type type{};
  if (!parse_dims(cli, dims) || !parse_type(cli, type)) return cli.status;

  // Refuse a wrong size before reading a possibly huge file.
  int64_t want = zoqhost::type_size(type);
  for (int32_t d : dims) {
    want *= d;
    if (want > kHostMaxBytes)
      return cli.fail(kUsage,
                      "an array of those dimensions exceeds the "
                      "host's limit of 2147483647 bytes");
  }
  std::error_code ec;
  const auto have = std::filesystem::file_size(in, ec);
  if (ec) return cli.fail(kUsage, in + ": " + ec.message());
  if (static_cast<int64_t>(have) != want)
    return cli.fail(kUsage, in + " holds " + std::to_string(have) +
                                " bytes; the array needs " +
                                std::to_string(want));
  std::vector<uint8_t> bytes;
  std::string error;
  if (!read_file(in, bytes, error)) return cli.fail(kUsage, in + ": " + error);
  if (static_cast<int64_t>(bytes.size()) != want)
    return cli.fail(kUsage, in + " changed while being read");

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  zoqhost::VarPtr array;
  int unit = -1;
  try {
    array = host->array(type, dims);
    unit = host->open_file(dest, zoqhost::UnitMode::Write);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }
  std::memcpy(array->data(), bytes.data(), bytes.size());
  zoqhost::VarPtr unit_var = host->unit_var(unit);
  const zoqhost::CallResult r =
      host->call("ENCODE_GIF", {unit_var->get(), array->get()});
  print_messages(err, r);
  try {
    host->close(unit);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }
  return r.ok ? kClean : kDamaged;
}

namespace {

int dispatch(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kToolHelp;
    return kUsage;
  }
  const std::string& command = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    out << kToolHelp;
    return kClean;
  }
  if (command == "info") return cmd_info(rest, out, err);
  if (command == "decode") return cmd_decode(rest, out, err);
  if (command == "encode") return cmd_encode(rest, out, err);
  if (command == "demo") return cmd_demo(rest, out, err);
  if (command == "decode-data") return cmd_decode_data(rest, out, err);
  if (command == "encode-data") return cmd_encode_data(rest, out, err);
  err << "zoq-gif: unknown command \"" << command
      << "\" (see zoq-gif --help)\n";
  return kUsage;
}

}  // namespace

int run_tool(const Args& args, std::ostream& out, std::ostream& err) {
  // The commands report what they expect; this catches what they do not
  // (memory exhausted, a host refusal) with one line instead of an abort.
  try {
    return dispatch(args, out, err);
  } catch (const std::bad_alloc&) {
    err << "zoq-gif: out of memory\n";
  } catch (const std::exception& e) {
    err << "zoq-gif: " << e.what() << "\n";
  }
  return kUsage;
}

}  // namespace zoqgif
