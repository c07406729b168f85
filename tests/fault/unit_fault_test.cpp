// Host I/O failures at every possible point of a call: a unit read that
// fails after each byte count of a stream, and a write that fails after each
// byte count of ENCODE_GIF's output. Each such call must end with the
// host's error and nothing else, the host must reclaim both of the call's
// temporaries, nothing around the array may change, and what already
// reached the array or the unit must be exactly what got through.
#include <random>

#include "decode_model.hpp"
#include "fault_fixture.hpp"

namespace zfault {
namespace {

Bytes random_pixels(size_t n, unsigned seed, int limit) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(0, limit - 1);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(dist(gen));
  return out;
}

// The call ended with the host's I/O error and no other message.
testing::AssertionResult ended_by_io_error(const zoqhost::CallResult& r,
                                           const std::string& text) {
  if (r.ok) return testing::AssertionFailure() << "the call ended normally";
  const std::vector<Shown> m = shown(r);
  if (m.size() != 1u)
    return testing::AssertionFailure() << m.size() << " messages";
  if (m[0].block != "HOST" || m[0].name != "ZOQ_M_IOERROR" ||
      m[0].action != ZOQ_MSG_ERROR || m[0].text.find(text) == std::string::npos)
    return testing::AssertionFailure()
           << m[0].block << " " << m[0].name << " action " << m[0].action
           << ": " << m[0].text;
  return testing::AssertionSuccess();
}

struct ReadCase {
  const char* name;
  Bytes unit;
  std::vector<int32_t> dims;
  Type type;
  Bytes pixels;  // what a complete read leaves in the array
};

// Test names and failures show the case's name, not its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> cases;
  {
    const Bytes img = random_pixels(37 * 23, 1, 256);
    cases.push_back({"random_37x23_size8",
                     image_stream(img, 8),
                     {37, 23},
                     Type::Byte,
                     reverse_rows(img, 37)});
  }
  {
    // Three-byte sub-blocks: many length bytes and block reads.
    const Bytes img = random_pixels(16 * 9, 2, 4);
    cases.push_back({"size2_small_subblocks",
                     image_stream(img, 2, 3),
                     {8, 9},
                     Type::Int,
                     reverse_rows(img, 16)});
  }
  cases.push_back({"vector_3x2",
                   {0x02, 0x04, 0x44, 0x34, 0x01, 0x05, 0x00},
                   {3, 2},
                   Type::Byte,
                   {3, 1, 0, 0, 1, 2}});
  return cases;
}

class ReadFault : public FaultTest,
                  public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFault, EveryByteCountEndsWithTheHostsError) {
  const ReadCase& c = GetParam();
  const DecodeRun full = decode(c.unit, c.dims, c.type);
  ASSERT_TRUE(full.result.ok) << full.result.error();
  ASSERT_TRUE(full.result.messages.empty());
  ASSERT_EQ(full.array, c.pixels);
  const int64_t needed = full.position;
  const int64_t row_bytes = int64_t{c.dims[0]} * zoqhost::type_size(c.type);

  for (int64_t limit = 0; limit <= needed; ++limit) {
    SCOPED_TRACE("read fails after " + std::to_string(limit) + " of " +
                 std::to_string(needed) + " bytes");
    host.strict().fail_read_after = limit;
    const size_t reclaimed = host.reclaimed();
    const DecodeRun run = decode(c.unit, c.dims, c.type);
    EXPECT_TRUE(run.guards_intact);
    EXPECT_EQ(host.live_temporaries(), 0u);
    EXPECT_TRUE(run.result.violations.empty());
    if (limit == needed) {
      EXPECT_TRUE(run.result.ok) << run.result.error();
      EXPECT_EQ(run.array, c.pixels);
      EXPECT_EQ(host.reclaimed(), reclaimed);
      continue;
    }
    ASSERT_TRUE(
        ended_by_io_error(run.result, "DECODE_GIF: I/O error reading unit"));
    EXPECT_EQ(host.reclaimed(), reclaimed + 2) << "scratch and v_block";
    // Nothing past the failed transfer got through ...
    EXPECT_LE(run.position, limit);
    EXPECT_GT(run.position, limit - 256);
    // ... every stored pixel is the right one, and the rest kept the fill.
    for (size_t i = 0; i < run.array.size(); ++i)
      ASSERT_TRUE(run.array[i] == kFill || run.array[i] == c.pixels[i])
          << "byte " << i;
    const zoqref::ModelOutcome want =
        zoqref::model_decode(c.unit.data(), c.unit.size(), 0,
                              Bytes(run.array.size(), kFill), row_bytes, limit);
    EXPECT_EQ(want.kind, zoqref::ModelOutcome::kIoError);
    EXPECT_EQ(run.position, want.position);
    EXPECT_EQ(run.array, want.array);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReadFault, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& i) {
                           return i.param.name;
                         });

struct WriteCase {
  const char* name;
  Bytes pixels;
  std::vector<int32_t> dims;
  Type type;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> write_cases() {
  return {
      {"one_pixel", {0x41}, {1}, Type::Byte},
      {"vector_2x2", {1, 2, 3, 4}, {2, 2}, Type::Byte},
      // Several full sub-blocks and a short last one.
      {"random_64x40", random_pixels(64 * 40, 3, 256), {64, 40}, Type::Byte},
      {"run_of_long", Bytes(4 * 3000, 7), {3000}, Type::Long},
  };
}

// Byte counts at which each of ENCODE_GIF's transfers ends: the code size
// byte, every sub-block with its length byte, the terminator, the trailer.
std::vector<size_t> transfer_ends(const Bytes& out) {
  std::vector<size_t> ends{1};
  size_t at = 1;
  while (at < out.size() && out[at] != 0) {
    at += 1 + out[at];
    ends.push_back(at);
  }
  ends.push_back(at + 1);
  ends.push_back(at + 2);
  return ends;
}

class WriteFault : public FaultTest,
                   public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFault, EveryByteCountEndsWithTheHostsError) {
  const WriteCase& c = GetParam();
  const Bytes header = {'G', 'I', 'F', '8', '9', 'a'};
  const EncodeRun full = encode(c.pixels, c.dims, c.type, header);
  ASSERT_TRUE(full.result.ok) << full.result.error();
  const Bytes out(full.unit.begin() + long(header.size()), full.unit.end());
  const std::vector<size_t> ends = transfer_ends(out);
  ASSERT_EQ(ends.back(), out.size());
  ASSERT_EQ(out.back(), 0x3B);

  for (size_t limit = 0; limit <= out.size(); ++limit) {
    SCOPED_TRACE("write fails after " + std::to_string(limit) + " of " +
                 std::to_string(out.size()) + " bytes");
    host.strict().fail_write_after = int64_t(limit);
    const size_t reclaimed = host.reclaimed();
    const EncodeRun run = encode(c.pixels, c.dims, c.type, header);
    EXPECT_TRUE(run.array_unchanged);
    EXPECT_TRUE(run.guards_intact);
    EXPECT_EQ(host.live_temporaries(), 0u);
    EXPECT_TRUE(run.result.violations.empty());
    if (limit == out.size()) {
      EXPECT_TRUE(run.result.ok) << run.result.error();
      EXPECT_EQ(run.unit, full.unit);
      continue;
    }
    ASSERT_TRUE(
        ended_by_io_error(run.result, "ENCODE_GIF: I/O error writing unit"));
    EXPECT_EQ(host.reclaimed(), reclaimed + 2) << "scratch and v_block";
    // The unit holds the header and every transfer that ended in time.
    size_t through = 0;
    for (size_t e : ends)
      if (e <= limit) through = e;
    Bytes want = header;
    want.insert(want.end(), out.begin(), out.begin() + long(through));
    ASSERT_EQ(run.unit, want);
  }
}

INSTANTIATE_TEST_SUITE_P(Arrays, WriteFault, ::testing::ValuesIn(write_cases()),
                         [](const ::testing::TestParamInfo<WriteCase>& i) {
                           return i.param.name;
                         });

}  // namespace
}  // namespace zfault
