// The tool's calls through the host, in process: where the unit is left
// after each way the module can stop, what the tool asks of the host, and
// the encoder's output around the header it is given.
#include <gtest/gtest.h>

#include "gif/gif_codec.hpp"
#include "gif/gif_writer.hpp"
#include "tool_helpers.hpp"

namespace zoqgif {
namespace {

using tooltest::Bytes;

class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(load_module(host, ZOQ_GIF_MODULE, error)) << error;
  }

  // Decodes the first image of `file`, which has no container defects,
  // from a read unit over it; true when the frame is clean.
  bool decode_first(const Bytes& file, DecodedFrame& frame,
                    std::vector<Warning>& problems) {
    const GifFile f = parse_gif(file);
    EXPECT_TRUE(f.warnings.empty());
    const int unit = host.open_memory(file, zoqhost::UnitMode::Read);
    const bool clean = decode_frame(host, unit, f, 0, 100, frame, problems);
    host.close(unit);
    return clean;
  }

  zoqhost::Host host;
};

// A 2x1 screen and image with a 4-entry table; `data` starts at offset 35,
// and a second 2x1 image with clean data follows it.
Bytes two_images(const Bytes& data) {
  Bytes b = {'G', 'I',  'F', '8', '9', 'a', 2, 0, 1,   0, 0x81, 0,
             0,   0,    0,   0,   255, 0,   0, 0, 255, 0, 0,    0,
             255, 0x2C, 0,   0,   0,   0,   2, 0, 1,   0, 0};
  b.insert(b.end(), data.begin(), data.end());
  const Bytes second = {0x2C, 0, 0, 0, 0,    2,    0, 1,
                        0,    0, 2, 2, 0x8C, 0x0A, 0, 0x3B};  // pixels 1 2
  b.insert(b.end(), second.begin(), second.end());
  return b;
}

TEST_F(Codec, UnitLeftAfterTheImageDataHoweverTheModuleStops) {
  struct Case {
    const char* what;
    Bytes data;
    bool clean;
    Bytes pixels;
  } cases[] = {
      // clear 1 2 end, then a sub-block the module never reads
      {"end code, then more sub-blocks",
       {2, 2, 0x8C, 0x0A, 1, 0xFF, 0},
       true,
       {1, 2}},
      // clear 3, then the terminator ends the data
      {"zero-length block before the end code", {2, 1, 0x1C, 0}, false, {3, 0}},
      // clear 0 7: a code beyond the table stops the module mid-data
      {"bad code", {2, 2, 0xC4, 0x01, 3, 1, 2, 3, 0}, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = two_images(c.data);
    const GifFile f = parse_gif(file);
    ASSERT_TRUE(f.warnings.empty());
    ASSERT_EQ(f.images.size(), 2u);
    const int unit = host.open_memory(file, zoqhost::UnitMode::Read);
    DecodedFrame frame;
    std::vector<Warning> problems;
    EXPECT_EQ(decode_frame(host, unit, f, 0, 100, frame, problems), c.clean);
    EXPECT_EQ(host.position(unit), f.images[0].data_end);
    EXPECT_EQ(frame.indices, c.pixels);
    EXPECT_EQ(problems.empty(), c.clean);
    for (const Warning& w : problems) EXPECT_EQ(w.offset, 35);
    // The next image decodes cleanly from where the unit was left.
    EXPECT_TRUE(decode_frame(host, unit, f, 1, 100, frame, problems));
    EXPECT_EQ(frame.indices, (Bytes{1, 2}));
    EXPECT_EQ(host.position(unit), f.images[1].data_end);
    EXPECT_EQ(host.live_temporaries(), 0u);
    host.close(unit);
  }
}

TEST_F(Codec, ArrayIsTheImageSizeAndOversizeIsRefusedFirst) {
  const Bytes file = two_images({2, 2, 0x8C, 0x0A, 0});
  const GifFile f = parse_gif(file);
  const int unit = host.open_memory(file, zoqhost::UnitMode::Read);
  DecodedFrame frame;
  std::vector<Warning> problems;
  host.strict().record = true;
  ASSERT_TRUE(decode_frame(host, unit, f, 0, 100, frame, problems));
  // One call: one sub-block read after the code size and length bytes.
  size_t reads = 0;
  for (const zoqhost::Event& e : host.events())
    reads += e.kind == zoqhost::Event::UnitRead;
  EXPECT_EQ(reads, 3u);
  host.clear_events();
  EXPECT_FALSE(decode_frame(host, unit, f, 0, 1, frame, problems));
  EXPECT_TRUE(host.events().empty());  // refused before any call
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].offset, 25);
  EXPECT_NE(problems[0].text.find("exceeds --max-pixels 1"), std::string::npos);
  EXPECT_EQ(host.position(unit), f.images[0].data_end);
}

TEST_F(Codec, ShortInterlacedFrameMarksThePictureRowsItDelivered) {
  // A 1x3 interlaced image carries picture rows 0, 2, 1 in that order; its
  // stream "clear 1 2 end" delivers only the first two.
  const Bytes file = {
      'G', 'I',  'F',  '8',  '9', 'a', 1, 0, 3,   0, 0x81, 0,
      0,   0,    0,    0,    255, 0,   0, 0, 255, 0, 0,    0,
      255, 0x2C, 0,    0,    0,   0,   1, 0, 3,   0, 0x40,  // interlaced
      2,   2,    0x8C, 0x0A, 0,   0x3B};
  DecodedFrame frame;
  std::vector<Warning> problems;
  EXPECT_FALSE(decode_first(file, frame, problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].text.find("Image did not fill array"),
            std::string::npos);
  EXPECT_EQ(frame.indices, (Bytes{1, 0, 2}));
  EXPECT_EQ(frame.drawn, (Bytes{1, 0, 1}));
}

TEST_F(Codec, EncodeAppendsImageDataAndTrailerToTheHeader) {
  GifHeader h;
  h.width = 2;
  h.height = 2;
  h.palette = Bytes(12, 0);
  const Bytes header = gif_header_bytes(h);
  // Picture rows 1 2 / 3 4, put in the array the way ENCODE_GIF wants it.
  const Bytes picture = {1, 2, 3, 4};
  const Bytes array = array_from_picture(picture.data(), 2, 2, false);
  Bytes gif;
  std::string error;
  ASSERT_TRUE(encode_gif(host, header, array, 2, 2, gif, error)) << error;
  ASSERT_GT(gif.size(), header.size());
  EXPECT_TRUE(std::equal(header.begin(), header.end(), gif.begin()));
  EXPECT_EQ(gif.back(), 0x3B);
  DecodedFrame frame;
  std::vector<Warning> problems;
  ASSERT_TRUE(decode_first(gif, frame, problems));
  EXPECT_EQ(frame.indices, picture);
}

}  // namespace
}  // namespace zoqgif
