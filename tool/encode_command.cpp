// zoq-gif encode: pictures and GIFs to a GIF, a still or an animation, with
// colour reduction when there are more colours than a table holds.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "cli.hpp"
#include "commands.hpp"
#include "gif/animation_reader.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/optimize.hpp"
#include "io/files.hpp"
#include "picture/image_io.hpp"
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
         "(a GIF with every frame, its delays and its loop count); all must\n"
         "have one size. IN may be - for stdin and OUT - for stdout. Pixels\n"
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
      {nullptr, "--interlace", nullptr, "write the rows in interlaced order"},
      {nullptr, "--transparent", "INDEX",
       "make a paletted or grey picture's entry INDEX\ntransparent"},
      {nullptr, "--max-pixels", "N",
       "refuse pictures of more than N pixels, and\n"
       "frames of more than N in all (default " +
           std::to_string(Budget::kDefaultEncodePixels) + ")"},
      {nullptr, "--max-output", "BYTES",
       "refuse to write more than BYTES (K, M, G: 2^10,\n"
       "2^20, 2^30; default 4G; exit 1)"},
      quiet_option(),
  };
}

const char kEncodeAfter[] =
    "An input whose pixels cannot all be read (damaged, cut short, not a\n"
    "picture, past --max-pixels) is status 1; a damaged GIF is still\n"
    "written as decode shows it. Inputs that cannot go together (e.g. of\n"
    "another size than the first) are 2.\n";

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
  double dither = 1;
  std::vector<int> delays;
  PlanOptions plan;
};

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
  if (!cli.stdin_once(o.inputs)) return false;
  if (!cli.number("--transparent", 0, 255, -1, o.transparent) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40,
                  Budget::kDefaultEncodePixels, o.max_pixels) ||
      !cli.number("--colors", 2, 256, 256, o.colours) ||
      !cli.number("--loop", 0, 65535, -1, o.loop))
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
  o.plan.colours = static_cast<int>(o.colours);
  return true;
}

// Adds every input's frames to `reader`, in order, each input's bytes
// let go once decoded. `status` becomes 1 when an input is damaged; false
// when one cannot be used, `status` then the run's.
bool read_inputs(Cli& cli, std::ostream& err, const EncodeOptions& o,
                 Budget& budget, AnimationReader& reader,
                 std::vector<Input>& read, int& status) {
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
    std::vector<Warning> problems;
    const AnimationReader::Result added =
        reader.add(std::exchange(read[k].bytes, {}), in, problems, error);
    print_warnings(err, in, problems);
    // Warnings about the container alone leave the pixels exact.
    if (any_damage(problems)) status = kDamaged;
    if (added != AnimationReader::kAdded) {
      status = cli.fail(
          added == AnimationReader::kUnreadable ? kDamaged : kUsage, error);
      return false;
    }
  }
  return true;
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
  AnimationReader reader(*host, o.max_pixels, static_cast<int>(o.transparent));
  std::vector<Input> read(o.inputs.size());
  int status = kClean;
  if (!read_inputs(cli, err, o, budget, reader, read, status)) return status;
  if (reader.partial_alpha() > 0)
    cli.note(std::to_string(reader.partial_alpha()) +
             " pixels with partial alpha were made transparent (alpha below "
             "128) or opaque");
  Animation anim = reader.finish(o.delays, static_cast<int>(o.loop));

  zoqhost::Host& h = *host;
  const bool interlace = o.plan.interlace;
  const ImageDataEncoder encode =
      [&h, interlace](const std::vector<uint8_t>& indices, int w, int ht,
                      std::vector<uint8_t>& data, std::string& error) {
        return encode_image_data(
            h, array_from_picture(indices.data(), w, ht, interlace), w, ht,
            data, error);
      };
  // Colours: exact when each frame's fit its table (for a GIF input, the
  // colours its own tables gave); otherwise reduced together, then planned
  // again.
  Plan plan;
  std::string error;
  PlanResult planned = plan_gif(anim, o.plan, encode, plan, error);
  if (planned == PlanResult::too_many_colours) {
    ColourFit fit;
    if (!reduce_to_fit(anim.frames, anim.width, anim.height,
                       static_cast<int>(o.colours), o.dither, fit, error))
      return cli.fail(kUsage,
                      (o.inputs.size() == 1 ? input_label(o.inputs[0]) + ": "
                                            : std::string()) +
                          std::to_string(fit.before) + " colours: " + error);
    cli.note("reduced " + std::to_string(fit.before) + " colours to " +
             std::to_string(fit.after) + " with libimagequant (quality " +
             std::to_string(fit.quality) + " of 100)");
    planned = plan_gif(anim, o.plan, encode, plan, error);
  }
  if (planned != PlanResult::planned)
    return cli.fail(
        planned == PlanResult::failed && error.rfind("ENCODE_GIF", 0) == 0
            ? kDamaged
            : kUsage,
        output_label(o.gif) + ": " + error);
  Inputs sources;
  for (const Input& i : read) sources.push_back(&i);
  bool over_limit = false;
  if (!write_output(o.gif, gif_file_bytes(plan), sources, budget, error,
                    over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  return status;
}

}  // namespace zoqgif
