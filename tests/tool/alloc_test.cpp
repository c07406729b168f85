// What reading a picture or a file costs in memory is bounded by the bytes
// it really has, not by the size its header claims. Every allocation of
// this test program goes through the operator new below, which records the
// largest single request and the most bytes live at once, so the bound is
// held on the sizes the tool asks for (libpng's own small buffers, from
// malloc, are not counted).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <ostream>
#include <random>
#include <streambuf>
#include <thread>

#include "commands.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"
#include "gif/optimize.hpp"
#include "io/files.hpp"
#include "module_file.hpp"
#include "picture/image_io.hpp"
#include "tool_helpers.hpp"

namespace {
std::atomic<size_t> largest_request{0};
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_live_bytes{0};

void raise_to(std::atomic<size_t>& most, size_t n) {
  size_t seen = most.load();
  while (n > seen && !most.compare_exchange_weak(seen, n)) {
  }
}

// Each block carries its size in front, so that a release, sized or not,
// takes back what was counted.
constexpr size_t kHead = alignof(std::max_align_t);

void* allocate_or_null(size_t n) noexcept {
  raise_to(largest_request, n);
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHead));
  if (!p) return nullptr;
  *reinterpret_cast<size_t*>(p) = n;
  raise_to(peak_live_bytes, live_bytes += n);
  return p + kHead;
}

void* allocate(size_t n) {
  void* p = allocate_or_null(n);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* q) noexcept {
  if (!q) return;
  unsigned char* p = static_cast<unsigned char*>(q) - kHead;
  live_bytes -= *reinterpret_cast<size_t*>(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
// The host takes scratch with new (std::nothrow); under the sanitizer that
// form does not reach the ones above, so it is replaced too.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return allocate_or_null(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return allocate_or_null(n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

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

// The most bytes `f` holds allocated at once, beyond what was live before.
template <typename F>
size_t peak_allocation(F f) {
  const size_t before = live_bytes.load();
  peak_live_bytes = before;
  f();
  return peak_live_bytes.load() - before;
}

// How far the resident memory of a child process grows while it runs `f`
// (from its start to its peak), or -1 when `f` returns false: what the
// pages a run touches cost, where reserving without touching costs none.
int64_t resident_growth_in_child(const std::function<bool()>& f) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    const bool ok = f();
    struct rusage use {};
    ::getrusage(RUSAGE_SELF, &use);
    const int64_t grown =
        ok ? int64_t{use.ru_maxrss} * 1024 - int64_t{resident} * ::getpagesize()
           : -1;
    const ssize_t n = ::write(report[1], &grown, sizeof grown);
    ::_exit(n == sizeof grown ? 0 : 1);
  }
  ::close(report[1]);
  int64_t grown = -1;
  if (::read(report[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(report[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return grown;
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
// as a writer makes them, with a tRNS chunk when `trns` is not empty.
Bytes png_claiming(uint32_t w, uint32_t h, int colour, bool interlaced,
                   const Bytes& idat, int depth = 8, const Bytes& trns = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(),
              {static_cast<uint8_t>(depth), static_cast<uint8_t>(colour), 0, 0,
               static_cast<uint8_t>(interlaced ? 1 : 0)});
  chunk(png, "IHDR", ihdr);
  if (!trns.empty()) chunk(png, "tRNS", trns);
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

// A grey JPEG of w x h: tables, its frame header (progressive or not) and
// one scan's header, then `data` and EOI.
Bytes jpeg_claiming(uint16_t w, uint16_t h, bool progressive,
                    const Bytes& data) {
  Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};  // quantization: all 1
  j.resize(j.size() + 64, 1);
  j.insert(j.end(), {0xFF, static_cast<uint8_t>(progressive ? 0xC2 : 0xC0), 0,
                     11, 8, static_cast<uint8_t>(h >> 8),
                     static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                     static_cast<uint8_t>(w), 1, 1, 0x11, 0});
  for (uint8_t table : {0x00, 0x10}) {  // one 1-bit code each: 0, and EOB
    j.insert(j.end(), {0xFF, 0xC4, 0, 20, table, 1});
    j.resize(j.size() + 15, 0);
    j.push_back(0);
  }
  j.insert(j.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0,
                     static_cast<uint8_t>(progressive ? 0 : 63), 0});
  j.insert(j.end(), data.begin(), data.end());
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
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
      // Its 32 KB inflate to the 33.5 MB of rows it needs, but stored as
      // RGBA they take 32 times that: held to what the data can deliver.
      {"PNG of 16384x16384 1-bit grey with tRNS, rows all there",
       png_claiming(16384, 16384, 0, false,
                    deflate(Bytes(size_t{2049} * 16384)), 1, {0, 0}),
       "would take 1073741824 bytes, more than 1032 for each of its"},
      // Within that bound, an interlaced picture is not allocated before
      // its data arrives (its first bytes already fail to inflate).
      {"interlaced PNG of 2048x2048 RGBA whose 34600 bytes are noise",
       png_claiming(2048, 2048, 6, true,
                    [] {
                      Bytes noise(34600);
                      std::mt19937 rng(9);
                      for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
                      noise[0] = 0x78;  // a zlib header that then fails
                      return noise;
                    }()),
       "bad PNG"},
      // Refused from its header, before 268 MB of rows are inflated.
      {"PNG of 1000000x268 1-bit grey, rows all there",
       png_claiming(1000000, 268, 0, false,
                    deflate(Bytes(size_t{125001} * 268)), 1),
       "larger than a GIF's 65535x65535"},
      {"JPEG of 16384x16384 with no scan data",
       jpeg_claiming(16384, 16384, false, {}),
       "would take 268435456 bytes, more than 1032 for each of its 2 bytes"},
      // A DC scan of a bit a block delivers them all: held to the bound,
      // its coefficients (128 bytes a block) take what 16 KiB could.
      {"progressive JPEG of 16384x16384 with 16 KiB of scan data",
       jpeg_claiming(16384, 16384, true, Bytes(16384, 0)),
       "would take 805306368 bytes, more than 1032 for each of its 16386"},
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

  // A stream that reaches the limit holds the limit and one part of 16 MiB
  // at most, not a second copy of what it read (before: twice the limit).
  // Parts are taken from the system, not by new: what they cost is counted
  // as resident pages in a child.
  Budget limit;
  limit.input_bytes = 48 * kMiB;
  int64_t grown = resident_growth_in_child([&] {
    Input got;
    std::string why;
    return !read_input("/dev/zero", limit, got, why) &&
           why ==
               "/dev/zero: larger than 50331648 bytes, the most zoq-gif "
               "reads";
  });
  ASSERT_GE(grown, 0) << "the stream was not refused";
  EXPECT_LE(grown, static_cast<int64_t>(65 * kMiB));
  // One within it is read whole at the same cost in memory taken, measured
  // as resident pages in a child (the joined copy is reserved, not
  // touched, before the parts go into it and are let go).
  const size_t sent = 40 * kMiB + 12345;
  grown = resident_growth_in_child([&] {
    int ends[2];
    if (::pipe(ends) != 0) return false;
    std::thread writer([&] {
      const Bytes block(kMiB, 9);
      for (size_t left = sent; left > 0;) {
        const ssize_t n =
            ::write(ends[1], block.data(), std::min(left, block.size()));
        if (n <= 0) break;
        left -= static_cast<size_t>(n);
      }
      ::close(ends[1]);
    });
    Input got;
    std::string why;
    const bool read =
        read_input("/dev/fd/" + std::to_string(ends[0]), limit, got, why);
    writer.join();
    return read && got.bytes.size() == sent &&
           std::count(got.bytes.begin(), got.bytes.end(), 9) ==
               static_cast<std::ptrdiff_t>(sent);
  });
  ASSERT_GE(grown, 0) << "the stream was not read whole";
  // The bytes, a part, the writer's block and stack (and under the
  // sanitizer its shadow of them). Before: over 72 MiB, the 32 MiB read and
  // the 48 MiB it was copied into.
  EXPECT_LE(grown, static_cast<int64_t>(sent + 24 * kMiB));
}

// A 1x1 screen with a two-entry table, `block` repeated `n` times, and the
// trailer.
Bytes gif_of(const Bytes& block, size_t n) {
  Bytes b = {'G',  'I', 'F', '8', '9', 'a', 1,   0,   1,  0,
             0x80, 0,   0,   0,   0,   0,   255, 255, 255};
  b.reserve(b.size() + block.size() * n + 1);
  for (size_t i = 0; i < n; ++i) b.insert(b.end(), block.begin(), block.end());
  b.push_back(0x3B);
  return b;
}

TEST(Allocation, ParsedRecordsCostAtMostTenTimesTheFile) {
  const size_t n = kMaxBlocks;  // 2^20, the most blocks parse_gif follows
  const Bytes gce = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  // 1x1 at 0,0, code size 2, no data sub-blocks.
  const Bytes image = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0};
  struct Case {
    const char* what;
    Bytes file;
    size_t extensions, images;
    size_t warnings;  // each block warns, and only so many are listed;
                      // a file of no image is damaged
  } cases[] = {
      {"2^20-1 graphic controls (each replacing the last) and an image",
       [&] {
         Bytes b = gif_of(gce, n - 1);
         b.pop_back();
         b.insert(b.end(), image.begin(), image.end());
         b.push_back(0x3B);
         return b;
       }(),
       n - 1, 1, kMaxContainerWarnings + 1},
      {"2^20 empty comments, 3 bytes each", gif_of({0x21, 0xFE, 0}, n), n, 0,
       1},
      {"2^20 application extensions of one 1-byte sub-block",
       gif_of({0x21, 0xFF, 1, 'x', 0}, n), n, 0, 1},
      {"2^20 images of 1x1 without data", gif_of(image, n), 0, n, 0},
      {"2^20 images with local tables",
       gif_of({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 0}, n),
       0, n, 0},
      {"2^20 images outside the screen, each warned about",
       gif_of({0x2C, 5, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0}, n), 0, n,
       kMaxContainerWarnings + 1},
      {"2^19 images each under a graphic control",
       [&] {
         Bytes pair = gce;
         pair.insert(pair.end(), image.begin(), image.end());
         return gif_of(pair, n / 2);
       }(),
       n / 2, n / 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GifFile f;
    const size_t peak = peak_allocation([&] { f = parse_gif(c.file); });
    // Every block was read: the bound is not met by stopping early.
    EXPECT_EQ(f.extensions.size(), c.extensions);
    EXPECT_EQ(f.images.size(), c.images);
    EXPECT_TRUE(f.has_trailer);
    EXPECT_EQ(f.warnings.size(), c.warnings);
    EXPECT_EQ(any_damage(f.warnings), c.images == 0);
    const int64_t bound =
        kRecordBytesPerFileByte * static_cast<int64_t>(c.file.size()) +
        kRecordBaseBytes;
    EXPECT_LE(static_cast<int64_t>(peak), bound)
        << peak / double(c.file.size()) << " bytes per byte of file";
  }
  // The last listed warning tells how many more there were.
  const GifFile f = parse_gif(cases[0].file);
  EXPECT_EQ(f.warnings.back().text,
            std::to_string(n - 2 - kMaxContainerWarnings) +
                " more warnings about the container from here on are not "
                "listed");
  EXPECT_EQ(f.warnings.back().offset,
            19 + 8 * static_cast<int64_t>(kMaxContainerWarnings + 1));
}

// Counts what is written to it and keeps none of it.
class Discard : public std::streambuf {
 public:
  int64_t bytes = 0;

 protected:
  int overflow(int c) override {
    ++bytes;
    return c;
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += n;
    return n;
  }
};

TEST(Allocation, InfoHoldsTheRecordsAndOneBlockAtATime) {
  tooltest::TempDir tmp;
  // 2^17 graphic controls: 1 MiB of file, a line and a JSON object each,
  // which took some 2 KiB each when all were described before writing.
  Bytes gces = gif_of({0x21, 0xF9, 4, 0, 0, 0, 0, 0}, size_t{1} << 17);
  gces.pop_back();
  gces.insert(gces.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0x3B});
  // One extension of 2^20 one-byte sub-blocks, and one comment of as many:
  // a dump line for each, and 4 bytes of quoted text for each byte, that
  // were all held before the block was written (some 130 bytes a line).
  auto one_extension = [](uint8_t label) {
    Bytes b = gif_of({}, 0);
    b.pop_back();
    b.insert(b.end(), {0x21, label});
    for (size_t i = 0; i < (size_t{1} << 20); ++i) b.insert(b.end(), {1, 0xFF});
    // A 1x1 image after it, so that the file is sound.
    b.insert(b.end(), {0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0, 0x3B});
    return b;
  };
  const struct {
    const char* name;
    Bytes file;
  } files[] = {{"gce.gif", gces},
               {"unknown.gif", one_extension(0x42)},
               {"comment.gif", one_extension(0xFE)}};
  for (const auto& file : files) {
    tooltest::write_bytes(tmp.path(file.name), file.file);
    const int64_t size = static_cast<int64_t>(file.file.size());
    for (const char* form : {"text", "--json"}) {
      SCOPED_TRACE(std::string(file.name) + " " + form);
      Args args = {tmp.path(file.name)};
      if (form[0] == '-') args.push_back(form);
      Discard sink;
      std::ostream out(&sink), err(&sink);
      int status = -1;
      const size_t peak =
          peak_allocation([&] { status = cmd_info(args, out, err); });
      EXPECT_EQ(status, 0);
      // As much is written as the file holds, or more, but only the file,
      // its records and the block being written are held.
      EXPECT_GT(sink.bytes, size);
      EXPECT_LE(static_cast<int64_t>(peak),
                size + kRecordBytesPerFileByte * size + kRecordBaseBytes)
          << peak / double(size) << " bytes per byte of file";
    }
  }
}

// A screen of w x h with a two-entry table, then `frames`, then the
// trailer.
Bytes screen_of(int w, int h, const std::vector<Bytes>& frames) {
  Bytes b = {'G',
             'I',
             'F',
             '8',
             '9',
             'a',
             static_cast<uint8_t>(w),
             static_cast<uint8_t>(w >> 8),
             static_cast<uint8_t>(h),
             static_cast<uint8_t>(h >> 8),
             0x80,
             0,
             0,
             0,
             0,
             0,
             255,
             255,
             255};
  for (const Bytes& f : frames) b.insert(b.end(), f.begin(), f.end());
  b.push_back(0x3B);
  return b;
}

// A frame of 15 bytes claiming w x h at 0,0 whose data (clear, 1, end)
// delivers one pixel, after a graphic control of `disposal` when that is
// not negative.
Bytes claiming_frame(int w, int h, int disposal = -1) {
  Bytes b;
  if (disposal >= 0)
    b = {0x21, 0xF9, 4, static_cast<uint8_t>(disposal << 2), 0, 0, 0, 0};
  const Bytes image = {0x2C,
                       0,
                       0,
                       0,
                       0,
                       static_cast<uint8_t>(w),
                       static_cast<uint8_t>(w >> 8),
                       static_cast<uint8_t>(h),
                       static_cast<uint8_t>(h >> 8),
                       0,
                       2,
                       2,
                       0x4C,
                       0x01,
                       0};
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

int64_t files_in(const std::string& dir) {
  const std::filesystem::directory_iterator all(dir);
  return std::distance(begin(all), end(all));
}

// One measured quantity of a run and the most it may be.
struct Cost {
  const char* what;
  int64_t seen, most;
};

// Decodes every image of `file` through the module and composites it, as
// decode --all does; the decoder's and compositor's work, and the most
// bytes allocated at once beyond the first frame's buffer.
struct Decoded {
  DecodeStats decoder;
  CompositeStats canvas;
  size_t peak_after_first = 0;
  int complete = 0;
};

Decoded decode_all(const Bytes& file) {
  zoqhost::Host host;
  std::string error;
  EXPECT_TRUE(load_module(host, ZOQ_GIF_MODULE, error)) << error;
  const GifFile f = parse_gif(file);
  Budget budget;
  budget.pixels = int64_t{1} << 40;  // the costs here are the run's own
  FrameDecoder decoder(host, file, f, budget);
  int cw = 0, ch = 0;
  canvas_size(f, cw, ch);
  Compositor canvas(cw, ch);
  Decoded d;
  auto frame = [&](size_t i) {
    std::vector<Warning> problems;
    const DecodedFrame& got = decoder.decode(i, problems);
    d.complete += got.outcome == FrameOutcome::kComplete;
    canvas.add(got.spec, got.frame_pixels());
  };
  frame(0);
  d.peak_after_first = peak_allocation([&] {
    for (size_t i = 1; i < f.images.size(); ++i) frame(i);
  });
  d.decoder = decoder.stats();
  d.canvas = canvas.stats();
  return d;
}

// Files that claimed far more than they hold, each made here, and the
// bounds on what they now cost, in work counted by the tool or in bytes
// allocated, never in time. Reading a FIFO once, PNM/PAM headers that claim
// 2 GB, 2^20 graphic controls and the host's read-ahead across 10,000 calls
// are held by Pipes.FifoIsReadOnce, the tests above and the host's
// ReadAheadServesLaterCallsWhileTheFileIsUnchanged.
TEST(Allocation, CraftedFilesCostWhatTheyHold) {
  tooltest::TempDir tmp;
  struct Row {
    const char* what;
    std::function<std::vector<Cost>()> run;
  } rows[] = {
      {"40 frames of 15 bytes claiming 16384x16384",
       [] {
         const Decoded d = decode_all(
             screen_of(16384, 16384,
                       std::vector<Bytes>(40, claiming_frame(16384, 16384))));
         // One buffer of one frame's size, never cleared: each frame
         // presets and reads back only what its 4 bytes of data could
         // deliver, a few dozen pixels.
         const int64_t frame = int64_t{16384} * 16384;
         return std::vector<Cost>{
             {"DECODE_GIF calls", d.decoder.calls, 40},
             {"buffer allocations", d.decoder.allocations, 1},
             {"buffer bytes", d.decoder.buffer_bytes, frame},
             {"bytes preset", d.decoder.bytes_filled, 40 * 128},
             {"bytes read back", d.decoder.bytes_scanned, 40 * 128},
             {"frames preset in full", d.decoder.full_fills, 0},
             {"pixels composited", d.canvas.pixels_drawn, 40},
             {"canvas rows stored", d.canvas.rows_stored, 1},
             {"bytes allocated after frame 0",
              static_cast<int64_t>(d.peak_after_first), 1 << 20}};
       }},
      {"--all from the same 620 bytes",
       [&tmp] {
         const Bytes file =
             screen_of(16384, 16384,
                       std::vector<Bytes>(40, claiming_frame(16384, 16384)));
         EXPECT_EQ(file.size(), 620u);
         tooltest::write_bytes(tmp.path("claims.gif"), file);
         // Within --max-pixels, the first output is past --max-output:
         // refused before a byte is written.
         tooltest::Result r = tooltest::run(
             {"decode", tmp.path("claims.gif"), tmp.path("f-%d.pgm"), "--all",
              "--max-output", "64M", "--max-pixels", "1099511627776"});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(
             tooltest::has(r.err, "than 67108864 bytes, its --max-output"))
             << r.err;
         const int64_t refused = files_in(tmp.path("")) - 1;
         // Frames of 512x512 and a --max-pixels of three of them: the run
         // stops before the fourth, whatever --max-output allows.
         tooltest::write_bytes(
             tmp.path("small.gif"),
             screen_of(512, 512,
                       std::vector<Bytes>(41, claiming_frame(512, 512, 1))));
         r = tooltest::run({"decode", tmp.path("small.gif"),
                            tmp.path("s-%d.pgm"), "--all", "--max-pixels",
                            std::to_string(3 * 512 * 512)});
         EXPECT_EQ(r.status, 1) << r.err;
         EXPECT_TRUE(tooltest::has(r.err, "past --max-pixels 786432")) << r.err;
         EXPECT_TRUE(std::filesystem::exists(tmp.path("s-2.pgm")));
         EXPECT_FALSE(std::filesystem::exists(tmp.path("s-3.pgm")));
         return std::vector<Cost>{
             {"frames written past --max-output", refused, 0},
             {"frames written within --max-pixels", files_in(tmp.path("")) - 2,
              3}};
       }},
      {"2000 pairs of a new kept row and a 1x1 restore-to-previous frame",
       [] {
         // Before, each 1x1 frame saved and restored every row drawn so far.
         const int pairs = 2000, width = 4096;
         const Palette palette = {0, 0, 0, 255, 255, 255};
         const std::vector<uint8_t> row(width, 1);
         Compositor k(width, pairs);
         for (int y = 0; y < pairs; ++y) {
           FrameSpec wide;
           wide.top = y;
           wide.width = width;
           wide.height = 1;
           wide.disposal = 1;
           wide.palette = &palette;
           k.add(wide, row.data());
           FrameSpec dot = wide;
           dot.width = 1;
           dot.disposal = 3;
           k.add(dot, row.data());
         }
         const int64_t drawn = int64_t{pairs} * (width + 1);
         return std::vector<Cost>{
             {"pixels drawn", k.stats().pixels_drawn, drawn},
             {"bytes saved", k.stats().bytes_saved, 4 * pairs},
             {"bytes restored", k.stats().bytes_restored, 4 * pairs},
             {"rows stored", k.stats().rows_stored, pairs}};
       }},
      {"a whole 2048x2048 frame, then 8 damaged restore-to-previous frames",
       [&tmp] {
         tooltest::Frame whole;
         whole.width = whole.height = 2048;
         whole.pixels.assign(size_t{2048} * 2048, 1);
         tooltest::write_gif(tmp.path("whole.gif"), 2048, 2048,
                             {0, 0, 0, 255, 255, 255}, {whole});
         Bytes file = tooltest::read_bytes(tmp.path("whole.gif"));
         file.pop_back();  // the trailer
         for (int i = 0; i < 8; ++i) {
           const Bytes damaged = claiming_frame(2048, 2048, 3);
           file.insert(file.end(), damaged.begin(), damaged.end());
         }
         file.push_back(0x3B);
         const Decoded d = decode_all(file);
         EXPECT_EQ(d.complete, 1);
         // Each damaged frame drew one pixel, so only its part of one row
         // is kept and put back: not a second decode, a mask, or the canvas.
         const int64_t frame_row = 2048 * 4;
         return std::vector<Cost>{
             {"DECODE_GIF calls", d.decoder.calls, 9},
             {"buffer allocations", d.decoder.allocations, 1},
             {"frames preset in full", d.decoder.full_fills, 0},
             {"bytes preset after frame 0",
              d.decoder.bytes_filled - int64_t{2048} * 2048, 8 * 128},
             {"bytes saved", d.canvas.bytes_saved, 8 * frame_row},
             {"bytes restored", d.canvas.bytes_restored, 8 * frame_row},
             {"bytes allocated after frame 0",
              static_cast<int64_t>(d.peak_after_first), 16 * frame_row}};
       }},
      {"a still of 1024x1024, as a 1x1 frame on a large screen gives",
       [] {
         // Planned without a copy of the canvas: the draft's colour keys
         // (4 bytes a pixel) and the indices (a byte), its shown mask (a
         // byte) let go before the indices are made.
         const int side = 1024;
         const int64_t n = int64_t{side} * side;
         Animation a;
         a.width = a.height = side;
         a.frames.emplace_back(static_cast<size_t>(n) * 4, 0);
         a.frames[0][3] = 255;  // one opaque black pixel, the rest clear
         a.delays = {0};
         const ImageDataEncoder encode = [](const std::vector<uint8_t>&, int,
                                            int, std::vector<uint8_t>& data,
                                            std::string&) {
           data = {8, 1, 0, 0};
           return true;
         };
         Plan plan;
         std::string error;
         bool ok = false;
         const size_t peak = peak_allocation([&] {
           ok = plan_gif(a, PlanOptions(), encode, plan, error) ==
                PlanResult::planned;
         });
         EXPECT_TRUE(ok) << error;
         EXPECT_EQ(plan.frames.size(), 1u);
         // Before, 4 bytes a pixel more: a canvas of what was shown.
         return std::vector<Cost>{{"bytes allocated planning",
                                   static_cast<int64_t>(peak),
                                   6 * n + (1 << 20)}};
       }},
      {"a GIF still of 1x1 on a 16384x16384 screen, re-encoded",
       [&tmp] {
         // 35 bytes: the screen, a table of black and white, one white
         // pixel. Before, the still was drawn over the whole screen: a
         // canvas and its colour keys (2 GiB) and a 16384x16384 image.
         const Bytes file = screen_of(16384, 16384, {claiming_frame(1, 1)});
         EXPECT_EQ(file.size(), 35u);
         tooltest::write_bytes(tmp.path("still.gif"), file);
         // The same image on a screen of its size: what the run costs
         // whatever the screen.
         tooltest::write_bytes(tmp.path("dot.gif"),
                               screen_of(1, 1, {claiming_frame(1, 1)}));
         auto encode = [&tmp](const std::string& in, int& status) {
           const Args args = {tmp.path(in), tmp.path("out-" + in), "--module",
                              ZOQ_GIF_MODULE};
           Discard sink;
           std::ostream out(&sink), err(&sink);
           return static_cast<int64_t>(
               peak_allocation([&] { status = cmd_encode(args, out, err); }));
         };
         int status = -1, dot_status = -1;
         const int64_t peak = encode("still.gif", status);
         const int64_t dot = encode("dot.gif", dot_status);
         EXPECT_EQ(status, 0);
         EXPECT_EQ(dot_status, 0);
         // The same pixel on the same screen, and a transparent index for
         // the rest, which giflib and Pillow then show clear as zoq-gif
         // does (Pillow shows the input's in its colour 0).
         const tooltest::GiflibFile g =
             tooltest::giflib_slurp(tmp.path("out-still.gif"));
         EXPECT_TRUE(g);
         if (g) {
           EXPECT_EQ(g->SWidth, 16384);
           EXPECT_EQ(g->SHeight, 16384);
           EXPECT_EQ(g->ImageCount, 1);
           const GifImageDesc& im = g->SavedImages[0].ImageDesc;
           EXPECT_EQ(std::vector<int>({im.Left, im.Top, im.Width, im.Height}),
                     std::vector<int>({0, 0, 1, 1}));
           EXPECT_EQ(g->SavedImages[0].RasterBits[0], 1);
           GraphicsControlBlock gcb{};
           EXPECT_EQ(DGifSavedExtensionToGCB(g.get(), 0, &gcb), GIF_OK);
           EXPECT_EQ(gcb.TransparentColor, 0);
         }
         const int64_t written = static_cast<int64_t>(
             tooltest::read_bytes(tmp.path("out-still.gif")).size());
         // The input's own bytes and a graphic control of 8 for the
         // transparent index.
         return std::vector<Cost>{
             {"bytes allocated beyond the same image on a 1x1 screen",
              peak - dot, 4096},
             {"bytes allocated", peak, 1 << 17},
             {"bytes written", written, 35 + 8}};
       }},
      {"a column on every row, then 100 frames too large for a host array "
       "restoring to the background",
       [&tmp] {
         tooltest::Frame column;
         column.width = 1;
         column.height = 512;
         column.pixels.assign(512, 1);
         tooltest::write_gif(tmp.path("column.gif"), 512, 512,
                             {0, 0, 0, 255, 255, 255}, {column});
         Bytes file = tooltest::read_bytes(tmp.path("column.gif"));
         file.pop_back();  // the trailer
         for (int i = 0; i < 100; ++i) {
           const Bytes undrawn = claiming_frame(65535, 65535, 2);
           file.insert(file.end(), undrawn.begin(), undrawn.end());
         }
         file.push_back(0x3B);
         const Decoded d = decode_all(file);
         EXPECT_EQ(d.complete, 1);
         // Before, each cleared the whole 512x512 canvas (1 MiB).
         return std::vector<Cost>{{"DECODE_GIF calls", d.decoder.calls, 1},
                                  {"rows stored", d.canvas.rows_stored, 512},
                                  {"bytes cleared", d.canvas.bytes_cleared, 0}};
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const Cost& c : row.run()) {
      SCOPED_TRACE(c.what);
      EXPECT_LE(c.seen, c.most);
    }
  }
}

}  // namespace
}  // namespace zoqgif
