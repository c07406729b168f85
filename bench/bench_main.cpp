// zoq-gif-bench - DECODE_GIF and ENCODE_GIF against giflib and stb_image.
//
// Every input is checked before anything is timed: DECODE_GIF must give
// giflib's pixels (and stb_image's colours), ENCODE_GIF's bytes must decode
// in giflib to the picture. An input that fails is reported and not timed,
// and the program then exits with status 1. After the runs a table gives
// each codec's throughput and our ratios, one pixel counted as one byte.
//
// Own flags (before Google Benchmark's): --module=PATH (default: zoq_gif.so
// beside this binary), --corpus=DIR (real GIFs to add; default: the source
// tree's test corpus, skipped when absent).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "gif_io.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"

#ifndef ZOQ_BENCH_CORPUS_DIR
#define ZOQ_BENCH_CORPUS_DIR ""
#endif

namespace {

using bench::Raster;

constexpr const char* kZoqDecode = "DECODE_GIF";
constexpr const char* kGiflibDecode = "giflib_DGifGetLine";
constexpr const char* kStbDecode = "stb_image";
constexpr const char* kZoqEncode = "ENCODE_GIF";
constexpr const char* kGiflibEncode = "giflib_EGifPutLine";

struct Input {
  Raster raster;
  bench::FirstImage image;
  std::unique_ptr<bench::ZoqDecodeJob> decode;
  std::unique_ptr<bench::ZoqEncodeJob> encode;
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

// Checks all five codecs on one input and sets up the two host jobs.
bool verify(zoqhost::Host& host, Input& in, std::string* why) {
  Raster& r = in.raster;
  if (!bench::find_first_image(r.gif, &in.image, why)) return false;
  const int w = r.width, h = r.height;
  const size_t n = r.pixel_count();

  // giflib reads back what it wrote (the file corpus was read by it).
  std::vector<unsigned char> theirs(n);
  if (!bench::GiflibDecoder().decode(r.gif.data(), r.gif.size(), theirs.data(),
                                     n, why))
    return false;
  if (theirs != r.pixels) return *why = "giflib does not read back", false;

  // DECODE_GIF: giflib's pixels, no message, the unit at the terminator.
  std::vector<unsigned char> data(r.gif.begin() + in.image.data_offset,
                                  r.gif.end());
  in.decode =
      std::make_unique<bench::ZoqDecodeJob>(host, std::move(data), w, h);
  auto res = in.decode->run();
  if (!res.ok || !res.messages.empty())
    return *why = "DECODE_GIF: " + first_message(res), false;
  if (!array_matches(in.decode->pixels(), theirs.data(), w, h))
    return *why = "DECODE_GIF pixels differ from giflib's", false;
  const int64_t end =
      static_cast<int64_t>(in.image.terminator_offset - in.image.data_offset);
  if (in.decode->position() != end)
    return *why = "DECODE_GIF left the unit at " +
                  std::to_string(in.decode->position()) + ", not " +
                  std::to_string(end),
           false;

  // stb_image: the colour of each pixel, where the image is the whole screen
  // and nothing is transparent (otherwise stb composites).
  int sw = 0, sh = 0;
  bench::StbPixels rgba =
      bench::stb_decode(r.gif.data(), r.gif.size(), &sw, &sh);
  if (!rgba)
    return *why = std::string("stb_image: ") + bench::stb_failure(), false;
  const auto& pal = in.image.palette;
  if (!r.from_file || (in.image.left == 0 && in.image.top == 0 && sw == w &&
                       sh == h && in.image.transparent < 0 && !pal.empty())) {
    auto rows = picture_rows(h, r.interlaced);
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
  }

  // ENCODE_GIF: its bytes, in a file, decode in giflib to the picture, and
  // in DECODE_GIF back to the array.
  in.encode =
      std::make_unique<bench::ZoqEncodeJob>(host, r.pixels.data(), w, h);
  res = in.encode->run();
  if (!res.ok || !res.messages.empty())
    return *why = "ENCODE_GIF: " + first_message(res), false;
  auto out = in.encode->output();
  if (out.size() < 4 || out.front() != 8 || out.back() != 0x3B)
    return *why = "ENCODE_GIF framing is wrong", false;
  auto wrapped = bench::wrap_image_data(w, h, out);
  std::vector<unsigned char> back(n);
  if (!bench::GiflibDecoder().decode(wrapped.data(), wrapped.size(),
                                     back.data(), n, why))
    return *why = "giflib cannot read ENCODE_GIF's output: " + *why, false;
  if (back != r.pixels)
    return *why = "ENCODE_GIF output decodes in giflib to other pixels", false;
  bench::ZoqDecodeJob round(host, out, w, h);
  res = round.run();
  if (!res.ok || !res.messages.empty() ||
      std::memcmp(round.pixels(), in.encode->array_bytes(), n) != 0)
    return *why = "ENCODE_GIF output does not round-trip in DECODE_GIF", false;
  if (round.position() != static_cast<int64_t>(out.size()) - 2)
    return *why = "DECODE_GIF did not stop at ENCODE_GIF's terminator", false;

  // giflib's own encoder, as timed, writes the picture.
  bench::GiflibEncoder enc(w, h, r.bits, r.pixels.data());
  std::vector<unsigned char> file;
  if (!enc.encode(&file, why)) return false;
  if (!bench::GiflibDecoder().decode(file.data(), file.size(), back.data(), n,
                                     why) ||
      back != r.pixels)
    return *why = "giflib's encoder does not round-trip", false;
  return true;
}

void set_throughput(benchmark::State& state, const Raster& r) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(r.pixel_count()));
  state.SetLabel(r.name);
}

void register_input(Input& in) {
  const Raster& r = in.raster;
  auto name = [&](const char* codec) {
    return std::string(codec) + "/" + r.name;
  };
  auto add = [&](const char* codec, auto fn) {
    benchmark::RegisterBenchmark(name(codec).c_str(), fn)
        ->Unit(benchmark::kMicrosecond);
  };

  add(kZoqDecode, [&in](benchmark::State& state) {
    for (auto _ : state) {
      auto res = in.decode->run();
      if (!res.ok) {
        state.SkipWithError("DECODE_GIF failed");
        break;
      }
    }
    set_throughput(state, in.raster);
  });
  add(kGiflibDecode, [&in](benchmark::State& state) {
    const Raster& r = in.raster;
    std::vector<unsigned char> buf(r.pixel_count());
    bench::GiflibDecoder dec;
    for (auto _ : state) {
      if (!dec.decode(r.gif.data(), r.gif.size(), buf.data(), buf.size())) {
        state.SkipWithError("giflib failed");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
    }
    set_throughput(state, r);
  });
  add(kStbDecode, [&in](benchmark::State& state) {
    const Raster& r = in.raster;
    for (auto _ : state) {
      int w, h;
      auto p = bench::stb_decode(r.gif.data(), r.gif.size(), &w, &h);
      if (!p) {
        state.SkipWithError("stb_image failed");
        break;
      }
      benchmark::DoNotOptimize(p.get());
    }
    set_throughput(state, r);
  });
  add(kZoqEncode, [&in](benchmark::State& state) {
    for (auto _ : state) {
      auto res = in.encode->run();
      if (!res.ok) {
        state.SkipWithError("ENCODE_GIF failed");
        break;
      }
    }
    set_throughput(state, in.raster);
  });
  add(kGiflibEncode, [&in](benchmark::State& state) {
    const Raster& r = in.raster;
    bench::GiflibEncoder enc(r.width, r.height, r.bits, r.pixels.data());
    std::vector<unsigned char> out;
    for (auto _ : state) {
      if (!enc.encode(&out)) {
        state.SkipWithError("giflib failed");
        break;
      }
      benchmark::DoNotOptimize(out.data());
    }
    set_throughput(state, r);
  });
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

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(),
                         [](double x) { return std::isnan(x); }),
          v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

double lowest(const std::vector<double>& v) {
  double lo = NAN;
  for (double x : v)
    if (!std::isnan(x) && (std::isnan(lo) || x < lo)) lo = x;
  return lo;
}

void print_summary(const SummaryReporter& rep,
                   const std::vector<Input>& inputs) {
  std::vector<double> vs_giflib, vs_stb, enc_vs_giflib;
  std::printf(
      "\nThroughput in Mpixel/s (one byte per pixel); ratio = ours / theirs\n\n"
      "| input | pixels | DECODE_GIF | giflib | stb_image | ÷ giflib | ÷ stb "
      "| ENCODE_GIF | giflib | ÷ giflib |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Input& in : inputs) {
    const Raster& r = in.raster;
    auto mpx = [&](const char* codec) {
      return r.pixel_count() / rep.time(std::string(codec) + "/" + r.name);
    };
    double d = mpx(kZoqDecode), dg = mpx(kGiflibDecode), ds = mpx(kStbDecode);
    double e = mpx(kZoqEncode), eg = mpx(kGiflibEncode);
    vs_giflib.push_back(d / dg);
    vs_stb.push_back(d / ds);
    enc_vs_giflib.push_back(e / eg);
    std::printf(
        "| %s | %zu | %.0f | %.0f | %.0f | %.2f | %.2f | %.0f | %.0f | %.2f "
        "|\n",
        r.name.c_str(), r.pixel_count(), d, dg, ds, d / dg, d / ds, e, eg,
        e / eg);
  }
  double m1 = median(vs_giflib), m2 = median(vs_stb),
         m3 = median(enc_vs_giflib);
  std::printf("| **median** | | | | | **%.2f** | **%.2f** | | | **%.2f** |\n",
              m1, m2, m3);
  std::printf("| lowest | | | | | %.2f | %.2f | | | %.2f |\n\n",
              lowest(vs_giflib), lowest(vs_stb), lowest(enc_vs_giflib));
  bool met = m1 >= 2.0 && m2 >= 2.0 && m3 >= 2.0 && lowest(vs_giflib) >= 1.3 &&
             lowest(vs_stb) >= 1.3 && lowest(enc_vs_giflib) >= 1.3;
  std::printf("goal (medians >= 2.0, every input >= 1.3): %s\n",
              met ? "met" : "NOT met");
}

bool take_flag(const char* arg, const char* flag, std::string* value) {
  size_t n = std::strlen(flag);
  if (std::strncmp(arg, flag, n) != 0 || arg[n] != '=') return false;
  *value = arg + n + 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module = bench::module_beside_binary();
  std::string corpus_dir = ZOQ_BENCH_CORPUS_DIR;
  std::vector<char*> args = {argv[0]};
  bool has_reps = false, has_min_time = false;
  for (int i = 1; i < argc; i++) {
    if (take_flag(argv[i], "--module", &module) ||
        take_flag(argv[i], "--corpus", &corpus_dir))
      continue;
    has_reps |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    has_min_time |= std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    args.push_back(argv[i]);
  }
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
  if (!bench::load_module(host, module)) return 2;

  std::vector<Input> inputs;
  std::vector<Raster> rasters = bench::generated_corpus();
  for (Raster& r : bench::file_corpus(corpus_dir))
    rasters.push_back(std::move(r));
  for (Raster& r : rasters) inputs.emplace_back().raster = std::move(r);

  bool all_ok = true;
  std::vector<Input> checked;
  for (Input& in : inputs) {
    std::string why;
    if (!verify(host, in, &why)) {
      std::fprintf(stderr, "CHECK FAILED %s: %s\n", in.raster.name.c_str(),
                   why.c_str());
      all_ok = false;
      continue;
    }
    checked.push_back(std::move(in));
  }
  std::printf(
      "checked %zu of %zu inputs: DECODE_GIF and stb_image agree with "
      "giflib, ENCODE_GIF round-trips\n",
      checked.size(), inputs.size());
  for (Input& in : checked) register_input(in);

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, checked);
  benchmark::Shutdown();
  return all_ok ? 0 : 1;
}
