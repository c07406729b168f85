// zoq-gif encode: pictures and GIFs to a GIF, a still or an animation, with
// colour reduction when there are more colours than a table holds.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "cli.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_frames.hpp"
#include "gif/optimize.hpp"
#include "io/files.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"
#include "picture/reduce.hpp"

namespace zoqgif {
namespace {

const char kEncodeHelp[] =
    "usage: zoq-gif encode IN... OUT.gif [--colors N] [--dither LEVEL]\n"
    "                      [--delay CS[,CS...]] [--loop N] [-O | "
    "--no-optimize]\n"
    "                      [--interlace] [--transparent INDEX]\n"
    "                      [--max-pixels N] [--max-output BYTES]\n"
    "                      [--module PATH]\n"
    "\n"
    "Writes one picture as a still GIF, or several as an animation, each\n"
    "image's data made by ENCODE_GIF. Inputs are PNG (any colour type and\n"
    "depth), JPEG, PNM (P1-P6), PAM or GIF (every frame, with its delays\n"
    "and loop count), recognised by their first bytes; all must have one\n"
    "size. IN may be - for stdin and OUT - for stdout. Pixels with alpha\n"
    "below 128 become transparent, the rest opaque.\n"
    "A picture of at most N colours keeps them exactly; one with more is\n"
    "reduced to N colours by libimagequant with Floyd-Steinberg dithering.\n"
    "\n"
    "options:\n"
    "  --colors N           most colours to a table, 2 to 256 (default 256)\n"
    "  --dither LEVEL       dithering when colours are reduced, 0 (off) to 1\n"
    "                       (default 1)\n"
    "  --delay CS[,CS...]   frame delays in hundredths of a second, the last\n"
    "                       one repeating (default: a GIF's own, else 10)\n"
    "  --loop N             NETSCAPE2.0 loop count, 0 forever (default: a\n"
    "                       GIF's own, else 0)\n"
    "  -O                   optimize an animation's frames (the default):\n"
    "                       crop each to what changed, reuse what is shown\n"
    "  --no-optimize        write every frame whole\n"
    "  --interlace          write the rows in interlaced order\n"
    "  --transparent INDEX  make a paletted or grey picture's entry INDEX\n"
    "                       transparent\n"
    "  --max-pixels N       refuse pictures of more than N pixels, and\n"
    "                       frames of more than N in all (default 268435456)\n"
    "  --max-output BYTES   refuse to write more than BYTES (K, M, G: 2^10,\n"
    "                       2^20, 2^30; default 4G; exit 1)\n"
    "  --module PATH        the zoq_gif module to load\n"
    "\n"
    "An input whose pixels cannot all be read (damaged, cut short, not a\n"
    "picture, past --max-pixels) is status 1; a damaged GIF is still\n"
    "written as decode shows it, and a JPEG cut short with the rows it\n"
    "has. Inputs that cannot go together (e.g. of another size than the\n"
    "first) are 2.\n";

constexpr int kDefaultDelay = 10;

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

std::string dims(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// Distinct colours of one frame, the transparent pixel counting as one, at
// a cost that follows its pixels (a ColourCount clears a bit for each of
// the 2^24 colours, too much for each of many small frames).
size_t colours_of_frame(const uint8_t* rgba, size_t pixels) {
  std::vector<uint32_t> keys(pixels);
  for (size_t p = 0; p < pixels; ++p) keys[p] = colour_key(rgba + p * 4);
  std::sort(keys.begin(), keys.end());
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) -
                             keys.begin());
}

bool is_gif(const std::vector<uint8_t>& head) {
  return head.size() >= 3 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F';
}

}  // namespace

int cmd_encode(const Args& raw, std::ostream& out, std::ostream& err) {
  Cli cli("encode", kEncodeHelp, out, err);
  // -O is the default; it is the only short option.
  Args args;
  for (const std::string& a : raw)
    if (a != "-O") args.push_back(a);
  if (!cli.parse(args,
                 {{"--transparent", "--max-pixels", "--max-output", "--colors",
                   "--dither", "--delay", "--loop"},
                  {"--interlace", "--no-optimize"}},
                 2, size_t{1} << 20))
    return cli.status;
  std::vector<std::string> inputs = cli.p.positional;
  const std::string gif = inputs.back();
  inputs.pop_back();
  if (!cli.stdin_once(inputs)) return cli.status;
  int64_t transparent = -1, max_pixels = 0, colours = 0, loop = -1;
  Budget budget;
  if (!cli.number("--transparent", 0, 255, -1, transparent) ||
      !cli.bytes("--max-output", Budget::kDefaultOutputBytes,
                 budget.output_bytes) ||
      !cli.number("--max-pixels", 1, int64_t{1} << 40, kDefaultMaxPixels,
                  max_pixels) ||
      !cli.number("--colors", 2, 256, 256, colours) ||
      !cli.number("--loop", 0, 65535, -1, loop))
    return cli.status;
  double dither = 1;
  if (cli.p.values.count("--dither") &&
      !parse_level(cli.p.values["--dither"], dither))
    return cli.usage("--dither must be a number from 0 to 1, not \"" +
                     cli.p.values["--dither"] + "\""),
           kUsage;
  std::vector<int> delays;
  if (cli.p.values.count("--delay") &&
      !parse_delays(cli.p.values["--delay"], delays))
    return cli.usage(
               "--delay must be whole numbers from 0 to 65535 separated by "
               "commas, not \"" +
               cli.p.values["--delay"] + "\""),
           kUsage;
  PlanOptions options;
  options.interlace = cli.p.flags.count("--interlace") > 0;
  options.optimize = cli.p.flags.count("--no-optimize") == 0;

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;

  // Every input's frames, one size for all.
  Animation anim;
  std::optional<int> gif_loop;  // of the first GIF input
  bool any_gif = false;
  std::string first;  // the input that set the size
  int status = kClean;
  int64_t total_pixels = 0;
  size_t partial = 0;
  // Each input is read once and let go once decoded; what identifies its
  // file stays, so that the output cannot overwrite it.
  std::vector<Input> read(inputs.size());
  Inputs sources;
  for (const Input& i : read) sources.push_back(&i);
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string in = input_label(inputs[k]);
    std::string error;
    if (!read_input(inputs[k], budget, read[k], error))
      return cli.fail(kUsage, error);
    if (same_file(gif, {&read[k]}))
      return cli.fail(kUsage, output_label(gif) +
                                  ": is the same file as the input " + in +
                                  "; nothing written");
    std::vector<uint8_t> head = std::move(read[k].bytes);
    read[k].bytes = {};
    int w = 0, h = 0;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> frame_delays;
    if (is_gif(head)) {
      if (transparent >= 0)
        return cli.fail(kUsage, in + ": --transparent takes a paletted or grey "
                                     "picture, not a GIF");
      GifFrames g;
      std::vector<Warning> problems;
      const bool ok =
          read_gif_frames(*host, head, max_pixels, g, problems, error);
      print_warnings(err, in, problems);
      // Warnings about the container alone leave the pixels exact.
      if (any_damage(problems)) status = kDamaged;
      // A GIF that cannot be read, or one past --max-pixels, is status 1
      // as decode gives for it.
      if (!ok) return cli.fail(kDamaged, in + ": " + error);
      w = g.width;
      h = g.height;
      frames = std::move(g.rgba);
      frame_delays = std::move(g.delays);
      if (!any_gif) gif_loop = g.loop;
      any_gif = true;
    } else {
      Image img;
      const bool ok = read_image(head, max_pixels, img, error);
      head = {};  // the picture holds what is needed now
      // Damaged, cut short, not a picture or past --max-pixels: the input's
      // pixels are not there to encode. A picture whose data ends early is
      // still written with what was decoded, as a cut GIF is.
      if (!ok && img.width == 0) return cli.fail(kDamaged, in + ": " + error);
      if (!ok) {
        cli.fail(kDamaged, in + ": " + error);
        status = kDamaged;
      }
      if (transparent >= 0) {
        if (img.paletted) {
          if (img.palette_alpha.size() <= static_cast<size_t>(transparent))
            img.palette_alpha.resize(transparent + 1, 255);
          img.palette_alpha[transparent] = 0;
        } else if (img.channels != 1) {
          return cli.fail(kUsage, in + ": --transparent takes a paletted or "
                                       "grey picture");
        }
      }
      w = img.width;
      h = img.height;
      frames.push_back(rgba_of(img));
      if (transparent >= 0 && !img.paletted) {
        std::vector<uint8_t>& f = frames.back();
        for (size_t i = 0; i < f.size(); i += 4)
          if (f[i] == transparent) f[i + 3] = 0;
      }
      frame_delays.push_back(kDefaultDelay);
    }
    if (w > 65535 || h > 65535)
      return cli.fail(kUsage, in + ": " + dims(w, h) +
                                  " is larger than a GIF's 65535x65535");
    if (anim.frames.empty()) {
      anim.width = w;
      anim.height = h;
      first = in;
    } else if (w != anim.width || h != anim.height) {
      return cli.fail(kUsage, in + " is " + dims(w, h) + " but " + first +
                                  " is " + dims(anim.width, anim.height) +
                                  ": the frames of an animation have one "
                                  "size");
    }
    total_pixels += int64_t{w} * h * static_cast<int64_t>(frames.size());
    if (total_pixels > max_pixels)
      return cli.fail(kDamaged, "the frames have more than --max-pixels " +
                                    std::to_string(max_pixels) +
                                    " pixels in all");
    for (auto& f : frames) {
      partial += apply_alpha_rule(f);
      anim.frames.push_back(std::move(f));
    }
    anim.delays.insert(anim.delays.end(), frame_delays.begin(),
                       frame_delays.end());
  }
  if (partial > 0)
    err << "zoq-gif encode: " << partial
        << " pixels with partial alpha were made transparent (alpha below "
           "128) or opaque\n";
  if (!delays.empty())
    for (size_t i = 0; i < anim.delays.size(); ++i)
      anim.delays[i] = delays[std::min(i, delays.size() - 1)];
  // A GIF input plays as often as it did; pictures made into an animation
  // loop forever.
  if (loop >= 0)
    anim.loop = static_cast<int>(loop);
  else if (any_gif)
    anim.loop = gif_loop;
  else
    anim.loop = 0;

  // Colours: exact when they fit, otherwise reduced together.
  const size_t pixels = static_cast<size_t>(anim.width) * anim.height;
  ColourCount all;
  bool each_fits = true;
  for (const auto& f : anim.frames) {
    all.add(f.data(), pixels);
    if (anim.frames.size() > 1 && each_fits)
      each_fits =
          colours_of_frame(f.data(), pixels) <= static_cast<size_t>(colours);
  }
  options.colours = static_cast<int>(colours);
  if (all.count() > static_cast<size_t>(colours) &&
      (anim.frames.size() == 1 || !each_fits)) {
    std::vector<const uint8_t*> frames;
    for (const auto& f : anim.frames) frames.push_back(f.data());
    Reduction red;
    std::string error;
    if (!reduce_colours(frames, anim.width, anim.height,
                        static_cast<int>(colours), dither, red, error))
      return cli.fail(
          kUsage,
          (inputs.size() == 1 ? input_label(inputs[0]) + ": " : std::string()) +
              std::to_string(all.count()) + " colours: " + error);
    ColourCount reduced;
    for (size_t i = 0; i < anim.frames.size(); ++i) {
      std::vector<uint8_t>& f = anim.frames[i];
      const ReducedFrame& r = red.frames[i];
      for (size_t p = 0; p < pixels; ++p) {
        const uint8_t* c = &r.palette[r.indices[p] * 4];
        uint8_t* d = &f[p * 4];
        const bool opaque = c[3] >= 128;
        for (int k = 0; k < 3; ++k) d[k] = opaque ? c[k] : 0;
        d[3] = opaque ? 255 : 0;
      }
      reduced.add(f.data(), pixels);
    }
    err << "zoq-gif encode: reduced " << all.count() << " colours to "
        << reduced.count() << " with libimagequant (quality " << red.quality
        << " of 100)\n";
  }

  const bool interlace = options.interlace;
  zoqhost::Host& h = *host;
  const ImageDataEncoder encode =
      [&h, interlace](const std::vector<uint8_t>& indices, int w, int ht,
                      std::vector<uint8_t>& data, std::string& error) {
        const std::vector<uint8_t> array =
            array_from_picture(indices.data(), w, ht, interlace);
        if (!encode_gif(h, {}, array, w, ht, data, error)) return false;
        if (data.empty() || data.back() != 0x3B) {
          error = "ENCODE_GIF did not end its output with the trailer";
          return false;
        }
        data.pop_back();  // one trailer ends the whole file
        return true;
      };
  Plan plan;
  std::string error;
  if (!plan_gif(anim, options, encode, plan, error))
    return cli.fail(error.rfind("ENCODE_GIF", 0) == 0 ? kDamaged : kUsage,
                    output_label(gif) + ": " + error);
  bool over_limit = false;
  if (!write_output(gif, gif_file_bytes(plan), sources, budget, error,
                    over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  return status;
}

}  // namespace zoqgif
