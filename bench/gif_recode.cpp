// Helpers for the size table in BENCHMARKS.md (bench/size_table.sh).
//
//   zoq-gif-recode recode IN.gif OUT.gif
//       IN with every image's data replaced by what ENCODE_GIF writes for
//       the same pixels (code size 8); every other byte is kept as it is,
//       so that another encoder's layout is compared at our code size.
//   zoq-gif-recode compare REF OUT.gif
//       Whether OUT shows REF's pixels (REF a picture or a GIF, frame for
//       frame), and the PSNR of OUT's colours against REF's.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_codec.hpp"
#include "gif/gif_frames.hpp"
#include "gif/gif_reader.hpp"
#include "module_file.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"
#include "zoqhost.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

int fail(const std::string& why) {
  std::fprintf(stderr, "zoq-gif-recode: %s\n", why.c_str());
  return 2;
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
    zoqhost::VarPtr array =
        host.array(zoqhost::Type::Byte, {im.width, im.height});
    host.seek(unit, im.data_offset);
    const zoqhost::CallResult r =
        zoqgif::call_on_unit(host, "DECODE_GIF", unit, *array);
    if (!r.ok || !r.messages.empty()) return fail("DECODE_GIF: " + r.error());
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
  FILE* fp = std::fopen(out_path.c_str(), "wb");
  if (!fp || std::fwrite(out.data(), 1, out.size(), fp) != out.size() ||
      std::fclose(fp) != 0)
    return fail("cannot write " + out_path);
  return 0;
}

// Frames of a file as RGBA: a GIF's composited frames, or one picture
// with the alpha rule applied.
bool frames_of(zoqhost::Host& host, const Bytes& b, std::vector<Bytes>& frames,
               std::string& error) {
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
  zoqgif::apply_alpha_rule(frames[0]);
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
  if (argc != 4 || (std::strcmp(argv[1], "recode") != 0 &&
                    std::strcmp(argv[1], "compare") != 0))
    return fail(
        "usage: zoq-gif-recode recode IN.gif OUT.gif | compare REF "
        "OUT.gif");
  zoqhost::Host host;
  std::string path, error;
  if (!zoqgif::load_tool_module(host, "", path, error)) return fail(error);
  const Bytes in = slurp(argv[2]);
  if (in.empty()) return fail(std::string("cannot read ") + argv[2]);
  if (std::strcmp(argv[1], "recode") == 0) return recode(host, in, argv[3]);
  const Bytes gif = slurp(argv[3]);
  if (gif.empty()) return fail(std::string("cannot read ") + argv[3]);
  return compare(host, in, gif);
}
