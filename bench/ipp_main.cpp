// zoq-gif-ipp - runs one codec on one input, for counting instructions
// under callgrind (see callgrind.sh).
//
//   zoq-gif-ipp CODEC INPUT [ITERATIONS] [--module=PATH]
//
// CODEC is one of the benchmark's codecs (DECODE_GIF, giflib_DGifGetLine,
// stb_image, wuffs_lzw__decoder and wuffs_gif__decoder when built with Wuffs,
// ENCODE_GIF, giflib_EGifPutLine); INPUT a generated input's name or a .gif
// file, every image of which is run, as in the benchmark. Only the timed
// iterations are instrumented (run valgrind with --instr-atstart=no): one
// untimed call first settles lazy binding and first-touch costs. Prints
// "pixels P iterations N".
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs.hpp"
#include "corpus.hpp"
#include "module_file.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"

int main(int argc, char** argv) {
  std::string module;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; i++) {
    if (std::strncmp(argv[i], "--module=", 9) == 0)
      module = argv[i] + 9;
    else
      pos.push_back(argv[i]);
  }
  if (pos.size() < 2 || pos.size() > 3) {
    std::fprintf(stderr,
                 "usage: %s CODEC INPUT [ITERATIONS]\ncodecs:", argv[0]);
    for (bench::Codec c : bench::built_codecs())
      std::fprintf(stderr, " %s", bench::codec_name(c));
    std::fprintf(stderr, "\ninputs:");
    for (const auto& n : bench::generated_names())
      std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, " FILE.gif\n");
    return 2;
  }
  bench::Codec codec;
  if (!bench::find_codec(pos[0], &codec)) {
    std::fprintf(stderr, "unknown codec %s\n", pos[0].c_str());
    return 2;
  }
  const int iterations = pos.size() > 2 ? std::atoi(pos[2].c_str()) : 3;
  bench::Raster r;
  bool found = bench::generated_raster(pos[1], &r);
  if (!found && pos[1].size() > 4 &&
      pos[1].compare(pos[1].size() - 4, 4, ".gif") == 0) {
    // A real GIF: the file at that path.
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
  std::string path, error;
  if (!zoqgif::load_tool_module(host, module, path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  bench::Runner runner(host, r);
  if (!runner.run(codec)) {
    std::fprintf(stderr, "%s failed on %s\n", pos[0].c_str(), r.name.c_str());
    return 1;
  }
  bool ok = true;
  CALLGRIND_START_INSTRUMENTATION;
  for (int i = 0; i < iterations; i++) ok &= runner.run(codec);
  CALLGRIND_STOP_INSTRUMENTATION;
  if (!ok) return 1;
  std::printf("pixels %zu iterations %d\n", r.pixel_count(), iterations);
  return 0;
}
