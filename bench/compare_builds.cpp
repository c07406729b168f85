/*
 * Several builds of the module are run on the same inputs, first for equal results and then for
 * speed. Each call is turned into a list of labelled byte strings, and the first build's lists are
 * the reference for the others; one difference ends the program's work before the timed rounds.
 * The first build's speed also sets how many calls make up a batch, and every build uses that
 * count. The best time of each build, input and direction then feeds the table and its summary
 * rows.
 */
#include "compare_builds.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "module_file.hpp"
#include "zoq_codec.hpp"
#include "zoqhost.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// One input's jobs, every image of it, in one host: what the benchmark's
// runner times for DECODE_GIF and ENCODE_GIF.
struct Jobs {
  // Index k in both vectors is image k of the raster.
  std::vector<std::unique_ptr<ZoqDecodeJob>> decode;
  std::vector<std::unique_ptr<ZoqEncodeJob>> encode;

  // The decode job takes over a copy of the image's bytes, terminator included; the encode job is
  // handed a pointer into r.pixels.
  Jobs(zoqhost::Host& host, const Raster& r) {
    for (size_t k = 0; k < r.images.size(); k++) {
      const ImageInfo& img = r.images[k];
      std::vector<unsigned char> data(
          r.gif.begin() + img.data_offset,
          r.gif.begin() + img.terminator_offset + 1);
      decode.push_back(std::make_unique<ZoqDecodeJob>(host, std::move(data),
                                                      img.width, img.height));
      encode.push_back(std::make_unique<ZoqEncodeJob>(
          host, r.pixels.data() + r.pixel_offset(k), img.width, img.height));
    }
  }
  bool run(bool encoding) {
    if (encoding) {
      for (auto& j : encode)
        if (!j->run().ok) return false;
    } else {
      for (auto& j : decode)
        if (!j->run().ok) return false;
    }
    return true;
  }
};

// What a caller can observe of one call, as labelled values in call order.
struct Observation {
  // A label such as "image 0 DECODE_GIF array"; it is compared along with the value and printed
  // when builds differ.
  std::string what;
  std::vector<unsigned char> value;
};

// Text is stored as bytes so that it and the pixel arrays can be compared by the same vector
// equality.
void observe(std::vector<Observation>* out, std::string what,
             const std::string& text) {
  out->push_back({std::move(what), {text.begin(), text.end()}});
}

// Everything goes into one string, so a change in a message's wording, action or order shows up as
// a difference. A call with no messages or violations gives just "ok" or "failed".
std::string describe(const zoqhost::CallResult& res) {
  std::string s = res.ok ? "ok" : "failed";
  for (const auto& m : res.messages)
    s += "; " + m.name + " " + std::to_string(m.action) + " " + m.text;
  for (const auto& v : res.violations) s += "; violation " + v;
  return s;
}

// The host services a call used, in order, with their sizes.
std::string describe(const std::vector<zoqhost::Event>& events) {
  std::string s;
  for (const auto& e : events)
    s += std::to_string(e.kind) + ":" + std::to_string(e.mode) + ":" +
         std::to_string(e.bytes) + ":" + std::to_string(e.code) + ":" +
         std::to_string(e.action) + ":" + e.what + " ";
  return s;
}

std::vector<Observation> observe_input(zoqhost::Host& host, const Raster& r) {
  std::vector<Observation> out;
  // The jobs are made before recording starts, and events are cleared before each run, so the host
  // calls noted are those of that run alone.
  Jobs jobs(host, r);
  host.strict().record = true;
  for (size_t k = 0; k < r.images.size(); k++) {
    const std::string image = "image " + std::to_string(k) + " ";
    const ImageInfo& img = r.images[k];
    const size_t n = static_cast<size_t>(img.width) * img.height;

    host.clear_events();
    ZoqDecodeJob& dec = *jobs.decode[k];
    observe(&out, image + "DECODE_GIF outcome", describe(dec.run()));
    observe(&out, image + "DECODE_GIF host calls", describe(host.events()));
    out.push_back(
        {image + "DECODE_GIF array", {dec.pixels(), dec.pixels() + n}});
    observe(&out, image + "DECODE_GIF unit position",
            std::to_string(dec.position()));

    host.clear_events();
    ZoqEncodeJob& enc = *jobs.encode[k];
    observe(&out, image + "ENCODE_GIF outcome", describe(enc.run()));
    observe(&out, image + "ENCODE_GIF host calls", describe(host.events()));
    out.push_back({image + "ENCODE_GIF bytes", enc.output()});
  }
  // The caller goes on to time the first build in this same host, so recording must be off again
  // by then.
  host.strict().record = false;
  host.clear_events();
  return out;
}

// Seconds per iteration of `calls` runs, after one untimed run; NaN if a
// call fails.
double time_batch(Jobs& jobs, bool encoding, long calls) {
  // The first run bears one-time costs such as cold caches, which would weigh heavily on a small
  // batch.
  if (!jobs.run(encoding)) return NAN;
  const auto t0 = Clock::now();
  for (long i = 0; i < calls; i++)
    if (!jobs.run(encoding)) return NAN;
  const std::chrono::duration<double> d = Clock::now() - t0;
  // calls must be at least 1, or this divides by zero; compare_builds() keeps to that with a lower
  // bound of 1.
  return d.count() / static_cast<double>(calls);
}

std::string cell(double v, const char* format) {
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// Index 0 gives "A (path)" and index 2 "C (path)"; the table heads its columns with the same
// letters.
std::string short_name(const std::string& path, size_t i) {
  return std::string(1, static_cast<char>('A' + i)) + " (" + path + ")";
}

// One build into a fresh host; says why on stderr when it cannot.
bool load_build(zoqhost::Host& host, const std::string& path) {
  std::string error;
  if (zoqgif::load_module(host, path, error, " (--module)")) return true;
  std::fprintf(stderr, "%s\n", error.c_str());
  return false;
}

}  // namespace

// NaNs must go before the sort, because they have no place in the order that std::sort relies on.
// {3, NaN, 1, 10, 2} becomes {1, 2, 3, 10}, and the even count gives (2 + 3) / 2 = 2.5. With
// nothing left the result is NaN, which cell() prints as a dash.
double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(),
                         [](double x) { return std::isnan(x); }),
          v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// options.modules must not be empty, as its first entry is the reference. Returns 1 when a build
// does not load, a timed call fails or results differ, and 0 once the table is printed, however
// slow a build proves to be.
int compare_builds(const CompareOptions& options,
                   const std::vector<Raster>& inputs) {
  const auto& modules = options.modules;
  const size_t nb = modules.size(), ni = inputs.size();

  // Every build's results against the first one's, before any timing. The
  // first build's timing of each input sets the number of calls per batch
  // for all of them.
  std::vector<std::vector<Observation>> want(ni);
  // Index 0 is decoding and 1 encoding, here and in every array indexed by e below.
  std::vector<long> calls[2] = {std::vector<long>(ni, 1),
                                std::vector<long>(ni, 1)};
  for (size_t b = 0; b < nb; b++) {
    zoqhost::Host host;
    if (!load_build(host, modules[b])) return 1;
    for (size_t i = 0; i < ni; i++) {
      std::vector<Observation> got = observe_input(host, inputs[i]);
      if (b == 0) {
        want[i] = std::move(got);
        Jobs jobs(host, inputs[i]);
        for (int e = 0; e < 2; e++) {
          double s = time_batch(jobs, e == 1, 1);
          if (std::isnan(s)) {
            std::fprintf(stderr, "%s fails on %s\n",
                         e ? "ENCODE_GIF" : "DECODE_GIF",
                         inputs[i].name.c_str());
            return 1;
          }
          // A batch_ms of 2000 and a run of 0.3 s give 2 / 0.3, cut to 6 calls; a run longer than
          // the batch still gets 1. The floor of 1e-9 keeps a zero clock reading out of the
          // division.
          calls[e][i] = std::max(1L, static_cast<long>(options.batch_ms / 1000 /
                                                       std::max(s, 1e-9)));
        }
        continue;
      }
      const auto& w = want[i];
      // Running to the longer list makes an observation that only one side has count as a
      // difference, with the label taken from the side that has it.
      for (size_t k = 0; k < std::max(w.size(), got.size()); k++) {
        if (k < w.size() && k < got.size() && w[k].what == got[k].what &&
            w[k].value == got[k].value)
          continue;
        std::fprintf(
            stderr, "BUILDS DIFFER on %s: %s differs between %s and %s\n",
            inputs[i].name.c_str(), (k < w.size() ? w[k] : got[k]).what.c_str(),
            modules[0].c_str(), modules[b].c_str());
        std::fprintf(stderr, "nothing is timed\n");
        return 1;
      }
    }
  }
  std::printf(
      "checked %zu inputs: every build gives the arrays, unit positions, "
      "messages, host calls and bytes of %s\n",
      ni, modules[0].c_str());

  // best[e][b][i]: seconds per call. The builds of one input are timed one
  // right after the other, so that a disturbance of the machine lasting
  // longer than that strikes them alike; rounds alternate their order.
  std::vector<std::vector<double>> best[2];
  // Infinity lets the first measured time win the std::min below.
  for (auto& e : best) e.assign(nb, std::vector<double>(ni, INFINITY));
  for (int round = 0; round < options.rounds; round++) {
    for (size_t i = 0; i < ni; i++) {
      for (size_t k = 0; k < nb; k++) {
        // With three builds, even rounds go 0, 1, 2 and odd ones 2, 1, 0, so no build always has
        // the benefit or the cost of going first.
        const size_t b = round % 2 ? nb - 1 - k : k;
        // A new host for each turn keeps one build's state from reaching the next. Loading and job
        // set-up happen before time_batch() starts its clock, so they are not counted.
        zoqhost::Host host;
        if (!load_build(host, modules[b])) return 1;
        Jobs jobs(host, inputs[i]);
        for (int e = 0; e < 2; e++) {
          double s = time_batch(jobs, e == 1, calls[e][i]);
          if (std::isnan(s)) {
            std::fprintf(stderr, "%s fails on %s\n", modules[b].c_str(),
                         inputs[i].name.c_str());
            return 1;
          }
          // Interference from the machine mostly adds time, so the smallest reading is the closest
          // to the code's own cost.
          best[e][b][i] = std::min(best[e][b][i], s);
        }
      }
    }
  }

  std::printf("\nbuilds:");
  for (size_t b = 0; b < nb; b++)
    std::printf(" %s", short_name(modules[b], b).c_str());
  std::printf(
      "\nMpixel/s, best of %d rounds (one byte per pixel, every image of an "
      "animation); X ÷ A is X's speed over A's, above 1 when X is faster\n\n"
      "| input | pixels |",
      options.rounds);
  for (const char* dir : {"DECODE_GIF", "ENCODE_GIF"}) {
    for (size_t b = 0; b < nb; b++)
      std::printf(" %s %c |", dir, static_cast<char>('A' + b));
    for (size_t b = 1; b < nb; b++)
      std::printf(" %c ÷ A |", static_cast<char>('A' + b));
  }
  std::printf("\n|---|---:|");
  // Each direction has nb speeds and nb - 1 ratios: three builds make 2 * (3 + 2) = 10 columns
  // after the first two.
  for (size_t c = 0; c < 2 * (2 * nb - 1); c++) std::printf("---:|");
  std::printf("\n");

  // ratio[e][b]: build b's speed over A's, per input (small ones apart).
  constexpr size_t kSmall = 4000;
  std::vector<std::vector<double>> ratio[2], ratio_small[2];
  for (int e = 0; e < 2; e++) {
    // Entry 0 stays empty, since A is not compared with itself; the loops over ratios start at b =
    // 1.
    ratio[e].resize(nb);
    ratio_small[e].resize(nb);
  }
  for (size_t i = 0; i < ni; i++) {
    const double n = static_cast<double>(inputs[i].pixel_count());
    std::printf("| %s | %.0f |", inputs[i].name.c_str(), n);
    for (int e = 0; e < 2; e++) {
      for (size_t b = 0; b < nb; b++)
        std::printf(" %s |", cell(n / best[e][b][i] / 1e6, "%.0f").c_str());
      for (size_t b = 1; b < nb; b++) {
        // Times are in seconds, so A's goes on top: 0.006 s for A and 0.004 s for B give 1.5, B
        // being faster.
        const double q = best[e][0][i] / best[e][b][i];
        ratio[e][b].push_back(q);
        if (n >= kSmall) ratio_small[e][b].push_back(q);
        std::printf(" %s |", cell(q, "%.3f").c_str());
      }
    }
    std::printf("\n");
  }
  // The speed columns are left blank in these rows; pick(e, b) is asked only for b from 1 up.
  auto summary = [&](const char* label, auto pick) {
    std::printf("| %s | |", label);
    for (int e = 0; e < 2; e++) {
      for (size_t b = 0; b < nb; b++) std::printf(" |");
      for (size_t b = 1; b < nb; b++)
        std::printf(" %s |", cell(pick(e, b), "%.3f").c_str());
    }
    std::printf("\n");
  };
  summary("median", [&](int e, size_t b) { return median(ratio[e][b]); });
  summary("median, inputs >= 4000 pixels",
          [&](int e, size_t b) { return median(ratio_small[e][b]); });
  summary("lowest", [&](int e, size_t b) {
    const auto& v = ratio[e][b];
    // With no inputs min_element would return the end iterator, which must not be dereferenced;
    // the NaN prints as a dash.
    return v.empty() ? NAN : *std::min_element(v.begin(), v.end());
  });
  summary("highest", [&](int e, size_t b) {
    const auto& v = ratio[e][b];
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
  });
  return 0;
}

}  // namespace bench
