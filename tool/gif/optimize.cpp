#include "gif/optimize.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "gif/gif_writer.hpp"
#include "picture/colours.hpp"

namespace zoqgif {
namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

int64_t area(const Rect& r) { return r.empty() ? 0 : int64_t{r.w} * r.h; }

Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w);
  const int y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Bounding box of the pixels where `differs(i)` holds, in rows that are
// not the same in `a` and `b` (RGBA, `width` pixels a row): a pixel can
// differ only where the two pictures do, and most rows of an animation's
// frame are as they were.
template <typename F>
Rect bounds(int width, int height, const uint8_t* a, const uint8_t* b,
            F differs) {
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * width;
    if (std::memcmp(a + row * 4, b + row * 4, row_bytes) == 0) continue;
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      if (differs(row + x)) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// What one frame must draw: for each pixel of its rectangle the colour
// (0: transparent, which must then be the transparent index) and whether
// the viewer already shows it, so that the transparent index would do.
struct Draft {
  Rect r;
  int disposal = 0;
  // Names a transparent index even if it draws none: a frame restored to
  // the background (some decoders restore to the background colour's
  // index otherwise, opaque) and a first frame that leaves pixels
  // uncovered.
  bool names_transparent = false;
  int delay = 0;
  std::vector<uint32_t> keys;
  std::vector<uint8_t> shown;
};

// Fills `d` over rectangle `r` from frame `t`, with `base` what the viewer
// shows before it (null: nothing to reuse).
void fill_draft(Draft& d, const Rect& r, int width, const uint8_t* t,
                const uint8_t* base) {
  d.r = r;
  d.keys.resize(static_cast<size_t>(r.w) * r.h);
  d.shown.assign(d.keys.size(), 0);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const size_t at = (static_cast<size_t>(r.y + y) * width + r.x + x) * 4;
      const size_t i = static_cast<size_t>(y) * r.w + x;
      d.keys[i] = colour_key(t + at);
      d.shown[i] =
          base && d.keys[i] != 0 && std::memcmp(t + at, base + at, 4) == 0;
    }
}

// Grows a draft's rectangle; the pixels added are shown already (they are
// outside what the frame changed), `t` being the frame.
void grow_draft(Draft& d, const Rect& r, int width, const uint8_t* t) {
  Draft g;
  fill_draft(g, r, width, t, t);
  for (int y = 0; y < d.r.h; ++y)
    for (int x = 0; x < d.r.w; ++x) {
      const size_t from = static_cast<size_t>(y) * d.r.w + x;
      const size_t to =
          static_cast<size_t>(d.r.y - r.y + y) * r.w + (d.r.x - r.x + x);
      g.keys[to] = d.keys[from];
      g.shown[to] = d.shown[from];
    }
  d.r = g.r;
  d.keys.swap(g.keys);
  d.shown.swap(g.shown);
}

std::vector<Draft> make_drafts(const Animation& a, bool optimize) {
  const int w = a.width, h = a.height;
  const size_t n = static_cast<size_t>(w) * h;
  const Rect whole{0, 0, w, h};
  std::vector<Draft> drafts(a.frames.size());
  std::vector<uint8_t> base(n * 4, 0);  // what the viewer shows
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const uint8_t* t = a.frames[i].data();
    Draft& d = drafts[i];
    // A still shows for good: a delay would only cost an extension.
    if (a.frames.size() > 1 && i < a.delays.size()) d.delay = a.delays[i];
    auto differs = [&](size_t p) {
      return std::memcmp(t + p * 4, &base[p * 4], 4) != 0;
    };
    // Where frame i-1 (not the first) could restore to what was shown
    // before it: frame i's rectangle then, unless frame i would have to
    // clear pixels of it.
    std::optional<Rect> restored;
    int64_t restored_changes = 0, kept_changes = 0;
    if (optimize && i >= 2 && drafts[i - 1].disposal == 0) {
      bool clears = false;
      const Rect r = bounds(w, h, t, base.data(), [&](size_t p) {
        clears |= t[p * 4 + 3] == 0 && base[p * 4 + 3];
        const bool d = differs(p);
        restored_changes += d;
        return d;
      });
      if (!clears) restored = r;
    }
    std::vector<uint8_t> before_drawn;  // base under frame i-1's rectangle
    if (i > 0) {
      // The viewer shows frame i-1; pixels it shows that frame i wants
      // transparent can only be cleared by restoring to the background.
      const uint8_t* prev = a.frames[i - 1].data();
      const Rect clear = bounds(w, h, t, prev, [&](size_t p) {
        return t[p * 4 + 3] == 0 && prev[p * 4 + 3];
      });
      if (!clear.empty()) restored.reset();
      // The base was what frame i-1 was drawn over, and that frame differs
      // from it only inside its rectangle.
      const Rect& drawn = drafts[i - 1].r;
      for (int y = drawn.y; y < drawn.y + drawn.h; ++y) {
        const size_t at = (static_cast<size_t>(y) * w + drawn.x) * 4;
        const size_t bytes = static_cast<size_t>(drawn.w) * 4;
        if (restored)
          before_drawn.insert(before_drawn.end(), &base[at], &base[at] + bytes);
        std::memcpy(&base[at], prev + at, bytes);
      }
      if (!clear.empty()) {
        Draft& before = drafts[i - 1];
        before.disposal = 2;
        before.names_transparent = true;
        const Rect grown = unite(before.r, clear);
        if (grown.w != before.r.w || grown.h != before.r.h)
          grow_draft(before, grown, w, prev);
        for (int y = grown.y; y < grown.y + grown.h; ++y)
          std::memset(&base[(static_cast<size_t>(y) * w + grown.x) * 4], 0,
                      static_cast<size_t>(grown.w) * 4);
      }
    }
    Rect r = whole;
    // A still is drawn whole; an animation's frames only where they change.
    if (optimize && a.frames.size() > 1) {
      r = bounds(w, h, t, base.data(), [&](size_t p) {
        const bool d = differs(p);
        kept_changes += d;
        return d;
      });
      // "Restore to previous" when that leaves frame i less to draw, in
      // changed pixels and rectangle together (a passing overlay): the
      // base goes back to what frame i-1 covered.
      if (restored &&
          restored_changes + area(*restored) < kept_changes + area(r)) {
        const Rect& drawn = drafts[i - 1].r;
        const size_t bytes = static_cast<size_t>(drawn.w) * 4;
        for (int y = 0; y < drawn.h; ++y)
          std::memcpy(
              &base[(static_cast<size_t>(drawn.y + y) * w + drawn.x) * 4],
              &before_drawn[y * bytes], bytes);
        drafts[i - 1].disposal = 3;
        r = *restored;
      }
      if (r.empty()) r = {0, 0, 1, 1};
    }
    fill_draft(d, r, w, t, optimize ? base.data() : nullptr);
    // What a first frame leaves uncovered shows as the background colour
    // in some decoders unless the frame names a transparent index.
    if (i == 0 && (r.w != w || r.h != h)) d.names_transparent = true;
  }
  return drafts;
}

// A set of opaque colour keys: a bit for each of the 2^24 colours and the
// list of those set, so that adding costs a pixel and clearing costs the
// colours added, not the whole bit set. The bits come zeroed from calloc,
// so that only the pages of colours met are ever touched: a small file
// does not pay for 2 MiB.
class ColourSet {
 public:
  ColourSet()
      : bits_(static_cast<uint64_t*>(
            std::calloc(size_t{1} << 18, sizeof(uint64_t)))) {
    if (!bits_) throw std::bad_alloc();
  }
  void add(uint32_t key) {
    const uint32_t c = key >> 8;
    uint64_t& word = bits_[c >> 6];
    const uint64_t bit = uint64_t{1} << (c & 63);
    if (word & bit) return;
    word |= bit;
    keys_.push_back(key);
  }
  void clear() {
    for (uint32_t k : keys_) bits_[(k >> 8) >> 6] = 0;
    keys_.clear();
  }
  bool contains(uint32_t key) const {
    const uint32_t c = key >> 8;
    return (bits_[c >> 6] >> (c & 63)) & 1;
  }
  size_t size() const { return keys_.size(); }
  const std::vector<uint32_t>& keys() const { return keys_; }
  // The keys, sorted.
  std::vector<uint32_t> sorted() const {
    std::vector<uint32_t> v = keys_;
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t[], Free> bits_;
  std::vector<uint32_t> keys_;
};

// Adds the opaque colours a draft draws to `set`; `shown_transparent`
// leaves out the pixels already shown. True when it draws a transparent
// pixel.
bool add_draft_colours(const Draft& d, bool shown_transparent, ColourSet& set) {
  bool transparent = false;
  uint32_t last = 1;  // never a key: keys end in 0xFF or are 0
  for (size_t i = 0; i < d.keys.size(); ++i) {
    const uint32_t k = d.keys[i];
    if (k == 0 || (shown_transparent && d.shown[i])) {
      transparent = true;
    } else if (k != last) {
      last = k;
      set.add(k);
    }
  }
  return transparent;
}

// A colour table: the colours in order, then the transparent slot if any.
// The slot comes last so that adding it leaves every other index as it was.
struct Table {
  std::vector<uint32_t> colours;  // sorted keys
  bool slot = false;

  int entries() const { return static_cast<int>(colours.size()) + slot; }
  int slot_index() const { return static_cast<int>(colours.size()); }
  Palette palette() const {
    const int padded = table_entries(entries());
    Palette p(static_cast<size_t>(padded) * 3, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
      p[i * 3] = static_cast<uint8_t>(colours[i] >> 24);
      p[i * 3 + 1] = static_cast<uint8_t>(colours[i] >> 16);
      p[i * 3 + 2] = static_cast<uint8_t>(colours[i] >> 8);
    }
    return p;
  }
};

// Colour key to table index: open addressing over twice the table's
// entries, so that a lookup is a probe or two rather than a search.
class IndexMap {
 public:
  explicit IndexMap(const Table& t) : slot_(t.slot_index()) {
    while (mask_ + 1 < t.colours.size() * 2) mask_ = mask_ * 2 + 1;
    keys_.assign(mask_ + 1, 0);
    index_.assign(mask_ + 1, 0);
    for (size_t i = 0; i < t.colours.size(); ++i) {
      size_t at = hash(t.colours[i]);
      while (keys_[at] != 0) at = (at + 1) & mask_;
      keys_[at] = t.colours[i];
      index_[at] = static_cast<uint8_t>(i);
    }
  }
  // The index of a key of the table; 0 (transparent) is the slot.
  uint8_t operator()(uint32_t key) const {
    if (key == 0) return static_cast<uint8_t>(slot_);
    size_t at = hash(key);
    while (keys_[at] != key && keys_[at] != 0) at = (at + 1) & mask_;
    return index_[at];
  }

 private:
  size_t hash(uint32_t key) const {
    return ((key >> 8) * uint32_t{2654435761u} >> 12) & mask_;
  }
  int slot_;
  size_t mask_ = 15;
  std::vector<uint32_t> keys_;  // 0: free (never an opaque key)
  std::vector<uint8_t> index_;
};

std::vector<uint8_t> draft_indices(const Draft& d, const Table& t,
                                   bool shown_transparent) {
  const IndexMap map(t);
  std::vector<uint8_t> out(d.keys.size());
  uint32_t last = 1;  // never a key
  uint8_t index = 0;
  for (size_t i = 0; i < d.keys.size(); ++i) {
    const uint32_t k = shown_transparent && d.shown[i] ? 0 : d.keys[i];
    if (k != last) {
      last = k;
      index = map(k);
    }
    out[i] = index;
  }
  return out;
}

bool has_shown(const Draft& d) {
  return std::find(d.shown.begin(), d.shown.end(), 1) != d.shown.end();
}

// One way of drawing a frame: its table (the global one when `local` is
// false), whether shown pixels are drawn transparent, and what that costs.
struct Way {
  Table table;
  bool local = false;
  bool shown_transparent = false;
  bool transparent = false;    // draws the transparent index
  int transparent_index = -1;  // -1: the table's slot
  std::vector<uint8_t> indices, data;
  size_t bytes() const {
    return data.size() + (local ? table.palette().size() : 0);
  }
};

bool encode_way(const Draft& d, Way& w, const ImageDataEncoder& encode,
                std::string& error) {
  w.indices = draft_indices(d, w.table, w.shown_transparent);
  return encode(w.indices, d.r.w, d.r.h, w.data, error);
}

PlannedFrame planned(const Draft& d, Way& w) {
  PlannedFrame f;
  f.left = d.r.x;
  f.top = d.r.y;
  f.width = d.r.w;
  f.height = d.r.h;
  f.disposal = d.disposal;
  f.delay = d.delay;
  if (w.transparent_index >= 0)
    f.transparent = w.transparent_index;
  else if (w.transparent || (d.names_transparent && w.table.slot))
    f.transparent = w.table.slot_index();
  if (w.local) f.local = w.table.palette();
  f.indices = std::move(w.indices);
  f.data = std::move(w.data);
  return f;
}

// An index of a table of `entries` that `indices` do not use, or -1.
int unused_index(const std::vector<uint8_t>& indices, int entries) {
  bool used[256] = {};
  for (uint8_t i : indices) used[i] = true;
  for (int i = 0; i < entries; ++i)
    if (!used[i]) return i;
  return -1;
}

// Every frame with the one global table `g`. A frame with pixels already
// shown is encoded a second way, those pixels transparent: through the
// table's slot when it has one, else through an index the frame does not
// draw, which costs no table entry. That second encode is the only trial
// that can change a frame's choice.
bool plan_global(const std::vector<Draft>& drafts, const Table& g,
                 const ImageDataEncoder& encode, Plan& plan,
                 std::string& error) {
  plan.global = g.palette();
  plan.frames.clear();
  const int entries = static_cast<int>(plan.global.size() / 3);
  for (const Draft& d : drafts) {
    Way p;
    p.table = g;
    p.transparent = std::find(d.keys.begin(), d.keys.end(), 0) != d.keys.end();
    if (!encode_way(d, p, encode, error)) return false;
    if (has_shown(d)) {
      const int t = g.slot ? g.slot_index() : unused_index(p.indices, entries);
      if (t >= 0) {
        Way s;
        s.table = g;
        s.shown_transparent = s.transparent = true;
        s.transparent_index = t;
        s.indices = p.indices;
        for (size_t i = 0; i < d.shown.size(); ++i)
          if (d.shown[i]) s.indices[i] = static_cast<uint8_t>(t);
        if (!encode(s.indices, d.r.w, d.r.h, s.data, error)) return false;
        if (s.data.size() < p.data.size()) p = std::move(s);
      }
    }
    plan.frames.push_back(planned(d, p));
  }
  return true;
}

// The ways a frame can be drawn with a table of its own of at most
// `colours` entries, before any is encoded.
struct LocalWays {
  std::optional<Table> plain, shown;
  bool plain_transparent = false;
};

LocalWays local_ways(const Draft& d, int colours, ColourSet& set) {
  LocalWays w;
  set.clear();
  w.plain_transparent = add_draft_colours(d, false, set);
  Table t;
  t.colours = set.size() <= 256 ? set.sorted() : std::vector<uint32_t>();
  // Room for the transparent index a frame names (see Draft), if any.
  t.slot = w.plain_transparent ||
           (d.names_transparent && static_cast<int>(set.size()) < colours);
  if (set.size() <= 256 && t.entries() <= colours) w.plain = t;
  if (has_shown(d)) {
    set.clear();
    add_draft_colours(d, true, set);
    if (static_cast<int>(set.size()) < colours) {
      Table s;
      s.colours = set.sorted();
      s.slot = true;
      w.shown = s;
    }
  }
  return w;
}

// The global table of a file whose colours one table cannot hold: the
// colours of the frames that fit it together, taken in order. `member`
// marks those frames.
Table shared_table(const std::vector<Draft>& drafts, int colours,
                   std::vector<char>& member) {
  ColourSet shared, frame;
  Table t;
  member.assign(drafts.size(), 0);
  for (size_t i = 0; i < drafts.size(); ++i) {
    frame.clear();
    const bool transparent = add_draft_colours(drafts[i], false, frame) ||
                             drafts[i].names_transparent;
    size_t added = 0;
    for (uint32_t k : frame.keys()) added += !shared.contains(k);
    if (shared.size() + added + (t.slot || transparent) >
        static_cast<size_t>(colours))
      continue;
    for (uint32_t k : frame.keys()) shared.add(k);
    t.slot |= transparent;
    member[i] = 1;
  }
  t.colours = shared.sorted();
  return t;
}

// The bytes of the smallest table a frame may have of its own.
size_t local_table_bytes(const LocalWays& w) {
  size_t best = SIZE_MAX;
  for (const std::optional<Table>* t : {&w.plain, &w.shown})
    if (*t) best = std::min(best, (*t)->palette().size());
  return best;
}

// Frames with tables of their own, or those that `member` marks with the
// global table `shared`; each frame drawn the smaller of its ways.
bool plan_local(const std::vector<Draft>& drafts, std::vector<LocalWays>& ways,
                const Table* shared, const std::vector<char>& member,
                const ImageDataEncoder& encode, Plan& plan,
                std::string& error) {
  plan.global = shared ? shared->palette() : Palette();
  plan.frames.clear();
  for (size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    const bool global = shared && member[i];
    std::optional<Way> best;
    for (bool shown_transparent : {false, true}) {
      Way w;
      if (global) {
        if (shown_transparent && (!shared->slot || !has_shown(d))) continue;
        w.table = *shared;
      } else {
        std::optional<Table>& t =
            shown_transparent ? ways[i].shown : ways[i].plain;
        if (!t) continue;
        w.table = std::move(*t);
        w.local = true;
      }
      w.shown_transparent = shown_transparent;
      w.transparent = shown_transparent || ways[i].plain_transparent;
      if (!encode_way(d, w, encode, error)) return false;
      if (!best || w.bytes() < best->bytes()) best = std::move(w);
    }
    plan.frames.push_back(planned(d, *best));
  }
  return true;
}

// Disposal 1 ("do not dispose") wherever the next frame shows pixels of
// this one: Pillow takes an unspecified disposal to be the one of the frame
// before, and so may clear them.
void keep_what_stays(Plan& p) {
  for (size_t i = 0; i + 1 < p.frames.size(); ++i) {
    const PlannedFrame& next = p.frames[i + 1];
    const bool covers = next.left == 0 && next.top == 0 &&
                        next.width == p.width && next.height == p.height &&
                        !next.transparent;
    if (p.frames[i].disposal == 0 && !covers) p.frames[i].disposal = 1;
  }
}

}  // namespace

PlanResult plan_gif(const Animation& a, const PlanOptions& options,
                    const ImageDataEncoder& encode, Plan& plan,
                    std::string& error) {
  std::vector<Draft> drafts = make_drafts(a, options.optimize);
  // Pillow shows every frame without alpha when the first names no
  // transparent index, so pixels cleared later would show opaque.
  for (const Draft& d : drafts)
    if (d.names_transparent ||
        std::find(d.keys.begin(), d.keys.end(), 0) != d.keys.end()) {
      drafts[0].names_transparent = true;
      break;
    }
  plan = Plan();
  plan.width = a.width;
  plan.height = a.height;
  plan.loop = a.frames.size() > 1 ? a.loop : std::nullopt;
  plan.interlace = options.interlace;

  // The colours of all frames, kept as the frames come, until they are
  // more than one table holds.
  ColourSet all;
  bool transparent = false;
  for (const Draft& d : drafts) {
    transparent |= add_draft_colours(d, false, all) || d.names_transparent;
    if (all.size() + transparent > static_cast<size_t>(options.colours)) break;
  }
  if (all.size() + transparent <= static_cast<size_t>(options.colours)) {
    Table g;
    g.colours = all.sorted();
    g.slot = transparent;
    if (!plan_global(drafts, g, encode, plan, error)) return PlanResult::failed;
  } else {
    // Tables of their own; every frame must fit one before any is encoded.
    std::vector<LocalWays> ways;
    ways.reserve(drafts.size());
    ColourSet set;
    for (size_t i = 0; i < drafts.size(); ++i) {
      ways.push_back(local_ways(drafts[i], options.colours, set));
      if (!ways.back().plain && !ways.back().shown) {
        error = (drafts.size() > 1 ? "frame " + std::to_string(i) + " has"
                                   : std::string("it has")) +
                " more than " + std::to_string(options.colours) + " colours";
        return PlanResult::too_many_colours;
      }
    }
    // A global table for the frames that fit one together, when it costs
    // less than their own tables would.
    std::vector<char> member;
    const Table shared = shared_table(drafts, options.colours, member);
    size_t own = 0, with_shared = shared.palette().size();
    for (size_t i = 0; i < drafts.size(); ++i) {
      const size_t bytes = local_table_bytes(ways[i]);
      own += bytes;
      if (!member[i]) with_shared += bytes;
    }
    const bool use_shared = with_shared < own;
    if (!plan_local(drafts, ways, use_shared ? &shared : nullptr, member,
                    encode, plan, error))
      return PlanResult::failed;
  }
  keep_what_stays(plan);
  return PlanResult::planned;
}

std::vector<uint8_t> gif_file_bytes(const Plan& p) {
  std::vector<uint8_t> out;
  put_screen(out, p.width, p.height, p.global);
  if (p.loop) put_loop(out, *p.loop);
  for (const PlannedFrame& f : p.frames) {
    if (f.delay != 0 || f.disposal != 0 || f.transparent)
      put_control(out, f.disposal, f.delay, f.transparent);
    put_image(out, f.left, f.top, f.width, f.height, p.interlace, f.local);
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  put_trailer(out);
  return out;
}

}  // namespace zoqgif
