// zoq-gif decode: whole GIF files to pictures, frame by frame.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "budget.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_frames.hpp"
#include "gif/gif_reader.hpp"
#include "io/files.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

// What decode writes into a format, as its help says it.
std::string what_is_written(const PictureFormat& f) {
  if (f.holds == Holds::kIndices)
    return "the frame's raw colour indices, not composited";
  return f.layouts & kRgba ? "RGBA when anything is transparent, RGB otherwise"
                           : "RGB";
}

std::vector<std::string> format_names() {
  std::vector<std::string> names;
  for (const PictureFormat* f : written_formats()) names.push_back(f->name);
  return names;
}

std::vector<std::string> format_extensions() {
  std::vector<std::string> exts;
  for (const PictureFormat* f : written_formats())
    for (const std::string& e : f->extensions) exts.push_back("." + e);
  return exts;
}

// A line for each thing written, with the extensions of its formats.
std::string format_lines() {
  std::vector<std::pair<std::string, std::string>> lines;  // extensions, what
  for (const PictureFormat* f : written_formats()) {
    const std::string what = what_is_written(*f);
    std::string exts;
    for (const std::string& e : f->extensions)
      exts += (exts.empty() ? "." : " .") + e;
    auto line = std::find_if(lines.begin(), lines.end(),
                             [&](const auto& l) { return l.second == what; });
    if (line == lines.end())
      lines.push_back({exts, what});
    else
      line->first += " " + exts;
  }
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.first.size());
  std::string s;
  for (const auto& l : lines)
    s += "  " + l.first + std::string(width - l.first.size() + 2, ' ') +
         l.second + "\n";
  return s;
}

const std::string& decode_help() {
  static const std::string help =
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
      "format:\n" +
      format_lines() +
      "\n"
      "options:\n"
      "  --frame N        write frame N (counted from 0; default 0)\n"
      "  --all            write every frame; OUT holds a %d, e.g. f-%03d.png\n"
      "  --format F       " +
      word_list(format_names()) +
      " (needed when OUT is -)\n"
      "  --max-pixels N   the most pixels of the canvas, and of all frames\n"
      "                   decoded in the run together, each counted at the\n"
      "                   size it claims: the run stops before it would pass\n"
      "                   them, the frames written before stay (default\n"
      "                   1073741824)\n"
      "  --max-output BYTES  stop before the run writes more than BYTES in "
      "all\n"
      "                   (K, M, G: 2^10, 2^20, 2^30; default 4G); exit 1,\n"
      "                   and the frames written before stay\n"
      "  --module PATH    the zoq_gif module to load\n";
  return help;
}

struct DecodeOptions {
  std::string in, pattern;
  bool all = false;
  int64_t want = 0, max_pixels = 0;
  const PictureFormat* format = nullptr;
};

// False with cli.status set when the options are wrong or help was shown.
bool parse_options(Cli& cli, const Args& args, Budget& budget,
                   DecodeOptions& o) {
  if (!cli.parse(
          args,
          {{"--frame", "--max-pixels", "--format", "--max-output"}, {"--all"}},
          2, 2))
    return false;
  o.in = cli.p.positional[0];
  o.pattern = cli.p.positional[1];
  o.all = cli.p.flags.count("--all") > 0;
  if (!cli.number("--frame", 0, 1 << 30, 0, o.want) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, Budget::kDefaultPixels,
                  o.max_pixels) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes))
    return false;
  if (o.all && cli.p.values.count("--frame"))
    return cli.usage("--frame and --all exclude each other");
  const auto named = cli.p.values.find("--format");
  const bool by_name = named != cli.p.values.end();
  o.format = by_name ? format_named(named->second) : format_of(o.pattern);
  if (!o.format)
    return cli.usage(by_name ? "--format must be " + word_list(format_names())
                     : o.pattern == "-"
                         ? "writing to stdout needs --format " +
                               word_list(format_names(), "|", "|")
                         : "OUT must end in " + word_list(format_extensions()));
  std::string probe;
  if (o.all && (o.pattern == "-" || !expand_frame_pattern(o.pattern, 0, probe)))
    return cli.usage("with --all, OUT must hold one %d (e.g. frame-%03d.png)");
  return true;
}

std::string list(const std::vector<size_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i)
    s += (i ? ", " : "") + std::to_string(v[i]);
  return s;
}

// Says what stands where frames `lacking` have no pixels in `path`.
void report_lacking(std::ostream& err, const std::string& label,
                    const std::string& path, const std::vector<size_t>& lacking,
                    bool indices) {
  const bool one = lacking.size() == 1;
  err << "zoq-gif: " << label << ": wrote " << output_label(path);
  if (indices)
    err << "; the pixels image " << list(lacking)
        << " lacks are written as index 0\n";
  else
    err << "; where " << (one ? "image " : "images ") << list(lacking)
        << (one ? " lacks" : " lack")
        << " pixels, the canvas under it shows (transparent where nothing "
           "was drawn)\n";
}

// One run once its input is read: which frames it needs, where its
// pictures go, and what it says about them.
struct Run {
  Cli& cli;
  std::ostream& err;
  const DecodeOptions& o;
  const std::string& label;
  Budget& budget;
  const Input& input;
  const GifFile& f;

  bool indices() const { return o.format->holds == Holds::kIndices; }
  size_t last() const {
    return o.all ? f.images.size() - 1 : static_cast<size_t>(o.want);
  }

  // The status when the file cannot give what is asked, before a call.
  std::optional<int> refusal() const {
    if (!f.has_screen) return kDamaged;
    if (f.images.empty()) {
      err << "zoq-gif: " << label << ": offset " << f.file_size
          << ": no image in the file\n";
      return kDamaged;
    }
    if (!o.all && o.want >= static_cast<int64_t>(f.images.size()))
      return cli.fail(kUsage,
                      label + " has " + std::to_string(f.images.size()) +
                          (f.images.size() == 1 ? " image" : " images") +
                          "; there is no frame " + std::to_string(o.want));
    // Raw indices are never composited: a huge screen must not cost its
    // canvas.
    int cw = 0, ch = 0;
    canvas_size(f, cw, ch);
    if (!indices() && int64_t{cw} * ch > o.max_pixels) {
      err << "zoq-gif: " << label << ": offset 6: screen of " << cw << "x" << ch
          << " pixels exceeds --max-pixels " << o.max_pixels << "\n";
      return kDamaged;
    }
    // Every name is held against the input before the first frame is
    // written: a frame must not replace the file it comes from.
    for (size_t i = 0; o.all && i <= last(); ++i) {
      std::string path;
      expand_frame_pattern(o.pattern, static_cast<int>(i), path);
      if (same_file(path, {&input}))
        return cli.fail(kUsage, path + ": is the same file as the input " +
                                    label + "; nothing written");
    }
    return std::nullopt;
  }

  // The frame's indices, or the canvas as the frames so far drew it.
  int write(const FramePlayer& player, const std::string& path,
            const DecodedFrame& frame) {
    const Compositor& canvas = player.canvas();
    Output out(budget);
    if (!out.open(path, {&input}) ||
        !(indices() ? write_grey(out, o.format, frame.spec.width,
                                 frame.spec.height, frame.picture())
                    : write_rgba(
                          out, o.format, canvas.width(), canvas.height(),
                          [&canvas](int y) { return canvas.row(y); },
                          canvas.any_transparent())) ||
        !out.finish())
      return cli.fail(out.over_limit() ? kDamaged : kUsage, out.error());
    return int{kClean};
  }

  // Decodes the frames the output needs, in order, and writes each one
  // asked for.
  int play(FramePlayer& player) {
    // With --all every frame is wanted, so frames lost where reading
    // stopped are missing pixels too.
    bool damaged = o.all && any_damage(f.warnings);
    const size_t first = player.first_needed(last(), o.all);
    std::vector<size_t> lacking;  // frames drawn with pixels missing
    for (size_t i = first; i <= last(); ++i) {
      std::vector<Warning> problems;
      const DecodedFrame& frame = player.play(i, problems);
      print_warnings(err, label, problems);
      if (frame.outcome != FrameOutcome::kComplete &&
          frame.outcome != FrameOutcome::kEmpty)
        damaged = true;
      if (frame.outcome == FrameOutcome::kOverBudget) {
        if (!o.all && !indices() && i > first) {
          // What the frames before it make is still the nearest picture.
          const int status = write(player, o.pattern, frame);
          if (status != kClean) return status;
          err << "zoq-gif: " << label << ": wrote " << o.pattern
              << " without images " << i << " to " << last() << "\n";
        }
        return kDamaged;
      }
      if (frame.decoded() && frame.delivered < frame.pixels())
        lacking.push_back(i);
      if (!o.all && i != last()) continue;

      std::string path = o.pattern;
      if (o.all) expand_frame_pattern(o.pattern, static_cast<int>(i), path);
      if (indices() && !frame.decoded()) {
        err << "zoq-gif: " << label << ": offset " << f.images[i].offset
            << ": image " << i << " has no pixels to write; "
            << output_label(path) << " is not written\n";
        damaged = true;
        continue;
      }
      const int status = write(player, path, frame);
      if (status != kClean) return status;
      if (!lacking.empty())
        report_lacking(err, label, path, lacking, indices());
      lacking.clear();
    }
    return damaged ? kDamaged : kClean;
  }
};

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
  Cli cli("decode", decode_help().c_str(), out, err);
  Budget budget;
  DecodeOptions o;
  if (!parse_options(cli, args, budget, o)) return cli.status;
  const std::string label = input_label(o.in);
  Input input;
  std::string error;
  if (!read_input(o.in, budget, input, error)) return cli.fail(kUsage, error);
  const GifFile f = parse_gif(input.bytes);
  print_warnings(err, label, f.warnings);
  Run run{cli, err, o, label, budget, input, f};
  if (const std::optional<int> status = run.refusal()) return *status;
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  budget.pixels = o.max_pixels;
  FramePlayer player(*host, input.bytes, f, budget, !run.indices());
  return run.play(player);
}

}  // namespace zoqgif
