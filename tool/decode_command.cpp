// zoq-gif decode: whole GIF files to pictures, frame by frame.
#include <memory>
#include <optional>

#include "budget.hpp"
#include "cli.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"
#include "io/files.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

const char kDecodeHelp[] =
    "usage: zoq-gif decode IN.gif OUT [--frame N | --all] [--format F]\n"
    "                      [--max-pixels N] [--max-output BYTES]\n"
    "                      [--module PATH]\n"
    "\n"
    "Decodes the images up to the one wanted through DECODE_GIF and\n"
    "composites them over the logical screen as browsers do (disposal,\n"
    "transparency, clipping, interlace); images that cannot show in the\n"
    "output (all but the one wanted for pgm, those under a later opaque\n"
    "frame over the whole screen) are not decoded. IN may be - for stdin\n"
    "and OUT - for stdout. --format, or else OUT's extension, picks the\n"
    "format:\n"
    "  .png .pam  RGBA when anything is transparent, RGB otherwise\n"
    "  .ppm       RGB\n"
    "  .pgm       the frame's raw colour indices, not composited\n"
    "\n"
    "options:\n"
    "  --frame N        write frame N (counted from 0; default 0)\n"
    "  --all            write every frame; OUT holds a %d, e.g. f-%03d.png\n"
    "  --format F       png, pam, ppm or pgm (needed when OUT is -)\n"
    "  --max-pixels N   the most pixels of the canvas, and of all frames\n"
    "                   decoded in the run together, each counted at the\n"
    "                   size it claims: the run stops before it would pass\n"
    "                   them, the frames written before stay (default\n"
    "                   1073741824)\n"
    "  --max-output BYTES  stop before the run writes more than BYTES in all\n"
    "                   (K, M, G: 2^10, 2^20, 2^30; default 4G); exit 1,\n"
    "                   and the frames written before stay\n"
    "  --module PATH    the zoq_gif module to load\n";

// The last frame up to `last` that hides every frame before it: opaque
// and covering the whole canvas, and unless it is `last` not restored to
// what was under it. Whether it really draws every pixel is known only
// once it is decoded. None when that is frame 0 or there is no such frame.
std::optional<size_t> last_cover(const GifFile& f, size_t last, int cw,
                                 int ch) {
  for (size_t k = last; k > 0; --k) {
    const ImageInfo& im = f.images[k];
    const bool opaque = !(im.control && im.control->has_transparent);
    const bool restored = im.control && im.control->disposal == 3;
    if (opaque && im.left == 0 && im.top == 0 && im.width >= cw &&
        im.height >= ch && im.data_offset >= 0 && (k == last || !restored))
      return k;
  }
  return std::nullopt;
}

std::string list(const std::vector<size_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    s += (i ? ", " : "") + std::to_string(v[i]);
  return s;
}

}  // namespace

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
  if (!cli.parse(
          args,
          {{"--frame", "--max-pixels", "--format", "--max-output"}, {"--all"}},
          2, 2))
    return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& pattern = cli.p.positional[1];
  const std::string label = input_label(in);
  const bool all = cli.p.flags.count("--all") > 0;
  int64_t want = 0, max_pixels = 0;
  Budget budget;
  if (!cli.number("--frame", 0, 1 << 30, 0, want) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, Budget::kDefaultPixels,
                  max_pixels) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes))
    return cli.status;
  if (all && cli.p.values.count("--frame"))
    return cli.usage("--frame and --all exclude each other"), kUsage;
  const auto named = cli.p.values.find("--format");
  const Format format = named != cli.p.values.end()
                            ? format_named(named->second)
                            : format_of(pattern);
  if (format == Format::kUnknown)
    return cli.usage(named != cli.p.values.end()
                         ? "--format must be png, pam, ppm or pgm"
                     : pattern == "-"
                         ? "writing to stdout needs --format png|pam|ppm|pgm"
                         : "OUT must end in .png, .pam, .ppm or .pgm"),
           kUsage;
  std::string probe;
  if (all && (pattern == "-" || !expand_frame_pattern(pattern, 0, probe)))
    return cli.usage("with --all, OUT must hold one %d (e.g. frame-%03d.png)"),
           kUsage;

  Input input;
  std::string error;
  if (!read_input(in, budget, input, error)) return cli.fail(kUsage, error);
  const GifFile f = parse_gif(input.bytes);
  print_warnings(err, label, f.warnings);
  if (!f.has_screen) return kDamaged;
  if (f.images.empty()) {
    err << "zoq-gif: " << label << ": offset " << f.file_size
        << ": no image in the file\n";
    return kDamaged;
  }
  if (!all && want >= static_cast<int64_t>(f.images.size()))
    return cli.fail(kUsage, label + " has " + std::to_string(f.images.size()) +
                                (f.images.size() == 1 ? " image" : " images") +
                                "; there is no frame " + std::to_string(want));
  int cw = 0, ch = 0;
  canvas_size(f, cw, ch);
  if (format != Format::kPgm && int64_t{cw} * ch > max_pixels) {
    err << "zoq-gif: " << label << ": offset 6: screen of " << cw << "x" << ch
        << " pixels exceeds --max-pixels " << max_pixels << "\n";
    return kDamaged;
  }
  const size_t last = all ? f.images.size() - 1 : static_cast<size_t>(want);
  // Every name is held against the input before the first frame is
  // written: a frame must not replace the file it comes from.
  for (size_t i = 0; all && i <= last; ++i) {
    std::string path;
    expand_frame_pattern(pattern, static_cast<int>(i), path);
    if (same_file(path, {&input}))
      return cli.fail(kUsage, path + ": is the same file as the input " +
                                  label + "; nothing written");
  }

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  budget.pixels = max_pixels;
  FrameDecoder decoder(*host, input.bytes, f, budget);
  // With --all every frame is wanted, so frames lost where reading
  // stopped are missing pixels too.
  bool damaged = all && any_damage(f.warnings);
  // Grey output never composites: a huge screen must not cost its canvas.
  const bool grey = format == Format::kPgm;
  Compositor canvas(grey ? 0 : cw, grey ? 0 : ch);
  auto write = [&](const std::string& path, const DecodedFrame& frame) {
    Output o(budget);
    if (!o.open(path, {&input}) ||
        !(grey ? write_grey(o, format, frame.spec.width, frame.spec.height,
                            frame.picture())
               : write_rgba(
                     o, format, cw, ch,
                     [&canvas](int y) { return canvas.row(y); },
                     canvas.any_transparent())) ||
        !o.finish())
      return cli.fail(o.over_limit() ? kDamaged : kUsage, o.error());
    return int{kClean};
  };

  // Only frames whose pixels can show in the output are decoded.
  size_t first = all ? 0 : last;
  bool first_decoded = false;
  if (!all && !grey) {
    first = 0;
    if (const std::optional<size_t> cover = last_cover(f, last, cw, ch)) {
      std::vector<Warning> again;  // reported when it is decoded in order
      const int64_t spent = budget.pixels_decoded;
      if (decoder.decode(*cover, again).outcome == FrameOutcome::kComplete) {
        first = *cover;
        first_decoded = true;
      } else {
        budget.pixels_decoded = spent;
      }
    }
  }
  std::vector<size_t> lacking;  // frames drawn with pixels missing
  for (size_t i = first; i <= last; ++i) {
    std::vector<Warning> problems;
    const DecodedFrame& frame = first_decoded && i == first
                                    ? decoder.decode_result()
                                    : decoder.decode(i, problems);
    print_warnings(err, label, problems);
    if (frame.outcome != FrameOutcome::kComplete &&
        frame.outcome != FrameOutcome::kEmpty)
      damaged = true;
    if (frame.outcome == FrameOutcome::kOverBudget) {
      if (!all && !grey && i > first) {
        // What the frames before it make is still the nearest picture.
        const int status = write(pattern, frame);
        if (status != kClean) return status;
        err << "zoq-gif: " << label << ": wrote " << pattern
            << " without images " << i << " to " << last << "\n";
      }
      return kDamaged;
    }
    if (frame.decoded() && frame.delivered < frame.pixels())
      lacking.push_back(i);
    if (!grey) canvas.add(frame.spec, frame.frame_pixels());
    if (!all && i != last) continue;

    std::string path = pattern;
    if (all) expand_frame_pattern(pattern, static_cast<int>(i), path);
    if (grey && !frame.decoded()) {
      err << "zoq-gif: " << label << ": offset " << f.images[i].offset
          << ": image " << i << " has no pixels to write; "
          << output_label(path) << " is not written\n";
      damaged = true;
      continue;
    }
    const int status = write(path, frame);
    if (status != kClean) return status;
    if (!lacking.empty()) {
      const bool one = lacking.size() == 1;
      err << "zoq-gif: " << label << ": wrote " << output_label(path);
      if (grey)
        err << "; the pixels image " << list(lacking)
            << " lacks are written as index 0\n";
      else
        err << "; where " << (one ? "image " : "images ") << list(lacking)
            << (one ? " lacks" : " lack")
            << " pixels, the canvas under it shows (transparent where nothing "
               "was drawn)\n";
      lacking.clear();
    }
  }
  return damaged ? kDamaged : kClean;
}

}  // namespace zoqgif
