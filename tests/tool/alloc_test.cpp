// What reading a picture or a file costs in memory is bounded by the bytes
// it really has, not by the size its header claims. Every allocation of
// this test program goes through the operator new below, which records the
// largest single request, so the bound is held on the sizes the tool asks
// for (libpng's own small buffers, from malloc, are not counted).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "io/files.hpp"
#include "picture/image_io.hpp"
#include "tool_helpers.hpp"

namespace {
std::atomic<size_t> largest_request{0};
}

namespace {
void* allocate(size_t n) {
  size_t seen = largest_request.load();
  while (n > seen && !largest_request.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace zoqgif {
namespace {

using tooltest::Bytes;

constexpr size_t kMiB = size_t{1} << 20;

// The largest allocation `f` makes.
template <typename F>
size_t largest_allocation(F f) {
  largest_request = 0;
  f();
  return largest_request.load();
}

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const size_t from = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, static_cast<uint32_t>(crc32(
                 0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

// A PNG of the given header whose image data is `idat`, chunks and CRCs
// as a writer makes them.
Bytes png_claiming(uint32_t w, uint32_t h, int colour, bool interlaced,
                   const Bytes& idat) {
  Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(colour), 0, 0,
                           static_cast<uint8_t>(interlaced ? 1 : 0)});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

Bytes deflate(const Bytes& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(n);
  compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(n);
  return out;
}

TEST(Allocation, PicturesCostWhatTheirBytesHoldNotWhatTheyClaim) {
  const int64_t no_pixel_limit = int64_t{1} << 40;
  // 16384 rows of noise would be 256 MiB of grey; these hold 24 of them,
  // compressed too poorly to be refused by their size alone.
  Bytes rows;
  std::mt19937 rng(5);
  for (int y = 0; y < 24; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < 16384; ++x) rows.push_back(static_cast<uint8_t>(rng()));
  }
  struct Case {
    const char* what;
    Bytes bytes;
    const char* error;
  } cases[] = {
      {"PNG of 16384x16384 RGB with 5 bytes of data",
       png_claiming(16384, 16384, 2, false, {0x78, 0x9C, 0x63, 0x00, 0x00}),
       "cannot come from 5 bytes"},
      {"the same interlaced",
       png_claiming(16384, 16384, 2, true, {0x78, 0x9C, 0x63, 0x00, 0x00}),
       "cannot come from 5 bytes"},
      {"PNG of 16384x16384 grey that ends after 24 rows",
       png_claiming(16384, 16384, 0, false, deflate(rows)), "bad PNG"},
      {"PGM of 46341x46341 (2 GiB) in 75 bytes",
       [] {
         std::string s = "P5\n46341 46341\n255\n";
         s.resize(75, 'x');
         return Bytes(s.begin(), s.end());
       }(),
       "truncated pixel data: 46341x46341 needs 2147488281 bytes"},
      {"PAM of 2 GiB RGBA in its header alone",
       [] {
         const std::string s =
             "P7\nWIDTH 32768\nHEIGHT 16384\nDEPTH 4\nMAXVAL 255\n"
             "TUPLTYPE RGB_ALPHA\nENDHDR\n";
         return Bytes(s.begin(), s.end());
       }(),
       "truncated pixel data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    std::string error;
    bool ok = true;
    const size_t largest = largest_allocation(
        [&] { ok = read_image(c.bytes, no_pixel_limit, img, error); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(tooltest::has(error, c.error)) << error;
    // Against 256 MiB and more claimed: rows are allocated a MiB at a
    // time at first, and 24 rows of 16 KiB fit in the first.
    EXPECT_LE(largest, 2 * kMiB);
  }

  // A whole picture does get what it needs.
  const Bytes png = png_claiming(1024, 1024, 0, false, [] {
    Bytes raw;
    for (int y = 0; y < 1024; ++y) raw.resize(raw.size() + 1025, 0);
    return deflate(raw);
  }());
  Image img;
  std::string error;
  ASSERT_TRUE(read_image(png, no_pixel_limit, img, error)) << error;
  EXPECT_EQ(img.pixels.size(), kMiB);
}

TEST(Allocation, InputsAreRefusedBeforeTheyFillMemory) {
  tooltest::TempDir tmp;
  // A file of 2 GiB (a hole costs no disk) is refused by its size.
  const std::string big = tmp.path("big.gif");
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
  ::close(fd);
  Input in;
  std::string error;
  bool ok = true;
  size_t largest =
      largest_allocation([&] { ok = read_input(big, Budget(), in, error); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(error,
            big + ": larger than 1073741824 bytes, the most zoq-gif reads");
  EXPECT_LE(largest, kMiB);

  // A stream without end is cut off just past the limit.
  Budget small;
  small.input_bytes = 100000;
  largest = largest_allocation(
      [&] { ok = read_input("/dev/zero", small, in, error); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(error,
            "/dev/zero: larger than 100000 bytes, the most zoq-gif reads");
  EXPECT_LE(largest, size_t{100001});

  // A file of exactly the limit is read, in one allocation of its size.
  tooltest::write_bytes(tmp.path("f"), Bytes(100000, 7));
  ASSERT_TRUE(read_input(tmp.path("f"), small, in, error)) << error;
  EXPECT_EQ(in.bytes, Bytes(100000, 7));
}

}  // namespace
}  // namespace zoqgif
