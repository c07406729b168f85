// zoq-gif-ipp - runs one codec on one generated input, for counting
// instructions under callgrind (see callgrind.sh).
//
//   zoq-gif-ipp CODEC INPUT [ITERATIONS] [--module=PATH]
//
// CODEC is DECODE_GIF, giflib_DGifGetLine, stb_image, ENCODE_GIF or
// giflib_EGifPutLine; INPUT a generated input's name or a .gif file. Only the
// timed iterations are instrumented (run valgrind with --instr-atstart=no): one
// untimed call first settles lazy binding and first-touch costs. Prints "pixels
// P iterations N".
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "corpus.hpp"
#include "gif_io.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"

int main(int argc, char** argv) {
  std::string module = bench::module_beside_binary();
  std::vector<std::string> pos;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--module=", 9) == 0)
      module = argv[i] + 9;
    else
      pos.push_back(argv[i]);
  }
  if (pos.size() < 2 || pos.size() > 3) {
    std::fprintf(stderr,
                 "usage: %s CODEC INPUT [ITERATIONS]\ninputs:", argv[0]);
    for (const auto& n : bench::generated_names())
      std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string codec = pos[0];
  const int iterations = pos.size() > 2 ? std::atoi(pos[2].c_str()) : 3;
  bench::Raster r;
  bool found = bench::generated_raster(pos[1], &r);
  if (!found && pos[1].size() > 4 &&
      pos[1].compare(pos[1].size() - 4, 4, ".gif") == 0) {
    // A real GIF: the first image of the file at that path.
    auto slash = pos[1].rfind('/');
    std::string dir =
        slash == std::string::npos ? "." : pos[1].substr(0, slash);
    std::string name = "file:" + pos[1].substr(slash + 1);
    for (bench::Raster& f : bench::file_corpus(dir))
      if (f.name == name) {
        r = std::move(f);
        found = true;
      }
  }
  if (!found) {
    std::fprintf(stderr, "unknown input %s\n", pos[1].c_str());
    return 2;
  }
  zoqhost::Host host;
  if (!bench::load_module(host, module)) return 2;
  bench::FirstImage img;
  std::string why;
  if (!bench::find_first_image(r.gif, &img, &why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }

  std::vector<unsigned char> buf(r.pixel_count()), out;
  bench::ZoqDecodeJob decode(
      host,
      std::vector<unsigned char>(r.gif.begin() + img.data_offset, r.gif.end()),
      r.width, r.height);
  bench::ZoqEncodeJob encode(host, r.pixels.data(), r.width, r.height);
  bench::GiflibEncoder giflib_encode(r.width, r.height, r.bits,
                                     r.pixels.data());
  bench::GiflibDecoder giflib_decode;

  std::function<bool()> once;
  if (codec == "DECODE_GIF")
    once = [&] { return decode.run().ok; };
  else if (codec == "ENCODE_GIF")
    once = [&] { return encode.run().ok; };
  else if (codec == "giflib_DGifGetLine")
    once = [&] {
      return giflib_decode.decode(r.gif.data(), r.gif.size(), buf.data(),
                                  buf.size());
    };
  else if (codec == "giflib_EGifPutLine")
    once = [&] { return giflib_encode.encode(&out); };
  else if (codec == "stb_image")
    once = [&] {
      int w, h;
      return static_cast<bool>(
          bench::stb_decode(r.gif.data(), r.gif.size(), &w, &h));
    };
  else {
    std::fprintf(stderr, "unknown codec %s\n", codec.c_str());
    return 2;
  }

  if (!once()) {
    std::fprintf(stderr, "%s failed on %s\n", codec.c_str(), r.name.c_str());
    return 1;
  }
  bool ok = true;
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < iterations; i++) ok &= once();
  CALLGRIND_STOP_INSTRUMENTATION;
  if (!ok) return 1;
  std::printf("pixels %zu iterations %d\n", r.pixel_count(), iterations);
  return 0;
}
