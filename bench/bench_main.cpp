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
#ifdef ZOQ_BENCH_WUFFS
#include "wuffs_rival.hpp"
#endif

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
constexpr const char* kWuffsLzw = "wuffs_lzw__decoder";
constexpr const char* kWuffsGif = "wuffs_gif__decoder";

#ifdef ZOQ_BENCH_WUFFS
constexpr bool kHaveWuffs = true;
#else
constexpr bool kHaveWuffs = false;
#endif

// The goals' input sizes: medians over inputs of at least kSmall pixels (a
// smaller one times the call, not the codec), lowest ratio over inputs of at
// least kLarge.
constexpr size_t kSmall = 4000;
constexpr size_t kLarge = 64000;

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

#ifdef ZOQ_BENCH_WUFFS
  // Wuffs's LZW decoder on the image data's stream: giflib's pixels, in
  // stream order.
  const unsigned char* image_data = r.gif.data() + in.image.data_offset;
  std::vector<unsigned char> lzw;
  if (!bench::join_sub_blocks(image_data, r.gif.size() - in.image.data_offset,
                              &lzw))
    return *why = "the image data's sub-blocks run past the file", false;
  std::vector<unsigned char> wuffs(n);
  long got = bench::WuffsLzwDecoder().decode(image_data[0], lzw.data(),
                                             lzw.size(), wuffs.data(), n, why);
  if (got < 0) return *why = std::string(kWuffsLzw) + ": " + *why, false;
  if (static_cast<size_t>(got) != n || wuffs != theirs)
    return *why = std::string(kWuffsLzw) + " pixels differ from giflib's",
           false;

  // Wuffs's GIF decoder on the file: the frame's rectangle of its canvas,
  // with rows in picture order.
  bench::WuffsGifDecoder gif;
  if (!gif.decode(r.gif.data(), r.gif.size(), why))
    return *why = std::string(kWuffsGif) + ": " + *why, false;
  if (in.image.left + w > gif.width() || in.image.top + h > gif.height())
    return *why = std::string(kWuffsGif) + ": the frame lies off its canvas",
           false;
  auto rows = picture_rows(h, r.interlaced);
  for (int k = 0; k < h; k++) {
    const unsigned char* row =
        gif.canvas() +
        static_cast<size_t>(in.image.top + rows[k]) * gif.width() +
        in.image.left;
    if (std::memcmp(row, theirs.data() + static_cast<size_t>(k) * w, w) != 0)
      return *why = std::string(kWuffsGif) + " pixels differ from giflib's",
             false;
  }
#endif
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
#ifdef ZOQ_BENCH_WUFFS
  // The sub-blocks are joined inside the loop: that is part of reading GIF
  // image data, which DECODE_GIF and the whole-file decoders do too.
  add(kWuffsLzw, [&in](benchmark::State& state) {
    const Raster& r = in.raster;
    const unsigned char* data = r.gif.data() + in.image.data_offset;
    const size_t size = r.gif.size() - in.image.data_offset;
    std::vector<unsigned char> lzw, buf(r.pixel_count());
    lzw.reserve(size);
    bench::WuffsLzwDecoder dec;
    for (auto _ : state) {
      lzw.clear();
      bench::join_sub_blocks(data, size, &lzw);
      if (dec.decode(data[0], lzw.data(), lzw.size(), buf.data(), buf.size()) <
          0) {
        state.SkipWithError("wuffs_lzw__decoder failed");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
    }
    set_throughput(state, r);
  });
  add(kWuffsGif, [&in](benchmark::State& state) {
    const Raster& r = in.raster;
    bench::WuffsGifDecoder dec;
    for (auto _ : state) {
      if (!dec.decode(r.gif.data(), r.gif.size())) {
        state.SkipWithError("wuffs_gif__decoder failed");
        break;
      }
      benchmark::DoNotOptimize(dec.canvas());
    }
    set_throughput(state, r);
  });
#endif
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

void goal_median(const char* what, const Ratios& r, double target) {
  double m = r.median_of(kSmall);
  std::printf(
      "goal: %s, median over the %zu inputs of >= %zu pixels, >= "
      "%.2f: %s, %s\n",
      what, r.of_size(kSmall).size(), kSmall, target, cell(m, "%.3f").c_str(),
      m >= target ? "met" : "NOT met");
}

void goal_lowest(const char* what, const Ratios& r, double target) {
  size_t i = r.lowest_index(kLarge);
  double lo = i < r.value.size() ? r.value[i] : NAN;
  std::printf(
      "goal: %s, every one of the %zu inputs of >= %zu pixels >= "
      "%.2f: lowest %s (%s), %s\n",
      what, r.of_size(kLarge).size(), kLarge, target, cell(lo, "%.3f").c_str(),
      i < r.name.size() ? r.name[i].c_str() : "-",
      lo >= target ? "met" : "NOT met");
}

void print_summary(const SummaryReporter& rep,
                   const std::vector<Input>& inputs) {
  Ratios vs_giflib, vs_stb, vs_lzw, vs_gif, enc_vs_giflib;
  std::printf(
      "\nThroughput in Mpixel/s (one byte per pixel); ratio = ours / theirs\n\n"
      "| input | pixels | DECODE_GIF | giflib | stb_image | Wuffs LZW | Wuffs "
      "GIF | ÷ giflib | ÷ stb | ÷ Wuffs LZW | ÷ Wuffs GIF | ENCODE_GIF | "
      "giflib | ÷ giflib |\n"
      "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
      "\n");
  for (const Input& in : inputs) {
    const Raster& r = in.raster;
    const size_t n = r.pixel_count();
    auto mpx = [&](const char* codec) {
      return n / rep.time(std::string(codec) + "/" + r.name);
    };
    double d = mpx(kZoqDecode), dg = mpx(kGiflibDecode), ds = mpx(kStbDecode);
    double dl = kHaveWuffs ? mpx(kWuffsLzw) : NAN;
    double dw = kHaveWuffs ? mpx(kWuffsGif) : NAN;
    double e = mpx(kZoqEncode), eg = mpx(kGiflibEncode);
    if (std::isnan(d) && std::isnan(e)) continue;  // filtered out
    vs_giflib.add(d / dg, n, r.name);
    vs_stb.add(d / ds, n, r.name);
    vs_lzw.add(d / dl, n, r.name);
    vs_gif.add(d / dw, n, r.name);
    enc_vs_giflib.add(e / eg, n, r.name);
    std::printf(
        "| %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s "
        "| %s | %s |\n",
        r.name.c_str(), n, cell(d, "%.0f").c_str(), cell(dg, "%.0f").c_str(),
        cell(ds, "%.0f").c_str(), cell(dl, "%.0f").c_str(),
        cell(dw, "%.0f").c_str(), cell(d / dg, "%.2f").c_str(),
        cell(d / ds, "%.2f").c_str(), cell(d / dl, "%.2f").c_str(),
        cell(d / dw, "%.2f").c_str(), cell(e, "%.0f").c_str(),
        cell(eg, "%.0f").c_str(), cell(e / eg, "%.2f").c_str());
  }
  const Ratios* all[] = {&vs_giflib, &vs_stb, &vs_lzw, &vs_gif, &enc_vs_giflib};
  auto summary_row = [&](const char* label, size_t min_pixels, bool lowest) {
    std::printf("| %s | | | | | | |", label);
    for (const Ratios* r : all) {
      if (r == &enc_vs_giflib) std::printf(" | |");
      double v = lowest ? r->lowest_of(min_pixels) : r->median_of(min_pixels);
      std::printf(" %s |", cell(v, "%.2f").c_str());
    }
    std::printf("\n");
  };
  summary_row("median, all inputs", 0, false);
  summary_row("median, inputs >= 4000 pixels", kSmall, false);
  summary_row("lowest, inputs >= 64000 pixels", kLarge, true);
  std::printf("\n");

  if (kHaveWuffs) {
    goal_median("DECODE_GIF ÷ wuffs_lzw__decoder", vs_lzw, 1.3);
    goal_lowest("DECODE_GIF ÷ wuffs_lzw__decoder", vs_lzw, 1.0);
  } else {
    std::printf(
        "goal: DECODE_GIF ÷ wuffs_lzw__decoder: not measured (built without "
        "ZOQ_WUFFS_SOURCE)\n");
  }
  goal_median("DECODE_GIF ÷ giflib_DGifGetLine", vs_giflib, 2.5);
  goal_median("ENCODE_GIF ÷ giflib_EGifPutLine", enc_vs_giflib, 2.0);
  goal_lowest("ENCODE_GIF ÷ giflib_EGifPutLine", enc_vs_giflib, 1.2);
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
      "checked %zu of %zu inputs: DECODE_GIF, stb_image%s agree with "
      "giflib, ENCODE_GIF round-trips\n",
      checked.size(), inputs.size(),
      kHaveWuffs ? ", wuffs_lzw__decoder and wuffs_gif__decoder" : "");
  if (!kHaveWuffs)
    std::printf(
        "Wuffs columns skipped: configure with "
        "-DZOQ_WUFFS_SOURCE=path/to/wuffs-v0.3.c to add them\n");
  for (Input& in : checked) register_input(in);

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter, checked);
  benchmark::Shutdown();
  return all_ok ? 0 : 1;
}
