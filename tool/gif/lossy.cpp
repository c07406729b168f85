#include "gif/lossy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace zoqgif {

namespace {

constexpr int kFirstString = 258;  // after the clear and end codes
constexpr int kTableEnd = 4096;    // free_code once code 4095 is taken

// ENCODE_GIF's strings, each a prefix code and a last byte; a code's
// strings that extend it by one byte are kept as a list.
struct StringTable {
  std::array<int16_t, kTableEnd> first_child{}, next_sibling{}, prefix{};
  std::array<uint8_t, kTableEnd> last{};
  std::array<int32_t, kTableEnd> length{};
  int free_code = kFirstString;

  void reset() {
    free_code = kFirstString;
    for (int i = 0; i < 256; ++i) {
      first_child[i] = 0;
      prefix[i] = -1;
      last[i] = static_cast<uint8_t>(i);
      length[i] = 1;
    }
  }
  bool full() const { return free_code >= kTableEnd; }
  // The code of `code` extended by b, 0 when there is none.
  int child(int code, int b) const {
    for (int c = first_child[code]; c != 0; c = next_sibling[c])
      if (last[c] == b) return c;
    return 0;
  }
  void add(int pre, int b) {
    const int c = free_code++;
    prefix[c] = static_cast<int16_t>(pre);
    last[c] = static_cast<uint8_t>(b);
    length[c] = length[pre] + 1;
    first_child[c] = 0;
    next_sibling[c] = first_child[pre];
    first_child[pre] = static_cast<int16_t>(c);
  }
  // Takes back the string add(pre, ...) made last.
  void take_back(int pre) {
    first_child[pre] = next_sibling[first_child[pre]];
    --free_code;
  }
};

class Planner {
 public:
  Planner(const LossyFrame& f, int level);
  LossyPlan run();

 private:
  struct Node {
    int code;
    float carry[3];  // error carried to the pixel after the string
    float loss;      // squared distances of the string's pixels, summed
  };
  struct Root {
    int index;
    float distance;
    float residual[3];
  };

  bool opaque_colour(int i, size_t q) const {
    return i != transparent_ || behind_opaque_[q];
  }
  // Whether index i may stand at q at all: it must keep the pixel opaque
  // or transparent as it is.
  bool allowed(int i, size_t q) const {
    return i < entries_ && opaque_colour(i, q) == opaque_[q];
  }
  // The loss by which matches of one length are ranked. Showing the canvas
  // through the transparent index counts as a small gain, whatever its
  // distance: that one index stands for many colours, so the strings it
  // makes are the likeliest to be met again, and without the preference
  // they would never get started.
  float rank_loss(int i, float d) const { return i == transparent_ ? -1 : d; }
  // Whether index i at q stays within reach of the pixel's own colour,
  // where the aim is only an estimate.
  bool near_own(int i, size_t q) const {
    if (reach_ <= 0 || !opaque_[q]) return true;
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
      const float a =
          i == transparent_ ? float(behind_[q * 3 + k]) : palette_[i][k];
      const float e = a - float(own_[q * 3 + k]);
      sum += e * e;
    }
    return sum <= reach_;
  }
  int allowed_count(size_t q) const {
    if (!opaque_[q]) return 1;  // only the transparent index
    return entries_ -
           (transparent_ >= 0 && transparent_ < entries_ && !behind_opaque_[q]);
  }
  // Squared distance of index i at q from the target with error e added,
  // and what is left of the error.
  float distance(int i, size_t q, const float* e, float* residual) const;
  // The error at q: the carry from the pixel before (in the same row) and
  // what the row above sent down.
  void error_at(size_t q, const float* carry, float* e) const;
  void enter_row(size_t row);
  size_t picture_at(size_t q) const {
    return picture_row_[q / width_] * width_ + q % width_;
  }
  void estimate_target(double d);
  void search(size_t p);
  void explore(size_t p, const Root& root);
  void commit(size_t p);

  size_t n_ = 0;
  size_t width_ = 0;
  bool down_ = true;  // the next stream row is the row below
  // Shares of a pixel's error carried to the pixel after it, and (each
  // times 3, 5 and 1) to the three below it: Floyd and Steinberg's split.
  float right_ = 0, below_ = 0;
  float most_ = 0;  // largest squared distance allowed
  int entries_ = 0;
  int transparent_ = -1;
  std::vector<uint8_t> orig_;    // stream order
  std::vector<uint8_t> target_;  // the aim: r, g, b per pixel
  std::vector<uint8_t> own_;     // the pixel's own colour: r, g, b
  float reach_ = 0;  // squared; 0: no bound on the distance from own_
  // For each entry, the others (the transparent one left out) from the
  // nearest on, and their distances.
  std::vector<uint8_t> by_distance_;
  std::vector<float> near_;
  std::vector<uint8_t> opaque_;  // per pixel
  std::vector<uint8_t> behind_;  // r, g, b per pixel, or empty
  std::vector<uint8_t> behind_opaque_;
  // Per pixel, the largest squared distance from the target allowed: the
  // loss on top of the original index's own distance from it.
  std::vector<float> limit_;
  std::vector<size_t> picture_row_;  // stream row -> picture row
  float palette_[256][3] = {};

  StringTable table_;
  std::vector<uint8_t> out_;  // stream order
  int prev_ = -1;             // the match before, -1 at the start
  float carry_[3] = {0, 0, 0};
  std::vector<float> rows_;  // two rows of errors sent down, r, g, b
  size_t row_ = 0;           // the row being written
  std::vector<Node> stack_;
  std::vector<Root> roots_;
  std::array<uint8_t, 256> taken_{};  // bytes that extend prev_
  int64_t codes_ = 0;
  int64_t work_ = 0;      // table entries looked at, over the whole plan
  int64_t searched_ = 0;  // of them, in the search of the current code
  int64_t budget_ = kSearchBudget;

  // The best match found by search().
  int best_code_ = -1;
  int best_root_ = -1;
  int32_t best_length_ = 0;
  float best_loss_ = 0;
  int root_ = -1;  // the root being explored
};

Planner::Planner(const LossyFrame& f, int level) {
  width_ = static_cast<size_t>(std::max(f.width, 0));
  n_ = width_ * static_cast<size_t>(std::max(f.height, 0));
  down_ = !f.interlaced;
  const float carry = float(std::clamp(f.diffusion, 0.0, 1.0));
  right_ = carry * 7 / 16;
  below_ = carry / 16;
  const double d = lossy_distance(level);
  most_ = static_cast<float>(d * d);
  const Palette empty;
  const Palette& pal = f.palette ? *f.palette : empty;
  entries_ = static_cast<int>(std::min<size_t>(pal.size() / 3, 256));
  for (int i = 0; i < entries_; ++i)
    for (int k = 0; k < 3; ++k) palette_[i][k] = pal[size_t(i) * 3 + k];
  transparent_ = f.transparent ? *f.transparent : -1;
  budget_ = std::max<int64_t>(1, f.search_budget);
  const size_t rows = n_ ? n_ / width_ : 0;
  picture_row_.resize(rows);
  for (size_t s = 0; s < rows; ++s)
    picture_row_[s] =
        f.interlaced ? size_t(interlaced_row(int(s), int(rows))) : s;
  orig_.resize(n_);
  target_.resize(n_ * 3);
  opaque_.resize(n_);
  behind_opaque_.assign(n_, 0);
  if (f.behind) behind_.resize(n_ * 3);
  for (size_t q = 0; q < n_; ++q) {
    const size_t at = picture_at(q);
    const int i = f.indices[at];
    orig_[q] = static_cast<uint8_t>(i);
    // Indices past the table show black, as decoders show them.
    entries_ = std::max(entries_, i + 1);
    if (f.behind) {
      behind_opaque_[q] = f.behind[at * 4 + 3] != 0;
      for (int k = 0; k < 3; ++k) behind_[q * 3 + k] = f.behind[at * 4 + k];
    }
  }
  own_.resize(n_ * 3);
  for (size_t q = 0; q < n_; ++q) {
    const int i = orig_[q];
    opaque_[q] = opaque_colour(i, q);
    for (int k = 0; k < 3; ++k)
      own_[q * 3 + k] = i == transparent_
                            ? (behind_.empty() ? 0 : behind_[q * 3 + k])
                            : static_cast<uint8_t>(palette_[i][k]);
  }
  if (f.target) {
    for (size_t q = 0; q < n_; ++q)
      for (int k = 0; k < 3; ++k)
        target_[q * 3 + k] = f.target[picture_at(q) * 4 + k];
  } else {
    estimate_target(d);
  }
  limit_.resize(n_);
  for (size_t q = 0; q < n_; ++q) {
    float base = 0;
    if (opaque_[q]) {
      const float zero[3] = {0, 0, 0};
      float r[3];
      base = std::sqrt(distance(orig_[q], q, zero, r));
    }
    limit_[q] = (base + float(d)) * (base + float(d));
  }
  rows_.assign(width_ * 6, 0.0f);
  stack_.reserve(kTableEnd);
  const size_t n = size_t(entries_);
  by_distance_.resize(n * n);
  near_.resize(n * n);
  std::vector<std::pair<float, int>> order(n);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      float sum = 0;
      for (int k = 0; k < 3; ++k)
        sum += (palette_[a][k] - palette_[b][k]) *
               (palette_[a][k] - palette_[b][k]);
      // The transparent entry's colour is the canvas's: never listed.
      order[b] = {int(b) == transparent_ ? std::numeric_limits<float>::max()
                                         : std::sqrt(sum),
                  int(b)};
    }
    std::sort(order.begin(), order.end());
    for (size_t b = 0; b < n; ++b) {
      near_[a * n + b] = order[b].first;
      by_distance_[a * n + b] = uint8_t(order[b].second);
    }
  }
}

// Without the picture before colour reduction, the aim is an estimate of
// it: each pixel's colour averaged with its neighbours' (weights 1 2 1 by
// 1 2 1), over the neighbours whose colour lies within 20 + d of its own.
// That takes out the noise of dithering, which costs LZW most, and keeps
// edges and texture; the larger the loss, the more it smooths. Pixels then
// also stay within 3 d of their own colour, so that the estimate can pull
// them only so far.
void Planner::estimate_target(double d) {
  reach_ = float(9 * d * d);
  const size_t w = width_, h = n_ ? n_ / width_ : 0;
  std::vector<size_t> stream_row(h);
  for (size_t s = 0; s < h; ++s) stream_row[picture_row_[s]] = s;
  auto at = [&](size_t x, size_t y) { return stream_row[y] * w + x; };
  const float sigma = float(20 + d);
  const int weight[3] = {1, 2, 1};
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const size_t q = at(x, y);
      const uint8_t* c = &own_[q * 3];
      if (!opaque_[q]) {
        std::copy(c, c + 3, &target_[q * 3]);
        continue;
      }
      int sum[3] = {0, 0, 0}, total = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const size_t nx =
              std::clamp<ptrdiff_t>(ptrdiff_t(x) + dx, 0, ptrdiff_t(w) - 1);
          const size_t ny =
              std::clamp<ptrdiff_t>(ptrdiff_t(y) + dy, 0, ptrdiff_t(h) - 1);
          const size_t r = at(nx, ny);
          if (!opaque_[r]) continue;
          const uint8_t* o = &own_[r * 3];
          float dist = 0;
          for (int k = 0; k < 3; ++k)
            dist += (float(o[k]) - c[k]) * (float(o[k]) - c[k]);
          if (dist > sigma * sigma) continue;
          const int wt = weight[dx + 1] * weight[dy + 1];
          total += wt;
          for (int k = 0; k < 3; ++k) sum[k] += wt * o[k];
        }
      for (int k = 0; k < 3; ++k)
        target_[q * 3 + k] = uint8_t((sum[k] + total / 2) / total);
    }
}

float Planner::distance(int i, size_t q, const float* e,
                        float* residual) const {
  if (!opaque_[q]) {
    residual[0] = residual[1] = residual[2] = 0;
    return 0;
  }
  const float* c = nullptr;
  float behind[3];
  if (i == transparent_) {
    for (int k = 0; k < 3; ++k) behind[k] = behind_[q * 3 + k];
    c = behind;
  } else {
    c = palette_[i];
  }
  float sum = 0;
  for (int k = 0; k < 3; ++k) {
    residual[k] = float(target_[q * 3 + k]) + e[k] - c[k];
    sum += residual[k] * residual[k];
  }
  return sum;
}

void Planner::error_at(size_t q, const float* carry, float* e) const {
  const size_t x = q % width_, row = q / width_;
  for (int k = 0; k < 3; ++k) e[k] = x == 0 ? 0.0f : carry[k];
  if (down_ && (row == row_ || row == row_ + 1)) {
    const float* d = &rows_[((row & 1) * width_ + x) * 3];
    for (int k = 0; k < 3; ++k) e[k] += d[k];
  }
  // Bounded, so that one bad pixel cannot push a whole run off.
  const float most = std::sqrt(most_);
  for (int k = 0; k < 3; ++k) e[k] = std::clamp(e[k], -most, most);
}

// The row after `row` starts without errors sent down.
void Planner::enter_row(size_t row) {
  row_ = row;
  std::fill(
      rows_.begin() + std::ptrdiff_t(((row + 1) & 1) * width_ * 3),
      rows_.begin() + std::ptrdiff_t(((row + 1) & 1) * width_ * 3 + width_ * 3),
      0.0f);
}

void Planner::explore(size_t p, const Root& root) {
  stack_.clear();
  Node first{root.index, {}, rank_loss(root.index, root.distance)};
  for (int k = 0; k < 3; ++k) first.carry[k] = root.residual[k] * right_;
  stack_.push_back(first);
  while (!stack_.empty()) {
    // Past the budget, the longest string found so far is taken; a search
    // that has found none yet goes on, which only a string forced on
    // pixel by pixel can need, and that costs at most a scan per pixel.
    if (searched_ >= budget_ && best_code_ >= 0) break;
    const Node node = stack_.back();
    stack_.pop_back();
    const int32_t len = table_.length[node.code];
    const size_t q = p + size_t(len);
    bool valid = true;
    if (q < n_) {
      float e[3];
      error_at(q, node.carry, e);
      int allowed_children = 0, pushed = 0, forced = 0;
      float forced_distance = std::numeric_limits<float>::max();
      float forced_residual[3] = {0, 0, 0};
      for (int c = table_.first_child[node.code]; c != 0;
           c = table_.next_sibling[c]) {
        const int b = table_.last[c];
        ++searched_;
        if (!allowed(b, q)) continue;
        ++allowed_children;
        float r[3];
        const float d = distance(b, q, e, r);
        if (d <= limit_[q] && near_own(b, q)) {
          Node next{c, {}, node.loss + rank_loss(b, d)};
          for (int k = 0; k < 3; ++k) next.carry[k] = r[k] * right_;
          stack_.push_back(next);
          ++pushed;
        } else if (d < forced_distance) {
          forced_distance = d;
          forced = c;
          std::copy(r, r + 3, forced_residual);
        }
      }
      // When every index allowed at q extends the string, ENCODE_GIF
      // cannot stop here: the string must go on, past the loss if need be.
      valid = allowed_children < allowed_count(q);
      if (!valid && pushed == 0 && forced != 0) {
        Node next{forced,
                  {},
                  node.loss + rank_loss(table_.last[forced], forced_distance)};
        for (int k = 0; k < 3; ++k) next.carry[k] = forced_residual[k] * right_;
        stack_.push_back(next);
      }
    }
    if (valid && (len > best_length_ ||
                  (len == best_length_ && node.loss < best_loss_))) {
      best_length_ = len;
      best_loss_ = node.loss;
      best_code_ = node.code;
      best_root_ = root_;
    }
  }
}

void Planner::search(size_t p) {
  best_code_ = best_root_ = -1;
  best_length_ = 0;
  work_ += searched_;
  searched_ = 0;
  best_loss_ = 0;
  // The first index of this match must not extend the match before, or
  // ENCODE_GIF would take it into that one.
  if (prev_ >= 0)
    for (int c = table_.first_child[prev_]; c != 0; c = table_.next_sibling[c])
      taken_[table_.last[c]] = 1;
  float e[3];
  error_at(p, carry_, e);
  std::vector<Root>& roots = roots_;
  roots.clear();
  Root nearest{-1, std::numeric_limits<float>::max(), {0, 0, 0}};
  auto consider = [&](int i) {
    if (!allowed(i, p) || taken_[i]) return;
    Root r{i, 0, {0, 0, 0}};
    r.distance = distance(i, p, e, r.residual);
    if (r.distance <= limit_[p] && near_own(i, p)) roots.push_back(r);
    if (r.distance < nearest.distance) nearest = r;
  };
  const int own = orig_[p];
  if (opaque_[p] && own != transparent_) {
    // Only entries near the pixel's own colour can be within the loss:
    // at most the aim's distance from it, plus the loss and the error
    // carried, beyond the aim.
    const float limit = std::sqrt(limit_[p]);
    float bound = 2 * limit - std::sqrt(most_) +
                  std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (reach_ > 0) bound = std::min(bound, std::sqrt(reach_));
    const size_t row = size_t(own) * size_t(entries_);
    for (int k = 0; k < entries_ && near_[row + k] <= bound; ++k)
      consider(by_distance_[row + k]);
    if (transparent_ >= 0 && transparent_ < entries_) consider(transparent_);
  }
  // The nearest index when none is within the loss, whatever the bound.
  if (roots.empty()) {
    roots.clear();
    for (int i = 0; i < entries_; ++i) consider(i);
  }
  if (prev_ >= 0)
    for (int c = table_.first_child[prev_]; c != 0; c = table_.next_sibling[c])
      taken_[table_.last[c]] = 0;
  if (roots.empty()) roots.push_back(nearest);
  // A full table is cleared at this miss: the match is one pixel.
  if (prev_ >= 0 && table_.full()) {
    const Root* best = &roots[0];
    for (const Root& r : roots)
      if (r.distance < best->distance) best = &r;
    best_code_ = best_root_ = best->index;
    best_length_ = 1;
    return;
  }
  for (const Root& r : roots) {
    root_ = r.index;
    // The string ENCODE_GIF makes at this miss is in the table before the
    // match goes on, and the match may use it.
    if (prev_ >= 0) table_.add(prev_, r.index);
    explore(p, r);
    if (prev_ >= 0) table_.take_back(prev_);
  }
}

void Planner::commit(size_t p) {
  if (prev_ >= 0) {
    ++codes_;  // the match before goes out
    if (!table_.full()) {
      table_.add(prev_, best_root_);
    } else {
      ++codes_;  // the clear code
      table_.reset();
    }
  }
  const int32_t len = table_.length[best_code_];
  for (int c = best_code_, q = int(len) - 1; c >= 0; c = table_.prefix[c], --q)
    out_[p + size_t(q)] = table_.last[c];
  // The errors the chosen pixels leave, carried on.
  for (size_t q = p; q < p + size_t(len); ++q) {
    const size_t row = q / width_, x = q % width_;
    if (row != row_) enter_row(row);
    float e[3], r[3];
    error_at(q, carry_, e);
    distance(out_[q], q, e, r);
    for (int k = 0; k < 3; ++k) carry_[k] = r[k] * right_;
    if (down_) {
      float* below = &rows_[((row + 1) & 1) * width_ * 3];
      for (int k = 0; k < 3; ++k) {
        const float share = r[k] * below_;
        if (x > 0) below[(x - 1) * 3 + k] += 3 * share;
        below[x * 3 + k] += 5 * share;
        if (x + 1 < width_) below[(x + 1) * 3 + k] += share;
      }
    }
  }
  prev_ = best_code_;
}

LossyPlan Planner::run() {
  LossyPlan plan;
  out_.assign(n_, 0);
  table_.reset();
  codes_ = 1;  // the clear code that starts the stream
  row_ = 0;
  enter_row(0);
  size_t p = 0;
  while (p < n_) {
    search(p);
    commit(p);
    p += size_t(table_.length[best_code_]);
  }
  work_ += searched_;
  searched_ = 0;
  plan.work = work_;
  if (n_ > 0) ++codes_;  // the last match
  ++codes_;              // the end code
  plan.codes = codes_;
  plan.indices.resize(n_);
  for (size_t q = 0; q < n_; ++q) {
    const size_t at = picture_at(q);
    plan.indices[at] = out_[q];
    plan.changed += out_[q] != orig_[q];
  }
  return plan;
}

}  // namespace

// The square root keeps gifsicle's scale: at the same level, about the
// PSNR its --lossy gives on photos (see bench/lossy_table.sh).
double lossy_distance(int level) {
  return 1.5 * std::sqrt(double(std::clamp(level, 0, kMaxLossy)));
}

LossyPlan plan_lossy(const LossyFrame& frame, int level) {
  if (level <= 0 || frame.width <= 0 || frame.height <= 0) {
    LossyPlan plan;
    const size_t n =
        size_t(std::max(frame.width, 0)) * size_t(std::max(frame.height, 0));
    plan.indices.assign(frame.indices, frame.indices + n);
    if (frame.interlaced && n > 0) {
      std::vector<uint8_t> stream(n);
      const size_t w = size_t(frame.width);
      for (int s = 0; s < frame.height; ++s)
        std::copy_n(&frame.indices[size_t(interlaced_row(s, frame.height)) * w],
                    w, &stream[size_t(s) * w]);
      plan.codes = lzw_code_count(stream.data(), n);
    } else {
      plan.codes = lzw_code_count(plan.indices.data(), n);
    }
    return plan;
  }
  return Planner(frame, level).run();
}

int64_t lzw_code_count(const uint8_t* bytes, size_t n) {
  int64_t codes = 1;  // the clear code that starts the stream
  if (n > 0) {
    StringTable t;
    t.reset();
    int match = bytes[0];
    for (size_t i = 1; i < n; ++i) {
      const int b = bytes[i];
      const int c = t.child(match, b);
      if (c != 0) {
        match = c;
        continue;
      }
      ++codes;
      if (!t.full()) {
        t.add(match, b);
      } else {
        ++codes;  // the clear code
        t.reset();
      }
      match = b;
    }
    ++codes;  // the last match
  }
  return codes + 1;  // the end code
}

}  // namespace zoqgif
