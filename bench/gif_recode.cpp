// Helpers for the size table in BENCHMARKS.md (bench/size_table.sh).
//
//   zoq-gif-recode recode IN.gif OUT.gif
//       IN with every image's data replaced by what ENCODE_GIF writes for
//       the same pixels (code size 8); every other byte is kept as it is,
//       so that another encoder's layout is compared at our code size.
//   zoq-gif-recode compare REF OUT.gif
//       Whether OUT shows REF's pixels (REF a picture or a GIF, frame for
//       frame), and the PSNR of OUT's colours against REF's.
//   zoq-gif-recode lossy N IN.gif OUT.gif [REF...]
//       IN with every image's indices planned by --lossy N (over the canvas
//       the frames before it leave) and re-encoded through ENCODE_GIF;
//       given the pictures IN was made of, one a frame, the planner aims at
//       their colours rather than IN's.
//   zoq-gif-recode geometry IN OPTIONS... -- REF...
//       IN's frames (a GIF composited, or one picture) through the geometry
//       options (--crop, --rotate, --flip, --resize, --resize-fit) beside
//       the pictures REF, one a frame: "same" when every pixel is equal
//       (transparent pixels equal whatever their colour), else how many
//       differ and the PSNR of the colours.
//   zoq-gif-recode psnr OUT.gif REF...
//       The PSNR of OUT's frames against the pictures REF (one a frame, or
//       one GIF), over all frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_codec.hpp"
#include "gif/gif_frames.hpp"
#include "gif/gif_reader.hpp"
#include "gif/lossy.hpp"
#include "module_file.hpp"
#include "picture/colours.hpp"
#include "picture/geometry.hpp"
#include "picture/image_io.hpp"
#include "zoqhost.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

int fail(const std::string& why) {
  std::fprintf(stderr, "zoq-gif-recode: %s\n", why.c_str());
  return 2;
}

int write_out(const Bytes& out, const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp || std::fwrite(out.data(), 1, out.size(), fp) != out.size() ||
      std::fclose(fp) != 0)
    return fail("cannot write " + path);
  return 0;
}

// Image `im` of the file on `unit` in the array DECODE_GIF fills; null,
// with why, when the call fails or reports anything.
zoqhost::VarPtr decode_image(zoqhost::Host& host, int unit,
                             const zoqgif::ImageInfo& im, std::string& why) {
  zoqhost::VarPtr array =
      host.array(zoqhost::Type::Byte, {im.width, im.height});
  host.seek(unit, im.data_offset);
  const zoqhost::CallResult r =
      zoqgif::call_on_unit(host, "DECODE_GIF", unit, *array);
  if (r.ok && r.messages.empty()) return array;
  why = "DECODE_GIF: " + r.error();
  return nullptr;
}

int recode(zoqhost::Host& host, const Bytes& in, const std::string& out_path) {
  const zoqgif::GifFile f = zoqgif::parse_gif(in);
  if (!f.warnings.empty())
    return fail("input has defects: " + f.warnings[0].text);
  const int unit = host.open_memory(in, zoqhost::UnitMode::Read);
  Bytes out;
  size_t copied = 0;  // bytes of `in` already in `out`
  for (const zoqgif::ImageInfo& im : f.images) {
    out.insert(out.end(), in.begin() + copied, in.begin() + im.data_offset);
    std::string why;
    const zoqhost::VarPtr array = decode_image(host, unit, im, why);
    if (!array) return fail(why);
    // DECODE_GIF's array is in the order ENCODE_GIF takes: the same stream
    // rows, interlaced or not.
    const Bytes raster(array->data(), array->data() + array->byte_len());
    Bytes data;
    std::string error;
    // Without its trailer: the input's own follows at its end.
    if (!zoqgif::encode_image_data(host, raster, im.width, im.height, data,
                                   error))
      return fail(error);
    out.insert(out.end(), data.begin(), data.end());
    copied = static_cast<size_t>(im.data_end);
  }
  out.insert(out.end(), in.begin() + copied, in.end());
  return write_out(out, out_path);
}

// Like recode, with each image's indices planned by the lossy planner.
bool frames_of(zoqhost::Host& host, const Bytes& b, std::vector<Bytes>& frames,
               std::string& error, bool partial_alpha = false);

int lossy(zoqhost::Host& host, int level, const Bytes& in,
          const std::string& out_path, const std::vector<Bytes>& refs) {
  const zoqgif::GifFile f = zoqgif::parse_gif(in);
  if (!f.warnings.empty())
    return fail("input has defects: " + f.warnings[0].text);
  const int unit = host.open_memory(in, zoqhost::UnitMode::Read);
  int sw = 0, sh = 0;
  zoqgif::canvas_size(f, sw, sh);
  zoqgif::Compositor shown(sw, sh);
  Bytes out;
  size_t copied = 0;
  int64_t planned = 0, changed = 0;
  for (size_t i = 0; i < f.images.size(); ++i) {
    const zoqgif::ImageInfo& im = f.images[i];
    out.insert(out.end(), in.begin() + copied, in.begin() + im.data_offset);
    std::string why;
    const zoqhost::VarPtr array = decode_image(host, unit, im, why);
    if (!array) return fail(why);
    const Bytes picture = zoqgif::picture_from_array(array->data(), im.width,
                                                     im.height, im.interlaced);
    const zoqgif::FrameSpec spec = zoqgif::image_spec(f, i);
    // What shows through the frame's transparent pixels: the canvas once
    // the frame before is disposed of.
    Bytes behind;
    if (spec.transparent) {
      zoqgif::Compositor under = shown;
      zoqgif::FrameSpec nothing = spec;
      nothing.disposal = 0;
      under.add(nothing, static_cast<const uint8_t*>(nullptr));
      behind.resize(size_t(im.width) * im.height * 4, 0);
      for (int y = 0; y < im.height && im.top + y < sh; ++y) {
        const uint8_t* row = under.row(im.top + y);
        for (int x = 0; x < im.width && im.left + x < sw; ++x)
          std::memcpy(&behind[(size_t(y) * im.width + x) * 4],
                      row + size_t(im.left + x) * 4, 4);
      }
    }
    zoqgif::LossyFrame lf;
    lf.width = im.width;
    lf.height = im.height;
    lf.interlaced = im.interlaced;
    lf.indices = picture.data();
    lf.palette = spec.palette;
    lf.transparent = spec.transparent;
    lf.behind = behind.empty() ? nullptr : behind.data();
    // The pictures before colour reduction, when given, are what the
    // viewer should see.
    Bytes target;
    if (i < refs.size() && refs[i].size() == size_t(sw) * sh * 4) {
      target.resize(size_t(im.width) * im.height * 4, 0);
      for (int y = 0; y < im.height && im.top + y < sh; ++y)
        for (int x = 0; x < im.width && im.left + x < sw; ++x)
          std::memcpy(&target[(size_t(y) * im.width + x) * 4],
                      &refs[i][(size_t(im.top + y) * sw + im.left + x) * 4], 4);
      lf.target = target.data();
    }
    const zoqgif::LossyPlan plan = zoqgif::plan_lossy(lf, level);
    planned += plan.codes;
    changed += plan.changed;
    shown.add(spec, plan.indices.data());
    Bytes data;
    std::string error;
    if (!zoqgif::encode_gif(
            host, {},
            zoqgif::array_from_picture(plan.indices.data(), im.width, im.height,
                                       im.interlaced),
            im.width, im.height, data, error))
      return fail(error);
    data.pop_back();
    out.insert(out.end(), data.begin(), data.end());
    copied = static_cast<size_t>(im.data_end);
  }
  out.insert(out.end(), in.begin() + copied, in.end());
  std::fprintf(stderr, "planned %lld codes, %lld pixels changed\n",
               static_cast<long long>(planned),
               static_cast<long long>(changed));
  return write_out(out, out_path);
}

// Frames of a file as RGBA: a GIF's composited frames, or one picture
// with the alpha rule applied.
bool frames_of(zoqhost::Host& host, const Bytes& b, std::vector<Bytes>& frames,
               std::string& error, bool partial_alpha) {
  if (b.size() >= 3 && std::memcmp(b.data(), "GIF", 3) == 0) {
    zoqgif::GifFrames g;
    std::vector<zoqgif::Warning> problems;
    if (!zoqgif::read_gif_frames(host, b, int64_t{1} << 28, g, problems, error))
      return false;
    frames = g.rgba;
    return true;
  }
  zoqgif::Image img;
  if (!zoqgif::read_image(b, int64_t{1} << 28, img, error)) return false;
  frames = {zoqgif::rgba_of(img)};
  if (!partial_alpha) zoqgif::apply_alpha_rule(frames[0]);
  return true;
}

int compare(zoqhost::Host& host, const Bytes& ref, const Bytes& gif) {
  std::vector<Bytes> a, b;
  std::string error;
  if (!frames_of(host, ref, a, error) || !frames_of(host, gif, b, error))
    return fail(error);
  if (a.size() != b.size() || a[0].size() != b[0].size()) {
    std::printf("differ (frames or size)\n");
    return 1;
  }
  double sum = 0;
  size_t n = 0, alpha = 0;
  for (size_t f = 0; f < a.size(); ++f)
    for (size_t i = 0; i < a[f].size(); i += 4) {
      alpha += a[f][i + 3] != b[f][i + 3];
      if (a[f][i + 3] == 0 && b[f][i + 3] == 0) continue;
      for (int k = 0; k < 3; ++k) {
        const double d = double(a[f][i + k]) - double(b[f][i + k]);
        sum += d * d;
        ++n;
      }
    }
  const bool same = sum == 0 && alpha == 0;
  if (same)
    std::printf("same\n");
  else
    std::printf("differ psnr %.2f alpha-differs %zu\n",
                sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum),
                alpha);
  return same ? 0 : 1;
}

Bytes slurp(const std::string& path);

// PSNR of a GIF's frames against reference frames. Plain: pixels as a GIF
// shows them (alpha below 128 transparent, transparent in both equal).
// `over_grey`: both shown over mid grey, the references with their own
// partial alpha, which a GIF cannot hold; edges where the two alphas fall
// on either side of 128 then cost what a viewer sees, not a whole colour.
int psnr(zoqhost::Host& host, const Bytes& gif,
         const std::vector<std::string>& refs, bool over_grey) {
  std::vector<Bytes> a, b, one;
  std::string error;
  for (const std::string& ref : refs) {
    if (!frames_of(host, slurp(ref), one, error, over_grey))
      return fail(ref + ": " + error);
    a.insert(a.end(), one.begin(), one.end());
  }
  if (!frames_of(host, gif, b, error)) return fail(error);
  if (a.size() != b.size()) return fail("frame counts differ");
  double sum = 0;
  size_t n = 0;
  for (size_t f = 0; f < a.size(); ++f) {
    if (a[f].size() != b[f].size()) return fail("frame sizes differ");
    // Pixels as GIF shows them: alpha below 128 transparent, and pixels
    // transparent in both count as equal (their colour is not seen).
    for (size_t i = 0; i < a[f].size(); i += 4) {
      if (over_grey) {
        for (size_t k = 0; k < 3; ++k) {
          auto shown = [&](const Bytes& x) {
            const double al = x[i + 3] / 255.0;
            return al * x[i + k] + (1 - al) * 128;
          };
          const double d = shown(a[f]) - shown(b[f]);
          sum += d * d;
          ++n;
        }
        continue;
      }
      const bool ta = a[f][i + 3] < 128, tb = b[f][i + 3] < 128;
      if (ta && tb) continue;
      for (size_t k = 0; k < 3; ++k) {
        const double d =
            (ta ? 0.0 : double(a[f][i + k])) - (tb ? 0.0 : double(b[f][i + k]));
        sum += d * d;
        ++n;
      }
    }
  }
  std::printf("%.2f\n",
              sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum));
  return 0;
}

int geometry(zoqhost::Host& host, int argc, char** argv) {
  zoqgif::Geometry g;
  std::string error;
  int k = 3;
  for (; k + 1 < argc && std::strcmp(argv[k], "--") != 0; k += 2) {
    const std::string o = argv[k], v = argv[k + 1];
    bool ok = false;
    if (o == "--crop") {
      g.crop.emplace();
      ok = zoqgif::parse_crop(v, *g.crop, error);
    } else if (o == "--rotate") {
      ok = zoqgif::parse_rotate(v, g.rotate, error);
    } else if (o == "--flip") {
      g.flip.emplace();
      ok = zoqgif::parse_flip(v, *g.flip, error);
    } else if (o == "--resize" || o == "--resize-fit") {
      g.resize.emplace();
      ok = zoqgif::parse_resize(o, v, *g.resize, error);
    } else {
      error = "unknown option " + o;
    }
    if (!ok) return fail(error);
  }
  if (k >= argc || std::strcmp(argv[k], "--") != 0) return fail("no --");
  const Bytes in = slurp(argv[2]);
  std::vector<Bytes> frames, refs, one;
  if (!frames_of(host, in, frames, error)) return fail(error);
  int w = 0, h = 0;
  if (in.size() >= 3 && std::memcmp(in.data(), "GIF", 3) == 0) {
    const zoqgif::GifFile f = zoqgif::parse_gif(in);
    zoqgif::canvas_size(f, w, h);
  } else {
    zoqgif::Image img;
    zoqgif::read_image(in, int64_t{1} << 28, img, error);
    w = img.width;
    h = img.height;
  }
  if (g.crop && !zoqgif::check_crop(*g.crop, w, h, error)) return fail(error);
  for (int r = k + 1; r < argc; ++r) {
    if (!frames_of(host, slurp(argv[r]), one, error))
      return fail(std::string(argv[r]) + ": " + error);
    refs.insert(refs.end(), one.begin(), one.end());
  }
  if (refs.size() != frames.size())
    return fail(std::to_string(frames.size()) + " frames, " +
                std::to_string(refs.size()) + " pictures");
  int64_t differ = 0, alpha = 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    zoqgif::RgbaFrame f{w, h, frames[i]}, out;
    if (!zoqgif::apply_geometry(g, f, out)) return fail("resize failed");
    if (out.pixels.size() != refs[i].size())
      return fail("frame " + std::to_string(i) + ": " +
                  std::to_string(out.width) + "x" + std::to_string(out.height) +
                  " is not the picture's size");
    for (size_t p = 0; p < out.pixels.size(); p += 4) {
      const uint8_t* a = &out.pixels[p];
      const uint8_t* b = &refs[i][p];
      // Alpha is compared as the GIF alpha rule leaves it.
      const bool ta = a[3] < 128, tb = b[3] < 128;
      alpha += ta != tb;
      differ += ta != tb;
      // Colours count where both are opaque.
      if (ta || tb) continue;
      bool same = true;
      for (int c = 0; c < 3; ++c) {
        const double d = double(a[c]) - double(b[c]);
        sum += d * d;
        same = same && d == 0;
      }
      n += 3;
      differ += !same;
    }
  }
  if (differ == 0 && alpha == 0)
    std::printf("same (%zu frames)\n", frames.size());
  else
    std::printf("differ: %lld pixels (%lld in transparency), PSNR %.2f\n",
                static_cast<long long>(differ), static_cast<long long>(alpha),
                sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / sum));
  return 0;
}

Bytes slurp(const std::string& path) {
  Bytes b;
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (!fp) return b;
  uint8_t buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, fp)) > 0)
    b.insert(b.end(), buf, buf + got);
  std::fclose(fp);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const bool lossy_call = command == "lossy" && argc >= 5;
  const bool over_grey = command == "psnr-over-grey";
  const bool psnr_call = (command == "psnr" || over_grey) && argc >= 4;
  const bool geometry_call = command == "geometry" && argc >= 4;
  if (!lossy_call && !psnr_call && !geometry_call &&
      (argc != 4 || (command != "recode" && command != "compare")))
    return fail(
        "usage: zoq-gif-recode recode IN.gif OUT.gif | compare REF "
        "OUT.gif | lossy N IN.gif OUT.gif [REF...] | psnr[-over-grey] OUT.gif "
        "REF... | "
        "geometry IN OPTIONS... -- REF...");
  zoqhost::Host host;
  std::string path, error;
  if (!zoqgif::load_tool_module(host, "", path, error)) return fail(error);
  if (lossy_call) {
    const Bytes in = slurp(argv[3]);
    if (in.empty()) return fail(std::string("cannot read ") + argv[3]);
    std::vector<Bytes> refs, one;
    for (int k = 5; k < argc; ++k) {
      if (!frames_of(host, slurp(argv[k]), one, error)) return fail(error);
      refs.insert(refs.end(), one.begin(), one.end());
    }
    return lossy(host, std::atoi(argv[2]), in, argv[4], refs);
  }
  if (geometry_call) return geometry(host, argc, argv);
  if (psnr_call) {
    const Bytes gif = slurp(argv[2]);
    if (gif.empty()) return fail(std::string("cannot read ") + argv[2]);
    return psnr(host, gif, std::vector<std::string>(argv + 3, argv + argc),
                over_grey);
  }
  const Bytes in = slurp(argv[2]);
  if (in.empty()) return fail(std::string("cannot read ") + argv[2]);
  if (std::strcmp(argv[1], "recode") == 0) return recode(host, in, argv[3]);
  const Bytes gif = slurp(argv[3]);
  if (gif.empty()) return fail(std::string("cannot read ") + argv[3]);
  return compare(host, in, gif);
}
