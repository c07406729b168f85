#include "gif_io.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

struct Cursor {
  const std::vector<unsigned char>& b;
  size_t pos = 0;
  bool has(size_t n) const { return pos + n <= b.size(); }
  int u8() { return b[pos++]; }
  int u16() {
    int v = b[pos] | (b[pos + 1] << 8);
    pos += 2;
    return v;
  }
  // Skips sub-blocks up to and including the zero-length one; false when the
  // file ends first.
  bool skip_sub_blocks() {
    while (has(1)) {
      int n = u8();
      if (n == 0) return true;
      if (!has(n)) return false;
      pos += n;
    }
    return false;
  }
};

struct MemReader {
  const unsigned char* data;
  size_t size;
  size_t pos;
};

int read_from_memory(GifFileType* gif, GifByteType* buf, int n) {
  auto* r = static_cast<MemReader*>(gif->UserData);
  size_t left = r->size - r->pos;
  size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
  std::memcpy(buf, r->data + r->pos, take);
  r->pos += take;
  return static_cast<int>(take);
}

int write_to_vector(GifFileType* gif, const GifByteType* buf, int n) {
  auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
  out->insert(out->end(), buf, buf + n);
  return n;
}

void set_why(std::string* why, const char* what, int error) {
  if (!why) return;
  const char* text = GifErrorString(error);
  *why = std::string(what) + ": " + (text ? text : "unknown giflib error");
}

// A colour map object that giflib copies and we then free.
struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapDeleter>;

MapPtr make_map(int bits, const std::vector<unsigned char>& rgb) {
  int n = 1 << bits;
  std::vector<GifColorType> colours(n);
  for (int i = 0; i < n; i++)
    colours[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return MapPtr(GifMakeMapObject(n, colours.data()));
}

}  // namespace

bool find_images(const std::vector<unsigned char>& gif,
                 std::vector<ImageInfo>* out, std::string* why) {
  Cursor c{gif};
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  out->clear();
  if (!c.has(13) || std::memcmp(gif.data(), "GIF", 3) != 0)
    return fail("not a GIF file");
  c.pos = 6;
  ImageInfo screen;
  screen.screen_width = c.u16();
  screen.screen_height = c.u16();
  int packed = c.u8();
  c.pos += 2;
  if (packed & 0x80) {
    size_t n = 3u << ((packed & 7) + 1);
    if (!c.has(n)) return fail("truncated global colour table");
    screen.palette.assign(gif.begin() + c.pos, gif.begin() + c.pos + n);
    c.pos += n;
  }
  int transparent = -1;  // from the graphic control before the next image
  while (c.has(1)) {
    int kind = c.u8();
    if (kind == 0x21) {
      if (!c.has(1)) return fail("truncated extension");
      int label = c.u8();
      if (label == 0xF9 && c.has(6) && gif[c.pos] == 4)
        transparent = (gif[c.pos + 1] & 1) ? gif[c.pos + 4] : -1;
      if (!c.skip_sub_blocks()) return fail("truncated extension");
    } else if (kind == 0x2C) {
      if (!c.has(9)) return fail("truncated image descriptor");
      ImageInfo img = screen;
      img.left = c.u16();
      img.top = c.u16();
      img.width = c.u16();
      img.height = c.u16();
      int ipacked = c.u8();
      img.interlaced = (ipacked & 0x40) != 0;
      if (ipacked & 0x80) {
        size_t n = 3u << ((ipacked & 7) + 1);
        if (!c.has(n)) return fail("truncated local colour table");
        img.palette.assign(gif.begin() + c.pos, gif.begin() + c.pos + n);
        c.pos += n;
      }
      if (!c.has(1)) return fail("no image data");
      img.data_offset = c.pos;
      c.pos += 1;
      if (!c.skip_sub_blocks()) return fail("truncated image data");
      img.terminator_offset = c.pos - 1;
      img.transparent = transparent;
      transparent = -1;
      out->push_back(std::move(img));
    } else if (kind == 0x3B || !out->empty()) {
      break;
    } else {
      return fail("no image before the trailer");
    }
  }
  return out->empty() ? fail("no image") : true;
}

std::vector<unsigned char> index_palette(int bits) {
  int n = 1 << bits;
  std::vector<unsigned char> rgb(3 * n);
  for (int i = 0; i < n; i++) {
    rgb[3 * i] = static_cast<unsigned char>(i);
    rgb[3 * i + 1] = static_cast<unsigned char>(255 - i);
    rgb[3 * i + 2] = static_cast<unsigned char>(i * 37);
  }
  return rgb;
}

std::vector<unsigned char> wrap_image_data(
    int w, int h, const std::vector<unsigned char>& data) {
  std::vector<unsigned char> f = {'G', 'I', 'F', '8', '7', 'a'};
  auto u16 = [&](int v) {
    f.push_back(static_cast<unsigned char>(v & 0xFF));
    f.push_back(static_cast<unsigned char>(v >> 8));
  };
  u16(w);
  u16(h);
  f.push_back(0xF7);  // global map of 256 entries, 8-bit resolution
  f.push_back(0);
  f.push_back(0);
  auto rgb = index_palette(8);
  f.insert(f.end(), rgb.begin(), rgb.end());
  f.push_back(0x2C);
  u16(0);
  u16(0);
  u16(w);
  u16(h);
  f.push_back(0);
  f.insert(f.end(), data.begin(), data.end());
  if (data.empty() || data.back() != 0x3B) f.push_back(0x3B);
  return f;
}

bool GiflibDecoder::decode(const unsigned char* gif, size_t size,
                           unsigned char* out, size_t out_size,
                           std::string* why) {
  MemReader reader{gif, size, 0};
  int error = 0;
  GifFileType* g = DGifOpen(&reader, read_from_memory, &error);
  if (!g) {
    set_why(why, "DGifOpen", error);
    return false;
  }
  bool ok = false;
  size_t used = 0;
  int images = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) {
      set_why(why, "DGifGetRecordType", g->Error);
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) {
        set_why(why, "DGifGetExtension", g->Error);
        break;
      }
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) break;
      }
      continue;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      ok = images > 0;
      if (!ok && why) *why = "no image";
      break;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) {
      if (why) *why = "unexpected record";
      break;
    }
    if (DGifGetImageDesc(g) == GIF_ERROR) {
      set_why(why, "DGifGetImageDesc", g->Error);
      break;
    }
    const size_t w = static_cast<size_t>(g->Image.Width);
    const size_t h = static_cast<size_t>(g->Image.Height);
    if (w * h > out_size - used) {
      if (why) *why = "images larger than the buffer";
      break;
    }
    bool rows_ok = true;
    for (size_t y = 0; y < h && rows_ok; y++) {
      if (DGifGetLine(g, out + used + y * w, static_cast<int>(w)) ==
          GIF_ERROR) {
        set_why(why, "DGifGetLine", g->Error);
        rows_ok = false;
      }
    }
    if (!rows_ok) break;
    used += w * h;
    images++;
  }
  DGifCloseFile(g, &error);
  return ok;
}

GiflibEncoder::GiflibEncoder(const std::vector<Picture>& images, int bits)
    : bits_(bits), palette_(index_palette(bits)) {
  for (const Picture& p : images) {
    const size_t n = static_cast<size_t>(p.width) * p.height;
    images_.push_back({p.width, p.height, {p.pixels, p.pixels + n}});
    screen_width_ = std::max(screen_width_, p.width);
    screen_height_ = std::max(screen_height_, p.height);
  }
}

bool GiflibEncoder::encode(std::vector<unsigned char>* out, std::string* why) {
  out->clear();
  int error = 0;
  GifFileType* g = EGifOpen(out, write_to_vector, &error);
  if (!g) {
    set_why(why, "EGifOpen", error);
    return false;
  }
  MapPtr map = make_map(bits_, palette_);
  bool ok = EGifPutScreenDesc(g, screen_width_, screen_height_, bits_, 0,
                              map.get()) != GIF_ERROR;
  if (!ok) set_why(why, "EGifPutScreenDesc", g->Error);
  for (Image& img : images_) {
    if (!ok) break;
    if (EGifPutImageDesc(g, 0, 0, img.width, img.height, false, nullptr) ==
        GIF_ERROR) {
      set_why(why, "EGifPutImageDesc", g->Error);
      ok = false;
    }
    for (int y = 0; y < img.height && ok; y++) {
      if (EGifPutLine(g, img.pixels.data() + static_cast<size_t>(y) * img.width,
                      img.width) == GIF_ERROR) {
        set_why(why, "EGifPutLine", g->Error);
        ok = false;
      }
    }
  }
  if (EGifCloseFile(g, &error) == GIF_ERROR && ok) {
    set_why(why, "EGifCloseFile", error);
    ok = false;
  }
  return ok;
}

}  // namespace bench
