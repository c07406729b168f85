// Malformed input, one row per case: the stream or file, and the outcome it
// must have (message with code, text and action; the array afterwards; the
// unit's position). Arrays start filled with kFill (0xEE), so an untouched
// byte shows as EE.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "commands.hpp"
#include "decode_model.hpp"
#include "fault_fixture.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"
#include "module_file.hpp"

namespace zfault {
namespace {

using lzwref::pack;
using lzwref::subblocks;

// The module's messages and the host's errors as the host shows them.
const Shown kBadBitSize{"ZOQ_MBLK_GIF", "ZOQ_M_GIF_BADBITSIZE", 2,
                        "DECODE_GIF: Unusable bit pattern size."};
const Shown kBadEncoding{"ZOQ_MBLK_GIF", "ZOQ_M_GIF_BADENCODING", 2,
                         "DECODE_GIF: Errors in GIF encoding."};
const Shown kCorrupt{"ZOQ_MBLK_GIF", "ZOQ_M_GIF_CORRUPT", 2,
                     "DECODE_GIF: GIF file is corrupted."};
const Shown kNotFilled{"ZOQ_MBLK_GIF", "ZOQ_M_GIF_IMAGETOOSMALL", 0,
                       "DECODE_GIF: Image did not fill array."};
// Its text goes on with the unit number.
const Shown kEndOfFile{"HOST", "ZOQ_M_EOF", 2,
                       "DECODE_GIF: End of file encountered."};

// A 4 x 3 picture of code size 2, top row first, and what a 4 x 3 array
// holds after decoding it: the rows bottom first.
const Bytes kPicture = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2};
const Bytes kStored = {1, 1, 2, 2, 3, 2, 1, 0, 0, 1, 2, 3};
constexpr int kClear = 4, kEnd = 5;

Bytes codes_stream(const std::vector<int>& codes, int min_size = 2) {
  return lzwref::image_data(min_size, pack(codes, min_size));
}
std::vector<int> codes_of(const Bytes& pixels) {
  return lzwref::encode_codes(pixels, 2);
}
Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The array of `width` x `rows` bytes after a stream delivered `pixels`:
// the first into the last row, the rest of the array kFill.
Bytes stored_prefix(const Bytes& pixels, size_t width, size_t rows) {
  Bytes out(width * rows, kFill);
  for (size_t i = 0; i < pixels.size() && i < out.size(); ++i)
    out[(rows - 1 - i / width) * width + i % width] = pixels[i];
  return out;
}

// A code above the next free slot at the point after `codes` (code size 2,
// the last of them replaced), as wide as the decoder then reads.
int above_next_slot(const std::vector<int>& codes) {
  int slot = 6, width = 3;
  bool fresh = true;
  for (size_t i = 0; i + 1 < codes.size(); ++i) {
    if (codes[i] == kClear) {
      slot = 6, width = 3, fresh = true;
    } else if (fresh) {
      fresh = false;
    } else if (slot < 4096 && ++slot == 1 << width && width < 12) {
      ++width;
    }
  }
  const int code = (1 << width) - 1;
  EXPECT_GT(code, slot) << "no code above the slot at this width";
  return code;
}

struct Row {
  std::string name;
  Bytes unit;
  std::vector<int32_t> dims;  // byte array
  std::vector<Shown> messages;
  Bytes array;
  int64_t position;
  const char* proves;
};

// Test names and failures show the row's name, not its bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

std::vector<Row> rows() {
  std::vector<Row> t;
  const Bytes good = codes_stream(codes_of(kPicture));
  const int64_t good_end = int64_t(good.size()) - 1;  // before the terminator

  for (int size : {0, 1, 10, 11, 255}) {
    Bytes unit = good;
    unit[0] = uint8_t(size);
    t.push_back({"code_size_" + std::to_string(size),
                 unit,
                 {4, 3},
                 {kBadBitSize},
                 Bytes(12, kFill),
                 1,
                 "refused before any pixel, after the size byte only"});
  }
  {
    // After a clear and the first code the next free slot is 6: 7 is above.
    const Bytes unit = codes_stream({kClear, 2, 7, 1, kEnd});
    t.push_back({"code_above_next_slot",
                 unit,
                 {4, 3},
                 {kBadEncoding},
                 concat(Bytes(8, kFill), {2, kFill, kFill, kFill}),
                 int64_t(unit.size()) - 1,
                 "stops at the bad code; the pixel before it stays"});
  }
  t.push_back({"code_equal_to_slot_after_clear",
               codes_stream({kClear, 1, 2, kClear, 6, 3, kEnd}),
               {4, 1},
               {},
               {1, 2, 0, 3},
               0,
               "the first code of a generation at the free slot reads as 0"});
  t.back().position = int64_t(t.back().unit.size()) - 1;
  {
    // Random pixels whose codes fill the table and then go on for more
    // than 4200 codes with the table full and no clear.
    std::mt19937 gen(42);
    Bytes px(48000);
    for (auto& b : px) b = uint8_t(gen() % 4);
    lzwref::EncodeOptions no_clear;
    no_clear.clear_when_full = false;
    const std::vector<int> codes = lzwref::encode_codes(px, 2, no_clear);
    const Bytes unit = lzwref::image_data(2, pack(codes, 2));
    // Clear, first code, 4090 codes that fill the table; the end code.
    const size_t after_full = codes.size() - 4092 - 1;
    EXPECT_GE(after_full, 4200u);
    t.push_back({"table_full_without_clear_then_" + std::to_string(after_full) +
                     "_codes",
                 unit,
                 {int32_t(px.size())},
                 {},
                 px,
                 int64_t(unit.size()) - 1,
                 "a full table stays at 12 bits and decodes to the end"});
  }
  t.push_back({"many_and_double_clears",
               codes_stream({kClear, kClear, 1, kClear, kClear, kClear, 2, 3,
                             kClear, 0, kEnd}),
               {4, 1},
               {},
               {1, 2, 3, 0},
               0,
               "each clear restarts the table; repeats are harmless"});
  t.back().position = int64_t(t.back().unit.size()) - 1;
  t.push_back({"clear_clear_end",
               codes_stream({kClear, kClear, kEnd}),
               {4, 3},
               {kNotFilled},
               Bytes(12, kFill),
               0,
               "nothing stored, the array keeps its bytes"});
  t.back().position = int64_t(t.back().unit.size()) - 1;
  {
    std::vector<int> codes = codes_of(kPicture);
    codes.pop_back();  // no end code: the terminator ends the data
    const Bytes unit = concat(lzwref::image_data(2, pack(codes, 2)), {0x3B});
    t.push_back({"no_end_code",
                 unit,
                 {4, 3},
                 {},
                 kStored,
                 int64_t(unit.size()) - 1,
                 "the zero-length block ends the image; the trailer stays "
                 "unread"});
  }
  {
    // The end code after five pixels.
    std::vector<int> codes =
        codes_of(Bytes(kPicture.begin(), kPicture.begin() + 5));
    const Bytes unit = codes_stream(codes);
    t.push_back({"end_code_early",
                 unit,
                 {4, 3},
                 {kNotFilled},
                 concat(Bytes(4, kFill), {3, kFill, kFill, kFill, 0, 1, 2, 3}),
                 int64_t(unit.size()) - 1,
                 "informational only; rows not reached keep their bytes"});
  }
  {
    // The good data split after two bytes by a zero-length block.
    const Bytes data(good.begin() + 2, good.end() - 1);
    const Bytes unit =
        concat(concat({2, 2, data[0], data[1], 0},
                      subblocks(Bytes(data.begin() + 2, data.end()))),
               {0});
    const Bytes stored =
        stored_prefix(lzwref::decode({data[0], data[1]}, 2).pixels, 4, 3);
    t.push_back({"zero_length_subblock_early",
                 unit,
                 {4, 3},
                 {kNotFilled},
                 stored,
                 5,
                 "decoding stops at the empty block and reads nothing "
                 "behind it"});
  }
  t.push_back({"no_data_empty_unit",
               {},
               {4, 3},
               {kEndOfFile},
               Bytes(12, kFill),
               0,
               "the host's end of file"});
  t.push_back({"no_data_size_byte_only",
               {2},
               {4, 3},
               {kEndOfFile},
               Bytes(12, kFill),
               1,
               "the host's end of file at the length"});
  t.push_back({"no_data_terminator_only",
               {2, 0},
               {4, 3},
               {kNotFilled},
               Bytes(12, kFill),
               2,
               "an empty image fills nothing"});
  {
    Bytes px = kPicture;
    px.push_back(3);
    px.push_back(0);  // two pixels more than 4 x 3
    const Bytes unit = codes_stream(codes_of(px));
    t.push_back({"extra_pixels_good_stream",
                 unit,
                 {4, 3},
                 {},
                 kStored,
                 int64_t(unit.size()) - 1,
                 "surplus pixels are dropped; row 0 is not overwritten"});
    std::vector<int> bad = codes_of(px);
    bad.back() = above_next_slot(bad);  // in place of the end code
    bad.push_back(kEnd);
    const Bytes bad_unit = codes_stream(bad);
    t.push_back({"extra_pixels_bad_stream",
                 bad_unit,
                 {4, 3},
                 {kBadEncoding},
                 kStored,
                 int64_t(bad_unit.size()) - 1,
                 "surplus dropped, then the bad code is reported"});
  }
  t.push_back({"extra_whole_row",
               good,
               {4, 2},
               {kCorrupt},
               Bytes(kStored.begin() + 4, kStored.end()),
               good_end,
               "one row too many is corrupt; the rows stored stay"});
  {
    // An 8 x 6 picture in sub-blocks of two bytes, the third one cut short
    // after its first byte.
    std::mt19937 gen(7);
    Bytes px(48);
    for (auto& b : px) b = uint8_t(gen() % 4);
    const Bytes data = pack(codes_of(px), 2);
    Bytes unit{2};
    const Bytes blocks = subblocks(data, 2);
    unit.insert(unit.end(), blocks.begin(), blocks.begin() + 6 + 2);
    const Bytes stored = stored_prefix(
        lzwref::decode(Bytes(data.begin(), data.begin() + 4), 2).pixels, 8, 6);
    t.push_back({"truncated_inside_the_data",
                 unit,
                 {8, 6},
                 {kEndOfFile},
                 stored,
                 8,
                 "the host's end of file; the short block read moves no "
                 "byte, the pixels of the blocks before stay"});
  }
  return t;
}

class Malformed : public FaultTest,
                  public ::testing::WithParamInterface<Row> {};

TEST_P(Malformed, EndsAsStated) {
  const Row& row = GetParam();
  SCOPED_TRACE(row.proves);
  const size_t reclaimed = host.reclaimed();
  const DecodeRun run = decode(row.unit, row.dims);
  const std::vector<Shown> got = shown(run.result);
  ASSERT_EQ(got.size(), row.messages.size()) << run.result.error();
  bool error = false;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].block, row.messages[i].block);
    EXPECT_EQ(got[i].name, row.messages[i].name);
    EXPECT_EQ(got[i].action, row.messages[i].action);
    EXPECT_EQ(got[i].text.rfind(row.messages[i].text, 0), 0u) << got[i].text;
    error = error || got[i].action == ZOQ_MSG_ERROR;
  }
  EXPECT_EQ(run.result.ok, !error);
  EXPECT_EQ(run.array, row.array);
  EXPECT_EQ(run.position, row.position);
  EXPECT_TRUE(run.guards_intact);
  EXPECT_EQ(host.live_temporaries(), 0u);
  // The bad-encoding error and the informational message come after the
  // module's own releases; the other errors leave both to the host.
  const bool host_reclaims =
      error && row.messages[0].name != "ZOQ_M_GIF_BADENCODING";
  EXPECT_EQ(host.reclaimed(), reclaimed + (host_reclaims ? 2 : 0));
  // The fuzz targets' model agrees with the row.
  const zoqref::ModelOutcome model =
      zoqref::model_decode(row.unit.data(), row.unit.size(), 0,
                            Bytes(row.array.size(), kFill), row.dims[0]);
  EXPECT_EQ(model.array, row.array);
  EXPECT_EQ(model.position, row.position);
}

INSTANTIATE_TEST_SUITE_P(Streams, Malformed, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return i.param.name;
                         });

// Whole files through the tool's reading path.
class MalformedFile : public ::testing::Test {
 protected:
  // A GIF89a file: a screen, a 4-entry global colour table, the images
  // given (descriptor and data each) and the trailer.
  static Bytes gif_file(int width, int height,
                        const std::vector<Bytes>& images) {
    Bytes f = {'G',
               'I',
               'F',
               '8',
               '9',
               'a',
               uint8_t(width),
               uint8_t(width >> 8),
               uint8_t(height),
               uint8_t(height >> 8),
               0xF1,
               0,
               0};
    for (int i = 0; i < 12; ++i) f.push_back(uint8_t(i * 20));
    for (const Bytes& im : images) f = concat(f, im);
    f.push_back(0x3B);
    return f;
  }
  static Bytes image(int w, int h, const Bytes& data) {
    return concat({0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                   uint8_t(h >> 8), 0},
                  data);
  }
  std::string write_temp(const std::string& name, const Bytes& bytes) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("zoq_gif_fault_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    dirs_.push_back(dir);
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               std::streamsize(bytes.size()));
    return path;
  }
  void TearDown() override {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }

  std::vector<std::filesystem::path> dirs_;
};

Bytes picture_12x8() {
  std::mt19937 gen(12);
  Bytes px(96);
  for (auto& b : px) b = uint8_t(gen() % 4);
  return px;
}

TEST_F(MalformedFile, ScreenOf65535By65535) {
  const Bytes px = picture_12x8();
  const Bytes file =
      gif_file(65535, 65535, {image(12, 8, image_stream(px, 2))});
  const std::string in = write_temp("huge.gif", file);
  const std::string png = in + ".png", pgm = in + ".pgm";
  std::ostringstream out, err;
  // The composited picture would need 4 * 65535^2 bytes: refused, with the
  // offset of the screen descriptor, exit status 1, nothing written.
  EXPECT_EQ(zoqgif::run_tool({"decode", in, png, "--module", ZOQ_GIF_MODULE},
                             out, err),
            1);
  EXPECT_NE(err.str().find("offset 6: screen of 65535x65535 pixels exceeds "
                           "--max-pixels"),
            std::string::npos)
      << err.str();
  EXPECT_FALSE(std::filesystem::exists(png));
  // The frame alone is small: its grey image is written.
  std::ostringstream out2, err2;
  EXPECT_EQ(zoqgif::run_tool({"decode", in, pgm, "--module", ZOQ_GIF_MODULE},
                             out2, err2),
            0)
      << err2.str();
  std::ifstream g(pgm, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(g)), {});
  ASSERT_GE(written.size(), px.size());
  EXPECT_EQ(Bytes(written.end() - long(px.size()), written.end()), px);
}

TEST_F(MalformedFile, ZeroByZeroFrameCarryingData) {
  const Bytes px = picture_12x8();
  const Bytes data = image_stream(px, 2);
  const Bytes file = gif_file(12, 8, {image(0, 0, data), image(12, 8, data)});
  const zoqgif::GifFile f = zoqgif::parse_gif(file);
  ASSERT_EQ(f.images.size(), 2u);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_NE(f.warnings[0].text.find("image 0 is empty (0x0)"),
            std::string::npos);

  zoqhost::Host host;
  std::string error;
  ASSERT_TRUE(zoqgif::load_module(host, ZOQ_GIF_MODULE, error)) << error;
  const size_t reclaimed = host.reclaimed();
  zoqgif::Budget budget;
  zoqgif::FrameDecoder decoder(host, file, f, budget);
  std::vector<zoqgif::Warning> problems;
  // No array can have no elements: the frame is skipped without a call.
  EXPECT_EQ(decoder.decode(0, problems).outcome, zoqgif::FrameOutcome::kEmpty);
  EXPECT_FALSE(decoder.decode_result().decoded());
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(decoder.stats().calls, 0);
  EXPECT_EQ(host.reclaimed(), reclaimed);
  // The next frame reads as if the empty one were not there.
  EXPECT_EQ(decoder.decode(1, problems).outcome,
            zoqgif::FrameOutcome::kComplete);
  EXPECT_EQ(decoder.decode_result().picture(), px);
  EXPECT_EQ(host.live_temporaries(), 0u);
}

}  // namespace
}  // namespace zfault
