// codecs.hpp - every codec of the benchmark on one input.
//
// A runner holds what each codec needs for one input, set up once (host
// jobs, buffers, decoder state), so that one call of run() is one timed
// iteration: the codec over every image of the input. DECODE_GIF, ENCODE_GIF
// and the LZW decoder take one image per call, as a program decoding an
// animation frame by frame would call them; the whole-file decoders read
// the file once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "gif_io.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"
#ifdef ZOQ_BENCH_WUFFS
#include "wuffs_rival.hpp"
#endif

namespace bench {

enum class Codec {
  kZoqDecode,
  kGiflibDecode,
  kStb,
  kWuffsLzw,
  kWuffsGif,
  kZoqEncode,
  kGiflibEncode,
};

// The name used for benchmarks and on the command line.
const char* codec_name(Codec c);
// The codecs this build has, in table order.
std::vector<Codec> built_codecs();
bool find_codec(const std::string& name, Codec* out);
constexpr bool kHaveWuffs =
#ifdef ZOQ_BENCH_WUFFS
    true;
#else
    false;
#endif

class Runner {
 public:
  // raster must outlive the runner.
  Runner(zoqhost::Host& host, const Raster& raster);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One iteration of codec c; false when it fails.
  bool run(Codec c);

  const Raster& raster() const { return r_; }
  ZoqDecodeJob& decode_job(size_t image) { return *decode_[image]; }
  ZoqEncodeJob& encode_job(size_t image) { return *encode_[image]; }
  GiflibEncoder& giflib_encoder() { return giflib_encoder_; }

 private:
  const Raster& r_;
  std::vector<std::unique_ptr<ZoqDecodeJob>> decode_;
  std::vector<std::unique_ptr<ZoqEncodeJob>> encode_;
  GiflibDecoder giflib_decoder_;
  GiflibEncoder giflib_encoder_;
  std::vector<unsigned char> pixels_;  // the decoders' output, all images
  std::vector<unsigned char> file_;    // giflib's encoder's output
#ifdef ZOQ_BENCH_WUFFS
  WuffsLzwDecoder wuffs_lzw_;
  WuffsGifDecoder wuffs_gif_;
  std::vector<unsigned char> lzw_;  // one image's joined sub-blocks
#endif
};

}  // namespace bench
