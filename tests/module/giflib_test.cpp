// Differential tests against giflib, an independent implementation of the
// format: what ENCODE_GIF writes giflib reads, and what giflib writes
// DECODE_GIF reads, pixel for pixel.
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "gif/gif_writer.hpp"
#include "giflib_memory.hpp"
#include "module_fixture.hpp"

namespace zgtest {
namespace {

struct Raster {
  int width = 0;
  int height = 0;
  Bytes pixels;  // top row first, as a GIF holds them
};

// giflib's reading of a whole GIF file: the first image's pixels.
Raster giflib_decode(const Bytes& file, std::string* error) {
  zoqref::GiflibReader gif(file);
  Raster out;
  if (!gif.slurp() || gif->ImageCount < 1) {
    *error = gif.error_text();
    return out;
  }
  const SavedImage& im = gif->SavedImages[0];
  out.width = im.ImageDesc.Width;
  out.height = im.ImageDesc.Height;
  out.pixels.assign(im.RasterBits,
                    im.RasterBits + size_t(out.width) * out.height);
  return out;
}

// giflib's writing of `raster` with a global colour map of `colours`.
Bytes giflib_encode(const Raster& raster, int colours) {
  Bytes file;
  zoqref::GiflibWriter gif(file);
  EXPECT_TRUE(gif) << gif.error_text();
  if (!gif) return file;
  std::vector<GifColorType> map(colours);
  for (int i = 0; i < colours; ++i)
    map[i] = {GifByteType(i), GifByteType(255 - i), GifByteType(i * 7)};
  ColorMapObject* cmap = GifMakeMapObject(colours, map.data());
  EXPECT_EQ(EGifPutScreenDesc(gif.get(), raster.width, raster.height,
                              cmap->BitsPerPixel, 0, cmap),
            GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif.get(), 0, 0, raster.width, raster.height,
                             false, nullptr),
            GIF_OK);
  Bytes row(raster.width);
  for (int y = 0; y < raster.height; ++y) {
    std::memcpy(row.data(), raster.pixels.data() + size_t(y) * raster.width,
                raster.width);
    EXPECT_EQ(EGifPutLine(gif.get(), row.data(), raster.width), GIF_OK);
  }
  EXPECT_TRUE(gif.close()) << gif.error_text();
  GifFreeMapObject(cmap);
  return file;
}

// A GIF file up to the image data: header, screen of the image's size with
// a 256-entry grey global colour table, image descriptor.
Bytes gif_head(int width, int height) {
  zoqgif::GifHeader h;
  h.width = width;
  h.height = height;
  for (int i = 0; i < 256; ++i)
    h.palette.insert(h.palette.end(), 3, static_cast<uint8_t>(i));
  return zoqgif::gif_header_bytes(h);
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
      const zoqgif::GifFile f = zoqgif::parse_gif(file);
      ASSERT_EQ(f.images.size(), 1u);
      ASSERT_TRUE(f.images[0].data_complete);
      const size_t at = size_t(f.images[0].data_offset);
      EXPECT_EQ(f.images[0].min_code_size, std::max(bits, 2));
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
      EXPECT_EQ(d.position, f.images[0].data_end - 1);
    }
  }
}

}  // namespace
}  // namespace zgtest
