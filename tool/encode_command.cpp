// zoq-gif encode: pictures and GIFs to a GIF, a still or an animation, with
// colour reduction when there are more colours than a table holds.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <utility>

#include "cli.hpp"
#include "commands.hpp"
#include "encode_edit.hpp"
#include "gif/animation_reader.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/lossy.hpp"
#include "gif/optimize.hpp"
#include "gif/shrink.hpp"
#include "io/files.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"
#include "picture/placement.hpp"
#include "picture/reduce.hpp"

namespace zoqgif {
namespace {

std::string encode_usage() {
  std::vector<std::string> inputs = read_names();
  inputs.push_back("GIF");
  return "usage: zoq-gif encode IN... OUT.gif [options]\n"
         "       zoq-gif encode IN... -o OUT.gif [options]\n"
         "\n"
         "Writes one picture as a still GIF, or several as an animation, "
         "each\n"
         "image's data made by ENCODE_GIF. Inputs are told by their first "
         "bytes:\n  " +
         word_list(inputs) +
         "\n"
         "(a GIF with every frame, its delays and its loop count). Inputs of\n"
         "different sizes share one screen (the largest, or --screen), each\n"
         "at its offset when given as IN@X,Y. The edits apply to the frames\n"
         "as a viewer shows them: --frames or --drop first, then --crop,\n"
         "--rotate, --flip and --resize in that order. IN may be - for stdin\n"
         "and OUT - for stdout. Pixels\n"
         "with alpha below 128 become transparent, the rest opaque. A "
         "picture\n"
         "of at most N colours keeps them exactly; one with more is reduced\n"
         "to N colours by libimagequant with Floyd-Steinberg dithering.\n";
}

Options encode_options() {
  return {
      {"-o", "--output", "OUT.gif", "where the GIF goes (instead of OUT.gif)"},
      {nullptr, "--colors", "N",
       "most colours to a table, 2 to 256 (default 256)"},
      {nullptr, "--dither", "LEVEL",
       "dithering when colours are reduced, 0 (off) to 1\n(default 1)"},
      {nullptr, "--delay", "CS[,CS...]",
       "frame delays in hundredths of a second, the last\n"
       "one repeating (default: a GIF's own, else 10)"},
      {nullptr, "--loop", "N",
       "NETSCAPE2.0 loop count, 0 forever (default: a\nGIF's own, else 0)"},
      {"-O", nullptr, nullptr,
       "optimize an animation's frames (the default):\n"
       "crop each to what changed, reuse what is shown"},
      {nullptr, "--no-optimize", nullptr, "write every frame whole"},
      {nullptr, "--interlace", nullptr,
       "write every frame's rows in interlaced order\n"
       "(default: as a GIF input's frame had them)"},
      {nullptr, "--recompress", nullptr,
       "encode every frame with ENCODE_GIF, even one a\n"
       "GIF input drew the same (which keeps its data)"},
      {nullptr, "--no-comments", nullptr, "drop a GIF input's comments"},
      {nullptr, "--threads", "N",
       "threads for colour reduction, 0 one a core\n"
       "(default 1: more are slower on a busy machine)"},
      {nullptr, "--no-extensions", nullptr,
       "drop a GIF input's application, plain-text and\n"
       "unknown extensions (the loop count stays)"},
      {nullptr, "--transparent", "INDEX",
       "make a paletted or grey picture's entry INDEX\ntransparent"},
      {nullptr, "--max-pixels", "N",
       "refuse pictures of more than N pixels, and\n"
       "frames of more than N in all (default " +
           std::to_string(Budget::kDefaultEncodePixels) + ")"},
      {nullptr, "--max-output", "BYTES",
       "refuse to write more than BYTES (K, M, G: 2^10,\n"
       "2^20, 2^30; default 4G; exit 1)"},
      {nullptr, "--screen", "WxH",
       "the screen the inputs are placed on (default: the\n"
       "one that holds them all at their offsets)"},
      {nullptr, "--frames", "LIST",
       "keep these frames, in this order, with their delays:\n"
       "indices from 0 and ranges, e.g. 0-3,7 or 5-"},
      {nullptr, "--drop", "LIST", "leave out these frames (as --frames)"},
      {nullptr, "--crop", "X,Y+WxH", "keep this rectangle of the screen"},
      {nullptr, "--rotate", "DEGREES", "rotate clockwise by 90, 180 or 270"},
      {nullptr, "--flip", "h|v", "mirror left-right (h) or top-bottom (v)"},
      {nullptr, "--resize", "WxH",
       "resample to WxH, or Wx / xH with the aspect kept\n"
       "(in linear light; colours reduced again if need be)"},
      {nullptr, "--resize-fit", "WxH",
       "shrink to fit inside WxH, aspect kept (never\nenlarges)"},
      {nullptr, "--lossy", "N",
       "change pixels, within a loss that grows with N (1\n"
       "to 200, gifsicle's scale; default 0: none), so that\n"
       "ENCODE_GIF's matches grow; near-duplicate frames\n"
       "merge, their delays added"},
      {nullptr, "--max-size", "BYTES",
       "the most the file may take (K, M, G): raises the\n"
       "lossy level, then halves the colours, until it fits;\n"
       "exit 1, the smallest file written, when nothing does"},
      quiet_option(),
  };
}

const char kEncodeAfter[] =
    "An input whose pixels cannot all be read (damaged, cut short, not a\n"
    "picture, past --max-pixels) is status 1; a damaged GIF is still\n"
    "written as decode shows it, and a JPEG cut short with the rows it\n"
    "has, and so is a file over --max-size at its strongest setting.\n"
    "Options that cannot go together or edits that do not fit the frames\n"
    "(a crop outside the screen, a frame list that names no frame or one\n"
    "past the last) are 2, nothing written. A GIF re-encoded with no\n"
    "option that changes it is written as it was when that is smaller.\n";

bool file_exists(const std::string& path) {
  struct stat st;
  return path != "-" && ::stat(path.c_str(), &st) == 0;
}

// Comma-separated whole numbers, each within [0, 65535].
bool parse_delays(const std::string& s, std::vector<int>& out) {
  out.clear();
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    int64_t v = 0;
    if (!Cli::parse_int(s.substr(start, comma - start), v) || v > 65535)
      return false;
    out.push_back(static_cast<int>(v));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// A number from 0 to 1 such as "0", "1", "0.5" or ".75".
bool parse_level(const std::string& s, double& v) {
  if (s.empty() || s.size() > 12) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() && std::isfinite(v) && v >= 0 && v <= 1 &&
         s.find_first_not_of("0123456789.") == std::string::npos;
}

struct EncodeOptions {
  std::vector<std::string> inputs;
  std::string gif;
  int64_t transparent = -1, max_pixels = 0, colours = 0, loop = -1;
  int64_t threads = 1;
  double dither = 1;
  std::vector<int> delays;
  PlanOptions plan;
  EditOptions edit;
  std::vector<std::optional<Offset>> offsets;  // one per input
  // One input, and no option that changes what it shows or holds: a GIF
  // may then be written as it was.
  bool as_it_was = false;
};

// The options that leave a GIF as it is, pixels and blocks.
bool changes_nothing(const Cli& cli) {
  static const char* const kNeutral[] = {
      "--output", "--quiet", "-O", "--max-pixels", "--max-output", "--module"};
  auto neutral = [](const std::string& key) {
    for (const char* n : kNeutral)
      if (key == n) return true;
    return false;
  };
  for (const auto& v : cli.p.values)
    if (!neutral(v.first)) return false;
  for (const std::string& f : cli.p.flags)
    if (!neutral(f)) return false;
  return true;
}

// False with cli.status set when the options are wrong or help was shown.
bool parse_options(Cli& cli, const Args& args, Budget& budget,
                   EncodeOptions& o) {
  if (!cli.parse(args, 1, size_t{1} << 20)) return false;
  o.inputs = cli.p.positional;
  if (cli.has("--output")) {
    o.gif = cli.p.values["--output"];
  } else {
    if (o.inputs.size() < 2) return cli.usage("missing arguments");
    o.gif = o.inputs.back();
    o.inputs.pop_back();
  }
  // IN@X,Y, unless a file of the whole name is there.
  for (std::string& in : o.inputs) {
    std::string path;
    std::optional<Offset> at;
    split_offset(in, path, at);
    if (at && !file_exists(in))
      in = path;
    else
      at.reset();
    o.offsets.push_back(at);
  }
  if (!cli.stdin_once(o.inputs)) return false;
  if (!parse_edit_options(cli, o.edit)) return false;
  if (!cli.number("--transparent", 0, 255, -1, o.transparent) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40,
                  Budget::kDefaultEncodePixels, o.max_pixels) ||
      !cli.number("--colors", 2, 256, 256, o.colours) ||
      !cli.number("--loop", 0, 65535, -1, o.loop) ||
      !cli.number("--threads", 0, 1024, 1, o.threads))
    return false;
  if (cli.p.values.count("--dither") &&
      !parse_level(cli.p.values["--dither"], o.dither))
    return cli.usage("--dither must be a number from 0 to 1, not \"" +
                     cli.p.values["--dither"] + "\"");
  if (cli.p.values.count("--delay") &&
      !parse_delays(cli.p.values["--delay"], o.delays))
    return cli.usage(
        "--delay must be whole numbers from 0 to 65535 separated by "
        "commas, not \"" +
        cli.p.values["--delay"] + "\"");
  o.plan.interlace = cli.has("--interlace");
  o.plan.optimize = !cli.has("--no-optimize");
  o.plan.reuse_data = !cli.has("--recompress");
  o.plan.comments = !cli.has("--no-comments");
  o.plan.extensions = !cli.has("--no-extensions");
  o.as_it_was = o.inputs.size() == 1 && changes_nothing(cli);
  o.plan.colours = static_cast<int>(o.colours);
  return true;
}

// Reads every input, in order, each input's bytes let go once decoded, and
// puts their frames on one screen: --screen, or the one that holds every
// input at its offset. `status` becomes 1 when an input is damaged; false
// when one cannot be used, `status` then the run's.
bool read_inputs(Cli& cli, std::ostream& err, const EncodeOptions& o,
                 Budget& budget, zoqhost::Host& host, Animation& anim,
                 std::vector<Input>& read, int& status) {
  std::vector<Animation> parts;
  std::optional<int> loop;  // of the first GIF input
  bool any_gif = false;
  size_t partial = 0;
  int64_t pixels = 0;
  for (size_t k = 0; k < o.inputs.size(); ++k) {
    const std::string in = input_label(o.inputs[k]);
    std::string error;
    if (!read_input(o.inputs[k], budget, read[k], error)) {
      status = cli.fail(kUsage, error);
      return false;
    }
    if (same_file(o.gif, {&read[k]})) {
      status = cli.fail(kUsage, output_label(o.gif) +
                                    ": is the same file as the input " + in +
                                    "; nothing written");
      return false;
    }
    const bool gif = read[k].bytes.size() >= 3 &&
                     std::memcmp(read[k].bytes.data(), "GIF", 3) == 0;
    // One reader per input, so that inputs may differ in size.
    AnimationReader reader(host, o.max_pixels, static_cast<int>(o.transparent));
    std::vector<Warning> problems;
    // The bytes stay only where they may be written as they are.
    const AnimationReader::Result added = reader.add(
        o.as_it_was ? read[k].bytes : std::exchange(read[k].bytes, {}), in,
        problems, error);
    print_warnings(err, in, problems);
    if (!problems.empty()) read[k].bytes = {};
    // Warnings about the container alone leave the pixels exact.
    if (any_damage(problems)) status = kDamaged;
    if (added == AnimationReader::kAddedCut) {
      cli.fail(kDamaged, error);
      status = kDamaged;
    } else if (added != AnimationReader::kAdded) {
      status = cli.fail(
          added == AnimationReader::kUnreadable ? kDamaged : kUsage, error);
      return false;
    }
    partial += reader.partial_alpha();
    parts.push_back(reader.finish({}, -1));
    pixels += int64_t{parts.back().width} * parts.back().height *
              static_cast<int64_t>(parts.back().frames.size());
    if (pixels > o.max_pixels) {
      status = cli.fail(kDamaged, "the frames have more than --max-pixels " +
                                      std::to_string(o.max_pixels) +
                                      " pixels in all");
      return false;
    }
    if (gif && !any_gif) loop = parts.back().loop;
    any_gif |= gif;
  }
  if (partial > 0)
    cli.note(std::to_string(partial) +
             " pixels with partial alpha were made transparent (alpha below "
             "128) or opaque");

  std::vector<std::pair<int, int>> sizes;
  std::vector<Offset> offsets;
  for (size_t k = 0; k < parts.size(); ++k) {
    sizes.emplace_back(parts[k].width, parts[k].height);
    offsets.push_back(o.offsets[k].value_or(Offset{}));
  }
  int w = o.edit.screen_width, h = o.edit.screen_height;
  std::string error;
  if (w == 0 && !screen_for(sizes, offsets, w, h, error)) {
    status = cli.fail(kUsage, error);
    return false;
  }
  const int64_t screen_pixels = int64_t{w} * h;
  anim = Animation();
  anim.width = w;
  anim.height = h;
  int64_t total = 0;
  for (const Animation& a : parts) total += a.frames.size();
  if (total * screen_pixels > o.max_pixels) {
    status =
        cli.fail(kDamaged, "the frames on a " + std::to_string(w) + "x" +
                               std::to_string(h) +
                               " screen have more than --max-pixels " +
                               std::to_string(o.max_pixels) + " pixels in all");
    return false;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    Animation& a = parts[k];
    const bool moved =
        a.width != w || a.height != h || offsets[k].x != 0 || offsets[k].y != 0;
    // A GIF input's images stand for its frames only where it is not moved.
    if (moved) forget_source_images(a);
    // What closed the input before goes before this one's first frame.
    if (!a.sources.empty())
      a.sources[0].before.insert(a.sources[0].before.begin(),
                                 anim.after.begin(), anim.after.end());
    for (SourceFrame& s : a.sources) anim.sources.push_back(std::move(s));
    anim.source_globals.insert(anim.source_globals.end(),
                               a.source_globals.begin(),
                               a.source_globals.end());
    anim.after = std::move(a.after);
    anim.empty_extensions |= a.empty_extensions;
    bool clipped = false;
    for (std::vector<uint8_t>& f : a.frames) {
      if (moved) {
        bool c = false;
        f = place(RgbaFrame{a.width, a.height, std::move(f)}, offsets[k], w, h,
                  &c)
                .pixels;
        clipped |= c;
      }
      anim.frames.push_back(std::move(f));
    }
    if (clipped)
      cli.note(input_label(o.inputs[k]) + " does not fit the " +
               std::to_string(w) + "x" + std::to_string(h) +
               " screen at its offset: what lies outside is cut off");
    anim.delays.insert(anim.delays.end(), a.delays.begin(), a.delays.end());
  }
  if (!o.delays.empty())
    for (size_t i = 0; i < anim.delays.size(); ++i)
      anim.delays[i] = o.delays[std::min(i, o.delays.size() - 1)];
  // A GIF input plays as often as it did; pictures made into an animation
  // loop forever.
  if (o.loop >= 0)
    anim.loop = static_cast<int>(o.loop);
  else if (any_gif)
    anim.loop = loop;
  else
    anim.loop = 0;
  return true;
}

// One file made at a lossy level and a number of colours.
struct Made {
  PlanResult result = PlanResult::failed;
  Plan plan;
  std::string error;
  std::optional<ColourFit> fit;  // when colours were reduced
  size_t merged = 0;             // frames merged into the ones before
  int level = 0;
  int64_t codes = 0;  // the lossy plan's
  int64_t bytes = -1;
};

// The frames, their colours reduced when they do not fit `colours` (the
// optimizer's verdict), then the lossy pass at `level`.
Made make_file(const Animation& source, int level, int colours,
               const EncodeOptions& o, const ImageDataEncoder& encode,
               Progress* progress) {
  Made m;
  m.level = level;
  Animation anim = source;
  // Each frame is encoded once or twice by the plan (twice where it tries
  // two ways) and once more by the lossy pass.
  if (progress)
    progress->begin(
        o.edit.max_size > 0 ? "--lossy " + std::to_string(level) +
                                  " --colors " + std::to_string(colours) + ": "
                            : std::string(),
        static_cast<int64_t>(anim.frames.size()) * (level > 0 ? 3 : 2));
  if (level > 0 && anim.frames.size() > 1) {
    const MergedFrames merged =
        merge_near_duplicates(anim.frames, anim.delays, level);
    m.merged = anim.frames.size() - merged.kept.size();
    if (m.merged > 0) {
      std::vector<std::vector<uint8_t>> frames;
      for (size_t i : merged.kept) frames.push_back(std::move(anim.frames[i]));
      if (anim.sources.size() == anim.frames.size() &&
          anim.source_globals.size() == anim.sources.size()) {
        // A merged frame's extensions go with the next frame kept.
        std::vector<SourceFrame> sources;
        std::vector<Palette> globals;
        std::vector<KeptExtension> pending;
        size_t next = 0;
        for (size_t i = 0; i < anim.sources.size(); ++i) {
          SourceFrame& src = anim.sources[i];
          if (next < merged.kept.size() && merged.kept[next] == i) {
            src.before.insert(src.before.begin(), pending.begin(),
                              pending.end());
            pending.clear();
            sources.push_back(std::move(src));
            globals.push_back(anim.source_globals[i]);
            ++next;
          } else {
            pending.insert(pending.end(), src.before.begin(), src.before.end());
          }
        }
        anim.after.insert(anim.after.begin(), pending.begin(), pending.end());
        anim.sources = std::move(sources);
        anim.source_globals = std::move(globals);
      }
      anim.frames = std::move(frames);
      anim.delays = merged.delays;
    }
  }
  PlanOptions options = o.plan;
  options.colours = colours;
  // Resampled frames that together hold more colours than one table share
  // one reduced table: tables of their own for each frame's blends would
  // cost more than the colours they keep.
  bool reduce = false;
  if (o.edit.geometry.resize) {
    ColourCount count;
    for (const std::vector<uint8_t>& f : anim.frames)
      count.add(f.data(), f.size() / 4);
    reduce = count.count() > static_cast<size_t>(colours);
  }
  m.result = reduce ? PlanResult::too_many_colours
                    : plan_gif(anim, options, encode, m.plan, m.error);
  // The frames before colour reduction are what the lossy pass aims at.
  std::vector<std::vector<uint8_t>> targets;
  if (m.result == PlanResult::too_many_colours) {
    make_canvases(anim);
    if (level > 0) targets = anim.frames;
    ColourFit fit;
    if (!reduce_to_fit(anim.frames, anim.width, anim.height, colours, o.dither,
                       fit, m.error, static_cast<int>(o.threads))) {
      m.error = (o.inputs.size() == 1 ? input_label(o.inputs[0]) + ": "
                                      : std::string()) +
                std::to_string(fit.before) + " colours: " + m.error;
      m.result = PlanResult::too_many_colours;
      return m;
    }
    m.fit = fit;
    m.result = plan_gif(anim, options, encode, m.plan, m.error);
  }
  if (m.result != PlanResult::planned) return m;
  if (level > 0) {
    // Without a reduction the planner aims at its own estimate of the
    // pictures behind the colours (a GIF input may have been dithered).
    if (!lossy_pass(m.plan, level, targets.empty() ? nullptr : &targets, encode,
                    m.codes, m.error)) {
      m.result = PlanResult::failed;
      return m;
    }
  }
  m.bytes = static_cast<int64_t>(gif_file_bytes(m.plan).size());
  return m;
}

}  // namespace

int cmd_encode(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("encode", encode_usage(), encode_options(), out, err, kEncodeAfter);
  Budget budget;
  EncodeOptions o;
  if (!parse_options(cli, args, budget, o)) return cli.status;
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  // Each input is read once and let go once decoded; what identifies its
  // file stays, so that the output cannot overwrite it.
  std::vector<Input> read(o.inputs.size());
  int status = kClean;
  Animation anim;
  if (!read_inputs(cli, err, o, budget, *host, anim, read, status))
    return status;
  std::string error;
  if (o.edit.edits_frames()) forget_source_images(anim);
  if (!edit_frames(anim, o.edit, o.max_pixels, error))
    return cli.usage(error), kUsage;

  // Frames done go on a terminal's stderr once the run is long.
  Progress progress(err,
                    &err == &std::cerr && ::isatty(2) && !cli.has("--quiet"));
  zoqhost::Host& h = *host;
  // The planner hands interlaced frames' rows in the order they go out.
  const ImageDataEncoder encode =
      [&h, &progress](const std::vector<uint8_t>& indices, int w, int ht,
                      std::vector<uint8_t>& data, std::string& error) {
        progress.step();
        return encode_image_data(
            h, array_from_picture(indices.data(), w, ht, false), w, ht, data,
            error);
      };
  // Colours: exact when each frame's fit its table (for a GIF input, the
  // colours its own tables gave); otherwise reduced together, then planned
  // again.
  const int colours = static_cast<int>(o.colours);
  Made made;
  bool over_size = false;
  if (o.edit.max_size > 0) {
    const SizeChoice choice = search_max_size(
        o.edit.max_size, o.edit.lossy, colours, [&](int level, int c) {
          return make_file(anim, level, c, o, encode, &progress).bytes;
        });
    made = make_file(anim, choice.level, choice.colours, o, encode, &progress);
    over_size = !choice.fits;
    progress.done();
    const std::string setting = "--lossy " + std::to_string(choice.level) +
                                " and --colors " +
                                std::to_string(choice.colours) + ": " +
                                std::to_string(made.bytes) + " bytes";
    if (made.result == PlanResult::planned) {
      if (choice.fits)
        cli.note("--max-size " + std::to_string(o.edit.max_size) + ": chose " +
                 setting);
      else
        err << "zoq-gif encode: " << output_label(o.gif)
            << ": does not fit --max-size " << o.edit.max_size
            << " even at the strongest setting tried; wrote the smallest, "
            << setting << "\n";
    }
  } else {
    made = make_file(anim, o.edit.lossy, colours, o, encode, &progress);
    progress.done();
  }
  if (made.fit)
    cli.note("reduced " + std::to_string(made.fit->before) + " colours to " +
             std::to_string(made.fit->after) + " with libimagequant (quality " +
             std::to_string(made.fit->quality) + " of 100)");
  if (made.merged > 0)
    cli.note("merged " + std::to_string(made.merged) +
             " near-duplicate frames into the frames before them");
  if (made.result == PlanResult::planned && made.level > 0)
    cli.note("--lossy " + std::to_string(made.level) + ": " +
             std::to_string(made.codes) + " codes planned for ENCODE_GIF");
  if (made.result == PlanResult::too_many_colours && !made.fit)
    return cli.fail(kUsage, made.error);
  if (made.result != PlanResult::planned)
    return cli.fail(made.result == PlanResult::failed &&
                            made.error.rfind("ENCODE_GIF", 0) == 0
                        ? kDamaged
                        : kUsage,
                    output_label(o.gif) + ": " + made.error);
  Inputs sources;
  for (const Input& i : read) sources.push_back(&i);
  std::vector<uint8_t> bytes = gif_file_bytes(made.plan);
  // A GIF read without a fault, re-encoded larger and with nothing asked
  // that changes it, is better left as it was.
  if (o.as_it_was && made.plan.input_alike && !anim.empty_extensions &&
      !read[0].bytes.empty() && bytes.size() > read[0].bytes.size() &&
      read[0].bytes.size() >= 3 && read[0].bytes[0] == 'G' &&
      read[0].bytes[1] == 'I' && read[0].bytes[2] == 'F') {
    cli.note(output_label(o.gif) + ": re-encoded it would be " +
             std::to_string(bytes.size()) + " bytes, more than the input's " +
             std::to_string(read[0].bytes.size()) +
             "; the input is written as it is");
    bytes = std::move(read[0].bytes);
  }
  bool over_limit = false;
  if (!write_output(o.gif, bytes, sources, budget, error, over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  return over_size ? kDamaged : status;
}

}  // namespace zoqgif
