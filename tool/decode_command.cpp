// zoq-gif decode: whole GIF files to pictures, frame by frame.
#include <algorithm>
#include <cstdio>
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
  // Index formats are told apart first, since their picture is not the canvas; the RGBA layout bit
  // then separates the canvas formats.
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
  // A vector searched in order, not a map, keeps the lines in the order of written_formats(). Two
  // formats described as "RGB" with the extensions a and b share one line, ".a .b  RGB".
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

const char kDecodeUsage[] =
    "usage: zoq-gif decode IN.gif OUT [--frame N | --all] [options]\n"
    "       zoq-gif decode IN.gif -o OUT [--frame N | --all] [options]\n"
    "\n"
    "Decodes the images up to the one wanted through DECODE_GIF and\n"
    "composites them over the logical screen as browsers do (disposal,\n"
    "transparency, clipping, interlace); images that cannot show in the\n"
    "output (all but the one wanted for pgm, those under a later opaque\n"
    "frame over the whole screen) are not decoded. IN may be - for stdin\n"
    "and OUT - for stdout. --format, or else OUT's extension, picks the\n"
    "format:\n";

// The names of the formats that hold no alpha, upper case.
std::vector<std::string> flattened_names() {
  std::vector<std::string> names;
  // Only canvas formats count here: raw indices are not composited, so there is nothing to lay
  // onto a background colour.
  for (const PictureFormat* f : written_formats())
    if (f->holds == Holds::kCanvas && !holds_alpha(*f))
      names.push_back(display_name(*f));
  return names;
}

Options decode_options() {
  return {
      {"-o", "--output", "OUT", "where the picture goes (instead of OUT)"},
      {nullptr, "--frame", "N", "write frame N (counted from 0; default 0)"},
      {nullptr, "--all", nullptr,
       "write every frame; OUT holds a %d, e.g. f-%03d.png"},
      {nullptr, "--format", "F",
       word_list(format_names()) + " (needed when OUT is -)"},
      {nullptr, "--background", "COLOUR",
       "the colour under transparent pixels in formats\nwithout alpha (" +
           word_list(flattened_names()) +
           "): #RRGGBB (default: the screen's\nbackground colour, black "
           "without a global\ncolour table)"},
      {nullptr, "--max-pixels", "N",
       "the most pixels of the canvas, and of all frames\n"
       "decoded in the run together, each counted at the\n"
       "size it claims: the run stops before it would pass\n"
       "them, the frames written before stay (default\n" +
           std::to_string(Budget::kDefaultPixels) + ")"},
      {nullptr, "--max-output", "BYTES",
       "stop before the run writes more than BYTES in all\n"
       "(K, M, G: 2^10, 2^20, 2^30; default 4G); exit 1,\n"
       "and the frames written before stay"},
      quiet_option(),
  };
}

struct DecodeOptions {
  // pattern is a plain path for a single frame and a name with one %d for --all. format is set,
  // and not null, once parse_options() has returned true.
  std::string in, pattern;
  bool all = false;
  int64_t want = 0, max_pixels = 0;
  const PictureFormat* format = nullptr;
  std::optional<Rgb> background;  // none: the screen's
};

// "#RRGGBB" or "RRGGBB".
bool parse_colour(std::string s, Rgb& c) {
  if (!s.empty() && s[0] == '#') s.erase(0, 1);
  if (s.size() != 6 ||
      s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    return false;
  // The digits were checked first because stoul() alone would also take a sign, leading spaces or
  // "0x", and throws when it finds no number. "#FF8000" gives 0xFF8000: the shifts by 16 and 8 and
  // the casts to one byte leave 255, 128 and 0.
  const unsigned long v = std::stoul(s, nullptr, 16);
  c = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
       static_cast<uint8_t>(v)};
  return true;
}

// False with cli.status set when the options are wrong or help was shown.
bool parse_options(Cli& cli, const Args& args, Budget& budget,
                   DecodeOptions& o) {
  // One or two positional arguments pass here; which number is right depends on -o and is decided
  // just below.
  if (!cli.parse(args, 1, 2)) return false;
  const std::vector<std::string>& pos = cli.p.positional;
  const bool named_output = cli.has("--output");
  if (named_output && pos.size() > 1)
    return cli.usage("unexpected argument " + pos[1] +
                     ": the output is given with -o");
  if (!named_output && pos.size() < 2) return cli.usage("missing arguments");
  o.in = pos[0];
  o.pattern = named_output ? cli.p.values["--output"] : pos[1];
  o.all = cli.has("--all");
  // --max-output goes straight into the budget, but --max-pixels waits in o: refusal() compares
  // the canvas with it, and cmd_decode() puts it into the budget before decoding starts.
  if (!cli.number("--frame", 0, 1 << 30, 0, o.want) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, Budget::kDefaultPixels,
                  o.max_pixels) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes))
    return false;
  // Asks whether --frame was given, because o.want is 0 both for "--frame 0" and for no option at
  // all.
  if (o.all && cli.has("--frame"))
    return cli.usage("--frame and --all exclude each other");
  if (cli.has("--background")) {
    Rgb c;
    if (!parse_colour(cli.p.values["--background"], c))
      return cli.usage("--background must be a colour as #RRGGBB, not \"" +
                       cli.p.values["--background"] + "\"");
    o.background = c;
  }
  // A format given by name wins over the extension, so OUT may then have any ending.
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
  // Expands the name for frame 0 only to test the pattern. Later calls ignore the return value and
  // depend on this test; whether a pattern is accepted does not depend on the frame number.
  if (o.all && (o.pattern == "-" || !expand_frame_pattern(o.pattern, 0, probe)))
    return cli.usage("with --all, OUT must hold one %d (e.g. frame-%03d.png)");
  return true;
}

std::string colour_text(const Rgb& c) {
  // Room for "#", six hex digits and the closing zero; each component is one byte, so %02X gives
  // exactly two digits.
  char s[8];
  std::snprintf(s, sizeof s, "#%02X%02X%02X", c.r, c.g, c.b);
  return s;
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
  // Expects at least one entry in lacking. The wording follows the output: missing indices become
  // index 0, while on a canvas whatever was drawn before remains visible.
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
  // The members up to f are references to objects owned by cmd_decode(), so a Run must not outlive
  // that call.
  Cli& cli;
  std::ostream& err;
  const DecodeOptions& o;
  const std::string& label;
  Budget& budget;
  const Input& input;
  const GifFile& f;
  bool flattened = false;  // a frame was flattened and the note given

  bool indices() const { return o.format->holds == Holds::kIndices; }
  // With --all this needs at least one image, or size() - 1 would wrap around. refusal() rules out
  // an empty list before calling it, and a single frame number past the end before it is used as
  // an index.
  size_t last() const {
    return o.all ? f.images.size() - 1 : static_cast<size_t>(o.want);
  }

  // The status when the file cannot give what is asked, before a call.
  std::optional<int> refusal() const {
    // The reader has said why.
    if (!f.has_screen || f.images.empty()) return kDamaged;
    // Has to come before the loop below, which reads f.images[last()].
    if (!o.all && o.want >= static_cast<int64_t>(f.images.size()))
      return cli.fail(kUsage,
                      label + " has " + std::to_string(f.images.size()) +
                          (f.images.size() == 1 ? " image" : " images") +
                          "; there is no frame " + std::to_string(o.want));
    // A frame of no pixels is sound, but its indices make no picture.
    for (size_t i = o.all ? 0 : last(); indices() && i <= last(); ++i) {
      // With --all one empty image anywhere refuses the whole run before a file is written; for a
      // single frame the loop visits only the frame asked for.
      const ImageInfo& im = f.images[i];
      if (im.width == 0 || im.height == 0)
        return cli.fail(
            kUsage, label + ": image " + std::to_string(i) + " is empty (" +
                        std::to_string(im.width) + "x" +
                        std::to_string(im.height) + "): its indices make no " +
                        display_name(*o.format) + "; nothing written");
    }
    // Raw indices are never composited: a huge screen must not cost its
    // canvas.
    int cw = 0, ch = 0;
    canvas_size(f, cw, ch);
    // Multiplied in 64 bits, because a screen of 65535 x 65535 has 4294836225 pixels, more than an
    // int holds.
    if (!indices() && int64_t{cw} * ch > o.max_pixels) {
      // In a GIF the screen's width and height follow the six-byte header, hence offset 6.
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

  // What transparent pixels become where the format holds no alpha:
  // --background, else the screen's background colour, as other decoders
  // flatten a GIF.
  bool screen_background() const {
    // The index must lie inside the table, or background() would read past its end: with 4
    // entries, index 3 counts and index 4 does not.
    return f.has_gct && f.background < f.gct_entries;
  }
  Rgb background() const {
    if (o.background) return *o.background;
    if (!screen_background()) return {0, 0, 0};
    // Entries are three bytes each, so index 5 starts at byte 15.
    const uint8_t* c = &f.gct[static_cast<size_t>(f.background) * 3];
    return {c[0], c[1], c[2]};
  }

  // The frame's indices, or the canvas as the frames so far drew it.
  int write(const FramePlayer& player, const std::string& path,
            const DecodedFrame& frame) {
    const Compositor& canvas = player.canvas();
    // Decided anew for each picture, so with --all one frame may be written with alpha and the
    // next without. Flattening needs both a transparent canvas and a format without alpha;
    // otherwise the writer gets a null colour.
    const bool alpha = !indices() && canvas.any_transparent();
    const bool flatten = alpha && !holds_alpha(*o.format);
    const Rgb onto = background();
    // Opening, writing and finishing run in this order and stop at the first failure, which
    // out.error() then describes. Reaching the output limit gives status 1, other failures status
    // 2.
    Output out(budget);
    if (!out.open(path, {&input}) ||
        !(indices() ? write_grey(out, o.format, frame.spec.width,
                                 frame.spec.height, frame.picture())
                    : write_rgba(
                          out, o.format, canvas.width(), canvas.height(),
                          [&canvas](int y) { return canvas.row(y); }, alpha,
                          flatten ? &onto : nullptr)) ||
        !out.finish())
      return cli.fail(out.over_limit() ? kDamaged : kUsage, out.error());
    // Comes after finish(), so the note is never given for a picture that could not be written.
    if (flatten && !flattened) {
      // Once a run: every frame of it is flattened onto the same colour.
      flattened = true;
      cli.note(output_label(path) + ": " + display_name(*o.format) +
               " holds no alpha: transparent pixels are flattened onto " +
               colour_text(onto) +
               (o.background          ? ", the --background colour"
                : screen_background() ? ", the screen's background colour"
                                      : ", black, since the global colour "
                                        "table has no background colour"));
    }
    return int{kClean};
  }

  // Decodes the frames the output needs, in order, and writes each one
  // asked for.
  int play(FramePlayer& player) {
    // With --all every frame is wanted, so frames lost where reading
    // stopped are missing pixels too.
    bool damaged = o.all && any_damage(f.warnings);
    // Frames before this one are not played, so damage that only decoding would find in them does
    // not change the status.
    const size_t first = player.first_needed(last(), o.all);
    std::vector<size_t> lacking;  // frames drawn with pixels missing
    for (size_t i = first; i <= last(); ++i) {
      std::vector<Warning> problems;
      // The frames must be played in ascending order without gaps from first on, because the
      // canvas that write() uses is the result of the frames played so far.
      const DecodedFrame& frame = player.play(i, problems);
      print_warnings(err, label, problems);
      // A frame without pixels counts as sound. Any other incomplete outcome makes the final
      // status 1, yet the loop goes on unless the pixel budget is used up.
      if (frame.outcome != FrameOutcome::kComplete &&
          frame.outcome != FrameOutcome::kEmpty)
        damaged = true;
      if (frame.outcome == FrameOutcome::kOverBudget) {
        // Saving the canvas so far makes sense only for a single picture, in a canvas format, with
        // at least one frame already played. If frame 5 is wanted, first is 2 and the budget ends
        // at 4, the picture holds images 2 and 3 and the message says "without images 4 to 5".
        // With --all the earlier frames already have their own files.
        if (!o.all && !indices() && i > first) {
          // What the frames before it make is still the nearest picture.
          const int status = write(player, o.pattern, frame);
          if (status != kClean) return status;
          err << "zoq-gif: " << label << ": wrote " << o.pattern
              << " without images " << i << " to " << last() << "\n";
        }
        return kDamaged;
      }
      // Short frames are collected until a picture is written, so for a single picture the message
      // also names the frames beneath it: if images 1 and 2 are short and frame 3 is wanted, it
      // lists "1, 2".
      if (frame.decoded() && frame.delivered < frame.pixels())
        lacking.push_back(i);
      // For a single picture the earlier frames only prepare the canvas and are not written.
      if (!o.all && i != last()) continue;

      std::string path = o.pattern;
      if (o.all) expand_frame_pattern(o.pattern, static_cast<int>(i), path);
      // Raw indices exist only for a decoded frame, so there is no picture to write here. A canvas
      // format goes on instead and writes the canvas as it stands. With --all the frames after
      // this one are still tried.
      if (indices() && !frame.decoded()) {
        err << "zoq-gif: " << label << ": offset " << f.images[i].offset
            << ": image " << i << " has no pixels to write; "
            << output_label(path) << " is not written\n";
        damaged = true;
        continue;
      }
      const int status = write(player, path, frame);
      // A failed write ends the run with its own status, which takes precedence over any damage
      // seen so far.
      if (status != kClean) return status;
      if (!lacking.empty())
        report_lacking(err, label, path, lacking, indices());
      // With --all each short frame is therefore reported once, with its own file, and not again
      // for the files after it.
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
    // Tested before a conversion is parsed, so "%%d" gives the text "%d" and does not count as
    // one.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    const bool zero = j < pattern.size() && pattern[j] == '0';
    if (zero) ++j;
    int width = 0;
    // Stops as soon as width reaches 100, so a long run of digits cannot overflow the int. "%150d"
    // goes 1, 15, 150 and is refused below; 99 is the widest that passes.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' &&
           width < 100)
      width = width * 10 + (pattern[j++] - '0');
    if (j >= pattern.size() || pattern[j] != 'd' || width >= 100) return false;
    std::string digits = std::to_string(n);
    // The width is a minimum: 7 with "%3d" gets two spaces in front, and 1234 with "%03d" stays
    // whole.
    if (static_cast<int>(digits.size()) < width)
      digits.insert(0, width - digits.size(), zero ? '0' : ' ');
    out += digits;
    ++conversions;
    // j stands on the "d", and the loop's own step then moves past it.
    i = j;
  }
  // A name without a conversion would give every frame the same file, so it is refused, as are two
  // or more. After false, out may hold part of a name and must not be used.
  return conversions == 1;
}

// Whatever can fail without the module comes first: options, reading, the file's structure and
// refusal(). The module is loaded only when there is something to decode.
int cmd_decode(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("decode", kDecodeUsage + format_lines(), decode_options(), out, err);
  Budget budget;
  DecodeOptions o;
  if (!parse_options(cli, args, budget, o)) return cli.status;
  const std::string label = input_label(o.in);
  Input input;
  std::string error;
  if (!read_input(o.in, budget, input, error)) return cli.fail(kUsage, error);
  const GifFile f = parse_gif(input.bytes);
  // Warnings about the structure are printed before refusal(), which returns without a message
  // when there is no screen or no image and counts on the reason being shown already.
  print_warnings(err, label, f.warnings);
  Run run{cli, err, o, label, budget, input, f};
  if (const std::optional<int> status = run.refusal()) return *status;
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  // The limit has to be in the budget before the player, which is handed that budget, starts on
  // the frames.
  budget.pixels = o.max_pixels;
  FramePlayer player(*host, input.bytes, f, budget, !run.indices());
  return run.play(player);
}

}  // namespace zoqgif
