// The tool's calls through the host, in process: where the unit is left
// after each way the module can stop, what the tool asks of the host, and
// the encoder's output around the header it is given.
#include <gtest/gtest.h>

#include "gif/gif_codec.hpp"
#include "gif/gif_writer.hpp"
#include "module_file.hpp"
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

  // Decodes image `index` of `file`; the picture, or empty when nothing
  // was decoded.
  Bytes decode(const Bytes& file, size_t index, FrameOutcome& outcome,
               std::vector<Warning>& problems, int64_t max_pixels = 100) {
    const GifFile f = parse_gif(file);
    EXPECT_FALSE(any_damage(f.warnings));
    Budget budget;
    budget.pixels = max_pixels;
    FrameDecoder decoder(host, file, f, budget);
    const DecodedFrame& frame = decoder.decode(index, problems);
    outcome = frame.outcome;
    drawn = frame.delivered;
    return frame.decoded() ? frame.picture() : Bytes();
  }

  zoqhost::Host host;
  int64_t drawn = 0;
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

TEST_F(Codec, TheModuleReadsOnlyTheImagesOwnData) {
  struct Case {
    const char* what;
    Bytes data;
    FrameOutcome outcome;
    int64_t delivered;
    Bytes pixels;
    const char* message;
  } cases[] = {
      // clear 1 2 end, then a sub-block the module never reads
      {"end code, then more sub-blocks",
       {2, 2, 0x8C, 0x0A, 1, 0xFF, 0},
       FrameOutcome::kComplete,
       2,
       {1, 2},
       ""},
      // clear 0 7: a code beyond the table stops the module mid-data
      {"bad code",
       {2, 2, 0xC4, 0x01, 3, 1, 2, 3, 0},
       FrameOutcome::kPartial,
       1,
       {0, 0},
       "offset 36: image 0: damaged image data: a code beyond the LZW table "
       "in the sub-block at offset 36; 1 of 2 pixels decoded"},
      // clear 3, then the terminator, after which the module takes the
      // stale byte again and finds the end code in it; what follows the
      // image is not read as more of its data
      {"terminator before the end code",
       {2, 1, 0x1C, 0},
       FrameOutcome::kPartial,
       1,
       {3, 0},
       "offset 38: image 0: the image data ends early, its end code at the "
       "block terminator (offset 38); 1 of 2 pixels decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = two_images(c.data);
    const GifFile f = parse_gif(file);
    ASSERT_TRUE(f.warnings.empty());
    ASSERT_EQ(f.images.size(), 2u);
    Budget budget;
    FrameDecoder decoder(host, file, f, budget);
    std::vector<Warning> problems;
    const DecodedFrame& frame = decoder.decode(0, problems);
    EXPECT_EQ(frame.outcome, c.outcome);
    EXPECT_EQ(frame.delivered, c.delivered);
    EXPECT_EQ(frame.picture(), c.pixels);
    EXPECT_EQ(decoder.stats().bytes_read,
              decoder.stats().calls * (f.images[0].data_end - 35));
    std::string text;
    for (const Warning& w : problems)
      text += "offset " + std::to_string(w.offset) + ": " + w.text + "\n";
    if (*c.message)
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
    else
      EXPECT_EQ(text, "");
    // The next image decodes cleanly into the same buffer.
    problems.clear();
    EXPECT_EQ(decoder.decode(1, problems).outcome, FrameOutcome::kComplete);
    EXPECT_EQ(decoder.decode_result().picture(), (Bytes{1, 2}));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(decoder.stats().allocations, 1);
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
}

// The module reads whole sub-blocks: a failure is placed in the one it was
// reading when it stopped, found among the reader's records.
TEST_F(Codec, AFailureNamesTheSubBlockTheModuleStoppedIn) {
  // The 2x1 image of two_images, with nothing after its data.
  Bytes head = two_images({});
  head.resize(35);
  struct Case {
    const char* what;
    Bytes data;
    const char* message;
  } cases[] = {
      // clear 0 7 over three one-byte sub-blocks: the bad code needs the
      // second, and the third is never read
      {"bad code in the second of three sub-blocks",
       {2, 1, 0xC4, 1, 0x01, 1, 0x00, 0},
       "image 0: damaged image data: a code beyond the LZW table in the "
       "sub-block at offset 38; 1 of 2 pixels decoded"},
      // clear 1, then a sub-block that claims 5 bytes of which the file has 1
      {"a sub-block the file cuts short",
       {2, 1, 0x8C, 5, 0x0A},
       "image 0: the image data stops before its end code, in the sub-block "
       "at offset 38; 1 of 2 pixels decoded"},
      // clear 1, and the file ends where the next length byte should be:
      // the module stopped at the end of the sub-block it had read
      {"the file ends after a whole sub-block",
       {2, 1, 0x8C},
       "image 0: the image data stops before its end code, in the sub-block "
       "at offset 36; 1 of 2 pixels decoded"},
      {"the file ends after the code size",
       {2},
       "image 0: the image data stops before its end code, at the end of the "
       "file; 0 of 2 pixels decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = head;
    file.insert(file.end(), c.data.begin(), c.data.end());
    const GifFile f = parse_gif(file);
    ASSERT_EQ(f.images.size(), 1u);
    // The records: each whole sub-block's length byte, in file order.
    const ImageInfo& im = f.images[0];
    int64_t at = im.data_offset + 1;
    for (int i = 0; i < im.sub_blocks; ++i) {
      EXPECT_EQ(im.block_offset(f, size_t(i)), at);
      at += 1 + file[size_t(at)];
    }
    Budget budget;
    FrameDecoder decoder(host, file, f, budget);
    std::vector<Warning> problems;
    EXPECT_EQ(decoder.decode(0, problems).outcome, FrameOutcome::kPartial);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].text, c.message);
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
}

TEST_F(Codec, PixelBudgetIsRefusedBeforeAnyCall) {
  const Bytes file = two_images({2, 2, 0x8C, 0x0A, 0});
  const GifFile f = parse_gif(file);
  Budget budget;
  budget.pixels = 3;
  FrameDecoder decoder(host, file, f, budget);
  std::vector<Warning> problems;
  host.strict().record = true;
  ASSERT_EQ(decoder.decode(0, problems).outcome, FrameOutcome::kComplete);
  // One call: one sub-block read after the code size and length bytes.
  size_t reads = 0;
  for (const zoqhost::Event& e : host.events())
    reads += e.kind == zoqhost::Event::UnitRead;
  EXPECT_EQ(reads, 3u);
  host.clear_events();
  // The second 2x1 frame would bring the run to 4 pixels.
  EXPECT_EQ(decoder.decode(1, problems).outcome, FrameOutcome::kOverBudget);
  EXPECT_TRUE(host.events().empty());
  EXPECT_EQ(budget.pixels_decoded, 2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].offset, 40);
  EXPECT_EQ(problems[0].text,
            "image 1 of 2x1 pixels would bring the pixels decoded in this run "
            "to 4, past --max-pixels 3; decoding stops here");
}

TEST_F(Codec, ShortInterlacedFrameDrawsThePictureRowsItDelivered) {
  // A 1x3 interlaced image carries picture rows 0, 2, 1 in that order; its
  // stream "clear 1 2 end" delivers only the first two.
  const Bytes file = {
      'G', 'I',  'F',  '8',  '9', 'a', 1, 0, 3,   0, 0x81, 0,
      0,   0,    0,    0,    255, 0,   0, 0, 255, 0, 0,    0,
      255, 0x2C, 0,    0,    0,   0,   1, 0, 3,   0, 0x40,  // interlaced
      2,   2,    0x8C, 0x0A, 0,   0x3B};
  FrameOutcome outcome;
  std::vector<Warning> problems;
  EXPECT_EQ(decode(file, 0, outcome, problems), (Bytes{1, 0, 2}));
  EXPECT_EQ(outcome, FrameOutcome::kPartial);
  EXPECT_EQ(drawn, 2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].text,
            "image 0: the image data ends early, its end code in the "
            "sub-block at offset 36; 2 of 3 pixels decoded");
  Compositor k(1, 3);
  FrameSpec spec;
  spec.width = 1;
  spec.height = 3;
  const GifFile f = parse_gif(file);
  spec.palette = &f.gct;
  Budget budget;
  FrameDecoder decoder(host, file, f, budget);
  k.add(spec, decoder.decode(0, problems).frame_pixels());
  // Index 1 red in row 0, index 2 green in row 2, row 1 left transparent.
  EXPECT_EQ(k.rgba(), (Bytes{255, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255}));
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
  FrameOutcome outcome;
  std::vector<Warning> problems;
  EXPECT_EQ(decode(gif, 0, outcome, problems), picture);
  EXPECT_EQ(outcome, FrameOutcome::kComplete);
}

}  // namespace
}  // namespace zoqgif
