/*
 * Carries GIF pictures through giflib in memory and translates between whole files and bare image
 * data. find_images turns the container parser's result into offsets and palettes; wrap_image_data
 * does the reverse, putting a header and trailer around image data. The decoder and encoder open a
 * new giflib handle on each call, follow giflib's record order and stop at the first failure,
 * passing its reason through set_why. Written files take their colours from index_palette.
 */
#include "gif_io.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "gif/gif_reader.hpp"
#include "gif/gif_writer.hpp"
#include "giflib_memory.hpp"

namespace bench {
namespace {

// Callers that do not want a reason pass null.
void set_why(std::string* why, const char* what, int error) {
  if (why) *why = zoqref::giflib_error_text(error, what);
}

// A colour map object that giflib copies and we then free.
struct MapDeleter {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapDeleter>;

// giflib accepts only power-of-two map sizes, which the shift guarantees. rgb must hold three
// bytes for each of the 2^bits entries.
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
  auto fail = [&](const std::string& what) {
    if (why) *why = what;
    return false;
  };
  // Cleared first, but a failure at a later image leaves the earlier ones in *out, so use the list
  // only when the result is true.
  out->clear();
  const zoqgif::GifFile f = zoqgif::parse_gif(gif);
  // Damage after the last whole image only ends the file early.
  auto damage = [&] {
    // The first damage warning gives the reason; other kinds of warning are passed over.
    for (const zoqgif::Warning& w : f.warnings)
      if (w.kind == zoqgif::Warning::kDamage) return w.text;
    return std::string("truncated image data");
  };
  if (!f.has_screen) return fail(damage());
  for (const zoqgif::ImageInfo& im : f.images) {
    // One incomplete image rejects the whole file, even when those before it are whole.
    if (!im.data_complete) return fail(damage());
    ImageInfo img;
    img.screen_width = f.screen_width;
    img.screen_height = f.screen_height;
    img.left = im.left;
    img.top = im.top;
    img.width = im.width;
    img.height = im.height;
    img.interlaced = im.interlaced;
    if (im.control && im.control->has_transparent)
      img.transparent = im.control->transparent;
    // An image's local colour map takes precedence over the file's global one.
    img.palette = im.has_lct ? im.lct : f.gct;
    img.data_offset = static_cast<size_t>(im.data_offset);
    // data_end is one past the terminator block, hence the step back.
    img.terminator_offset = static_cast<size_t>(im.data_end - 1);
    out->push_back(std::move(img));
  }
  return out->empty() ? fail("no image") : true;
}

std::vector<unsigned char> index_palette(int bits) {
  int n = 1 << bits;
  std::vector<unsigned char> rgb(3 * n);
  for (int i = 0; i < n; i++) {
    rgb[3 * i] = static_cast<unsigned char>(i);
    rgb[3 * i + 1] = static_cast<unsigned char>(255 - i);
    // The cast wraps modulo 256: entry 3 has blue 111, entry 7 has 259 - 256 = 3. Red alone
    // identifies the entry.
    rgb[3 * i + 2] = static_cast<unsigned char>(i * 37);
  }
  return rgb;
}

std::vector<unsigned char> wrap_image_data(
    int w, int h, const std::vector<unsigned char>& data) {
  zoqgif::GifHeader header;
  header.width = w;
  header.height = h;
  // All 256 entries are present, so any index the data decodes to has a colour.
  header.palette = index_palette(8);
  std::vector<unsigned char> f = zoqgif::gif_header_bytes(header);
  f.insert(f.end(), data.begin(), data.end());
  // Image data without a trailer ends in its zero terminator, so a last byte of 0x3B can be taken
  // as the trailer.
  if (data.empty() || data.back() != 0x3B) zoqgif::put_trailer(f);
  return f;
}

bool GiflibDecoder::decode(const unsigned char* gif, size_t size,
                           unsigned char* out, size_t out_size,
                           std::string* why) {
  zoqref::GiflibReader reader(gif, size);
  GifFileType* g = reader.get();
  if (!g) {
    set_why(why, "DGifOpen", reader.error());
    return false;
  }
  // Stays false until the trailer is reached with at least one image decoded, so every early break
  // reports failure.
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
      // giflib sets ext to null after the last sub-block. The contents are not used, but must be
      // read to reach the next record.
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
    // used never exceeds out_size, so the subtraction cannot wrap. With 100 bytes of room and 60
    // used, an 8x6 image needs 48 and is refused before a row is written.
    if (w * h > out_size - used) {
      if (why) *why = "images larger than the buffer";
      break;
    }
    bool rows_ok = true;
    for (size_t y = 0; y < h && rows_ok; y++) {
      // Rows are stored as giflib delivers them, so an interlaced image keeps its interlaced
      // order.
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
  return ok;
}

GiflibEncoder::GiflibEncoder(const std::vector<Picture>& images, int bits)
    : bits_(bits), palette_(index_palette(bits)) {
  for (const Picture& p : images) {
    // The pixels are copied, so the caller's buffers need not outlive the constructor.
    const size_t n = static_cast<size_t>(p.width) * p.height;
    images_.push_back({p.width, p.height, {p.pixels, p.pixels + n}});
    screen_width_ = std::max(screen_width_, p.width);
    screen_height_ = std::max(screen_height_, p.height);
  }
}

bool GiflibEncoder::encode(std::vector<unsigned char>* out, std::string* why) {
  out->clear();
  zoqref::GiflibWriter writer(*out);
  GifFileType* g = writer.get();
  if (!g) {
    set_why(why, "EGifOpen", writer.error());
    return false;
  }
  MapPtr map = make_map(bits_, palette_);
  // The screen descriptor must come before any image. Its map serves all images, which pass no
  // local map below.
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
      // giflib may mask this row in place; masking it again changes nothing, so encode can be
      // called repeatedly.
      if (EGifPutLine(g, img.pixels.data() + static_cast<size_t>(y) * img.width,
                      img.width) == GIF_ERROR) {
        set_why(why, "EGifPutLine", g->Error);
        ok = false;
      }
    }
  }
  // close is evaluated first so that it runs after a failure too, while testing ok keeps the
  // earlier reason from being overwritten.
  if (!writer.close() && ok) {
    set_why(why, "EGifCloseFile", writer.error());
    ok = false;
  }
  return ok;
}

}  // namespace bench
