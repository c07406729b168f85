// zoq-gif encode: a picture of at most 256 colours to a one-image GIF.
#include <algorithm>
#include <memory>
#include <optional>

#include "cli.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_writer.hpp"
#include "io/files.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

const char kEncodeHelp[] =
    "usage: zoq-gif encode IN OUT.gif [--interlace] [--transparent INDEX]\n"
    "                      [--max-pixels N] [--max-output BYTES]\n"
    "                      [--module PATH]\n"
    "\n"
    "Reads a PNG, PAM, PPM or PGM picture and writes it as a one-image\n"
    "GIF89a file whose image data comes from ENCODE_GIF. A paletted PNG\n"
    "keeps its palette; greyscale gets a grey palette; RGB or RGBA with at\n"
    "most 256 distinct colours gets an exact palette, and pixels with alpha\n"
    "0 become the transparent index. More than 256 colours is refused.\n"
    "IN may be - for stdin and OUT - for stdout; the input's format is told\n"
    "by its first bytes.\n"
    "\n"
    "options:\n"
    "  --interlace          write the rows in interlaced order\n"
    "  --transparent INDEX  mark palette entry INDEX as transparent\n"
    "  --max-pixels N       refuse pictures of more than N pixels\n"
    "  --max-output BYTES   refuse to write more than BYTES (K, M, G: 2^10,\n"
    "                       2^20, 2^30; default 4G)\n"
    "  --module PATH        the zoq_gif module to load\n"
    "\n"
    "exit status: 0 written; 1 ENCODE_GIF failed; 2 usage error,\n"
    "unreadable or unusable input (e.g. too many colours), unwritable\n"
    "output or no module.\n";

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

// The distinct colours of an RGB or RGBA picture in pack() order (the
// transparent colour first), found through a bitmap of all 2^24 colours so
// that a large picture needs no copy of its pixels; at most 256 are kept.
// `count` is how many there are.
std::vector<uint32_t> distinct_colours(const Image& img, size_t& count,
                                       bool& partial) {
  std::vector<uint64_t> seen(size_t{1} << 18, 0);
  bool transparent = false;
  partial = false;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &img.pixels[i * img.channels];
    const uint32_t key = pack(p, img.channels);
    if (img.channels == 4 && p[3] != 0 && p[3] != 255) partial = true;
    if (key == 0) {
      transparent = true;
    } else {
      const uint32_t rgb = key >> 8;
      seen[rgb >> 6] |= uint64_t{1} << (rgb & 63);
    }
  }
  std::vector<uint32_t> colours;
  count = transparent ? 1 : 0;
  if (transparent) colours.push_back(0);
  for (size_t w = 0; w < seen.size(); ++w) {
    for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1) {
      if (++count > 256) continue;
      const auto rgb = static_cast<uint32_t>(
          w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
      colours.push_back((rgb << 8) | 0xFF);
    }
  }
  return colours;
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
  size_t count = 0;
  bool partial = false;
  const std::vector<uint32_t> colours = distinct_colours(img, count, partial);
  if (partial) notes.push_back("partly transparent pixels become opaque");
  if (count > 256) {
    error = "the picture has " + std::to_string(count) +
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
        std::lower_bound(colours.begin(), colours.end(),
                         pack(&img.pixels[i * img.channels], img.channels)) -
        colours.begin());
  return true;
}

}  // namespace

int cmd_encode(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("encode", kEncodeHelp, out, err);
  if (!cli.parse(
          args,
          {{"--transparent", "--max-pixels", "--max-output"}, {"--interlace"}},
          2, 2))
    return cli.status;
  const std::string in = input_label(cli.p.positional[0]);
  const std::string& gif = cli.p.positional[1];
  int64_t transparent = -1, max_pixels = 0;
  Budget budget;
  if (!cli.number("--transparent", 0, 255, -1, transparent) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, kDefaultMaxPixels,
                  max_pixels) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes))
    return cli.status;
  const bool interlace = cli.p.flags.count("--interlace") > 0;

  Input input;
  Image img;
  std::string error;
  if (!read_input(cli.p.positional[0], budget, input, error))
    return cli.fail(kUsage, error);
  // Refused before the picture is read: the output must not be the input.
  if (same_file(gif, {&input}))
    return cli.fail(kUsage, output_label(gif) +
                                ": is the same file as the input " + in +
                                "; nothing written");
  const bool ok = read_image(input.bytes, max_pixels, img, error);
  input.bytes = {};  // the picture holds what is needed now
  if (!ok) return cli.fail(kUsage, in + ": " + error);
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
  std::vector<uint8_t> bytes;
  if (!encode_gif(*host, gif_header_bytes(h), array, ix.width, ix.height, bytes,
                  error))
    return cli.fail(error.rfind("ENCODE_GIF", 0) == 0 ? kDamaged : kUsage,
                    output_label(gif) + ": " + error);
  bool over_limit = false;
  if (!write_output(gif, bytes, {&input}, budget, error, over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  return kClean;
}

}  // namespace zoqgif
