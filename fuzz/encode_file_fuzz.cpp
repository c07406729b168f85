// `zoq-gif encode` as a whole on arbitrary input files (a picture of any
// kind the tool reads, or a GIF), with options from the first byte (bit 0
// --interlace, bit 1 --no-optimize, bit 2 --colors 2 + the bits above). The
// run ends in status 0 or 1, never 2; when it writes a GIF, our decoder and
// giflib both read it as frames of the input's size and number, and where
// no colour reduction applies each frame is exactly the input's, after the
// alpha rule. An input that cannot be read leaves no output.
#include <dlfcn.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "commands.hpp"
#include "fuzz_support.hpp"
#include "gif/gif_frames.hpp"
#include "picture/colours.hpp"
#include "picture/image_io.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxPixels = int64_t{1} << 16;

// Each run's host loads the module and lets it go; held open here, it stays
// mapped for the life of the process, as libFuzzer needs its coverage
// counters to.
const bool kModuleHeld =
    dlopen(ZOQ_GIF_MODULE, RTLD_NOW | RTLD_LOCAL) != nullptr;

// A folder of this process's own for the input and the output.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() /
                       ("zoq-gif-encode-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Frames {
  bool read = false;
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> rgba;
};

// The input's frames as encode reads them, after the alpha rule.
Frames input_frames(zoqhost::Host& host, const std::vector<uint8_t>& bytes) {
  Frames f;
  std::string error;
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "GIF", 3) == 0) {
    zoqgif::GifFrames g;
    std::vector<zoqgif::Warning> problems;
    f.read =
        zoqgif::read_gif_frames(host, bytes, kMaxPixels, g, problems, error);
    f.width = g.width;
    f.height = g.height;
    f.rgba = std::move(g.rgba);
  } else {
    zoqgif::Image img;
    f.read = zoqgif::read_image(bytes, kMaxPixels, img, error) || img.width > 0;
    if (f.read) {
      f.width = img.width;
      f.height = img.height;
      f.rgba.push_back(zoqgif::rgba_of(img));
    }
  }
  for (auto& frame : f.rgba) zoqgif::apply_alpha_rule(frame);
  return f;
}

int giflib_read(GifFileType* gif, GifByteType* to, int n) {
  auto* at = static_cast<std::pair<const uint8_t*, size_t>*>(gif->UserData);
  const int k = static_cast<int>(std::min<size_t>(at->second, size_t(n)));
  std::memcpy(to, at->first, size_t(k));
  at->first += k;
  at->second -= size_t(k);
  return k;
}

// Images giflib reads whole from `bytes`; -1 when it cannot read them.
int giflib_images(const std::vector<uint8_t>& bytes, int& width, int& height) {
  std::pair<const uint8_t*, size_t> at(bytes.data(), bytes.size());
  int error = 0;
  GifFileType* gif = DGifOpen(&at, giflib_read, &error);
  if (!gif) return -1;
  const int images = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
  width = gif->SWidth;
  height = gif->SHeight;
  DGifCloseFile(gif, &error);
  return images;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_CHECK(kModuleHeld, dlerror());
  zoqfuzz::Params params(data, size);
  const uint8_t p = params.byte();
  const std::vector<uint8_t> bytes(params.rest(),
                                   params.rest() + params.rest_size());
  const fs::path in = work_dir() / "in", out = work_dir() / "out.gif";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  fs::remove(out);
  const int colours = p & 4 ? 2 + (p >> 3) % 255 : 256;
  zoqgif::Args args = {"encode",   in.string(),    out.string(),
                       "--module", ZOQ_GIF_MODULE, "--max-pixels",
                       "65536",    "--colors",     std::to_string(colours)};
  if (p & 1) args.push_back("--interlace");
  if (p & 2) args.push_back("--no-optimize");
  std::ostringstream text, messages;
  const int status = zoqgif::run_tool(args, text, messages);
  FUZZ_CHECK(status == 0 || status == 1, status << ": " << messages.str());

  // The command made its own host and let it go: one of our own now (the
  // host is one to a process at a time).
  zoqhost::Host host;
  const zoqhost::LoadResult loaded = host.load_module(ZOQ_GIF_MODULE);
  FUZZ_CHECK(loaded.ok, loaded.error);
  const Frames want = input_frames(host, bytes);
  if (!fs::exists(out)) {
    // Nothing to encode, or more frames than --max-pixels allows.
    FUZZ_CHECK(status == 1, messages.str());
    return 0;
  }
  FUZZ_CHECK(want.read, messages.str());
  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> gif((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
  Frames got;
  {
    zoqgif::GifFrames g;
    std::vector<zoqgif::Warning> problems;
    std::string error;
    got.read =
        zoqgif::read_gif_frames(host, gif, kMaxPixels, g, problems, error);
    FUZZ_CHECK(got.read && problems.empty(),
               error << (problems.empty() ? "" : problems[0].text));
    got.width = g.width;
    got.height = g.height;
    got.rgba = std::move(g.rgba);
  }
  FUZZ_CHECK(got.width == want.width && got.height == want.height,
             got.width << "x" << got.height << " vs " << want.width << "x"
                       << want.height);
  FUZZ_CHECK(got.rgba.size() == want.rgba.size(),
             got.rgba.size() << " vs " << want.rgba.size());
  int gw = 0, gh = 0;
  FUZZ_CHECK(giflib_images(gif, gw, gh) == static_cast<int>(want.rgba.size()),
             "giflib");
  FUZZ_CHECK(gw == want.width && gh == want.height, gw << "x" << gh);

  // Colours kept exactly when they fit: all together, or each frame of an
  // animation.
  zoqgif::ColourCount all;
  bool each_fits = true;
  for (const auto& frame : want.rgba) {
    all.add(frame.data(), frame.size() / 4);
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < frame.size(); i += 4)
      keys.push_back(zoqgif::colour_key(&frame[i]));
    std::sort(keys.begin(), keys.end());
    const auto distinct = std::unique(keys.begin(), keys.end()) - keys.begin();
    each_fits = each_fits && distinct <= colours;
  }
  const bool reduced = all.count() > static_cast<size_t>(colours) &&
                       (want.rgba.size() == 1 || !each_fits);
  if (reduced) return 0;
  for (size_t i = 0; i < want.rgba.size(); ++i)
    FUZZ_CHECK(got.rgba[i] == want.rgba[i], "frame " << i);
  return 0;
}
