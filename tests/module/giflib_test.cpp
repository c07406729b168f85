// Differential tests against giflib, an independent implementation of the
// format: what ENCODE_GIF writes giflib reads, and what giflib writes
// DECODE_GIF reads, pixel for pixel.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

struct Raster {
  int width = 0;
  int height = 0;
  Bytes pixels;  // top row first, as a GIF holds them
};

struct Reader {
  const Bytes* bytes;
  size_t pos = 0;
};

int read_memory(GifFileType* gif, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(gif->UserData);
  const size_t take = std::min(size_t(n), r->bytes->size() - r->pos);
  std::memcpy(out, r->bytes->data() + r->pos, take);
  r->pos += take;
  return int(take);
}

int write_memory(GifFileType* gif, const GifByteType* in, int n) {
  static_cast<Bytes*>(gif->UserData)
      ->insert(static_cast<Bytes*>(gif->UserData)->end(), in, in + n);
  return n;
}

// giflib's reading of a whole GIF file: the first image's pixels.
Raster giflib_decode(const Bytes& file, std::string* error) {
  Reader r{&file};
  int err = 0;
  GifFileType* gif = DGifOpen(&r, read_memory, &err);
  Raster out;
  if (!gif) {
    *error = GifErrorString(err);
    return out;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    *error = GifErrorString(gif->Error);
  } else {
    const SavedImage& im = gif->SavedImages[0];
    out.width = im.ImageDesc.Width;
    out.height = im.ImageDesc.Height;
    out.pixels.assign(im.RasterBits,
                      im.RasterBits + size_t(out.width) * out.height);
  }
  DGifCloseFile(gif, &err);
  return out;
}

// giflib's writing of `raster` with a global colour map of `colours`.
Bytes giflib_encode(const Raster& raster, int colours) {
  Bytes file;
  int err = 0;
  GifFileType* gif = EGifOpen(&file, write_memory, &err);
  EXPECT_NE(gif, nullptr) << GifErrorString(err);
  if (!gif) return file;
  std::vector<GifColorType> map(colours);
  for (int i = 0; i < colours; ++i)
    map[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
  ColorMapObject* cmap = GifMakeMapObject(colours, map.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, raster.width, raster.height,
                              cmap->BitsPerPixel, 0, cmap),
            GIF_OK);
  EXPECT_EQ(
      EGifPutImageDesc(gif, 0, 0, raster.width, raster.height, false, nullptr),
      GIF_OK);
  Bytes row(raster.width);
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(row.data(), raster.pixels.data() + size_t(y) * raster.width,
                raster.width);
    EXPECT_EQ(EGifPutLine(gif, row.data(), raster.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK) << GifErrorString(err);
  GifFreeMapObject(cmap);
  return file;
}

// Skips a run of sub-blocks ending in the zero-length block.
size_t skip_subblocks(const Bytes& f, size_t p) {
  while (p < f.size() && f[p] != 0) p += f[p] + 1;
  return p + 1;
}

// Offset of the first image's LZW minimum code size byte.
size_t image_data_offset(const Bytes& f) {
  size_t p = 13;
  if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
  while (p < f.size()) {
    if (f[p] == 0x21) {
      p = skip_subblocks(f, p + 2);
    } else if (f[p] == 0x2C) {
      const unsigned char flags = f[p + 9];
      p += 10;
      if (flags & 0x80) p += 3u << ((flags & 7) + 1);
      return p;
    } else {
      break;
    }
  }
  ADD_FAILURE() << "no image descriptor";
  return f.size();
}

// A GIF file up to the image data: header, screen of the image's size with
// a 256-entry global colour table, image descriptor.
Bytes gif_head(int width, int height) {
  Bytes h = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&h](int v) {
    h.push_back(static_cast<unsigned char>(v & 0xFF));
    h.push_back(static_cast<unsigned char>(v >> 8));
  };
  u16(width);
  u16(height);
  h.push_back(0xF7);
  h.push_back(0);
  h.push_back(0);
  for (int i = 0; i < 256; ++i)
    for (int c = 0; c < 3; ++c) h.push_back(static_cast<unsigned char>(i));
  h.push_back(0x2C);
  u16(0);
  u16(0);
  u16(width);
  u16(height);
  h.push_back(0);
  return h;
}

std::vector<Raster> sample_rasters() {
  std::vector<Raster> out;
  auto add = [&out](int w, int h, Bytes px) { out.push_back({w, h, px}); };
  add(1, 1, {200});
  add(1, 300, random_bytes(300, 1));
  add(300, 1, random_bytes(300, 2));
  add(17, 13, random_bytes(17 * 13, 3, 2));
  add(640, 480, random_bytes(640 * 480, 4));
  add(512, 512, random_bytes(512 * 512, 5, 4));
  Bytes grad(400 * 300);
  for (size_t i = 0; i < grad.size(); ++i)
    grad[i] = static_cast<unsigned char>((i % 400) * 255 / 399);
  add(400, 300, grad);
  Bytes blocks(333 * 222);
  for (size_t i = 0; i < blocks.size(); ++i)
    blocks[i] =
        static_cast<unsigned char>(((i % 333) / 37 + (i / 333) / 19) * 29);
  add(333, 222, blocks);
  add(1000, 800, Bytes(800000, 9));
  return out;
}

using GiflibTest = ModuleTest;

TEST_F(GiflibTest, GiflibReadsWhatEncodeWrites) {
  for (const Raster& r : sample_rasters()) {
    SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
    // The array holds the picture bottom row first.
    const Bytes array = reverse_rows(r.pixels, r.width);
    const int unit =
        host.open_memory(gif_head(r.width, r.height), zoqhost::UnitMode::Write);
    zoqhost::VarPtr u = host.unit_var(unit);
    zoqhost::VarPtr a = host.array(Type::Byte, {r.width, r.height});
    std::memcpy(a->data(), array.data(), array.size());
    zoqhost::CallResult res = host.call("ENCODE_GIF", {u->get(), a->get()});
    ASSERT_TRUE(res.ok) << res.error();
    const Bytes file = host.memory(unit);
    std::string error;
    Raster back = giflib_decode(file, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(back.width, r.width);
    EXPECT_EQ(back.height, r.height);
    EXPECT_EQ(back.pixels, r.pixels);
    // And DECODE_GIF reads it back into the same array.
    Decoded d = decode(file, {r.width, r.height}, Type::Byte, 0xEE,
                       int64_t(gif_head(r.width, r.height).size()));
    EXPECT_TRUE(d.result.ok) << d.result.error();
    EXPECT_EQ(d.array, array);
    EXPECT_EQ(d.position, int64_t(file.size()) - 2);
  }
}

// Every colour-map size from 2 to 256 entries: giflib writes code sizes 2
// (for 2 and 4 colours) up to 8.
TEST_F(GiflibTest, DecodeReadsWhatGiflibWrites) {
  for (int bits = 1; bits <= 8; ++bits) {
    const int colours = 1 << bits;
    for (const Raster& shape : sample_rasters()) {
      Raster r = shape;
      for (auto& p : r.pixels) p = static_cast<unsigned char>(p % colours);
      SCOPED_TRACE(std::to_string(colours) + " colours, " +
                   std::to_string(r.width) + " x " + std::to_string(r.height));
      const Bytes file = giflib_encode(r, colours);
      const size_t at = image_data_offset(file);
      ASSERT_LT(at, file.size());
      EXPECT_EQ(file[at], std::max(bits, 2));
      std::string error;
      Raster theirs = giflib_decode(file, &error);
      ASSERT_TRUE(error.empty()) << error;
      ASSERT_EQ(theirs.pixels.size(), r.pixels.size());
      Decoded d =
          decode(file, {r.width, r.height}, Type::Byte, 0xEE, int64_t(at));
      EXPECT_TRUE(d.result.ok) << d.result.error();
      EXPECT_TRUE(module_messages(d.result).empty());
      EXPECT_EQ(d.array, reverse_rows(theirs.pixels, r.width));
      // Left at the terminator, which the caller reads.
      ASSERT_LT(size_t(d.position), file.size());
      EXPECT_EQ(file[d.position], 0);
      EXPECT_EQ(size_t(d.position), skip_subblocks(file, at + 1) - 1);
    }
  }
}

}  // namespace
}  // namespace zgtest
