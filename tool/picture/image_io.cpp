/*
 * Recognises pictures by their first bytes and decodes them into an Image, and writes RGBA or grey
 * rows in several file formats. One static table joins the two: read_image hands the bytes to the
 * first row whose sniff accepts them, while write_rgba and write_grey check a row's layouts before
 * calling its writer. The PNG and raw PNM and PAM readers test the claimed size before they make
 * pixel storage. Writers pull rows from a RowSource, top to bottom, and report failure through
 * Output; libpng's errors jump back to the setjmp in read_png or write_png.
 */
#include "picture/image_io.hpp"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "picture/jpeg_reader.hpp"
#include "picture/pnm_reader.hpp"

namespace zoqgif {
namespace {

// The extension without its dot, in lower case. A dot before the last slash belongs to a
// directory, so "a.b/c" has none.
std::string lower_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(c));
  return ext;
}

// True means refuse, with `error` filled in. With a limit of 100 and a height of 30 the widest
// picture is 100 / 30 = 3, so 4x30 is refused without computing 120.
bool too_big(int64_t width, int64_t height, int64_t max_pixels,
             std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "image has no pixels (" + std::to_string(width) + "x" +
            std::to_string(height) + ")";
    return true;
  }
  // Divided, so that no product of header values can overflow; sides must
  // also fit an int.
  if (width > max_pixels / height || width > 0x7FFFFFFF ||
      height > 0x7FFFFFFF) {
    error = "image of " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels exceeds the limit of " + std::to_string(max_pixels) +
            " pixels";
    return true;
  }
  return false;
}

// --- PNG ------------------------------------------------------------------

// libpng reports errors by longjmp; everything that must survive the jump
// lives here, on the heap, so that no C++ object is changed between setjmp
// and the jump.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool writing = false;
  std::vector<png_bytep> rows;
  char message[200] = {};
  // Frees libpng's structures on every way out, including after a jump, because the functions that
  // own this state return normally from their setjmp branch.
  ~PngState() {
    if (writing)
      png_destroy_write_struct(&png, &info);
    else
      png_destroy_read_struct(&png, &info, nullptr);
  }
};

// libpng requires an error handler not to return, hence the jump. The text is copied first, cut to
// fit, so that it can still be read after the jump.
void png_error_fn(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", msg);
  png_longjmp(png, 1);
}

// Warnings do not stop libpng, and they are dropped here.
void png_warning_fn(png_structp, png_const_charp) {}

// libpng's read or write state; false with a reason when it cannot start.
bool start_png(PngState& s, bool writing, std::string& error) {
  // Set before anything is created, so the destructor picks the matching destroy call even if
  // creation fails halfway.
  s.writing = writing;
  s.png = writing ? png_create_write_struct(PNG_LIBPNG_VER_STRING, &s,
                                            png_error_fn, png_warning_fn)
                  : png_create_read_struct(PNG_LIBPNG_VER_STRING, &s,
                                           png_error_fn, png_warning_fn);
  if (s.png) s.info = png_create_info_struct(s.png);
  if (s.png && s.info) return true;
  error = "cannot start libpng";
  return false;
}

// The bytes of a picture not yet consumed.
struct Cursor {
  // Borrowed: the cursor must not outlive the bytes it points into.
  const uint8_t* p;
  size_t left;

  // A byte as 0 to 255, or EOF, which is negative and so cannot be confused with a byte.
  int get() {
    if (left == 0) return EOF;
    --left;
    return *p++;
  }
};

void png_read_fn(png_structp png, png_bytep data, size_t n) {
  auto* c = static_cast<Cursor*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when all n bytes are there.
  if (n > c->left) png_error(png, "the file ends early");
  std::memcpy(data, c->p, n);
  c->p += n;
  c->left -= n;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
         (uint32_t{p[2]} << 8) | p[3];
}

// Bytes in a PNG's IDAT chunks, as far as the file holds them.
uint64_t idat_bytes(const std::vector<uint8_t>& b) {
  uint64_t total = 0;
  // Chunks start after the 8-byte signature. The subtraction in the loop needs a file at least
  // that long, which looks_like_png has checked by then.
  size_t at = 8;
  while (b.size() - at >= 8) {
    const size_t len = be32(&b[at]);
    // A chunk's length is only a claim; what counts is the part of it that the file holds.
    const size_t have = std::min(len, b.size() - at - 8);
    if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) total += have;
    // Stops at a cut chunk, or one without its 4-byte checksum, so `at` never moves past the end.
    if (have < len || b.size() - at - 8 - have < 4) break;
    // 12 is the length, type and checksum fields together: a 13-byte IHDR at 8 puts the next chunk
    // at 33.
    at += 12 + len;
  }
  return total;
}

// Deflate expands at most 1032 times (258-byte matches in one or two bits
// each); a PNG whose rows need more than that of its image data cannot
// hold them, whatever its header says.
constexpr uint64_t kMaxInflate = 1032;

bool read_png(const std::vector<uint8_t>& bytes, int64_t max_pixels, Image& out,
              std::string& error) {
  auto s = std::make_unique<PngState>();
  if (!start_png(*s, false, error)) return false;
  Cursor cursor{bytes.data(), bytes.size()};
  // Set before the first call that can fail while reading. Errors from any libpng call below
  // arrive here, and the partly filled picture is thrown away.
  if (setjmp(png_jmpbuf(s->png))) {
    error = std::string("bad PNG: ") + s->message;
    out = Image();
    return false;
  }
  png_set_read_fn(s->png, &cursor, png_read_fn);
  png_read_info(s->png, s->info);
  const png_uint_32 width = png_get_image_width(s->png, s->info);
  const png_uint_32 height = png_get_image_height(s->png, s->info);
  if (too_big(width, height, max_pixels, error)) return false;
  // Taken before any conversion is requested, so this is the row size as stored in the file: 16
  // pixels of 1 bit are 2 bytes.
  const uint64_t stored = uint64_t{png_get_rowbytes(s->png, s->info)} * height;
  const uint64_t compressed = idat_bytes(bytes);
  // An 8-bit grey picture of 10000x10000 needs 100000000 bytes, so with less than 96899 bytes of
  // image data it is refused before its pixels get storage. The 1024 is slack for tiny pictures.
  if (stored > kMaxInflate * compressed + 1024) {
    error = "bad PNG: " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels cannot come from " + std::to_string(compressed) +
            " bytes of image data";
    return false;
  }
  const int colour = png_get_color_type(s->png, s->info);
  const int depth = png_get_bit_depth(s->png, s->info);
  const bool has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;

  out = Image();
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  // 16-bit samples rounded to 8, as the PNM readers scale theirs.
  if (depth == 16) png_set_scale_16(s->png);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    out.paletted = true;
    out.channels = 1;
    // Unpacks to one index a byte and leaves the values alone; scaling them as grey is scaled
    // would break the palette lookup.
    if (depth < 8) png_set_packing(s->png);
    png_colorp plte = nullptr;
    int n = 0;
    if (png_get_PLTE(s->png, s->info, &plte, &n)) {
      for (int i = 0; i < n; ++i)
        out.palette.insert(out.palette.end(),
                           {plte[i].red, plte[i].green, plte[i].blue});
    }
    if (has_trns) {
      png_bytep alpha = nullptr;
      int na = 0;
      png_get_tRNS(s->png, s->info, &alpha, &na, nullptr);
      out.palette_alpha.assign(alpha, alpha + na);
    }
  } else {
    // Scales as well as unpacks, so a 1-bit sample of 1 becomes 255.
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(s->png);
    if (has_trns) png_set_tRNS_to_alpha(s->png);
    const bool alpha = has_trns || (colour & PNG_COLOR_MASK_ALPHA);
    const bool grey = !(colour & PNG_COLOR_MASK_COLOR);
    // Grey with alpha is widened to RGBA, as read_pam does, so a decoded picture never has two
    // channels.
    if (grey && alpha) png_set_gray_to_rgb(s->png);
    out.channels = grey && !alpha ? 1 : alpha ? 4 : 3;
  }
  // Must be asked for before png_read_update_info, which fixes the output layout. It gives 1 for a
  // plain picture and more for an interlaced one.
  const int passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  const size_t row_bytes = size_t{width} * out.channels;
  // The buffers below are sized from row_bytes while libpng writes rows of its own size; if the
  // two differed, rows could run past their storage.
  if (png_get_rowbytes(s->png, s->info) != row_bytes) {
    error = "unsupported PNG layout";
    return false;
  }
  const size_t total = row_bytes * height;
  if (passes > 1) {
    // Every pass visits rows all over the picture: it needs them all.
    out.pixels.resize(total);
    // Kept in the state rather than in a local, so that a jump out of png_read_image does not skip
    // its destructor.
    s->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
      s->rows[y] = &out.pixels[y * row_bytes];
    png_read_image(s->png, s->rows.data());
  } else {
    // Storage grows with the rows decoded, so a file that claims many rows
    // but ends early costs only what it has.
    for (png_uint_32 y = 0; y < height; ++y) {
      // With 1000 rows of 4000 bytes the first reserve asks for 1048576 bytes, enough for 262
      // rows. Row 263 doubles that to 2097152, and the next growth is held to the total of
      // 4000000.
      const size_t need = (y + size_t{1}) * row_bytes;
      if (need > out.pixels.capacity())
        out.pixels.reserve(
            std::min(total, std::max(need, std::max(out.pixels.capacity() * 2,
                                                    size_t{1} << 20))));
      out.pixels.resize(need);
      png_read_row(s->png, &out.pixels[y * row_bytes], nullptr);
    }
  }
  // Reads the chunks after the image data; an error there still fails the whole picture.
  png_read_end(s->png, nullptr);
  return true;
}

void png_write_fn(png_structp png, png_bytep data, size_t n) {
  auto* o = static_cast<Output*>(png_get_io_ptr(png));
  // Turns a failed write into a libpng error, which ends the encoding by the jump in write_png.
  if (!o->write(data, n)) png_error(png, "output failed");
}

// Has nothing to do, but must be given: without one, libpng falls back to a flush that expects a
// stdio file.
void png_flush_fn(png_structp) {}

// Pictures go out a row at a time, each converted to the file's layout as
// it is written, never as a whole second copy.
bool write_png(Output& out, int width, int height, int channels,
               const RowSource& row) {
  auto s = std::make_unique<PngState>();
  std::string error;
  if (!start_png(*s, true, error)) {
    out.fail(error);
    return false;
  }
  if (setjmp(png_jmpbuf(s->png))) {
    // The output's own failure, when that was the cause, stands.
    out.fail(std::string("cannot write PNG: ") + s->message);
    return false;
  }
  png_set_write_fn(s->png, &out, png_write_fn, png_flush_fn);
  // Anything but 1 or 3 channels is taken as RGBA, so callers pass 1, 3 or 4.
  const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(s->png, s->info, width, height, 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(s->png, s->info);
  for (int y = 0; y < height; ++y)
    png_write_row(s->png, const_cast<png_bytep>(row(y)));
  png_write_end(s->png, nullptr);
  return true;
}

// --- PAM, PPM, PGM --------------------------------------------------------

// Next whitespace-separated token of a PNM header, skipping comments.
bool pnm_token(Cursor& in, std::string& tok) {
  tok.clear();
  int c = in.get();
  while (c != EOF) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = in.get();
    } else if (std::isspace(c)) {
      c = in.get();
    } else {
      break;
    }
  }
  while (c != EOF && !std::isspace(c) && tok.size() < 32) {
    tok += static_cast<char>(c);
    c = in.get();
  }
  // One whitespace byte ends the header's last token: it has been consumed.
  return !tok.empty();
}

// Plain digits only, with no sign. The limit of 10 digits keeps the sum far inside 64 bits, and
// larger values are left for the size checks to refuse.
bool to_int(const std::string& s, int64_t& v) {
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Reads width * height * depth samples of at most maxval, scaled to 0..255.
// The header's size is held against the bytes that follow it before any
// pixel storage is made.
bool read_samples(Cursor& in, int64_t width, int64_t height, int depth,
                  int64_t maxval, int64_t max_pixels, Image& out,
                  std::string& error) {
  if (maxval < 1 || maxval > 65535) {
    error = "bad maxval " + std::to_string(maxval);
    return false;
  }
  // Comes before the product below, which relies on the sides being positive and within the limit.
  if (too_big(width, height, max_pixels, error)) return false;
  const size_t n = static_cast<size_t>(width * height * depth);
  // Samples take two bytes, high byte first, as soon as maxval does not fit in one.
  const size_t bytes = maxval > 255 ? 2 : 1;
  if (n * bytes > in.left) {
    error = "truncated pixel data: " + std::to_string(width) + "x" +
            std::to_string(height) + " needs " + std::to_string(n * bytes) +
            " bytes, the file has " + std::to_string(in.left);
    return false;
  }
  const uint8_t* raw = in.p;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t v = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
    if (v > maxval) {
      error = "sample above maxval";
      out.pixels.clear();
      return false;
    }
    // Half of maxval is added to round to nearest: with maxval 100, a sample of 50 gives (12750 +
    // 50) / 100 = 128.
    out.pixels[i] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
  }
  return true;
}

bool read_pnm(Cursor& in, char kind, int64_t max_pixels, Image& out,
              std::string& error) {
  std::string tok;
  int64_t w = 0, h = 0, maxval = 0;
  if (!pnm_token(in, tok) || !to_int(tok, w) || !pnm_token(in, tok) ||
      !to_int(tok, h) || !pnm_token(in, tok) || !to_int(tok, maxval)) {
    error = "bad PNM header";
    return false;
  }
  out = Image();
  // The channel count also serves as the number of samples a pixel in the call below.
  out.channels = kind == '5' ? 1 : 3;
  return read_samples(in, w, h, out.channels, maxval, max_pixels, out, error);
}

bool read_pam(Cursor& in, int64_t max_pixels, Image& out, std::string& error) {
  // -1 marks a field as not given. Nothing checks for it by name: the depth test below, and the
  // maxval and size tests in read_samples, refuse it like any other bad value.
  int64_t w = -1, h = -1, depth = -1, maxval = -1;
  std::string tok, type;
  // Fields may come in any order up to ENDHDR, and a repeated one replaces the earlier value.
  // Pixel data starts right after the whitespace byte that ends ENDHDR.
  while (true) {
    if (!pnm_token(in, tok)) {
      error = "bad PAM header";
      return false;
    }
    if (tok == "ENDHDR") break;
    std::string value;
    if (!pnm_token(in, value)) {
      error = "bad PAM header";
      return false;
    }
    int64_t v = 0;
    const bool number = to_int(value, v);
    if (tok == "WIDTH" && number) {
      w = v;
    } else if (tok == "HEIGHT" && number) {
      h = v;
    } else if (tok == "DEPTH" && number) {
      depth = v;
    } else if (tok == "MAXVAL" && number) {
      maxval = v;
    } else if (tok == "TUPLTYPE") {
      type = value;
    } else {
      error = "bad PAM header line " + tok;
      return false;
    }
  }
  // Tested before read_samples, which multiplies by the depth and does not check it.
  if (depth < 1 || depth > 4) {
    error = "unsupported PAM depth " + std::to_string(depth);
    return false;
  }
  out = Image();
  if (!read_samples(in, w, h, static_cast<int>(depth), maxval, max_pixels, out,
                    error))
    return false;
  out.channels = static_cast<int>(depth);
  // The pair 10, 200 becomes 10, 10, 10, 200.
  if (depth == 2) {  // grey and alpha: widen to RGBA
    std::vector<uint8_t> rgba(out.pixels.size() * 2);
    for (size_t i = 0, j = 0; i < out.pixels.size(); i += 2, j += 4) {
      rgba[j] = rgba[j + 1] = rgba[j + 2] = out.pixels[i];
      rgba[j + 3] = out.pixels[i + 1];
    }
    out.pixels.swap(rgba);
    out.channels = 4;
  }
  return true;
}

// Header first, then the rows as they are, without padding; the first failed write ends it. The
// row source must supply at least row_bytes bytes a row.
bool write_pnm(Output& out, const std::string& header, size_t row_bytes,
               int height, const RowSource& row) {
  if (!out.write(header.data(), header.size())) return false;
  for (int y = 0; y < height; ++y)
    if (!out.write(row(y), row_bytes)) return false;
  return true;
}

// --- The table's entries ---------------------------------------------------

bool looks_like_png(const std::vector<uint8_t>& b) {
  return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0;
}

// A raw PNM or PAM magic, P<kind> and one whitespace byte.
bool raw_magic(const std::vector<uint8_t>& b, char kind) {
  return b.size() >= 3 && b[0] == 'P' && b[1] == kind && std::isspace(b[2]);
}

bool looks_like_pnm(const std::vector<uint8_t>& b) {
  return is_plain_or_bitmap_pnm(b) || raw_magic(b, '5') || raw_magic(b, '6');
}

bool looks_like_pam(const std::vector<uint8_t>& b) { return raw_magic(b, '7'); }

// P1 to P6.
bool read_any_pnm(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                  Image& out, std::string& error) {
  // The plain and bitmap kinds get the whole file, magic included. For the raw kinds the two magic
  // bytes are skipped, and the header parser takes the whitespace after them.
  if (is_plain_or_bitmap_pnm(bytes))
    return read_pnm_plain(bytes, max_pixels, out, error);
  Cursor in{bytes.data() + 2, bytes.size() - 2};
  return read_pnm(in, static_cast<char>(bytes[1]), max_pixels, out, error);
}

bool read_pam_file(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                   Image& out, std::string& error) {
  // Taking off two bytes cannot wrap below zero, since raw_magic accepted at least three.
  Cursor in{bytes.data() + 2, bytes.size() - 2};
  return read_pam(in, max_pixels, out, error);
}

std::string dims_line(int width, int height) {
  return std::to_string(width) + " " + std::to_string(height);
}

// Expects rows of 3 or 4 channels; DEPTH and TUPLTYPE follow from whether there are 4.
bool write_pam(Output& out, int width, int height, int channels,
               const RowSource& row) {
  const bool alpha = channels == 4;
  return write_pnm(out,
                   "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                       std::to_string(height) + "\nDEPTH " +
                       (alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " +
                       (alpha ? "RGB_ALPHA" : "RGB") + "\nENDHDR\n",
                   static_cast<size_t>(width) * channels, height, row);
}

// Ignores the channel count and takes 3 bytes a pixel, which holds because its table row offers
// only kRgb.
bool write_ppm(Output& out, int width, int height, int, const RowSource& row) {
  return write_pnm(out, "P6\n" + dims_line(width, height) + "\n255\n",
                   static_cast<size_t>(width) * 3, height, row);
}

bool write_pgm(Output& out, int width, int height, int, const RowSource& row) {
  return write_pnm(out, "P5\n" + dims_line(width, height) + "\n255\n",
                   static_cast<size_t>(width), height, row);
}

// The names of the written formats that take one of `layouts`, upper case.
std::string writers_of(unsigned layouts) {
  std::vector<std::string> names;
  for (const PictureFormat* f : written_formats())
    if (f->layouts & layouts) names.push_back(display_name(*f));
  return word_list(names);
}

}  // namespace

// Row order is the order in which read_image tries formats. A row without a reader has no sniff
// either, and one with no layouts has no writer; the functions below test `read` or `layouts`
// before using those pointers. The table is static, so pointers to its rows stay valid while the
// program runs.
const std::vector<PictureFormat>& picture_formats() {
  // A row a format: its name, extensions and what decode writes into it;
  // how it is read; what its writer takes, and the writer.
  // clang-format off
  static const std::vector<PictureFormat> formats = {
      {"png", {"png"}, Holds::kCanvas,
       "PNG", looks_like_png, read_png,
       kGrey | kRgb | kRgba, write_png},
      {"jpeg", {}, Holds::kCanvas,
       "JPEG", looks_like_jpeg, read_jpeg,
       0, nullptr},
      {"pnm", {}, Holds::kCanvas,
       "PNM (P1-P6)", looks_like_pnm, read_any_pnm,
       0, nullptr},
      {"pam", {"pam"}, Holds::kCanvas,
       "PAM", looks_like_pam, read_pam_file,
       kRgb | kRgba, write_pam},
      {"ppm", {"ppm"}, Holds::kCanvas,
       nullptr, nullptr, nullptr,
       kRgb, write_ppm},
      {"pgm", {"pgm"}, Holds::kIndices,
       nullptr, nullptr, nullptr,
       kGrey, write_pgm},
  };
  // clang-format on
  return formats;
}

bool holds_alpha(const PictureFormat& format) {
  return (format.layouts & kRgba) != 0;
}

std::vector<std::string> read_names() {
  std::vector<std::string> names;
  for (const PictureFormat& f : picture_formats())
    if (f.read) names.push_back(f.read_as);
  return names;
}

std::string display_name(const PictureFormat& format) {
  std::string name = format.name;
  for (char& c : name) c = static_cast<char>(std::toupper(c));
  return name;
}

std::vector<const PictureFormat*> written_formats() {
  std::vector<const PictureFormat*> out;
  for (const PictureFormat& f : picture_formats())
    if (f.layouts) out.push_back(&f);
  return out;
}

// `last` goes before the final word and `sep` between the others: a, b, c with ", " and " or "
// gives "a, b or c". Two words use only `last`, and an empty list gives an empty string.
std::string word_list(const std::vector<std::string>& words,
                      const std::string& sep, const std::string& last) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i)
    s += (i == 0 ? "" : i + 1 == words.size() ? last : sep) + words[i];
  return s;
}

// Searches written formats only, so the result always has a writer. A path without an extension
// matches nothing, since no row lists an empty one.
const PictureFormat* format_of(const std::string& path) {
  const std::string ext = lower_extension(path);
  for (const PictureFormat* f : written_formats())
    for (const std::string& e : f->extensions)
      if (e == ext) return f;
  return nullptr;
}

// Matches the table's name exactly, case included. A format that can only be read, such as "jpeg",
// gives null.
const PictureFormat* format_named(const std::string& name) {
  for (const PictureFormat* f : written_formats())
    if (name == f->name) return f;
  return nullptr;
}

bool read_image(const std::vector<uint8_t>& bytes, int64_t max_pixels,
                Image& out, std::string& error) {
  std::vector<std::string> read;
  for (const PictureFormat& f : picture_formats()) {
    if (!f.read) continue;
    // The first match is final: if its reader fails, its error stands and no other format is
    // tried.
    if (f.sniff(bytes)) return f.read(bytes, max_pixels, out, error);
    read.push_back(f.read_as);
  }
  error = "not a " + word_list(read) + " file";
  return false;
}

// Wraps a whole picture as a row source for the overload below; rgba must hold height rows of
// width * 4 bytes.
bool write_rgba(Output& out, const PictureFormat* format, int width, int height,
                const std::vector<uint8_t>& rgba, bool alpha) {
  const size_t stride = static_cast<size_t>(width) * 4;
  return write_rgba(
      out, format, width, height,
      [&](int y) { return rgba.data() + static_cast<size_t>(y) * stride; },
      alpha);
}

bool write_rgba(Output& out, const PictureFormat* format, int width, int height,
                const RowSource& rgba_row, bool alpha, const Rgb* flatten) {
  if (!format || !(format->layouts & (kRgb | kRgba))) {
    out.fail("a colour picture is written as " + writers_of(kRgb | kRgba));
    return false;
  }
  // Asking for alpha in a format without it is no error: the picture goes out as RGB.
  if (!holds_alpha(*format)) alpha = false;
  const size_t w = static_cast<size_t>(width);
  // One row of storage, reused for each row, so a pointer from `row` is good only until the next
  // call. The writers here finish with a row before asking for another.
  std::vector<uint8_t> rgb(alpha ? 0 : w * 3);
  const RowSource row = [&](int y) -> const uint8_t* {
    const uint8_t* p = rgba_row(y);
    if (alpha) return p;
    // Without a colour to flatten onto, alpha is ignored and the stored colour is written even
    // where a pixel is transparent.
    if (!flatten) {
      for (size_t x = 0; x < w; ++x)
        std::memcpy(rgb.data() + x * 3, p + x * 4, 3);
      return rgb.data();
    }
    const uint8_t under[3] = {flatten->r, flatten->g, flatten->b};
    for (size_t x = 0; x < w; ++x) {
      const unsigned a = p[x * 4 + 3];
      // Blends over `under`, rounding to nearest: 200 at alpha 128 over 255 is (25600 + 32385 +
      // 127) / 255 = 227. Alpha 255 returns the pixel's own colour and 0 returns `under`.
      for (size_t c = 0; c < 3; ++c)
        rgb[x * 3 + c] = static_cast<uint8_t>(
            (p[x * 4 + c] * a + under[c] * (255 - a) + 127) / 255);
    }
    return rgb.data();
  };
  return format->write(out, width, height, alpha ? 4 : 3, row);
}

bool write_grey(Output& out, const PictureFormat* format, int width, int height,
                const std::vector<uint8_t>& grey) {
  // A null format, as format_of gives for an unknown extension, fails with the same message as one
  // that cannot hold grey.
  if (!format || !(format->layouts & kGrey)) {
    out.fail("a grey picture is written as " + writers_of(kGrey));
    return false;
  }
  const size_t w = static_cast<size_t>(width);
  // Rows point straight into `grey`, which must hold width * height bytes; nothing is copied.
  return format->write(out, width, height, 1, [&](int y) {
    return grey.data() + static_cast<size_t>(y) * w;
  });
}

}  // namespace zoqgif
