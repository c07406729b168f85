#include "gif/optimize.hpp"

#include <algorithm>
#include <cstring>

#include "gif/gif_writer.hpp"
#include "picture/colours.hpp"

namespace zoqgif {
namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w);
  const int y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Bounding box of the pixels where `differs(i)` holds.
template <typename F>
Rect bounds(int width, int height, F differs) {
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int y = 0; y < height; ++y) {
    const size_t row = static_cast<size_t>(y) * width;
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
  // What the viewer shows; a still has nothing shown before it to reuse,
  // so it is drawn without a copy of the canvas.
  const bool animation = a.frames.size() > 1;
  std::vector<uint8_t> base(animation ? n * 4 : 0, 0);
  for (size_t i = 0; i < a.frames.size(); ++i) {
    const uint8_t* t = a.frames[i].data();
    Draft& d = drafts[i];
    // A still shows for good: a delay would only cost an extension.
    if (a.frames.size() > 1 && i < a.delays.size()) d.delay = a.delays[i];
    if (i > 0) {
      // The viewer shows frame i-1; pixels it shows that frame i wants
      // transparent can only be cleared by restoring to the background.
      const uint8_t* prev = a.frames[i - 1].data();
      const Rect clear = bounds(
          w, h, [&](size_t p) { return t[p * 4 + 3] == 0 && prev[p * 4 + 3]; });
      std::memcpy(base.data(), prev, n * 4);
      if (!clear.empty()) {
        Draft& before = drafts[i - 1];
        before.disposal = 2;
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
      r = bounds(w, h, [&](size_t p) {
        return std::memcmp(t + p * 4, &base[p * 4], 4) != 0;
      });
      if (r.empty()) r = {0, 0, 1, 1};
    }
    fill_draft(d, r, w, t, optimize && animation ? base.data() : nullptr);
    // Nothing of a still is shown already: its mask would only hold zeros.
    if (!animation) std::vector<uint8_t>().swap(d.shown);
  }
  return drafts;
}

// A colour table: the transparent slot (if any) at index 0, then the
// colours in order.
struct Table {
  std::vector<uint32_t> colours;  // sorted keys
  bool slot = false;

  int entries() const { return static_cast<int>(colours.size()) + slot; }
  int index_of(uint32_t key) const {
    if (key == 0) return 0;
    return slot + static_cast<int>(
                      std::lower_bound(colours.begin(), colours.end(), key) -
                      colours.begin());
  }
  Palette palette() const {
    const int padded = table_entries(entries());
    Palette p(static_cast<size_t>(padded) * 3, 0);
    for (size_t i = 0; i < colours.size(); ++i) {
      const size_t at = (i + slot) * 3;
      p[at] = static_cast<uint8_t>(colours[i] >> 24);
      p[at + 1] = static_cast<uint8_t>(colours[i] >> 16);
      p[at + 2] = static_cast<uint8_t>(colours[i] >> 8);
    }
    return p;
  }
};

void sort_unique(std::vector<uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The colours a draft draws; `shown_transparent` leaves out the colours of
// pixels already shown. Sets `needs_slot` when it draws a transparent pixel.
std::vector<uint32_t> draft_colours(const Draft& d, bool shown_transparent,
                                    bool& needs_slot) {
  std::vector<uint32_t> c;
  needs_slot = false;
  uint32_t last = 1;  // never a key: keys end in 0xFF or are 0
  for (size_t i = 0; i < d.keys.size(); ++i) {
    if (d.keys[i] == 0 || (shown_transparent && d.shown[i])) {
      needs_slot = true;
    } else if (d.keys[i] != last) {
      last = d.keys[i];
      c.push_back(last);
    }
  }
  sort_unique(c);
  return c;
}

std::vector<uint8_t> draft_indices(const Draft& d, const Table& t,
                                   bool shown_transparent) {
  std::vector<uint8_t> out(d.keys.size());
  uint32_t last = 0;
  int index = 0;
  for (size_t i = 0; i < d.keys.size(); ++i) {
    const uint32_t k = shown_transparent && d.shown[i] ? 0 : d.keys[i];
    if (k != last || i == 0) {
      last = k;
      index = t.index_of(k);
    }
    out[i] = static_cast<uint8_t>(index);
  }
  return out;
}

bool has_shown(const Draft& d) {
  return std::find(d.shown.begin(), d.shown.end(), 1) != d.shown.end();
}

// One frame with the global table, or a table of its own of at most
// `colours` entries when `global` is null; its shown pixels transparent or
// not, whichever encodes smaller.
bool plan_frame(const Draft& d, const Table* global, int colours,
                const ImageDataEncoder& encode, PlannedFrame& out,
                std::string& error) {
  bool have = false;
  size_t best = 0;
  for (bool shown_transparent : {false, true}) {
    if (shown_transparent && !has_shown(d)) continue;
    Table t;
    bool needs_slot = false;
    if (global) {
      t = *global;
      draft_colours(d, shown_transparent, needs_slot);
      if (needs_slot && !t.slot) continue;
    } else {
      t.colours = draft_colours(d, shown_transparent, needs_slot);
      t.slot = needs_slot;
      if (t.entries() > colours) continue;
    }
    PlannedFrame f;
    f.left = d.r.x;
    f.top = d.r.y;
    f.width = d.r.w;
    f.height = d.r.h;
    f.disposal = d.disposal;
    f.delay = d.delay;
    if (needs_slot) f.transparent = 0;
    if (!global) f.local = t.palette();
    f.indices = draft_indices(d, t, shown_transparent);
    if (!encode(f.indices, f.width, f.height, f.data, error)) return false;
    const size_t size = f.data.size() + f.local.size();
    if (!have || size < best) {
      best = size;
      out = std::move(f);
      have = true;
    }
  }
  if (!have) {
    error = "a frame has more than " + std::to_string(colours) + " colours";
    return false;
  }
  return true;
}

size_t plan_size(const Plan& p) {
  size_t s = p.global.size();
  for (const PlannedFrame& f : p.frames) s += f.data.size() + f.local.size();
  return s;
}

}  // namespace

bool plan_gif(const Animation& a, const PlanOptions& options,
              const ImageDataEncoder& encode, Plan& plan, std::string& error) {
  const std::vector<Draft> drafts = make_drafts(a, options.optimize);
  std::vector<uint32_t> all;
  bool needs_slot = false, shown = false;
  for (const Draft& d : drafts) {
    bool slot = false;
    const std::vector<uint32_t> c = draft_colours(d, false, slot);
    all.insert(all.end(), c.begin(), c.end());
    sort_unique(all);
    needs_slot |= slot;
    shown |= has_shown(d);
  }

  auto make = [&](const Table* global, Plan& p) {
    p = Plan();
    p.width = a.width;
    p.height = a.height;
    p.loop = a.frames.size() > 1 ? a.loop : std::nullopt;
    p.interlace = options.interlace;
    if (global) p.global = global->palette();
    p.frames.resize(drafts.size());
    for (size_t i = 0; i < drafts.size(); ++i)
      if (!plan_frame(drafts[i], global, options.colours, encode, p.frames[i],
                      error))
        return false;
    return true;
  };

  Table global;
  global.colours = all;
  global.slot = needs_slot;
  if (global.entries() > options.colours)
    return make(nullptr, plan);  // local tables
  if (!make(&global, plan)) return false;
  // A transparent slot for the shown pixels may cost a table twice the
  // size: keep it only where it pays.
  if (!needs_slot && shown && global.entries() < options.colours) {
    global.slot = true;
    Plan with_slot;
    if (!make(&global, with_slot)) return false;
    if (plan_size(with_slot) < plan_size(plan)) plan = std::move(with_slot);
  }
  return true;
}

std::vector<uint8_t> gif_file_bytes(const Plan& p) {
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&out](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  };
  // The size field of a table of `bytes` / 3 entries (a power of two).
  auto size_bits = [](size_t bytes) {
    int bits = 0;
    while ((size_t{6} << bits) < bytes) ++bits;
    return bits;
  };
  put16(p.width);
  put16(p.height);
  // 8 bits per primary; the global table's flag and size when there is one.
  out.push_back(static_cast<uint8_t>(
      (p.global.empty() ? 0 : 0x80 | size_bits(p.global.size())) | (7 << 4)));
  out.push_back(0);  // background index
  out.push_back(0);  // no aspect ratio given
  out.insert(out.end(), p.global.begin(), p.global.end());
  if (p.loop) {
    const uint8_t app[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                           'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    out.insert(out.end(), app, app + sizeof app);
    put16(*p.loop);
    out.push_back(0);
  }
  for (const PlannedFrame& f : p.frames) {
    if (f.delay != 0 || f.disposal != 0 || f.transparent) {
      out.insert(out.end(), {0x21, 0xF9, 0x04});
      out.push_back(
          static_cast<uint8_t>((f.disposal << 2) | (f.transparent ? 1 : 0)));
      put16(f.delay);
      out.push_back(static_cast<uint8_t>(f.transparent.value_or(0)));
      out.push_back(0);
    }
    out.push_back(0x2C);
    put16(f.left);
    put16(f.top);
    put16(f.width);
    put16(f.height);
    out.push_back(static_cast<uint8_t>(
        (f.local.empty() ? 0 : 0x80 | size_bits(f.local.size())) |
        (p.interlace ? 0x40 : 0)));
    out.insert(out.end(), f.local.begin(), f.local.end());
    out.insert(out.end(), f.data.begin(), f.data.end());
  }
  out.push_back(0x3B);
  return out;
}

}  // namespace zoqgif
