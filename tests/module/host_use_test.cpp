// How the module uses the host, read from the strict host's record: what it
// asks for, in what order, what it gives back, and that nothing depends on
// the scratch memory's alignment or earlier contents.
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.hpp"

namespace zgtest {
namespace {

using zoqhost::Event;

// A compact picture of the record: one word per service call.
std::string word(const Event& e) {
  switch (e.kind) {
    case Event::UnitRead:
      return "read" + std::to_string(e.mode) + ":" + std::to_string(e.bytes);
    case Event::UnitWrite:
      return "write:" + std::to_string(e.bytes);
    case Event::GetScratch:
      return "scratch:" + std::to_string(e.bytes);
    case Event::ImportArray:
      return "import:" + std::to_string(e.bytes);
    case Event::Deltmp:
      return "release:" + e.what;
    case Event::Reclaim:
      return "reclaim:" + e.what;
    case Event::MessageIssued:
      return "msg:" + std::to_string(e.code) + "/" + std::to_string(e.action);
    case Event::VarEnsureSimple:
      return "simple";
    case Event::DefineBlock:
      return "block";
    case Event::SysRtnAdd:
      return "routines";
  }
  return "?";
}

std::vector<std::string> words(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(word(e));
  return out;
}

using Words = std::vector<std::string>;

class HostUseTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    host.strict().record = true;
    host.clear_events();
  }
};

// The image data of `pixels` at code size 4 in sub-blocks of `chunk`.
Bytes chunked_stream(const Bytes& pixels, int chunk) {
  return lzwref::image_data(4, lzwref::pack(lzwref::encode_codes(pixels, 4), 4),
                            chunk);
}

TEST_F(HostUseTest, DecodeReadsOneTransferPerSubBlock) {
  const Bytes pixels = random_bytes(60 * 40, 1, 16);
  const Bytes unit = chunked_stream(pixels, 100);
  lzwref::Unframed u = lzwref::unframe(unit, 1);
  ASSERT_GT(u.lengths.size(), 2u);
  Decoded d = decode(unit, {60, 40});
  ASSERT_TRUE(d.result.ok) << d.result.error();
  Words expected{"simple", "scratch:16650", "import:268", "read0:1"};
  for (int n : u.lengths) {
    expected.push_back("read0:1");
    expected.push_back("read2:" + std::to_string(n));
  }
  expected.push_back("release:import");
  expected.push_back("release:scratch");
  EXPECT_EQ(words(host.events()), expected);
}

TEST_F(HostUseTest, EncodeWritesWholeSubBlocksOfAtMost256Bytes) {
  const Bytes pixels = random_bytes(200 * 100, 2);
  Encoded e = encode(pixels, {200, 100});
  ASSERT_TRUE(e.result.ok) << e.result.error();
  lzwref::Unframed u = lzwref::unframe(e.unit, 1);
  ASSERT_GT(u.lengths.size(), 3u);
  Words expected{"scratch:25283", "import:268", "write:1"};
  for (size_t i = 0; i < u.lengths.size(); ++i) {
    if (i + 1 < u.lengths.size()) {
      EXPECT_EQ(u.lengths[i], 255);
    }
    expected.push_back("write:" + std::to_string(u.lengths[i] + 1));
  }
  for (const char* w :
       {"write:1", "write:1", "release:import", "release:scratch"})
    expected.push_back(w);
  EXPECT_EQ(words(host.events()), expected);
}

// Bytes whose adjacent pairs are all distinct, so that every byte after the
// first ends a match of one byte: n bytes make exactly n + 2 codes.
Bytes distinct_pairs(size_t n) {
  Bytes out;
  for (int d = 1; d <= 128 && out.size() < n; ++d)
    for (int x = 0; x < 256; ++x) {
      out.push_back(static_cast<unsigned char>(x));
      out.push_back(static_cast<unsigned char>(x + d));
    }
  out.resize(n);
  return out;
}

// A sub-block is written the moment it holds 255 bytes, and the final flush
// then writes nothing. The lengths are chosen so that the last sub-block is
// exactly full, once ending on a whole byte (written while packing the end
// code) and once on a part byte (written by the end of the stream).
TEST_F(HostUseTest, ExactlyFullLastSubBlock) {
  // Width of the i-th code of the stream: the table fills every 3840
  // codes, 3839 of them pixel codes, and the clear that follows is sent at
  // 12 bits.
  auto width = [](size_t i) {
    if (i >= 3840) {
      i = (i - 3840) % 3840;
      if (i == 0) return 12;
    }
    return i <= 255 ? 9 : i <= 767 ? 10 : i <= 1791 ? 11 : 12;
  };
  std::vector<size_t> bits_before{0};  // bits of the first i codes
  for (size_t i = 0; i < 20000; ++i)
    bits_before.push_back(bits_before.back() + width(i));
  size_t found[2] = {0, 0};  // n ending on a whole byte, on a part byte
  for (size_t n = 100; n < 15000; ++n) {
    const size_t codes = n + 2 + (n - 1) / 3839;
    const size_t bits = bits_before[codes];
    if ((bits + 7) / 8 % 255 == 0 && !found[bits % 8 != 0])
      found[bits % 8 != 0] = n;
  }
  ASSERT_TRUE(found[0] && found[1]);
  for (size_t n : found) {
    const Bytes pixels = distinct_pairs(n);
    const Bytes packed = lzwref::pack(lzwref::encode_codes(pixels, 8), 8);
    ASSERT_EQ(packed.size() % 255, 0u) << n;
    SCOPED_TRACE(std::to_string(n) + " pixels, " +
                 std::to_string(packed.size()) + " data bytes");
    host.clear_events();
    Encoded e = encode(pixels, {int32_t(n)});
    ASSERT_TRUE(e.result.ok) << e.result.error();
    Words expected{"scratch:25283", "import:268", "write:1"};
    for (size_t i = 0; i < packed.size() / 255; ++i)
      expected.push_back("write:256");
    for (const char* w :
         {"write:1", "write:1", "release:import", "release:scratch"})
      expected.push_back(w);
    EXPECT_EQ(words(host.events()), expected);
    EXPECT_EQ(e.unit, encoder_output(pixels));
  }
}

// Both temporaries go back before either message of the routine's own end
// checks; the action-0 message returns and the call ends normally.
TEST_F(HostUseTest, EndMessagesComeAfterTheReleases) {
  // Code above the free slot: error, after the releases.
  const Bytes codes = lzwref::pack(std::vector<int>{4, 1, 2, 3, 10, 0, 5}, 2);
  ASSERT_EQ(codes.size(), 3u);
  Decoded bad = decode(lzwref::image_data(2, codes), {8, 1});
  EXPECT_FALSE(bad.result.ok);
  EXPECT_EQ(
      words(host.events()),
      (Words{"simple", "scratch:16650", "import:268", "read0:1", "read0:1",
             "read2:3", "release:import", "release:scratch", "msg:-2/2"}));
  EXPECT_EQ(host.reclaimed(), 0u);
  // Short image: the informational message, after the releases.
  host.clear_events();
  Decoded small = decode(from_hex("02 04 44 34 01 05 00"), {3, 4});
  EXPECT_TRUE(small.result.ok);
  EXPECT_EQ(
      words(host.events()),
      (Words{"simple", "scratch:16650", "import:268", "read0:1", "read0:1",
             "read2:4", "release:import", "release:scratch", "msg:-3/0"}));
}

// Errors inside the codec leave both temporaries to the host, which takes
// them back, newest first.
TEST_F(HostUseTest, ErrorsLeaveTemporariesToTheHost) {
  struct Case {
    const char* what;
    Bytes unit;
    std::vector<int32_t> dims;
    int64_t fail_read_after;
    std::string last;  // the message that ended the call
  };
  const Bytes good = chunked_stream(random_bytes(30 * 30, 4, 16), 255);
  for (const Case& c : {
           Case{"bad code size",
                from_hex("0c 02 00 01 00"),
                {2, 1},
                -1,
                "msg:-1/2"},
           Case{"one row too many",
                from_hex("02 04 44 34 01 05 00"),
                {3, 1},
                -1,
                "msg:0/2"},
           Case{"unit ends inside a sub-block",
                from_hex("02 05 44 34"),
                {3, 2},
                -1,
                "msg:"},
           Case{"host read fails mid-stream", good, {30, 30}, 300, "msg:"},
       }) {
    SCOPED_TRACE(c.what);
    host.clear_events();
    host.strict().fail_read_after = c.fail_read_after;
    const size_t reclaimed = host.reclaimed();
    Decoded d = decode(c.unit, c.dims);
    EXPECT_FALSE(d.result.ok);
    Words w = words(host.events());
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[w.size() - 3].substr(0, c.last.size()), c.last);
    EXPECT_EQ(w[w.size() - 2], "reclaim:import");
    EXPECT_EQ(w[w.size() - 1], "reclaim:scratch");
    for (const std::string& x : w) EXPECT_NE(x.substr(0, 8), "release:");
    EXPECT_EQ(host.reclaimed(), reclaimed + 2);
  }
  host.strict().fail_read_after = -1;
}

TEST_F(HostUseTest, FailedWriteLeavesTemporariesToTheHost) {
  host.strict().fail_write_after = 600;
  Encoded e = encode(random_bytes(100 * 100, 5), {100, 100});
  host.strict().fail_write_after = -1;
  EXPECT_FALSE(e.result.ok);
  EXPECT_LE(e.unit.size(), 600u);
  Words w = words(host.events());
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[w.size() - 2], "reclaim:import");
  EXPECT_EQ(w[w.size() - 1], "reclaim:scratch");
  EXPECT_EQ(host.reclaimed(), 2u);
}

// Argument checks come before anything is taken, read or written. The unit
// check goes first; DECODE_GIF alone asks whether the array is simple.
TEST_F(HostUseTest, ArgumentChecks) {
  const int in = host.open_memory(from_hex("02 04 44 34 01 05 00"),
                                  zoqhost::UnitMode::Read);
  const int out = host.open_memory({}, zoqhost::UnitMode::Write);
  zoqhost::VarPtr unit_in = host.unit_var(in);
  zoqhost::VarPtr unit_out = host.unit_var(out);
  zoqhost::VarPtr array = host.array(Type::Byte, {3, 2});
  zoqhost::VarPtr scalar = host.scalar(Type::Byte, 1);
  zoqhost::VarPtr file_var = host.odd_variable(ZOQ_V_FILE);
  zoqhost::VarPtr struct_var = host.odd_variable(ZOQ_V_STRUCT);
  zoqhost::VarPtr not_simple = host.array(Type::Byte, {3, 2});
  host.set_simple(*not_simple, false);
  struct Case {
    const char* routine;
    ZOQ_VPTR unit;
    ZOQ_VPTR array;
    const char* message;  // the host's message that ends the call
    Words events;
  };
  for (const Case& c : {
           Case{"DECODE_GIF",
                array->get(),
                scalar->get(),
                "ZOQ_M_NOTSCALAR",
                {"msg:"}},
           Case{"DECODE_GIF",
                file_var->get(),
                array->get(),
                "ZOQ_M_NOTSCALAR",
                {"msg:"}},
           Case{"DECODE_GIF",
                unit_in->get(),
                scalar->get(),
                "ZOQ_M_NOTARRAY",
                {"msg:"}},
           Case{"DECODE_GIF",
                unit_in->get(),
                struct_var->get(),
                "ZOQ_M_NOTARRAY",
                {"msg:"}},
           Case{"DECODE_GIF",
                unit_in->get(),
                not_simple->get(),
                "ZOQ_M_NOTSIMPLE",
                {"simple", "msg:"}},
           Case{"ENCODE_GIF",
                array->get(),
                scalar->get(),
                "ZOQ_M_NOTSCALAR",
                {"msg:"}},
           Case{"ENCODE_GIF",
                struct_var->get(),
                array->get(),
                "ZOQ_M_NOTSCALAR",
                {"msg:"}},
           Case{"ENCODE_GIF",
                unit_out->get(),
                file_var->get(),
                "ZOQ_M_NOTARRAY",
                {"msg:"}},
       }) {
    SCOPED_TRACE(std::string(c.routine) + " ending in " + c.message);
    host.clear_events();
    zoqhost::CallResult r = host.call(c.routine, {c.unit, c.array});
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].name, c.message);
    EXPECT_EQ(r.messages[0].action, 2);
    Words w = words(host.events());
    for (std::string& x : w)
      if (x.substr(0, 4) == "msg:") x = "msg:";
    EXPECT_EQ(w, c.events);
  }
  EXPECT_EQ(host.position(in), 0);
  EXPECT_TRUE(host.memory(out).empty());
  // ENCODE_GIF takes an array on its array bit alone.
  host.clear_events();
  zoqhost::CallResult r =
      host.call("ENCODE_GIF", {unit_out->get(), not_simple->get()});
  EXPECT_TRUE(r.ok) << r.error();
  EXPECT_EQ(host.memory(out), encoder_output(Bytes(6, 0)));
}

// Scratch that is only 2-byte aligned, pre-filled with a pattern, and
// poisoned when released gives the same results.
TEST_F(HostUseTest, ScratchAlignmentAndContentsDoNotMatter) {
  const Bytes pixels = random_bytes(120 * 80, 6, 32);
  const Bytes streamed = random_bytes(120 * 80, 7, 16);
  const Bytes unit = chunked_stream(streamed, 255);
  Encoded e1 = encode(pixels, {120, 80});
  Decoded d1 = decode(unit, {120, 80});
  Decoded big1 = decode(e1.unit, {120, 80});
  host.strict().odd_scratch = true;
  host.strict().pattern_scratch = true;
  host.strict().poison_released = true;
  Encoded e2 = encode(pixels, {120, 80});
  Decoded d2 = decode(unit, {120, 80});
  Decoded big2 = decode(e2.unit, {120, 80});
  ASSERT_TRUE(e1.result.ok && e2.result.ok && d1.result.ok && d2.result.ok);
  EXPECT_EQ(e1.unit, e2.unit);
  EXPECT_EQ(d1.array, reverse_rows(streamed, 120));
  EXPECT_EQ(d1.array, d2.array);
  EXPECT_EQ(big2.array, pixels);
  EXPECT_EQ(big1.array, big2.array);
}

}  // namespace
}  // namespace zgtest
