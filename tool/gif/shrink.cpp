/*
 * Thins out an animation in two independent ways: by folding near-equal frames together, and by
 * searching lossy level and colour count for a file within a byte budget. The merge is a single
 * pass that tests each frame against the last one kept. The search learns sizes only by calling
 * size_of, and logs each call in the trials, which also supply the fallback when nothing fits.
 */
#include "gif/shrink.hpp"

#include <algorithm>
#include <cmath>

#include "gif/lossy.hpp"

namespace zoqgif {

namespace {

constexpr int kMostDelay = 65535;

// Whether frame b lies within `most` (a colour distance) of frame a.
bool within(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
            double most) {
  if (a.size() != b.size()) return false;
  // Squares are compared, which avoids a root per pixel. The limit is inclusive: with most = 5,
  // differences of 3, 4, 0 give 25 and pass, while 3, 4, 1 give 26 and fail.
  const double most2 = most * most;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    const bool ta = a[i + 3] == 0, tb = b[i + 3] == 0;
    if (ta != tb) return false;
    if (ta) continue;
    double d = 0;
    for (int k = 0; k < 3; ++k) {
      const double e = double(a[i + k]) - double(b[i + k]);
      d += e * e;
    }
    if (d > most2) return false;
  }
  return true;
}

}  // namespace

MergedFrames merge_near_duplicates(
    const std::vector<std::vector<uint8_t>>& rgba,
    const std::vector<int>& delays, int level) {
  MergedFrames out;
  const double most = lossy_distance(level);
  for (size_t i = 0; i < rgba.size(); ++i) {
    const int delay = i < delays.size() ? delays[i] : 0;
    // A total of exactly 65535 still merges; one more keeps even an identical frame, which later
    // frames are then compared with.
    if (!out.kept.empty() && out.delays.back() + delay <= kMostDelay &&
        within(rgba[out.kept.back()], rgba[i], most)) {
      out.delays.back() += delay;
      continue;
    }
    out.kept.push_back(i);
    out.delays.push_back(delay);
  }
  return out;
}

SizeChoice search_max_size(int64_t budget, int level, int colours,
                           const SizeOf& size_of) {
  SizeChoice c;
  auto trial = [&](int lv, int n) {
    const int64_t bytes = size_of(lv, n);
    c.trials.push_back({lv, n, bytes});
    return bytes;
  };
  // A negative size means no file was made, so it counts as not fitting.
  auto fits = [&](int64_t bytes) { return bytes >= 0 && bytes <= budget; };
  auto choose = [&](int lv, int n, int64_t bytes) {
    c.level = lv;
    c.colours = n;
    c.bytes = bytes;
    c.fits = true;
  };
  // The least level from lo (exclusive, does not fit) to hi (fits, with
  // hi_bytes) at n colours.
  auto least_level = [&](int lo, int hi, int64_t hi_bytes, int n) {
    // hi always fits and hi_bytes is its size, so no extra trial is needed at the end. From 0 and
    // 8, if 4 fits but 2 and 3 do not, 4 is chosen.
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      const int64_t bytes = trial(mid, n);
      if (fits(bytes)) {
        hi = mid;
        hi_bytes = bytes;
      } else {
        lo = mid;
      }
    }
    choose(hi, n, hi_bytes);
  };

  level = std::clamp(level, 0, kMaxLossy);
  const int64_t asked = trial(level, colours);
  if (fits(asked)) {
    choose(level, colours, asked);
    return c;
  }
  if (level < kMaxLossy) {
    const int64_t strongest = trial(kMaxLossy, colours);
    if (fits(strongest)) {
      least_level(level, kMaxLossy, strongest, colours);
      return c;
    }
  }
  for (int n = colours / 2; n >= 2; n /= 2) {
    const int64_t bytes = trial(kMaxLossy, n);
    if (!fits(bytes)) continue;
    // A lower level may fit at these colours too.
    const int64_t lowest = trial(level, n);
    if (fits(lowest))
      choose(level, n, lowest);
    else
      least_level(level, kMaxLossy, bytes, n);
    return c;
  }
  // Nothing fits: the smallest file tried is the closest.
  const SizeTrial* best = nullptr;
  // Ties keep the earlier trial. If every trial failed, level, colours and bytes stay 0.
  for (const SizeTrial& t : c.trials)
    if (t.bytes >= 0 && (!best || t.bytes < best->bytes)) best = &t;
  if (best) {
    c.level = best->level;
    c.colours = best->colours;
    c.bytes = best->bytes;
  }
  c.fits = false;
  return c;
}

}  // namespace zoqgif
