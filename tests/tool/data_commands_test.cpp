// zoq-gif decode-data and encode-data end to end: the array bytes, the
// unit position, the host's messages and the exit statuses.
#include <gtest/gtest.h>

#include <random>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

// ENCODE_GIF's output for the 2x2 array with rows 1 2 / 3 4: code size 8,
// one 7-byte sub-block, terminator, trailer.
const Bytes kFour = {0x08, 0x07, 0x00, 0x07, 0x10, 0x08,
                     0x20, 0x20, 0x20, 0x00, 0x3B};

// Runs `command` on `in` written to a file, with OUT and options after it.
Outcome run_data(const TempDir& tmp, const char* command, const Bytes& in,
                 const std::string& out,
                 const std::vector<std::string>& options) {
  // The input is always named "in" and is rewritten on each call, so cases can share one
  // directory.
  write_bytes(tmp.path("in"), in);
  std::vector<std::string> args = {command, tmp.path("in"), out};
  args.insert(args.end(), options.begin(), options.end());
  return zoq_gif(args);
}

// The prefix is three bytes long, which the case with --offset 3 relies on: its final position is
// 3 + 9 = 12.
Bytes junk_then(const Bytes& b) {
  Bytes out = {'x', 'y', 'z'};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(DecodeData, ArrayBytesPositionAndMessages) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<std::string> options;
    // 0 also covers an informational message, and 1 is a decoding error reported by the host.
    // Errors of the tool itself give 2 and are tested separately below.
    int status;
    // The array is written even when decoding fails, so it shows what was stored before the error.
    // In the 2x3 case the stream's two rows fill the array from its last row backwards, and the
    // first row keeps the fill value 170. The empty file shows that the fill is 0 by default.
    Bytes out;         // the array's bytes afterwards
    // For kFour this is 9: the code size byte, the length byte and 7 data bytes, with the
    // terminator at offset 9 not yet read. A bad code size stops at 1, after that single byte.
    int64_t position;  // -1: not checked
    const char* err;   // "" when nothing may be printed
  } cases[] = {
      {"bottom row first; terminator left unread",
       kFour,
       {"--dims", "2,2"},
       0,
       {1, 2, 3, 4},
       9,
       ""},
      {"reading starts at --offset",
       junk_then(kFour),
       {"--dims", "2,2", "--offset", "3"},
       0,
       {1, 2, 3, 4},
       12,
       ""},
      {"one dimension: stream order",
       kFour,
       {"--dims", "4"},
       0,
       {3, 4, 1, 2},
       9,
       ""},
      {"wide elements: rows of bytes",
       kFour,
       {"--dims", "1,2", "--type", "int"},
       0,
       {1, 2, 3, 4},
       9,
       ""},
      {"taller array: informational message, fill kept",
       kFour,
       {"--dims", "2,3", "--fill", "170"},
       0,
       {170, 170, 1, 2, 3, 4},
       9,
       "DECODE_GIF: Image did not fill array."},
      {"a whole row too many",
       kFour,
       {"--dims", "1,1", "--fill", "9"},
       1,
       {3},
       -1,
       "DECODE_GIF: GIF file is corrupted."},
      {"bad code size",
       {0x0C, 0x00},
       {"--dims", "2,2", "--fill", "7"},
       1,
       {7, 7, 7, 7},
       1,
       "Unusable bit pattern size."},
      {"empty file", {}, {"--dims", "1"}, 1, {0}, 0, "End of file"},
  };
  // The int case shows that --dims counts elements, not bytes: 1,2 with 2-byte elements is two
  // rows of two bytes, so it gives the same array as 2,2 in bytes.
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r =
        run_data(tmp, "decode-data", c.in, tmp.path("out"), c.options);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_bytes(tmp.path("out")), c.out);
    // When the position is known the whole of standard output must be this one line. Otherwise
    // only its label is required.
    if (c.position >= 0)
      EXPECT_EQ(r.out, "unit position: " + std::to_string(c.position) + "\n");
    else
      EXPECT_TRUE(has(r.out, "unit position: ")) << r.out;
    // An empty string here demands silence, so an unexpected message fails a case even if its
    // bytes and status are right.
    if (*c.err)
      EXPECT_TRUE(has(r.err, c.err)) << r.err;
    else
      EXPECT_EQ(r.err, "");
  }
}

TEST(DataCommands, ToolErrorsExitTwoWithOneLine) {
  TempDir tmp;
  // Four bytes are what the size cases count on: --offset 5 lies beyond them, an array of 3 bytes
  // is too small for them, and 1,2 of double needs 2 * 8 = 16.
  write_bytes(tmp.path("four"), {1, 2, 3, 4});
  const std::string in = tmp.path("four"), out = tmp.path("out");
  // Encoding needs an input of exactly the array's size, so both a longer and a shorter one are
  // refused. 65536,65536 asks for 2^32 bytes, which each command rejects with its own message;
  // encode-data names the limit there, not the size mismatch.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"decode-data", in, out}, "--dims is required"},
      {{"decode-data", in, out, "--dims", "2,0"}, "positive whole numbers"},
      {{"decode-data", in, out, "--dims", "2,,2"}, "positive whole numbers"},
      {{"decode-data", in, out, "--dims", "1,1,1,1,1,1,1,1,1"}, "at most 8"},
      {{"decode-data", in, out, "--dims", "2", "--type", "short"},
       "--type must be byte, int, long, float or double"},
      {{"decode-data", in, out, "--dims", "2", "--offset", "5"},
       "past the end"},
      {{"decode-data", in, out, "--dims", "2", "--fill", "256"},
       "--fill must be a whole number from 0 to 255"},
      {{"decode-data", in, out, "--dims", "65536,65536"},
       "cannot create the array"},
      {{"decode-data", tmp.path("none"), out, "--dims", "2"}, "cannot open"},
      {{"decode-data", in, out, "--dims", "2", "--module", tmp.path("x.so")},
       "cannot load module"},
      {{"encode-data", in, out, "--dims", "3"},
       "holds 4 bytes; the array needs 3"},
      {{"encode-data", in, out, "--dims", "1,2", "--type", "double"},
       "holds 4 bytes; the array needs 16"},
      {{"encode-data", in, out, "--dims", "65536,65536"}, "host's limit"},
      {{"encode-data", tmp.path("none"), out, "--dims", "4"}, "No such file"},
      {{"encode-data", in, tmp.path("no/such/dir"), "--dims", "4"},
       "cannot create a file in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome r = zoq_gif(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    // Counting newlines proves that the message is a single finished line, with no usage text or
    // second error after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(EncodeData, WritesTheStreamAndRoundTrips) {
  TempDir tmp;
  // The first two cases reach the same stream from different memory orders: with two dimensions
  // the last row goes first, so 1 2 / 3 4 is sent as 3 4 1 2, while one dimension is sent as it
  // lies.
  struct Case {
    const char* what;
    Bytes in;
    std::vector<std::string> options;
    Bytes want;
  } cases[] = {
      {"2x2: last row first", {1, 2, 3, 4}, {"--dims", "2,2"}, kFour},
      {"one dimension: in memory order", {3, 4, 1, 2}, {"--dims", "4"}, kFour},
      {"1x1",
       {0x41},
       {"--dims", "1,1"},
       {0x08, 0x04, 0x00, 0x83, 0x04, 0x04, 0x00, 0x3B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r =
        run_data(tmp, "encode-data", c.in, tmp.path("out.gifdata"), c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(tmp.path("out.gifdata")), c.want);
  }

  // Wide elements, any byte values: encode-data then decode-data.
  Bytes raw(5 * 3 * 4);
  // The fixed seed makes a failure repeatable, and the cast keeps the low 8 bits, so any byte
  // value can occur.
  std::mt19937 rng(11);
  for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
  write_bytes(tmp.path("raw"), raw);
  // With 4-byte elements, 5,3 is three rows of 20 bytes, which matches the 60 bytes of raw.
  Outcome r = zoq_gif({"encode-data", tmp.path("raw"), tmp.path("raw.gifdata"),
                       "--dims", "5,3", "--type", "long"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The same shape and type must be given again because the stream does not record them: kFour
  // above stands for both 2,2 and 4.
  r = zoq_gif({"decode-data", tmp.path("raw.gifdata"), tmp.path("back"),
               "--dims", "5,3", "--type", "long"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Encoding and decoding both reverse the rows, so the two cancel out and the bytes return in
  // their first order.
  EXPECT_EQ(read_bytes(tmp.path("back")), raw);
}

}  // namespace
}  // namespace tooltest
