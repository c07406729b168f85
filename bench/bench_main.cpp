// zoq-gif-bench - DECODE_GIF and ENCODE_GIF against giflib, stb_image and,
// when built with it, Wuffs.
//
// Every input is checked before anything is timed: DECODE_GIF and both Wuffs
// decoders must give giflib's pixels (and stb_image its colours),
// ENCODE_GIF's bytes must decode in giflib to the picture. An input that
// fails is reported and not timed, and the program then exits with status 1.
// After the runs a table gives each codec's throughput and our ratios, one
// pixel counted as one byte, and a line per speed goal says whether this run
// met it.
//
// Own flags (before Google Benchmark's): --module=PATH (default: where
// zoq-gif looks, ZOQ_GIF_MODULE, then beside this binary), --corpus=DIR (real
// GIFs to add, repeatable; default: the source tree's test and benchmark
// corpora, skipped when absent).
//
// Given --module twice or more (--module A.so --module B.so ...), it compares
// those builds instead: each must give the first one's results on every
// input, and then they are timed in turn, best of --rounds=N (default 15),
// and a table gives each build's speed over the first one's
// (compare_builds.hpp). Google Benchmark and the rivals take no part.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs.hpp"
#include "compare_builds.hpp"
#include "corpus.hpp"
#include "gif_io.hpp"
#include "module_file.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"

#ifndef ZOQ_BENCH_TEST_CORPUS
#define ZOQ_BENCH_TEST_CORPUS ""
#endif
#ifndef ZOQ_BENCH_CORPUS
#define ZOQ_BENCH_CORPUS ""
#endif

namespace {

using bench::Codec;
using bench::ImageInfo;
using bench::kHaveWuffs;
using bench::median;
using bench::Raster;

// The goals' input sizes: medians over inputs of at least kSmall pixels (a
// smaller one times the call, not the codec), lowest ratio over inputs of at
// least kLarge.
constexpr size_t kSmall = 4000;
constexpr size_t kLarge = 64000;

struct Input {
  Raster raster;
  std::unique_ptr<bench::Runner> runner;
};

// Stream order to picture order for an interlaced image: the picture row
// that each stream row lands on.
std::vector<int> picture_rows(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; y++) rows.push_back(y);
    return rows;
  }
  const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; pass++)
    for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
  return rows;
}

// The array holds the stream's first row in its last row.
bool array_matches(const unsigned char* array, const unsigned char* stream,
                   int w, int h) {
  for (int k = 0; k < h; k++)
    if (std::memcmp(array + static_cast<size_t>(h - 1 - k) * w,
                    stream + static_cast<size_t>(k) * w, w) != 0)
      return false;
  return true;
}

std::string first_message(const zoqhost::CallResult& r) {
  return r.messages.empty() ? std::string("(none)") : r.messages.front().text;
}

// DECODE_GIF and ENCODE_GIF on image k: giflib's pixels `want`, no message,
// the unit at the terminator; ENCODE_GIF's bytes decode in giflib and in
// DECODE_GIF to the picture.
bool verify_module(zoqhost::Host& host, bench::Runner& run, size_t k,
                   const unsigned char* want, std::string* why) {
  const Raster& r = run.raster();
  const ImageInfo& img = r.images[k];
  const int w = img.width, h = img.height;
  const size_t n = static_cast<size_t>(w) * h;

  bench::ZoqDecodeJob& dec = run.decode_job(k);
  auto res = dec.run();
  if (!res.ok || !res.messages.empty())
    return *why = "DECODE_GIF: " + first_message(res), false;
  if (!array_matches(dec.pixels(), want, w, h))
    return *why = "DECODE_GIF pixels differ from giflib's", false;
  const int64_t end =
      static_cast<int64_t>(img.terminator_offset - img.data_offset);
  if (dec.position() != end)
    return *why = "DECODE_GIF left the unit at " +
                  std::to_string(dec.position()) + ", not " +
                  std::to_string(end),
           false;

  bench::ZoqEncodeJob& enc = run.encode_job(k);
  res = enc.run();
  if (!res.ok || !res.messages.empty())
    return *why = "ENCODE_GIF: " + first_message(res), false;
  auto out = enc.output();
  if (out.size() < 4 || out.front() != 8 || out.back() != 0x3B)
    return *why = "ENCODE_GIF framing is wrong", false;
  auto wrapped = bench::wrap_image_data(w, h, out);
  std::vector<unsigned char> back(n);
  if (!bench::GiflibDecoder().decode(wrapped.data(), wrapped.size(),
                                     back.data(), n, why))
    return *why = "giflib cannot read ENCODE_GIF's output: " + *why, false;
  if (std::memcmp(back.data(), want, n) != 0)
    return *why = "ENCODE_GIF output decodes in giflib to other pixels", false;
  bench::ZoqDecodeJob round(host, out, w, h);
  res = round.run();
  if (!res.ok || !res.messages.empty() ||
      std::memcmp(round.pixels(), enc.array_bytes(), n) != 0)
    return *why = "ENCODE_GIF output does not round-trip in DECODE_GIF", false;
  if (round.position() != static_cast<int64_t>(out.size()) - 2)
    return *why = "DECODE_GIF did not stop at ENCODE_GIF's terminator", false;
  return true;
}

// stb_image: the colour of each pixel where the file is one image that
// covers the screen and nothing is transparent (otherwise stb composites);
// for an animation, one frame per image.
bool verify_stb(const Raster& r, const std::vector<unsigned char>& theirs,
                std::string* why) {
  int sw = 0, sh = 0, frames = 0;
  if (r.images.size() > 1) {
    if (!bench::stb_decode_frames(r.gif.data(), r.gif.size(), &sw, &sh,
                                  &frames))
      return *why = std::string("stb_image: ") + bench::stb_failure(), false;
    if (static_cast<size_t>(frames) != r.images.size())
      return *why = "stb_image reads " + std::to_string(frames) +
                    " frames, not " + std::to_string(r.images.size()),
             false;
    return true;
  }
  bench::StbPixels rgba =
      bench::stb_decode(r.gif.data(), r.gif.size(), &sw, &sh);
  if (!rgba)
    return *why = std::string("stb_image: ") + bench::stb_failure(), false;
  const ImageInfo& img = r.images[0];
  const int w = img.width, h = img.height;
  const auto& pal = img.palette;
  if (r.from_file && (img.left != 0 || img.top != 0 || sw != w || sh != h ||
                      img.transparent >= 0 || pal.empty()))
    return true;
  auto rows = picture_rows(h, img.interlaced);
  for (int k = 0; k < h; k++) {
    const unsigned char* src = theirs.data() + static_cast<size_t>(k) * w;
    const unsigned char* dst =
        rgba.get() + static_cast<size_t>(rows[k]) * w * 4;
    for (int x = 0; x < w; x++) {
      size_t p = 3u * src[x];
      if (p + 2 >= pal.size() || dst[4 * x] != pal[p] ||
          dst[4 * x + 1] != pal[p + 1] || dst[4 * x + 2] != pal[p + 2])
        return *why = "stb_image colours differ from giflib's pixels", false;
    }
  }
  return true;
}

#ifdef ZOQ_BENCH_WUFFS
// Wuffs's LZW decoder on each image's stream gives giflib's pixels in stream
// order; its GIF decoder leaves each frame's pixels, rows in picture order,
// in the frame's rectangle of its canvas.
bool verify_wuffs(const Raster& r, const std::vector<unsigned char>& theirs,
                  std::string* why) {
  for (size_t k = 0; k < r.images.size(); k++) {
    const ImageInfo& img = r.images[k];
    const unsigned char* data = r.gif.data() + img.data_offset;
    const size_t n = static_cast<size_t>(img.width) * img.height;
    std::vector<unsigned char> lzw, mine(n);
    if (!bench::join_sub_blocks(
            data, img.terminator_offset + 1 - img.data_offset, &lzw))
      return *why = "the image data's sub-blocks run past the file", false;
    long got = bench::WuffsLzwDecoder().decode(data[0], lzw.data(), lzw.size(),
                                               mine.data(), n, why);
    if (got < 0) return *why = "wuffs_lzw__decoder: " + *why, false;
    if (static_cast<size_t>(got) != n ||
        std::memcmp(mine.data(), theirs.data() + r.pixel_offset(k), n) != 0)
      return *why = "wuffs_lzw__decoder pixels differ from giflib's", false;
  }

  bench::WuffsGifDecoder gif;
  std::string what;
  auto frame_matches = [&](size_t k) {
    if (k >= r.images.size()) return what = "more frames than images", false;
    const ImageInfo& img = r.images[k];
    const int w = img.width, h = img.height;
    if (img.left + w > gif.width() || img.top + h > gif.height())
      return what = "a frame lies off the canvas", false;
    const unsigned char* want = theirs.data() + r.pixel_offset(k);
    auto rows = picture_rows(h, img.interlaced);
    for (int y = 0; y < h; y++) {
      const unsigned char* row =
          gif.canvas() + static_cast<size_t>(img.top + rows[y]) * gif.width() +
          img.left;
      if (std::memcmp(row, want + static_cast<size_t>(y) * w, w) != 0)
        return what =
                   "pixels differ from giflib's in frame " + std::to_string(k),
               false;
    }
    return true;
  };
  if (!gif.decode(r.gif.data(), r.gif.size(), frame_matches, why))
    return *why = "wuffs_gif__decoder: " + (what.empty() ? *why : what), false;
  if (gif.frames() != r.images.size())
    return *why = "wuffs_gif__decoder reads " + std::to_string(gif.frames()) +
                  " frames, not " + std::to_string(r.images.size()),
           false;
  return true;
}
#endif

// Checks every codec on one input and sets up its runner.
bool verify(zoqhost::Host& host, Input& in, std::string* why) {
  const Raster& r = in.raster;
  const size_t n = r.pixel_count();
  in.runner = std::make_unique<bench::Runner>(host, r);

  // giflib reads back what it wrote (the file corpus was read by it).
  std::vector<unsigned char> theirs(n);
  if (!bench::GiflibDecoder().decode(r.gif.data(), r.gif.size(), theirs.data(),
                                     n, why))
    return false;
  if (theirs != r.pixels) return *why = "giflib does not read back", false;

  for (size_t k = 0; k < r.images.size(); k++) {
    if (!verify_module(host, *in.runner, k, theirs.data() + r.pixel_offset(k),
                       why)) {
      if (r.images.size() > 1) *why += " (image " + std::to_string(k) + ")";
      return false;
    }
  }
  if (!verify_stb(r, theirs, why)) return false;
#ifdef ZOQ_BENCH_WUFFS
  if (!verify_wuffs(r, theirs, why)) return false;
#endif

  // giflib's own encoder, as timed, writes the picture.
  std::vector<unsigned char> file, back(n);
  if (!in.runner->giflib_encoder().encode(&file, why)) return false;
  if (!bench::GiflibDecoder().decode(file.data(), file.size(), back.data(), n,
                                     why) ||
      back != r.pixels)
    return *why = "giflib's encoder does not round-trip", false;
  return true;
}

void register_input(Input& in) {
  for (Codec c : bench::built_codecs()) {
    std::string name = std::string(bench::codec_name(c)) + "/" + in.raster.name;
    benchmark::RegisterBenchmark(name.c_str(), [&in,
                                                c](benchmark::State& state) {
      for (auto _ : state) {
        if (!in.runner->run(c)) {
          state.SkipWithError("the codec failed");
          break;
        }
      }
      state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                              static_cast<int64_t>(in.raster.pixel_count()));
      state.SetLabel(in.raster.name);
    })->Unit(benchmark::kMicrosecond);
  }
}

// Keeps the console output and remembers each benchmark's time per
// iteration: the median of its repetitions.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal, as the library's own reporter does.
  SummaryReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& key = run.run_name.function_name;
      double us = run.GetAdjustedCPUTime();  // every benchmark is in us
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[key] = us;
      } else {
        samples_[key].push_back(us);
      }
    }
  }
  // Microseconds per iteration, or NaN when the benchmark did not run.
  double time(const std::string& key) const {
    auto m = medians_.find(key);
    if (m != medians_.end()) return m->second;
    auto s = samples_.find(key);
    if (s == samples_.end() || s->second.empty()) return NAN;
    std::vector<double> v = s->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, std::vector<double>> samples_;
};

// One ratio per input, ours / theirs, with the input's size and name.
struct Ratios {
  std::vector<double> value;
  std::vector<size_t> pixels;
  std::vector<std::string> name;

  void add(double v, size_t p, const std::string& n) {
    value.push_back(v);
    pixels.push_back(p);
    name.push_back(n);
  }
  std::vector<double> of_size(size_t min_pixels) const {
    std::vector<double> v;
    for (size_t i = 0; i < value.size(); i++)
      if (pixels[i] >= min_pixels && !std::isnan(value[i]))
        v.push_back(value[i]);
    return v;
  }
  double median_of(size_t min_pixels) const {
    return median(of_size(min_pixels));
  }
  // The lowest ratio among inputs of min_pixels or more; NaN if none.
  size_t lowest_index(size_t min_pixels) const {
    size_t lo = value.size();
    for (size_t i = 0; i < value.size(); i++)
      if (pixels[i] >= min_pixels && !std::isnan(value[i]) &&
          (lo == value.size() || value[i] < value[lo]))
        lo = i;
    return lo;
  }
  double lowest_of(size_t min_pixels) const {
    size_t i = lowest_index(min_pixels);
    return i < value.size() ? value[i] : NAN;
  }
};

std::string cell(double v, const char* format) {
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A filter can leave a goal with no input that ran: that is no verdict.
const char* verdict(double value, double target) {
  if (std::isnan(value))
    return "not measured (no ratio from an input of that size)";
  return value >= target ? "met" : "NOT met";
}

void goal_median(const char* what, const Ratios& r, double target) {
  double m = r.median_of(kSmall);
  std::printf(
      "goal: %s, median over the %zu inputs of >= %zu pixels, >= "
      "%.2f: %s, %s\n",
      what, r.of_size(kSmall).size(), kSmall, target, cell(m, "%.3f").c_str(),
      verdict(m, target));
}

void goal_lowest(const char* what, const Ratios& r, double target) {
  size_t i = r.lowest_index(kLarge);
  double lo = i < r.value.size() ? r.value[i] : NAN;
  std::printf(
      "goal: %s, every one of the %zu inputs of >= %zu pixels >= "
      "%.2f: lowest %s (%s), %s\n",
      what, r.of_size(kLarge).size(), kLarge, target, cell(lo, "%.3f").c_str(),
      i < r.name.size() ? r.name[i].c_str() : "-", verdict(lo, target));
}

void goal_not_measured(const char* what, const char* target) {
  std::printf("goal: %s, %s: not measured (built without ZOQ_WUFFS_SOURCE)\n",
              what, target);
}

void print_summary(const SummaryReporter& rep,
                   const std::vector<std::unique_ptr<Input>>& inputs) {
  // The decoder's rivals in table order; Wuffs's only when built with it,
  // so that a build without it has no empty columns.
  struct Rival {
    Codec codec;
    const char* speed_head;
    const char* ratio_head;
    Ratios ratios;
  };
  std::vector<Rival> rivals = {{Codec::kGiflibDecode, "giflib", "÷ giflib", {}},
                               {Codec::kStb, "stb_image", "÷ stb", {}}};
  if (kHaveWuffs) {
    rivals.push_back({Codec::kWuffsLzw, "Wuffs LZW", "÷ Wuffs LZW", {}});
    rivals.push_back({Codec::kWuffsGif, "Wuffs GIF", "÷ Wuffs GIF", {}});
  }
  Ratios enc_vs_giflib;

  std::printf(
      "\nThroughput in Mpixel/s (one byte per pixel, every image of an "
      "animation); ratio = ours / theirs\n\n"
      "| input | images | pixels | DECODE_GIF |");
  for (const Rival& v : rivals) std::printf(" %s |", v.speed_head);
  for (const Rival& v : rivals) std::printf(" %s |", v.ratio_head);
  std::printf(" ENCODE_GIF | giflib | ÷ giflib |\n|---|");
  for (size_t i = 0; i < 2 * rivals.size() + 6; i++) std::printf("---:|");
  std::printf("\n");

  for (const auto& in : inputs) {
    const Raster& r = in->raster;
    const size_t n = r.pixel_count();
    auto mpx = [&](Codec c) {
      return n / rep.time(std::string(bench::codec_name(c)) + "/" + r.name);
    };
    const double d = mpx(Codec::kZoqDecode), e = mpx(Codec::kZoqEncode),
                 eg = mpx(Codec::kGiflibEncode);
    if (std::isnan(d) && std::isnan(e)) continue;  // filtered out
    std::printf("| %s | %zu | %zu | %s |", r.name.c_str(), r.images.size(), n,
                cell(d, "%.0f").c_str());
    std::vector<double> theirs;
    for (const Rival& v : rivals) {
      theirs.push_back(mpx(v.codec));
      std::printf(" %s |", cell(theirs.back(), "%.0f").c_str());
    }
    for (size_t i = 0; i < rivals.size(); i++) {
      rivals[i].ratios.add(d / theirs[i], n, r.name);
      std::printf(" %s |", cell(d / theirs[i], "%.2f").c_str());
    }
    enc_vs_giflib.add(e / eg, n, r.name);
    std::printf(" %s | %s | %s |\n", cell(e, "%.0f").c_str(),
                cell(eg, "%.0f").c_str(), cell(e / eg, "%.2f").c_str());
  }

  auto summary_row = [&](const char* label, size_t min_pixels, bool lowest) {
    auto value = [&](const Ratios& r) {
      return cell(lowest ? r.lowest_of(min_pixels) : r.median_of(min_pixels),
                  "%.2f");
    };
    std::printf("| %s | | | |", label);
    for (size_t i = 0; i < rivals.size(); i++) std::printf(" |");
    for (const Rival& v : rivals) std::printf(" %s |", value(v.ratios).c_str());
    std::printf(" | | %s |\n", value(enc_vs_giflib).c_str());
  };
  summary_row("median, all inputs", 0, false);
  summary_row("median, inputs >= 4000 pixels", kSmall, false);
  summary_row("lowest, inputs >= 64000 pixels", kLarge, true);
  std::printf("\n");

  const char* vs_lzw = "DECODE_GIF ÷ wuffs_lzw__decoder";
  if (kHaveWuffs) {
    goal_median(vs_lzw, rivals[2].ratios, 1.3);
    goal_lowest(vs_lzw, rivals[2].ratios, 1.0);
  } else {
    goal_not_measured(vs_lzw, "median >= 1.30");
    goal_not_measured(vs_lzw, "every input of >= 64000 pixels >= 1.00");
  }
  goal_median("DECODE_GIF ÷ giflib_DGifGetLine", rivals[0].ratios, 2.5);
  goal_median("ENCODE_GIF ÷ giflib_EGifPutLine", enc_vs_giflib, 2.0);
  goal_lowest("ENCODE_GIF ÷ giflib_EGifPutLine", enc_vs_giflib, 1.2);
}

bool take_flag(const char* arg, const char* flag, std::string* value) {
  size_t n = std::strlen(flag);
  if (std::strncmp(arg, flag, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

// --flag=VALUE, or --flag VALUE (which takes the next argument).
bool take_flag(int argc, char** argv, int* i, const char* flag,
               std::string* value) {
  if (take_flag(argv[*i], flag, value)) return true;
  if (std::strcmp(argv[*i], flag) != 0 || *i + 1 >= argc) return false;
  *value = argv[++*i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> modules, corpus_dirs;
  bench::CompareOptions compare;
  std::vector<char*> args = {argv[0]};
  bool has_reps = false, has_min_time = false;
  for (int i = 1; i < argc; i++) {
    std::string value;
    if (take_flag(argc, argv, &i, "--corpus", &value)) {
      corpus_dirs.push_back(value);
      continue;
    }
    if (take_flag(argc, argv, &i, "--module", &value)) {
      modules.push_back(value);
      continue;
    }
    if (take_flag(argv[i], "--rounds", &value)) {
      compare.rounds = std::atoi(value.c_str());
      if (compare.rounds < 1) {
        std::fprintf(stderr, "--rounds takes a count of at least 1\n");
        return 2;
      }
      continue;
    }
    has_reps |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    has_min_time |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    args.push_back(argv[i]);
  }
  if (corpus_dirs.empty())
    corpus_dirs = {ZOQ_BENCH_TEST_CORPUS, ZOQ_BENCH_CORPUS};
  if (modules.size() >= 2) {
    if (args.size() > 1) {
      std::fprintf(stderr, "comparing builds takes no flag %s\n", args[1]);
      return 2;
    }
    std::vector<Raster> inputs = bench::generated_corpus();
    for (const std::string& dir : corpus_dirs)
      for (Raster& r : bench::file_corpus(dir)) inputs.push_back(std::move(r));
    compare.modules = modules;
    return bench::compare_builds(compare, inputs);
  }
  const std::string module = modules.empty() ? "" : modules[0];
  // Three short repetitions, reported by their median, ride out the odd
  // disturbance better than one long run.
  static char reps[] = "--benchmark_repetitions=3";
  static char min_time[] = "--benchmark_min_time=0.2";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  if (!has_reps) {
    args.push_back(reps);
    args.push_back(aggregates);
  }
  if (!has_min_time) args.push_back(min_time);
  int bargc = static_cast<int>(args.size());
  benchmark::Initialize(&bargc, args.data());
  if (benchmark::ReportUnrecognizedArguments(bargc, args.data())) return 2;

  zoqhost::Host host;
  std::string path, error;
  if (!zoqgif::load_tool_module(host, module, path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  std::vector<Raster> rasters = bench::generated_corpus();
  for (const std::string& dir : corpus_dirs)
    for (Raster& r : bench::file_corpus(dir)) rasters.push_back(std::move(r));

  // Each input stays where it is made: its runner and benchmarks refer to it.
  bool all_ok = true;
  size_t count = rasters.size();
  std::vector<std::unique_ptr<Input>> checked;
  for (Raster& r : rasters) {
    auto in = std::make_unique<Input>();
    in->raster = std::move(r);
    std::string why;
    if (!verify(host, *in, &why)) {
      std::fprintf(stderr, "CHECK FAILED %s: %s\n", in->raster.name.c_str(),
                   why.c_str());
      all_ok = false;
      continue;
    }
    checked.push_back(std::move(in));
  }
  std::printf(
      "checked %zu of %zu inputs: %s agree with giflib, ENCODE_GIF "
      "round-trips\n",
      checked.size(), count,
      kHaveWuffs ? "DECODE_GIF, stb_image, wuffs_lzw__decoder and "
                   "wuffs_gif__decoder"
                 : "DECODE_GIF and stb_image");
  if (!kHaveWuffs)
    std::printf(
        "Wuffs columns skipped: configure with "
        "-DZOQ_WUFFS_SOURCE=path/to/wuffs-v0.3.c to add them\n");
  for (auto& in : checked) register_input(*in);

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, checked);
  benchmark::Shutdown();
  return all_ok ? 0 : 1;
}
