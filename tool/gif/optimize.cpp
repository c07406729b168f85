#include "gif/optimize.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "gif/composite.hpp"
#include "gif/gif_writer.hpp"
#include "picture/colours.hpp"

namespace zoqgif {
namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The key of an opaque r, g, b table entry (see colour_key).
uint32_t colour_key_rgb(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | 0xFF;
}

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
  bool interlaced = false;
  std::vector<uint32_t> keys;
  std::vector<uint8_t> shown;
  // The input's image for this frame, when drawing it as the input did
  // shows the same: its rectangle, which holds r.
  std::optional<Rect> source;
};

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// Whether the input's image `s`, drawn with `table` over `base` (what the
// viewer shows before it), shows frame `t` and holds rectangle `r`: every
// pixel it draws transparent shows what is there already, every other one
// the frame's colour. `base` null: nothing is shown before it.
bool redraws(const SourceFrame& s, const Palette& table, const Rect& r,
             int width, int height, const uint8_t* t, const uint8_t* base) {
  const Rect sr{s.left, s.top, s.width, s.height};
  if (!s.whole || sr.empty() || sr.x + sr.w > width || sr.y + sr.h > height ||
      !contains(sr, r) || s.indices.size() != static_cast<size_t>(sr.w) * sr.h)
    return false;
  const int entries = static_cast<int>(table.size() / 3);
  const int tr = s.transparent.value_or(-1);
  const uint8_t* idx = s.indices.data();
  for (int y = 0; y < sr.h; ++y)
    for (int x = 0; x < sr.w; ++x, ++idx) {
      const size_t at = (static_cast<size_t>(sr.y + y) * width + sr.x + x) * 4;
      const int k = *idx;
      if (k == tr) {
        // No base: nothing is shown yet, every pixel transparent (zero).
        if (base ? std::memcmp(t + at, base + at, 4) != 0
                 : (t[at] | t[at + 1] | t[at + 2] | t[at + 3]) != 0)
          return false;
      } else if (k >= entries || t[at + 3] != 255 ||
                 std::memcmp(t + at, &table[static_cast<size_t>(k) * 3], 3) !=
                     0) {
        return false;
      }
    }
  return true;
}

// The table a GIF input's image draws with.
const Palette& source_table(const Animation& a, size_t i) {
  static const Palette none;
  const SourceFrame& s = a.sources[i];
  if (!s.global) return s.table;
  return i < a.source_globals.size() ? a.source_globals[i] : none;
}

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

// A still held as its GIF image is that image over a clear screen: its
// draft is the image's own rectangle, made from the indices, so that it
// costs what the image holds whatever screen it claims. False when the
// image cannot stand for the frame, which is then drawn from a canvas.
bool still_from_image(const Animation& a, const PlanOptions& o, Draft& d) {
  if (a.frames.size() != 1 || !a.frames[0].empty() || a.sources.size() != 1)
    return false;
  const SourceFrame& s = a.sources[0];
  const Rect sr{s.left, s.top, s.width, s.height};
  if (!s.whole || sr.empty() || sr.x + sr.w > a.width ||
      sr.y + sr.h > a.height ||
      s.indices.size() != static_cast<size_t>(area(sr)))
    return false;
  const Palette& table = source_table(a, 0);
  const int entries = static_cast<int>(table.size() / 3);
  const int tr = s.transparent.value_or(-1);
  // As a canvas shows them: the transparent index leaves the screen clear,
  // an index past the table is opaque black.
  bool within = true;
  d.r = sr;
  d.keys.resize(s.indices.size());
  for (size_t i = 0; i < s.indices.size(); ++i) {
    const int k = s.indices[i];
    if (k == tr) {
      d.keys[i] = 0;
    } else if (k < entries) {
      d.keys[i] = colour_key_rgb(&table[static_cast<size_t>(k) * 3]);
    } else {
      d.keys[i] = 0xFF;
      within = false;
    }
  }
  d.interlaced = o.interlace || (o.keep_interlace && s.interlaced);
  if (o.reuse_data && d.interlaced == s.interlaced && within) d.source = sr;
  // See make_drafts: what it leaves uncovered needs a transparent index.
  d.names_transparent = sr.w != a.width || sr.h != a.height;
  return true;
}

std::vector<Draft> make_drafts(const Animation& a, const PlanOptions& o) {
  const bool optimize = o.optimize;
  const int w = a.width, h = a.height;
  const size_t n = static_cast<size_t>(w) * h;
  const Rect whole{0, 0, w, h};
  std::vector<Draft> drafts(a.frames.size());
  // --no-optimize asks for a still drawn whole.
  if (optimize && drafts.size() == 1 && still_from_image(a, o, drafts[0]))
    return drafts;
  // What the viewer shows; a still has nothing shown before it to reuse,
  // so it is drawn without a copy of the canvas.
  const bool animation = a.frames.size() > 1;
  std::vector<uint8_t> base(animation ? n * 4 : 0, 0);
  Playback frames(a);
  const uint8_t* prev = nullptr;
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const uint8_t* t = frames.frame(i);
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
        // Restored to the background, the input's image would clear its own
        // rectangle, not this one.
        if (before.source &&
            (before.source->x != grown.x || before.source->y != grown.y ||
             before.source->w != grown.w || before.source->h != grown.h))
          before.source.reset();
        if (grown.w != before.r.w || grown.h != before.r.h)
          grow_draft(before, grown, w, prev);
        for (int y = grown.y; y < grown.y + grown.h; ++y)
          std::memset(&base[(static_cast<size_t>(y) * w + grown.x) * 4], 0,
                      static_cast<size_t>(grown.w) * 4);
      }
    }
    Rect r = whole;
    // A still is drawn whole (unless drawn from its image, above); an
    // animation's frames only where they change.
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
    fill_draft(d, r, w, t, optimize && animation ? base.data() : nullptr);
    // Nothing of a still is shown already: its mask would only hold zeros.
    if (!animation) std::vector<uint8_t>().swap(d.shown);
    if (i < a.sources.size()) {
      const SourceFrame& s = a.sources[i];
      d.interlaced = o.interlace || (o.keep_interlace && s.interlaced);
      // Drawn whole, the frame keeps the input's rectangle only if that is
      // the whole screen.
      if (o.reuse_data && d.interlaced == s.interlaced &&
          (optimize ||
           (s.left == 0 && s.top == 0 && s.width == w && s.height == h)) &&
          redraws(s, source_table(a, i), r, w, h, t,
                  animation ? base.data() : nullptr))
        d.source = Rect{s.left, s.top, s.width, s.height};
    } else {
      d.interlaced = o.interlace;
    }
    // What a first frame leaves uncovered shows as the background colour
    // in some decoders unless the frame names a transparent index.
    if (i == 0 && (r.w != w || r.h != h)) d.names_transparent = true;
    prev = t;
  }
  return drafts;
}

// A set of opaque colour keys: open addressing over at least twice the
// keys held, and the list of those added, so that adding costs a pixel and
// clearing costs the colours added. A bit for each of the 2^24 colours
// touched a page of memory for nearly every colour of a small file.
class ColourSet {
 public:
  ColourSet() : slots_(kFirstSize, 0) {}
  void add(uint32_t key) {
    size_t at = find(key);
    if (slots_[at] == key) return;
    slots_[at] = key;
    keys_.push_back(key);
    places_.push_back(static_cast<uint32_t>(at));
    if (keys_.size() * 2 > slots_.size()) grow();
  }
  void clear() {
    for (uint32_t at : places_) slots_[at] = 0;
    keys_.clear();
    places_.clear();
  }
  bool contains(uint32_t key) const { return slots_[find(key)] == key; }
  size_t size() const { return keys_.size(); }
  const std::vector<uint32_t>& keys() const { return keys_; }
  // The keys, sorted.
  std::vector<uint32_t> sorted() const {
    std::vector<uint32_t> v = keys_;
    std::sort(v.begin(), v.end());
    return v;
  }

 private:
  static constexpr size_t kFirstSize = 1024;
  // The slot of `key`, or the free one (0: never an opaque key) where it
  // would go.
  size_t find(uint32_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = ((key >> 8) * uint32_t{2654435761u}) & mask;
    while (slots_[at] != 0 && slots_[at] != key) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    slots_.assign(slots_.size() * 4, 0);
    for (size_t i = 0; i < keys_.size(); ++i) {
      const size_t at = find(keys_[i]);
      slots_[at] = keys_[i];
      places_[i] = static_cast<uint32_t>(at);
    }
  }
  std::vector<uint32_t> slots_;
  std::vector<uint32_t> keys_;
  std::vector<uint32_t> places_;  // the slot of each key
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

// The image data of a draft's indices (picture order), the rows sent in
// interlaced order when the frame is interlaced.
bool encode_rows(const ImageDataEncoder& encode, const Draft& d,
                 const std::vector<uint8_t>& indices,
                 std::vector<uint8_t>& data, std::string& error) {
  if (!d.interlaced) return encode(indices, d.r.w, d.r.h, data, error);
  std::vector<uint8_t> rows(indices.size());
  const size_t w = static_cast<size_t>(d.r.w);
  for (int y = 0; y < d.r.h; ++y)
    std::memcpy(&rows[y * w], &indices[interlaced_row(y, d.r.h) * w], w);
  return encode(rows, d.r.w, d.r.h, data, error);
}

bool encode_way(const Draft& d, Way& w, const ImageDataEncoder& encode,
                std::string& error) {
  w.indices = draft_indices(d, w.table, w.shown_transparent);
  return encode_rows(encode, d, w.indices, w.data, error);
}

// The input's own image for frame i, when the plan's global table is
// `global` (null: none): its data as the file had it, with the table it
// was drawn with. False when it cannot stand for the frame.
bool reused(const Draft& d, const Animation& a, size_t i, const Palette* global,
            PlannedFrame& f) {
  if (!d.source) return false;
  const SourceFrame& s = a.sources[i];
  if (s.global && (!global || *global != a.source_globals[i])) return false;
  // A frame that must name a transparent index (see Draft) and had none
  // names one its pixels do not use, which changes none of them.
  std::optional<int> transparent = s.transparent;
  if (d.names_transparent && !transparent) {
    bool used[256] = {};
    for (uint8_t k : s.indices) used[k] = true;
    const int entries = static_cast<int>(source_table(a, i).size() / 3);
    for (int k = 0; k < entries && !transparent; ++k)
      if (!used[k]) transparent = k;
    if (!transparent) return false;
  }
  f = PlannedFrame();
  f.left = d.source->x;
  f.top = d.source->y;
  f.width = d.source->w;
  f.height = d.source->h;
  f.disposal = d.disposal;
  f.delay = d.delay;
  f.transparent = transparent;
  f.interlaced = s.interlaced;
  if (!s.global) f.local = s.table;
  f.data = s.data;
  f.reused = true;
  return true;
}

size_t frame_bytes(const PlannedFrame& f) {
  return f.data.size() + f.local.size();
}

// The draft's rectangle is the input's own: the frame stays as it was and
// needs no encoding.
bool as_it_was(const Draft& d) {
  return d.source && d.source->x == d.r.x && d.source->y == d.r.y &&
         d.source->w == d.r.w && d.source->h == d.r.h;
}

PlannedFrame planned(const Draft& d, Way& w) {
  PlannedFrame f;
  f.left = d.r.x;
  f.top = d.r.y;
  f.width = d.r.w;
  f.height = d.r.h;
  f.disposal = d.disposal;
  f.delay = d.delay;
  f.interlaced = d.interlaced;
  if (w.transparent_index >= 0)
    f.transparent = w.transparent_index;
  else if (w.transparent || (d.names_transparent && w.table.slot))
    f.transparent = w.table.slot_index();
  if (w.local) f.local = w.table.palette();
  f.indices = std::move(w.indices);
  f.data = std::move(w.data);
  return f;
}

// Adds the input's own image `own` when it can stand for the frame
// (`reuse`) and its rectangle is the draft's: nothing needs encoding.
bool add_unchanged(Plan& plan, const Draft& d, bool reuse, PlannedFrame& own) {
  if (!reuse || !as_it_was(d)) return false;
  plan.frames.push_back(std::move(own));
  return true;
}

// The frame drawn `w`, or the input's own image `own` when it can stand
// for the frame (`reuse`) and is no larger.
void add_frame(Plan& plan, const Draft& d, bool reuse, PlannedFrame& own,
               Way& w) {
  if (reuse && frame_bytes(own) <= w.bytes())
    plan.frames.push_back(std::move(own));
  else
    plan.frames.push_back(planned(d, w));
}

// `w`, a way with the global table, encoded again with the pixels already
// shown drawn as index `t`, transparent; the smaller of the two is kept.
bool try_shown_index(const Draft& d, int t, const ImageDataEncoder& encode,
                     Way& w, std::string& error) {
  Way s;
  s.table = w.table;
  s.shown_transparent = s.transparent = true;
  s.transparent_index = t;
  s.indices = w.indices;
  for (size_t k = 0; k < d.shown.size(); ++k)
    if (d.shown[k]) s.indices[k] = static_cast<uint8_t>(t);
  if (!encode_rows(encode, d, s.indices, s.data, error)) return false;
  if (s.data.size() < w.data.size()) w = std::move(s);
  return true;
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
bool plan_global(const Animation& a, const std::vector<Draft>& drafts,
                 const Table& g, const ImageDataEncoder& encode, Plan& plan,
                 std::string& error) {
  plan.global = g.palette();
  plan.frames.clear();
  const int entries = static_cast<int>(plan.global.size() / 3);
  for (size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    PlannedFrame own;
    const bool reuse = reused(d, a, i, &plan.global, own);
    if (add_unchanged(plan, d, reuse, own)) continue;
    Way p;
    p.table = g;
    p.transparent = std::find(d.keys.begin(), d.keys.end(), 0) != d.keys.end();
    if (!encode_way(d, p, encode, error)) return false;
    if (has_shown(d)) {
      const int t = g.slot ? g.slot_index() : unused_index(p.indices, entries);
      if (t >= 0 && !try_shown_index(d, t, encode, p, error)) return false;
    }
    add_frame(plan, d, reuse, own, p);
  }
  return true;
}

// Every frame with the input's own global table `g` (a table as the file
// had it, colours maybe repeated): frames drawn as the input drew them
// keep its data, the others are encoded against it, shown pixels
// transparent where that is smaller. False (nothing failed) when a frame
// draws a colour `g` lacks or has no index to spare for transparency.
bool plan_source_global(const Animation& a, const std::vector<Draft>& drafts,
                        const Palette& g, const ImageDataEncoder& encode,
                        Plan& plan, bool& failed, std::string& error) {
  failed = false;
  plan.global = g;
  plan.frames.clear();
  Table table;
  const int entries = static_cast<int>(g.size() / 3);
  for (int k = 0; k < entries; ++k)
    table.colours.push_back(colour_key_rgb(&g[static_cast<size_t>(k) * 3]));
  const IndexMap map(table);
  for (size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    PlannedFrame own;
    const bool reuse = reused(d, a, i, &plan.global, own);
    if (add_unchanged(plan, d, reuse, own)) continue;
    Way p;
    p.table = table;
    p.indices.resize(d.keys.size());
    bool used[256] = {};
    uint32_t last = 1;  // never a key
    uint8_t index = 0;
    for (size_t k = 0; k < d.keys.size(); ++k) {
      const uint32_t key = d.keys[k];
      if (key == 0) {
        p.transparent = true;
        continue;
      }
      if (key != last) {
        last = key;
        index = map(key);
        if (table.colours[index] != key) return false;
      }
      used[index] = true;
      p.indices[k] = index;
    }
    int t = -1;
    for (int k = 0; k < entries && t < 0; ++k)
      if (!used[k]) t = k;
    if ((p.transparent || d.names_transparent) && t < 0) return false;
    for (size_t k = 0; k < d.keys.size(); ++k)
      if (d.keys[k] == 0) p.indices[k] = static_cast<uint8_t>(t);
    p.transparent_index = p.transparent || d.names_transparent ? t : -1;
    if (!encode_rows(encode, d, p.indices, p.data, error)) {
      failed = true;
      return false;
    }
    if (has_shown(d) && t >= 0 && !try_shown_index(d, t, encode, p, error)) {
      failed = true;
      return false;
    }
    add_frame(plan, d, reuse, own, p);
  }
  return true;
}

size_t plan_bytes(const Plan& p) {
  size_t n = p.global.size();
  for (const PlannedFrame& f : p.frames) n += frame_bytes(f);
  return n;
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
bool plan_local(const Animation& a, const std::vector<Draft>& drafts,
                std::vector<LocalWays>& ways, const Table* shared,
                const std::vector<char>& member, const ImageDataEncoder& encode,
                Plan& plan, std::string& error) {
  plan.global = shared ? shared->palette() : Palette();
  plan.frames.clear();
  for (size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    const bool global = shared && member[i];
    PlannedFrame own;
    const bool reuse = reused(d, a, i, shared ? &plan.global : nullptr, own);
    if (add_unchanged(plan, d, reuse, own)) continue;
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
    add_frame(plan, d, reuse, own, *best);
  }
  return true;
}

// Whether every frame comes from one GIF input with a global table.
bool shared_source_global(const Animation& a) {
  if (a.sources.size() != a.frames.size() ||
      a.source_globals.size() != a.frames.size() || a.source_globals[0].empty())
    return false;
  for (const Palette& g : a.source_globals)
    if (g != a.source_globals[0]) return false;
  return true;
}

bool kept(const KeptExtension& e, const PlanOptions& o) {
  return e.label == 0xFE ? o.comments : o.extensions;
}

// The inputs' extensions beside the frames they stood beside.
void add_extensions(const Animation& a, const PlanOptions& o, Plan& p) {
  for (size_t i = 0; i < a.sources.size() && i < p.frames.size(); ++i)
    for (const KeptExtension& e : a.sources[i].before)
      if (kept(e, o)) p.frames[i].before.push_back(e);
  p.after.clear();
  for (const KeptExtension& e : a.after)
    if (kept(e, o)) p.after.push_back(e);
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

// See Plan::input_alike. Pillow takes an unspecified disposal to be the
// one of the frame before, which matters once a frame before restored.
bool input_alike(const Animation& a, const std::vector<Draft>& drafts,
                 const Plan& p) {
  if (a.sources.size() != drafts.size()) return false;
  bool restored = false;
  for (size_t i = 0; i < drafts.size(); ++i) {
    const SourceFrame& s = a.sources[i];
    // Where the plan cannot name one either, the input is no worse.
    if (drafts[i].names_transparent && !s.transparent &&
        p.frames[i].transparent)
      return false;
    if (restored && p.frames[i].disposal == 1 &&
        (s.disposal == 0 || s.disposal > 3))
      return false;
    restored |= s.disposal == 2 || s.disposal == 3;
  }
  return true;
}

void finish_plan(const Animation& a, const std::vector<Draft>& drafts,
                 const PlanOptions& options, Plan& plan) {
  keep_what_stays(plan);
  add_extensions(a, options, plan);
  plan.input_alike = input_alike(a, drafts, plan);
}

}  // namespace

struct Playback::Canvas {
  Compositor c;
  Canvas(int w, int h) : c(w, h) {}
};

Playback::Playback(const Animation& a) : a_(a) {}
Playback::~Playback() = default;

const uint8_t* Playback::frame(size_t i) {
  const std::vector<uint8_t>& held = a_.frames[i];
  // Only a frame held as an image needs the canvas; the next such frame
  // of the same input draws over it.
  if (!held.empty() || i >= a_.sources.size()) return held.data();
  const SourceFrame& s = a_.sources[i];
  if (s.first || !canvas_)
    canvas_ = std::make_unique<Canvas>(a_.width, a_.height);
  canvas_->c.add(frame_spec(s, source_table(a_, i)), s.indices.data());
  std::vector<uint8_t>& out = buffers_[i % 2];
  const size_t row = static_cast<size_t>(a_.width) * 4;
  out.resize(row * static_cast<size_t>(a_.height));
  for (int y = 0; y < a_.height; ++y)
    std::memcpy(&out[y * row], canvas_->c.row(y), row);
  return out.data();
}

void make_canvases(Animation& a) {
  std::vector<std::vector<uint8_t>> frames(a.frames.size());
  {
    Playback p(a);
    for (size_t i = 0; i < frames.size(); ++i) {
      const uint8_t* f = p.frame(i);
      frames[i].assign(f, f + static_cast<size_t>(a.width) * a.height * 4);
    }
  }
  a.frames = std::move(frames);
}

PlanResult plan_gif(const Animation& a, const PlanOptions& options,
                    const ImageDataEncoder& encode, Plan& plan,
                    std::string& error) {
  std::vector<Draft> drafts = make_drafts(a, options);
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
  plan.after = a.after;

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
    // The input's own global table, when its frames drawn as they were keep
    // their data with it: at once when every frame is, else when smaller.
    std::optional<Plan> theirs;
    bool smaller_table = true;
    size_t kept = 0;
    for (const Draft& d : drafts) kept += d.source.has_value();
    if (kept * 2 >= drafts.size() && shared_source_global(a)) {
      // Frames as they were need no encoding, unless a table of only the
      // colours drawn is smaller than theirs.
      smaller_table = g.palette().size() < a.source_globals[0].size();
      Plan p = plan;
      bool failed = false;
      if (plan_source_global(a, drafts, a.source_globals[0], encode, p, failed,
                             error)) {
        const bool whole =
            std::all_of(drafts.begin(), drafts.end(),
                        [](const Draft& d) { return as_it_was(d); }) &&
            std::all_of(p.frames.begin(), p.frames.end(),
                        [](const PlannedFrame& f) { return f.reused; });
        if (whole && !smaller_table) {
          plan = std::move(p);
          finish_plan(a, drafts, options, plan);
          return PlanResult::planned;
        }
        theirs = std::move(p);
      } else if (failed) {
        return PlanResult::failed;
      }
    }
    // A table of their size holds the same indices at the same code
    // width: the input's is as good, and its frames need no second encode.
    if (theirs && !smaller_table) {
      plan = std::move(*theirs);
    } else {
      if (!plan_global(a, drafts, g, encode, plan, error))
        return PlanResult::failed;
      if (theirs && plan_bytes(*theirs) < plan_bytes(plan))
        plan = std::move(*theirs);
    }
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
    if (!plan_local(a, drafts, ways, use_shared ? &shared : nullptr, member,
                    encode, plan, error))
      return PlanResult::failed;
  }
  finish_plan(a, drafts, options, plan);
  return PlanResult::planned;
}

std::vector<uint8_t> gif_file_bytes(const Plan& p) {
  std::vector<uint8_t> out;
  put_screen(out, p.width, p.height, p.global);
  if (p.loop) put_loop(out, *p.loop);
  for (const PlannedFrame& f : p.frames) {
    for (const KeptExtension& e : f.before)
      out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    if (f.delay != 0 || f.disposal != 0 || f.transparent)
      put_control(out, f.disposal, f.delay, f.transparent);
    put_image(out, f.left, f.top, f.width, f.height, f.interlaced, f.local);
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  for (const KeptExtension& e : p.after)
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  put_trailer(out);
  return out;
}

}  // namespace zoqgif
