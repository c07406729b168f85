// zoq-gif decode: whole GIF files to pictures, frame by frame.
#include <memory>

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
    "Decodes every image up to the one wanted through DECODE_GIF and\n"
    "composites them over the logical screen as browsers do (disposal,\n"
    "transparency, clipping, interlace). IN may be - for stdin and OUT - for\n"
    "stdout. --format, or else OUT's extension, picks the format:\n"
    "  .png .pam  RGBA when anything is transparent, RGB otherwise\n"
    "  .ppm       RGB\n"
    "  .pgm       the frame's raw colour indices, not composited\n"
    "\n"
    "options:\n"
    "  --frame N        write frame N (counted from 0; default 0)\n"
    "  --all            write every frame; OUT holds a %d, e.g. f-%03d.png\n"
    "  --format F       png, pam, ppm or pgm (needed when OUT is -)\n"
    "  --max-pixels N   refuse canvases and images of more than N pixels\n"
    "                   (default 268435456)\n"
    "  --max-output BYTES  stop before the run writes more than BYTES in all\n"
    "                   (K, M, G: 2^10, 2^20, 2^30; default 4G); exit 1,\n"
    "                   and the frames written before stay\n"
    "  --module PATH    the zoq_gif module to load\n"
    "\n"
    "exit status: 0 clean file; 1 damaged file (the picture is still\n"
    "written where one can be made); 2 usage error, unreadable input,\n"
    "unwritable output or no module.\n";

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
      !cli.number("--max-pixels", 1, int64_t{1} << 40, kDefaultMaxPixels,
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
  int status = f.warnings.empty() ? kClean : kDamaged;
  if (!f.has_screen) return kDamaged;
  if (f.images.empty()) {
    err << "zoq-gif: " << label << ": offset " << f.file_size
        << ": no image in the file\n";
    return kDamaged;
  }
  if (!all && want >= static_cast<int64_t>(f.images.size()))
    return cli.fail(kUsage, label + " has " + std::to_string(f.images.size()) +
                                " images; there is no frame " +
                                std::to_string(want));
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
  // The module reads the very bytes that were parsed, from memory.
  const int unit =
      host->open_memory(std::move(input.bytes), zoqhost::UnitMode::Read);

  // Grey output never composites: a huge screen must not cost its canvas.
  const bool grey = format == Format::kPgm;
  Compositor canvas(grey ? 0 : cw, grey ? 0 : ch);
  for (size_t i = 0; i <= last; ++i) {
    DecodedFrame frame;
    std::vector<Warning> problems;
    if (!decode_frame(*host, unit, f, i, max_pixels, frame, problems) &&
        (!problems.empty() || frame.decoded))
      status = kDamaged;
    print_warnings(err, label, problems);
    if (frame.decoded && format != Format::kPgm)
      canvas.add(frame.spec, frame.indices.data(),
                 frame.drawn.empty() ? nullptr : frame.drawn.data());
    else if (format != Format::kPgm)
      canvas.add(frame.spec, nullptr);  // still disposes of the one before
    if (!all && i != last) continue;

    std::string path = pattern;
    if (all) expand_frame_pattern(pattern, static_cast<int>(i), path);
    if (format == Format::kPgm && !frame.decoded) {
      err << "zoq-gif: " << label << ": offset " << f.images[i].offset
          << ": image " << i << " has no pixels to write\n";
      status = kDamaged;
      continue;
    }
    Output o(budget);
    if (!o.open(path, {&input}) ||
        !(format == Format::kPgm
              ? write_grey(o, format, frame.spec.width, frame.spec.height,
                           frame.indices)
              : write_rgba(
                    o, format, cw, ch,
                    [&canvas](int y) { return canvas.row(y); },
                    canvas.any_transparent())) ||
        !o.finish())
      return cli.fail(o.over_limit() ? kDamaged : kUsage, o.error());
  }
  host->close(unit);
  return status;
}

}  // namespace zoqgif
