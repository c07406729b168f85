// The stand-in host from a client's point of view: a program makes units and
// variables, loads a real module built beside this test (test_module.cpp)
// and calls its procedures, some of which misbehave on purpose.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace zoqhost {
namespace {

using Bytes = std::vector<unsigned char>;

// The sanitizer build stops reads and writes of guard bytes and poisoned
// scratch where they happen.
constexpr bool kSanitizer = kSanitizerBuild;

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool has(const std::vector<std::string>& list, const std::string& part) {
  for (const auto& s : list)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadResult r = host.load_module(TEST_MODULE);
    ASSERT_TRUE(r.ok) << r.error;
  }

  VarPtr num(int32_t v) { return host.scalar(Type::Long, v); }

  // XFER(mode, unit, data): one ZOQ_unform_io as the module would make it.
  CallResult xfer(int mode, int unit, Var& data) {
    VarPtr m = num(mode), u = host.unit_var(unit);
    return host.call("XFER", {m->get(), u->get(), data.get()});
  }

  // MSG(unit, code, action) on a fresh memory unit; returns what it wrote.
  CallResult msg(int code, int action, Bytes* written) {
    const int unit = host.open_memory({}, UnitMode::Write);
    VarPtr u = host.unit_var(unit), c = num(code), a = num(action);
    CallResult r = host.call("MSG", {u->get(), c->get(), a->get()});
    *written = host.memory(unit);
    return r;
  }

  Host host;
};

// --- Unit transfers
// -----------------------------------------------------------

TEST_F(HostTest, CopiesSubBlocksThroughTheUnits) {
  // Length bytes go through a one-byte scalar (mode 0), data through an
  // imported array whose length the module sets before each transfer
  // (mode 2), and both are written back with mode 1.
  const Bytes in = {3, 'a', 'b', 'c', 1, 0xFF, 0, 'x'};
  const int src = host.open_memory(in, UnitMode::Read);
  const int dst = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(src), u_out = host.unit_var(dst);
  CallResult r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(host.memory(dst), Bytes(in.begin(), in.end() - 1));
  EXPECT_EQ(host.position(src), 7) << "the byte after the terminator stays";
  EXPECT_EQ(host.live_temporaries(), 0u);
  EXPECT_TRUE(host.violations().empty());
  EXPECT_TRUE(r.messages.empty());
}

TEST_F(HostTest, ReadsMoveAllTheDataVariablesBytes) {
  const int unit = host.open_memory({0xFF, 1, 2, 3, 4, 5}, UnitMode::Read);
  VarPtr byte = host.scalar(Type::Byte);
  ASSERT_TRUE(xfer(ZOQ_IO_READ_BYTE, unit, *byte).ok);
  EXPECT_EQ(byte->value().c, 0xFF);
  EXPECT_EQ(host.position(unit), 1);

  VarPtr arr = host.array(Type::Byte, {2, 2});
  CallResult r = xfer(ZOQ_IO_READ_ARRAY, unit, *arr);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(Bytes(arr->data(), arr->data() + 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(host.position(unit), 5);
}

TEST_F(HostTest, WritesScalarsAndArraysWhole) {
  const int unit = host.open_memory(str("hdr"), UnitMode::Write);
  VarPtr l = host.scalar(Type::Long, 0x04030201);
  VarPtr i = host.array(Type::Int, {3});
  std::memcpy(i->data(), "\x11\x12\x13\x14\x15\x16", 6);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *l).ok);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *i).ok);
  EXPECT_EQ(host.memory(unit), Bytes({'h', 'd', 'r', 1, 2, 3, 4, 0x11, 0x12,
                                      0x13, 0x14, 0x15, 0x16}))
      << "a write unit appends after its initial bytes";
  EXPECT_EQ(host.position(unit), 13);
}

TEST_F(HostTest, UpdateUnitOverwritesAtItsPosition) {
  const int unit = host.open_memory(str("abcdef"), UnitMode::Update);
  host.seek(unit, 2);
  VarPtr b = host.scalar(Type::Byte, 'X');
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *b).ok);
  ASSERT_TRUE(xfer(ZOQ_IO_READ_BYTE, unit, *b).ok);
  EXPECT_EQ(b->value().c, 'd');
  host.seek(unit, 6);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *b).ok);
  EXPECT_EQ(host.memory(unit), str("abXdefd"));
  EXPECT_EQ(host.size(unit), 7);
  EXPECT_THROW(host.seek(unit, 8), HostError);
}

// Each row: one transfer that the host must refuse with its own error,
// leaving the unit where it was.
struct BadTransfer {
  const char* what;
  int mode;
  UnitMode unit_mode;
  Bytes unit_bytes;
  std::function<VarPtr(Host&)> data;
  const char* error;  // expected text, "%u" standing for the unit number
};

TEST_F(HostTest, RefusesBadTransfersWithTheHostsOwnError) {
  auto byte = [](Host& h) { return h.scalar(Type::Byte); };
  auto bytes = [](int n) {
    return [n](Host& h) { return h.array(Type::Byte, {n}); };
  };
  const BadTransfer rows[] = {
      {"array read past the end",
       ZOQ_IO_READ_ARRAY,
       UnitMode::Read,
       {1, 2, 3},
       bytes(4),
       "XFER: End of file encountered. Unit: %u"},
      {"byte read at the end",
       ZOQ_IO_READ_BYTE,
       UnitMode::Read,
       {},
       byte,
       "XFER: End of file encountered. Unit: %u"},
      {"read from a write unit",
       ZOQ_IO_READ_BYTE,
       UnitMode::Write,
       {1},
       byte,
       "XFER: File unit is not open for reading. Unit: %u"},
      {"write to a read unit",
       ZOQ_IO_WRITE,
       UnitMode::Read,
       {1},
       byte,
       "XFER: File unit is not open for writing. Unit: %u"},
      {"mode 0 into an array",
       ZOQ_IO_READ_BYTE,
       UnitMode::Read,
       {1, 2},
       bytes(1),
       "XFER: ZOQ_unform_io: mode 0 reads into a one-byte scalar, not BYTE "
       "array[1]."},
      {"mode 0 into a wider scalar",
       ZOQ_IO_READ_BYTE,
       UnitMode::Read,
       {1, 2},
       [](Host& h) { return h.scalar(Type::Int); },
       "XFER: ZOQ_unform_io: mode 0 reads into a one-byte scalar, not INT "
       "scalar = 0."},
      {"mode 2 into a scalar",
       ZOQ_IO_READ_ARRAY,
       UnitMode::Read,
       {1, 2},
       byte,
       "XFER: ZOQ_unform_io: mode 2 reads into a byte array, not BYTE scalar "
       "= 0."},
      {"mode 2 into a LONG array", ZOQ_IO_READ_ARRAY, UnitMode::Read, Bytes(8),
       [](Host& h) { return h.array(Type::Long, {1}); },
       "XFER: ZOQ_unform_io: mode 2 reads into a byte array, not LONG "
       "array[1]."},
      {"unknown mode",
       7,
       UnitMode::Update,
       {1},
       byte,
       "XFER: ZOQ_unform_io: unknown mode 7."},
      {"writing a structure",
       ZOQ_IO_WRITE,
       UnitMode::Write,
       {},
       [](Host& h) { return h.odd_variable(ZOQ_V_STRUCT); },
       "XFER: ZOQ_unform_io: cannot transfer structure."},
  };
  for (const BadTransfer& row : rows) {
    SCOPED_TRACE(row.what);
    const int unit = host.open_memory(row.unit_bytes, row.unit_mode);
    const int64_t pos = host.position(unit);
    VarPtr data = row.data(host);
    CallResult r = xfer(row.mode, unit, *data);
    std::string want = row.error;
    if (auto at = want.find("%u"); at != std::string::npos)
      want.replace(at, 2, std::to_string(unit));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error(), want);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].block, "HOST");
    EXPECT_EQ(r.messages[0].routine, "XFER");
    EXPECT_EQ(host.position(unit), pos) << "no byte moved";
    EXPECT_EQ(host.memory(unit), row.unit_bytes);
    host.close(unit);
  }
}

TEST_F(HostTest, UnitVariableMustNameAnOpenUnit) {
  VarPtr b = host.scalar(Type::Byte);
  VarPtr m = num(ZOQ_IO_READ_BYTE);
  const int unit = host.open_memory({9}, UnitMode::Read);
  host.close(unit);
  VarPtr closed = host.unit_var(unit);
  CallResult r = host.call("XFER", {m->get(), closed->get(), b->get()});
  EXPECT_EQ(r.error(),
            "XFER: File unit is not open. Unit: " + std::to_string(unit));

  VarPtr arr_unit = host.array(Type::Long, {3});
  r = host.call("XFER", {m->get(), arr_unit->get(), b->get()});
  EXPECT_EQ(r.error(), "XFER: Unit number must be a scalar: LONG array[3].");

  VarPtr half = host.scalar(Type::Double, 1.5);
  r = host.call("XFER", {m->get(), half->get(), b->get()});
  EXPECT_EQ(r.error(),
            "XFER: Unit number must be a scalar: DOUBLE scalar = 1.500000.");

  // Any scalar type holding the number will do.
  const int open = host.open_memory({6, 7, 8, 9}, UnitMode::Read);
  for (Type t : {Type::Byte, Type::Int, Type::Float, Type::Double}) {
    VarPtr u = host.scalar(t, open);
    ASSERT_TRUE(host.call("XFER", {m->get(), u->get(), b->get()}).ok);
  }
  EXPECT_EQ(b->value().c, 9);
}

// A unit served in one call and closed before the next is not served from
// what the host knew of it; the unit opened next under its number is.
TEST_F(HostTest, AUnitClosedBetweenCallsIsNotServed) {
  VarPtr b = host.scalar(Type::Byte);
  VarPtr m = num(ZOQ_IO_READ_BYTE);
  const int unit = host.open_memory({1, 1}, UnitMode::Read);
  VarPtr u = host.unit_var(unit);
  ASSERT_TRUE(host.call("XFER", {m->get(), u->get(), b->get()}).ok);
  EXPECT_EQ(b->value().c, 1);
  host.close(unit);
  CallResult r = host.call("XFER", {m->get(), u->get(), b->get()});
  EXPECT_EQ(r.error(),
            "XFER: File unit is not open. Unit: " + std::to_string(unit));
  ASSERT_EQ(host.open_memory({2}, UnitMode::Read), unit);
  ASSERT_TRUE(host.call("XFER", {m->get(), u->get(), b->get()}).ok);
  EXPECT_EQ(b->value().c, 2);
  EXPECT_EQ(host.position(unit), 1);
  // A unit closed within the call stays closed for its next transfer too.
  const int out = host.open_memory({}, UnitMode::Write);
  VarPtr w = num(ZOQ_IO_WRITE), uo = host.unit_var(out);
  ASSERT_TRUE(host.call("XFER", {w->get(), uo->get(), b->get()}).ok);
  host.close(out);
  r = host.call("XFER", {w->get(), uo->get(), b->get()});
  EXPECT_EQ(r.error(),
            "XFER: File unit is not open. Unit: " + std::to_string(out));
}

// An array the program makes after another one goes is checked against its
// own length, even when the new variable takes the old one's place.
TEST_F(HostTest, AProgramArrayMadeAfreshIsCheckedAgainstItsOwnLength) {
  const int unit = host.open_memory({}, UnitMode::Write);
  VarPtr w = num(ZOQ_IO_WRITE), u = host.unit_var(unit);
  VarPtr long_one = host.array(Type::Byte, {8});
  ASSERT_TRUE(host.call("XFER", {w->get(), u->get(), long_one->get()}).ok);
  long_one.reset();
  VarPtr short_one = host.array(Type::Byte, {4});
  // The program lengthens the descriptor beyond the 4 bytes made.
  short_one->get()->value.arr->byte_len = 8;
  CallResult r = host.call("XFER", {w->get(), u->get(), short_one->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.violations,
            std::vector<std::string>({"ZOQ_unform_io: length 8 raised past "
                                      "the 4 bytes of the caller's array"}));
  EXPECT_EQ(host.memory(unit), Bytes(8, 0)) << "only the first array's bytes";
  short_one->get()->value.arr->byte_len = 4;
}

TEST_F(HostTest, FileUnitsWriteReadAndUpdate) {
  const std::string path =
      ::testing::TempDir() + "zoqhost_units_" + std::to_string(getpid());
  VarPtr arr = host.array(Type::Byte, {4});
  std::memcpy(arr->data(), "GIF8", 4);
  int unit = host.open_file(path, UnitMode::Write);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *arr).ok);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *arr).ok);
  EXPECT_EQ(host.position(unit), 8);
  host.close(unit);

  unit = host.open_file(path, UnitMode::Update);
  EXPECT_EQ(host.size(unit), 8);
  host.seek(unit, 3);
  VarPtr b = host.scalar(Type::Byte, '9');
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *b).ok);
  host.close(unit);

  unit = host.open_file(path, UnitMode::Read);
  ASSERT_TRUE(xfer(ZOQ_IO_READ_ARRAY, unit, *arr).ok);
  EXPECT_EQ(std::string(arr->data(), arr->data() + 4), "GIF9");
  ASSERT_TRUE(xfer(ZOQ_IO_READ_ARRAY, unit, *arr).ok);
  EXPECT_EQ(std::string(arr->data(), arr->data() + 4), "GIF8");
  CallResult r = xfer(ZOQ_IO_READ_BYTE, unit, *b);
  EXPECT_EQ(r.error(),
            "XFER: End of file encountered. Unit: " + std::to_string(unit));
  host.close(unit);
  std::remove(path.c_str());

  EXPECT_THROW(host.open_file(path + "/missing/dir", UnitMode::Read),
               HostError);
  EXPECT_THROW(host.close(unit), HostError) << "closed twice";
  EXPECT_THROW(host.position(unit), HostError);
}

// A file open for reading is read ahead in 64 KiB chunks within a call;
// what a routine receives must be the file as it is at that call.
TEST_F(HostTest, FileReadAheadGivesTheFileAsItIsAtEachCall) {
  const std::string path =
      ::testing::TempDir() + "zoqhost_read_ahead_" + std::to_string(getpid());
  // 300 sub-blocks of 255 bytes and a terminator: 76801 bytes, so one
  // COPY_BYTES call crosses a chunk boundary mid-block.
  Bytes file;
  for (int k = 0; k < 300; k++) {
    file.push_back(255);
    for (int i = 0; i < 255; i++) file.push_back((unsigned char)(k * 7 + i));
  }
  file.push_back(0);
  int w = host.open_file(path, UnitMode::Write);
  host.write(w, file.data(), file.size());
  host.close(w);

  const int in = host.open_file(path, UnitMode::Read);
  VarPtr u = host.unit_var(in);
  auto copy = [&] {
    const int out = host.open_memory({}, UnitMode::Write);
    VarPtr o = host.unit_var(out);
    EXPECT_TRUE(host.call("COPY_BYTES", {u->get(), o->get()}).ok);
    Bytes got = host.memory(out);
    host.close(out);
    return got;
  };
  EXPECT_EQ(copy(), file);
  EXPECT_EQ(host.position(in), int64_t(file.size()));

  // Changed between calls through another unit: the next call sees it.
  file[70000] ^= 0xFF;
  file[10] ^= 0xFF;
  const int upd = host.open_file(path, UnitMode::Update);
  host.seek(upd, 10);
  host.write(upd, &file[10], 1);
  host.seek(upd, 70000);
  host.write(upd, &file[70000], 1);
  host.close(upd);
  // Byte 70000 lies in the chunk the last call read ahead.
  host.seek(in, 69990);
  VarPtr some = host.array(Type::Byte, {20});
  ASSERT_TRUE(xfer(ZOQ_IO_READ_ARRAY, in, *some).ok);
  EXPECT_EQ(Bytes(some->data(), some->data() + 20),
            Bytes(file.begin() + 69990, file.begin() + 70010));
  host.seek(in, 0);
  EXPECT_EQ(copy(), file);

  host.seek(in, int64_t(file.size()) - 1);
  VarPtr b = host.scalar(Type::Byte, 9);
  ASSERT_TRUE(xfer(ZOQ_IO_READ_BYTE, in, *b).ok);
  EXPECT_EQ(b->value().c, 0);
  EXPECT_EQ(xfer(ZOQ_IO_READ_BYTE, in, *b).error(),
            "XFER: End of file encountered. Unit: " + std::to_string(in));
  host.close(in);
  std::remove(path.c_str());
}

// Sets a file's change time an hour back, as for any file not just written.
void age_file(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const timespec times[2] = {{st.st_atime - 3600, 0}, {st.st_mtime - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(HostTest, ReadAheadServesLaterCallsWhileTheFileIsUnchanged) {
  const std::string path =
      ::testing::TempDir() + "zoqhost_kept_ahead_" + std::to_string(getpid());
  // 10,000 tiny images' data, 7 bytes each: 70,000 bytes, two chunks.
  const int kCalls = 10000;
  Bytes file;
  for (int k = 0; k < kCalls; k++)
    file.insert(file.end(), {4, (unsigned char)k, 1, 2, 3, 0, 0x2C});
  int w = host.open_file(path, UnitMode::Write);
  host.write(w, file.data(), file.size());
  host.close(w);
  age_file(path);

  const int in = host.open_file(path, UnitMode::Read);
  const int out = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(in), u_out = host.unit_var(out);
  const int64_t reads_before = host.system_reads();
  for (int k = 0; k < kCalls; k++) {
    ASSERT_TRUE(host.call("COPY_BYTES", {u_in->get(), u_out->get()}).ok) << k;
    host.seek(in, host.position(in) + 1);  // past the 0x2C, as a reader does
  }
  EXPECT_EQ(host.system_reads() - reads_before, 2)
      << "one 64 KiB read per chunk, not one per call";
  Bytes want;
  for (size_t i = 0; i < file.size(); i++)
    if (i % 7 != 6) want.push_back(file[i]);
  EXPECT_EQ(host.memory(out), want);

  // A seek outside the chunk drops it; reading there reads afresh.
  host.seek(in, 3);
  const int64_t reads_mid = host.system_reads();
  ASSERT_TRUE(host.call("COPY_BYTES", {u_in->get(), u_out->get()}).ok);
  EXPECT_EQ(host.system_reads() - reads_mid, 1);
  host.close(in);
  std::remove(path.c_str());
}

// Changes the host does not see (another program writing the file) are
// found by the file's size and change times, including a change made
// within the same clock tick as the read before it.
TEST_F(HostTest, ReadAheadSeesAChangeByAnotherProgram) {
  const std::string path =
      ::testing::TempDir() + "zoqhost_outside_" + std::to_string(getpid());
  for (bool aged : {true, false}) {
    SCOPED_TRACE(aged ? "file last changed an hour ago" : "file just written");
    Bytes file = {2, 'a', 'b', 0, 2, 'c', 'd', 0};
    int w = host.open_file(path, UnitMode::Write);
    host.write(w, file.data(), file.size());
    host.close(w);
    if (aged) age_file(path);
    const int in = host.open_file(path, UnitMode::Read);
    const int out = host.open_memory({}, UnitMode::Write);
    VarPtr u_in = host.unit_var(in), u_out = host.unit_var(out);
    ASSERT_TRUE(host.call("COPY_BYTES", {u_in->get(), u_out->get()}).ok);

    // Same size, new bytes, written behind the host's back.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "XY", 2, 5), 2);
    ::close(fd);
    ASSERT_TRUE(host.call("COPY_BYTES", {u_in->get(), u_out->get()}).ok);
    EXPECT_EQ(host.memory(out), Bytes({2, 'a', 'b', 0, 2, 'X', 'Y', 0}));
    host.close(in);
    host.close(out);
  }
  std::remove(path.c_str());
}

TEST_F(HostTest, ProgramAndRoutineShareAUnitsPosition) {
  // The program writes a header, a routine appends to it, the program adds
  // more; then it reads the file back through one unit the same way.
  const std::string path =
      ::testing::TempDir() + "zoqhost_program_io_" + std::to_string(getpid());
  int unit = host.open_file(path, UnitMode::Write);
  host.write(unit, "GIF", 3);
  VarPtr b = host.scalar(Type::Byte, '8');
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, unit, *b).ok);
  host.write(unit, "9a", 2);
  host.write(unit, "", 0);
  EXPECT_EQ(host.position(unit), 6);
  EXPECT_EQ(host.size(unit), 6);
  host.close(unit);

  unit = host.open_file(path, UnitMode::Read);
  char head[4] = {};
  EXPECT_EQ(host.read(unit, head, 3), 3u);
  EXPECT_STREQ(head, "GIF");
  ASSERT_TRUE(xfer(ZOQ_IO_READ_BYTE, unit, *b).ok);
  EXPECT_EQ(b->value().c, '8');
  char rest[8] = {};
  EXPECT_EQ(host.read(unit, rest, sizeof rest), 2u) << "short at the end";
  EXPECT_STREQ(rest, "9a");
  EXPECT_EQ(host.read(unit, rest, 1), 0u);
  EXPECT_EQ(host.position(unit), 6);
  EXPECT_THROW(host.write(unit, "x", 1), HostError) << "a read unit";
  host.close(unit);
  std::remove(path.c_str());

  const int mem = host.open_memory(str("ab"), UnitMode::Write);
  host.write(mem, "c", 1);
  ASSERT_TRUE(xfer(ZOQ_IO_WRITE, mem, *b).ok);
  EXPECT_EQ(host.memory(mem), str("abc8"));
  EXPECT_THROW(host.read(mem, rest, 1), HostError) << "a write unit";

  const int upd = host.open_memory(str("abcdef"), UnitMode::Update);
  host.seek(upd, 4);
  host.write(upd, "XYZ", 3);
  EXPECT_EQ(host.memory(upd), str("abcdXYZ")) << "overwrites, then extends";
  host.seek(upd, 1);
  EXPECT_EQ(host.read(upd, rest, 2), 2u);
  EXPECT_EQ(std::string(rest, 2), "bc");
  EXPECT_EQ(host.position(upd), 3);

  host.close(mem);
  EXPECT_THROW(host.write(mem, "x", 1), HostError) << "closed";
  EXPECT_THROW(host.read(99, rest, 1), HostError) << "never opened";

  // A device that refuses every write: the failure names the unit.
  const int full = host.open_file("/dev/full", UnitMode::Write);
  try {
    host.write(full, "x", 1);
    ADD_FAILURE() << "a write to a full device succeeded";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("I/O error writing unit " +
                                         std::to_string(full)),
              std::string::npos)
        << e.what();
  }
  host.close(full);
}

// --- Temporaries
// --------------------------------------------------------------

TEST_F(HostTest, RecordsEveryServiceCallInOrder) {
  host.strict().record = true;
  const int src = host.open_memory({2, 'h', 'i', 0}, UnitMode::Read);
  const int dst = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(src), u_out = host.unit_var(dst);
  ASSERT_TRUE(host.call("COPY_BYTES", {u_in->get(), u_out->get()}).ok);
  struct Want {
    Event::Kind kind;
    int mode;
    int64_t bytes;
    int unit;
  };
  const Want want[] = {
      {Event::GetScratch, 0, 300, 0}, {Event::ImportArray, 0, 268, 0},
      {Event::UnitRead, 0, 1, src},   {Event::UnitWrite, 1, 1, dst},
      {Event::UnitRead, 2, 2, src},   {Event::UnitWrite, 1, 2, dst},
      {Event::UnitRead, 0, 1, src},   {Event::UnitWrite, 1, 1, dst},
      {Event::Deltmp, 0, 268, 0},     {Event::Deltmp, 0, 300, 0},
  };
  const std::vector<Event>& ev = host.events();
  ASSERT_EQ(ev.size(), std::size(want));
  for (size_t i = 0; i < ev.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ev[i].kind, want[i].kind);
    EXPECT_EQ(ev[i].mode, want[i].mode);
    EXPECT_EQ(ev[i].bytes, want[i].bytes);
    EXPECT_EQ(ev[i].unit, want[i].unit);
  }
  EXPECT_EQ(ev[8].what, "import");
  EXPECT_EQ(ev[9].what, "scratch");
  host.clear_events();
  EXPECT_TRUE(host.events().empty());
}

TEST_F(HostTest, ReclaimsTheTemporariesOfACallEndedByAnError) {
  host.strict().record = true;
  Bytes written;
  CallResult r = msg(0, ZOQ_MSG_ERROR, &written);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "MSG: Test failure requested.");
  EXPECT_EQ(written, str("A")) << "control never returned to the module";
  EXPECT_EQ(host.live_temporaries(), 0u);
  EXPECT_EQ(host.reclaimed(), 2u);
  EXPECT_TRUE(host.violations().empty()) << "leaving them is the contract";
  // Reclaimed newest first, as the module would release them.
  std::vector<std::string> reclaimed;
  for (const Event& e : host.events())
    if (e.kind == Event::Reclaim) reclaimed.push_back(e.what);
  EXPECT_EQ(reclaimed, std::vector<std::string>({"import", "scratch"}));

  // The host goes on serving normally afterwards.
  r = msg(-1, ZOQ_MSG_INFO, &written);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(written, str("AB"));
  EXPECT_EQ(host.reclaimed(), 2u);
}

TEST_F(HostTest, ImportedArrayFreeCallbackRunsOnRelease) {
  const int unit = host.open_memory({}, UnitMode::Write);
  VarPtr u = host.unit_var(unit);
  ASSERT_TRUE(host.call("IMPORT_CB", {u->get()}).ok);
  EXPECT_EQ(host.memory(unit), Bytes({1}));
}

// Each row: a procedure that breaks the temporaries contract, and what the
// host must catch. Whatever the call left live is reclaimed at its end, so
// that the next call starts clean.
struct Misbehaviour {
  const char* routine;
  bool with_unit;  // pass one memory unit holding a byte
  bool ok;         // whether the call still ends normally
  const char* violation;
};

TEST_F(HostTest, CatchesTemporaryMisuse) {
  const Misbehaviour rows[] = {
      {"LEAK", false, true, "LEAK returned with 1 temporary still live"},
      {"DOUBLE_RELEASE", false, true, "ZOQ_Deltmp: temporary released twice"},
      {"RELEASE_STATIC", false, true,
       "ZOQ_Deltmp: unknown variable (not made by this host)"},
      {"WRONG_ORDER", false, true,
       "ZOQ_Deltmp: scratch released while an imported array over it is "
       "still live"},
      {"READ_RELEASED", true, false,
       "ZOQ_unform_io: use of a released temporary"},
  };
  for (const Misbehaviour& row : rows) {
    SCOPED_TRACE(row.routine);
    const size_t seen = host.violations().size();
    std::vector<ZOQ_VPTR> args;
    VarPtr u = host.unit_var(host.open_memory({5}, UnitMode::Read));
    if (row.with_unit) args.push_back(u->get());
    CallResult r = host.call(row.routine, args);
    EXPECT_EQ(r.ok, row.ok) << r.error();
    ASSERT_EQ(r.violations.size(), 1u);
    EXPECT_EQ(r.violations[0], row.violation);
    EXPECT_EQ(host.violations().size(), seen + 1);
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
}

TEST_F(HostTest, ReleasingAProgramVariableIsAViolation) {
  VarPtr v = host.array(Type::Byte, {4});
  CallResult r = host.call("RELEASE_ARG", {v->get()});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.violations, std::vector<std::string>(
                              {"ZOQ_Deltmp: not a temporary: BYTE array[4]"}));
  EXPECT_EQ(v->byte_len(), 4u) << "the variable is left alone";
}

// An import released and made again over the same memory: the new one
// moves bytes, the released one is still known for what it is.
TEST_F(HostTest, ReleasedImportStaysReleasedWhenTheMemoryIsImportedAgain) {
  const int unit = host.open_memory({1, 2, 3, 4}, UnitMode::Read);
  VarPtr u = host.unit_var(unit);
  CallResult r = host.call("REIMPORT", {u->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "REIMPORT: ZOQ_unform_io: use of a released temporary.");
  EXPECT_EQ(r.violations, std::vector<std::string>(
                              {"ZOQ_unform_io: use of a released temporary"}));
  EXPECT_EQ(host.position(unit), 2) << "a byte each through the live imports";
  EXPECT_EQ(host.live_temporaries(), 0u);
}

// Thousands of calls take and release temporaries. A temporary a module
// kept after releasing it is still known as released many calls later,
// and once the host reuses the records of long-released temporaries every
// call still goes right.
TEST(HostTemporaries, ReleasesAreRememberedAcrossManyCallsAndRecordsReused) {
  Host host;
  ASSERT_TRUE(host.load_module(TEST_MODULE).ok);
  ASSERT_TRUE(host.load_module(MISUSE_RELEASED_EARLIER_MODULE).ok);
  const int unit = host.open_memory(Bytes(400, 7), UnitMode::Update);
  VarPtr u = host.unit_var(unit), array = host.array(Type::Byte, {4});
  const Bytes stream = {3, 'a', 'b', 'c', 0};
  const int in = host.open_memory(stream, UnitMode::Read);
  const int out = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(in), u_out = host.unit_var(out);
  int copies = 0;
  auto copy = [&](int times) {
    for (int i = 0; i < times; ++i, ++copies) {
      host.seek(in, 0);
      CallResult r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
      ASSERT_TRUE(r.ok) << r.error();
      ASSERT_TRUE(r.violations.empty()) << r.violations[0];
    }
  };
  // Call 1 of the misuse module releases the import it keeps.
  CallResult r = host.call("DECODE_GIF", {u->get(), array->get()});
  ASSERT_TRUE(r.ok && r.violations.empty());
  copy(1000);  // 2000 releases: fewer than the host remembers
  r = host.call("DECODE_GIF", {u->get(), array->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.violations,
            std::vector<std::string>(
                {"ZOQ_unform_io: use of a temporary released in an earlier "
                 "call"}));
  copy(3000);  // from here on, records of old releases are reused
  EXPECT_EQ(host.live_temporaries(), 0u);
  Bytes want;
  for (int i = 0; i < copies; ++i)
    want.insert(want.end(), stream.begin(), stream.end());
  EXPECT_EQ(host.memory(out), want);
  EXPECT_EQ(host.position(unit), 0);
}

TEST_F(HostTest, TransferLongerThanTheImportedArrayIsRefused) {
  // The module grew v_block's length fields past the 268 bytes imported.
  VarPtr u = host.unit_var(host.open_memory(Bytes(400), UnitMode::Read));
  CallResult r = host.call("OVERLONG", {u->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(),
            "OVERLONG: ZOQ_unform_io: array descriptor does not fit its "
            "storage: BYTE array[269].");
  EXPECT_EQ(r.violations,
            std::vector<std::string>(
                {"ZOQ_unform_io: length 269 raised past the 268 bytes "
                 "imported"}));
  EXPECT_EQ(host.live_temporaries(), 0u);
  EXPECT_EQ(host.reclaimed(), 2u);
  EXPECT_EQ(host.position(1), 0) << "no byte moved";
}

// --- The misuse table
// ----------------------------------------------------------
//
// Each row loads one module of misuse_module.cpp, which breaks the contract
// one way, and calls its DECODE_GIF (unit, BYTE array[4]) once per entry of
// `calls`. Each call must end as given and report exactly the violations
// given; no call may move a byte of the unit or leave a temporary live.

struct CallWant {
  bool ok;
  std::vector<std::string> violations;
};

struct Misuse {
  const char* module;
  std::vector<CallWant> calls;
  bool poison = false;  // with poisoned release of scratch
  // The sanitizer build stops the bad access itself, where it happens.
  bool sanitizer_stops = false;
  // Except in odd scratch for the 2 bytes just before the data: they share
  // the sanitizer's 8-byte granule with it, so only the guard check sees
  // them.
  bool before_start = false;
};

// The host's modes the table runs in; the checks hold in each of them.
struct HostMode {
  const char* name;
  Strict strict;
};

std::vector<HostMode> host_modes() {
  std::vector<HostMode> modes(4);
  modes[0].name = "ordinary host";
  modes[1].name = "odd scratch";
  modes[1].strict.odd_scratch = true;
  modes[2].name = "patterned scratch";
  modes[2].strict.pattern_scratch = true;
  // As zoq-gif runs it: each violation also fails its call.
  modes[3].name = "violations fail calls";
  modes[3].strict.violations_fail_calls = true;
  return modes;
}

// Loads row.module into a new host in the given mode and makes the calls.
void run_misuse(const Misuse& row, const HostMode& mode) {
  Host host;
  host.strict() = mode.strict;
  host.strict().poison_released = row.poison;
  LoadResult load = host.load_module(row.module);
  ASSERT_TRUE(load.ok) << load.error;
  const int unit = host.open_memory(Bytes(400, 7), UnitMode::Update);
  VarPtr u = host.unit_var(unit);
  VarPtr array = host.array(Type::Byte, {4});
  for (size_t i = 0; i < row.calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    const CallWant& want = row.calls[i];
    CallResult r = host.call("DECODE_GIF", {u->get(), array->get()});
    const bool ok = want.ok && !(mode.strict.violations_fail_calls &&
                                 !want.violations.empty());
    EXPECT_EQ(r.ok, ok) << r.error();
    EXPECT_EQ(r.violations, want.violations);
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
  EXPECT_EQ(host.position(unit), 0) << "no byte moved";
  EXPECT_EQ(host.memory(unit), Bytes(400, 7));
  EXPECT_EQ(array->byte_len(), 4u);
  EXPECT_EQ(array->get()->value.arr->dims[0], 4);
  EXPECT_EQ(Bytes(array->data(), array->data() + 4), Bytes(4, 0));
}

TEST(HostMisuse, EachMisuseIsCaughtAndNamed) {
  const Misuse rows[] = {
      {MISUSE_IMPORT_PAST_SCRATCH_MODULE,
       {{false,
         {"ZOQ_ImportArray: 268 bytes at offset 0 of scratch of 16 bytes "
          "reach 252 bytes past its end"}}}},
      // Touching scratch from outside is as wrong as leaving it.
      {MISUSE_IMPORT_STRADDLING_SCRATCH_MODULE,
       {{false,
         {"ZOQ_ImportArray: array starts 64 bytes before its scratch of 16 "
          "bytes"}}}},
      // The whole argument may be imported, one byte more may not.
      {MISUSE_IMPORT_PAST_ARGUMENT_MODULE,
       {{false,
         {"ZOQ_ImportArray: 5 bytes at offset 0 of argument 2 of 4 bytes "
          "reach 1 byte past its end"}}}},
      // Scratch released in the call: nothing may be imported over it, and
      // an import made before its release moves nothing after it.
      {MISUSE_IMPORT_OVER_RELEASED_MODULE,
       {{false,
         {"ZOQ_ImportArray: array over scratch of 16 bytes released earlier "
          "in this call"}}}},
      {MISUSE_TRANSFER_OVER_RELEASED_MODULE,
       {{false,
         {"ZOQ_Deltmp: scratch released while an imported array over it is "
          "still live",
          "ZOQ_unform_io: array imported over scratch that has since been "
          "released"}}}},
      {MISUSE_MOVED_DATA_MODULE,
       {{false,
         {"ZOQ_unform_io: array data moved to offset 100, where 250 bytes "
          "do not fit the 268 bytes imported"}}}},
      {MISUSE_GROW_ARGUMENT_MODULE,
       {{true,
         {"DECODE_GIF changed the descriptor of its argument 2, BYTE "
          "array[4] of 4 bytes, to BYTE array[5] of 5 bytes; restored"}}}},
      {MISUSE_GROW_ARGUMENT_AND_READ_MODULE,
       {{false,
         {"ZOQ_unform_io: length 5 raised past the 4 bytes of the caller's "
          "array",
          "DECODE_GIF changed the descriptor of its argument 2, BYTE "
          "array[4] of 4 bytes, to BYTE array[5] of 5 bytes; restored"}}}},
      // Recognised by the host's record of the release, not read.
      {MISUSE_RELEASED_EARLIER_MODULE,
       {{true, {}},
        {false,
         {"ZOQ_unform_io: use of a temporary released in an earlier call"}},
        {true,
         {"ZOQ_Deltmp: temporary released twice, first in an earlier "
          "call"}}}},
      // The leaking call reports its own fault; the correct calls after it
      // report nothing.
      {MISUSE_STALE_IMPORT_MODULE,
       {{true,
         {"ZOQ_Deltmp: scratch released while an imported array over it is "
          "still live",
          "DECODE_GIF returned with 1 temporary still live"}},
        {true, {}},
        {true, {}}}},
      {MISUSE_WRITE_PAST_END_MODULE,
       {{true, {"ZOQ_Deltmp: scratch of 16 bytes written past its end"}}},
       false,
       true},
      {MISUSE_WRITE_BEFORE_START_MODULE,
       {{true, {"ZOQ_Deltmp: scratch of 16 bytes written before its start"}}},
       false,
       true,
       true},
      {MISUSE_WRITE_PAST_END_THEN_FAIL_MODULE,
       {{false,
         {"DECODE_GIF: scratch of 16 bytes written past its end, found when "
          "reclaimed"}}},
       false,
       true},
      {MISUSE_WRITE_AFTER_RELEASE_MODULE,
       {{true, {"DECODE_GIF: scratch of 64 bytes written after its release"}}},
       true,
       true},
  };
  for (const Misuse& row : rows) {
    for (const HostMode& mode : host_modes()) {
      SCOPED_TRACE(std::string(row.module) + " in the " + mode.name);
      const bool stops =
          row.sanitizer_stops && !(row.before_start && mode.strict.odd_scratch);
      if (kSanitizer && stops)
        EXPECT_DEATH(run_misuse(row, mode),
                     "AddressSanitizer: use-after-poison");
      else
        run_misuse(row, mode);
    }
  }
}

// Reads past the end of scratch change nothing the host can see afterwards;
// the sanitizer build sees their bounds and stops them.
TEST(HostMisuse, ReadPastScratchIsStoppedByTheSanitizer) {
  if (!kSanitizer) GTEST_SKIP() << "only the sanitizer build sees reads";
  EXPECT_DEATH(
      {
        Host host;
        ASSERT_TRUE(host.load_module(MISUSE_READ_PAST_END_MODULE).ok);
        VarPtr u = host.unit_var(host.open_memory({}, UnitMode::Write));
        VarPtr array = host.array(Type::Byte, {4});
        host.call("DECODE_GIF", {u->get(), array->get()});
      },
      "AddressSanitizer: use-after-poison");
}

// A host that tools run: a violation fails the call that commits it, with
// the violation's text as an error message.
TEST(HostMisuse, ViolationsCanFailTheCall) {
  Host host;
  host.strict().violations_fail_calls = true;
  ASSERT_TRUE(host.load_module(MISUSE_GROW_ARGUMENT_MODULE).ok);
  VarPtr u = host.unit_var(host.open_memory({}, UnitMode::Write));
  VarPtr array = host.array(Type::Byte, {4});
  CallResult r = host.call("DECODE_GIF", {u->get(), array->get()});
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].name, "ZOQ_M_VIOLATION");
  EXPECT_EQ(r.error(),
            "DECODE_GIF: Host contract broken: DECODE_GIF changed the "
            "descriptor of its argument 2, BYTE array[4] of 4 bytes, to BYTE "
            "array[5] of 5 bytes; restored.");
}

// --- Strict controls
// ----------------------------------------------------------

// SCRATCH(unit, n, dump) writes the scratch address mod 4, then (dump) the
// first min(n, 16) bytes of the scratch.
Bytes scratch_report(Host& host, int32_t n, bool dump) {
  const int unit = host.open_memory({}, UnitMode::Write);
  VarPtr u = host.unit_var(unit), nv = host.scalar(Type::Long, n),
         dv = host.scalar(Type::Long, dump);
  CallResult r = host.call("SCRATCH", {u->get(), nv->get(), dv->get()});
  EXPECT_TRUE(r.ok) << r.error();
  return host.memory(unit);
}

TEST_F(HostTest, ScratchAlignmentAndPattern) {
  EXPECT_EQ(scratch_report(host, 100, false), Bytes({0}))
      << "ordinary scratch is at least 4-aligned";
  host.strict().odd_scratch = true;
  EXPECT_EQ(scratch_report(host, 100, false), Bytes({2}))
      << "2-aligned but not 4-aligned";
  EXPECT_EQ(scratch_report(host, 1, false), Bytes({2}));
  host.strict().pattern_scratch = true;
  Bytes want(17, kScratchPattern);
  want[0] = 2;
  EXPECT_EQ(scratch_report(host, 100, true), want);
  EXPECT_EQ(scratch_report(host, 0, false), Bytes({2}))
      << "an empty request still gets a valid pointer";
  EXPECT_EQ(host.live_temporaries(), 0u);
}

TEST_F(HostTest, PoisonsReleasedScratch) {
  host.strict().poison_released = true;
  const int unit = host.open_memory({}, UnitMode::Write);
  VarPtr u = host.unit_var(unit);
  if (kSanitizer) {
    EXPECT_DEATH(host.call("USE_AFTER_RELEASE", {u->get()}),
                 "AddressSanitizer: use-after-poison");
    return;
  }
  ASSERT_TRUE(host.call("USE_AFTER_RELEASE", {u->get()}).ok);
  EXPECT_EQ(host.memory(unit), Bytes(4, kPoisonByte))
      << "a module reading released scratch sees poison, not its data";
}

TEST_F(HostTest, ScratchRequestsTheHostCannotServe) {
  const int unit = host.open_memory({}, UnitMode::Write);
  VarPtr u = host.unit_var(unit), n = num(-5), d = num(0);
  CallResult r = host.call("SCRATCH", {u->get(), n->get(), d->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(),
            "SCRATCH: Unable to allocate scratch memory: -5 elements of 1 "
            "bytes.");
  EXPECT_TRUE(host.memory(unit).empty());
}

TEST_F(HostTest, InjectedReadFailureStopsAtTheLimit) {
  // The first sub-block (1 + 3 bytes) is within the limit of 4; the next
  // length byte would cross it and fails without moving.
  host.strict().fail_read_after = 4;
  const int src =
      host.open_memory({3, 'a', 'b', 'c', 1, 'd', 0}, UnitMode::Read);
  const int dst = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(src), u_out = host.unit_var(dst);
  CallResult r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "COPY_BYTES: I/O error reading unit " +
                           std::to_string(src) +
                           ": injected failure after 4 bytes.");
  EXPECT_EQ(host.memory(dst), Bytes({3, 'a', 'b', 'c'}));
  EXPECT_EQ(host.position(src), 4);
  EXPECT_EQ(host.reclaimed(), 2u);

  // The count starts again with each call.
  host.seek(src, 4);
  r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
  EXPECT_TRUE(r.ok) << r.error();
}

TEST_F(HostTest, InjectedWriteFailureStopsAtTheLimit) {
  host.strict().fail_write_after = 3;
  const int src = host.open_memory({3, 'a', 'b', 'c', 0}, UnitMode::Read);
  const int dst = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(src), u_out = host.unit_var(dst);
  CallResult r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "COPY_BYTES: I/O error writing unit " +
                           std::to_string(dst) +
                           ": injected failure after 3 bytes.");
  EXPECT_EQ(host.memory(dst), Bytes({3})) << "the 3 data bytes would cross";
  EXPECT_EQ(host.live_temporaries(), 0u);
}

TEST(HostLoad, RefusedMessageBlockFailsTheLoadOnce) {
  Host host;
  host.strict().record = true;
  host.strict().refuse_next_block = true;
  LoadResult r = host.load_module(TEST_MODULE);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("returned 0"), std::string::npos) << r.error;
  EXPECT_TRUE(host.routines().empty());
  ASSERT_EQ(host.events().size(), 1u) << "no routine table was offered";
  EXPECT_EQ(host.events()[0].kind, Event::DefineBlock);
  EXPECT_EQ(host.events()[0].what, "ZOQ_MBLK_TEST");
  // Only the next definition is refused.
  r = host.load_module(TEST_MODULE);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(host.has_routine("COPY_BYTES"));
}

TEST(HostLoad, RefusedRoutineTableFailsTheLoadOnce) {
  Host host;
  host.strict().refuse_next_routines = true;
  LoadResult r = host.load_module(TEST_MODULE);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(host.has_routine("COPY_BYTES"));
  r = host.load_module(TEST_MODULE);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(host.has_routine("COPY_BYTES"));
}

// --- Messages
// -----------------------------------------------------------------

struct MessageCase {
  int code, action;
  bool ok;
  const char* text;
  const char* name;
  const char* written;  // by MSG: "AB" when the message returned
  bool violation;
};

TEST_F(HostTest, MessagesFromTheModulesBlock) {
  const MessageCase rows[] = {
      // "%N" expands to the routine's name and ": ".
      {0, ZOQ_MSG_ERROR, false, "MSG: Test failure requested.",
       "ZOQ_M_TEST_FAIL", "A", false},
      {-1, ZOQ_MSG_INFO, true, "MSG: Just so you know.", "ZOQ_M_TEST_INFO",
       "AB", false},
      {-2, ZOQ_MSG_INFO, true, "No routine name here.", "ZOQ_M_TEST_PLAIN",
       "AB", false},
      // Codes count down from 0; the block has three.
      {-3, ZOQ_MSG_INFO, false,
       "MSG: ZOQ_MessageFromBlock: no message -3 in block ZOQ_MBLK_TEST.",
       "ZOQ_M_BADREQUEST", "A", true},
      {1, ZOQ_MSG_INFO, false,
       "MSG: ZOQ_MessageFromBlock: no message 1 in block ZOQ_MBLK_TEST.",
       "ZOQ_M_BADREQUEST", "A", true},
      // An action the host does not know is taken as an error.
      {-1, 1, false, "MSG: Just so you know.", "ZOQ_M_TEST_INFO", "A", true},
  };
  for (const MessageCase& row : rows) {
    SCOPED_TRACE(std::to_string(row.code) + "/" + std::to_string(row.action));
    Bytes written;
    CallResult r = msg(row.code, row.action, &written);
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(written, str(row.written));
    ASSERT_EQ(r.messages.size(), 1u);
    const Message& m = r.messages[0];
    EXPECT_EQ(m.text, row.text);
    EXPECT_EQ(m.name, row.name);
    EXPECT_EQ(m.routine, "MSG");
    EXPECT_EQ(m.action, row.ok ? ZOQ_MSG_INFO : ZOQ_MSG_ERROR);
    if (std::string(row.name).rfind("ZOQ_M_TEST", 0) == 0) {
      EXPECT_EQ(m.block, "ZOQ_MBLK_TEST");
      EXPECT_EQ(m.code, row.code);
    }
    EXPECT_EQ(r.violations.empty(), !row.violation);
    EXPECT_EQ(host.live_temporaries(), 0u);
  }
}

TEST_F(HostTest, SinkSeesEveryShownMessage) {
  std::vector<std::string> shown;
  host.set_message_sink([&](const Message& m) { shown.push_back(m.text); });
  Bytes written;
  msg(-1, ZOQ_MSG_INFO, &written);
  msg(0, ZOQ_MSG_ERROR, &written);
  host.call("NO_SUCH", {});
  EXPECT_EQ(shown,
            std::vector<std::string>(
                {"MSG: Just so you know.", "MSG: Test failure requested.",
                 "Attempt to call undefined procedure: NO_SUCH."}));
}

TEST_F(HostTest, ThrowingSinkLeavesTheHostUsable) {
  host.set_message_sink([](const Message& m) {
    if (m.action == ZOQ_MSG_ERROR) throw std::runtime_error(m.text);
  });
  Bytes written;
  EXPECT_THROW(msg(0, ZOQ_MSG_ERROR, &written), std::runtime_error);
  EXPECT_EQ(host.live_temporaries(), 0u);
  host.set_message_sink(nullptr);
  EXPECT_TRUE(msg(-1, ZOQ_MSG_INFO, &written).ok) << "no call left running";
}

// Each row: the arguments given to CHECK_ARGS(unit, array), which checks
// them as a codec entry does, and the host's verdict.
struct ArgCase {
  const char* what;
  std::function<VarPtr(Host&)> unit, array;
  const char* error;  // "" when accepted
};

TEST_F(HostTest, ArgumentChecksUseTheHostsTexts) {
  auto unit = [](Host& h) {
    return h.unit_var(h.open_memory({}, UnitMode::Write));
  };
  auto arr = [](Host& h) { return h.array(Type::Byte, {2, 2}); };
  const ArgCase rows[] = {
      {"both fine", unit, arr, ""},
      {"unit is an array", [](Host& h) { return h.array(Type::Long, {3}); },
       arr, "CHECK_ARGS: Variable is not a scalar: LONG array[3]."},
      {"unit is a file variable",
       [](Host& h) { return h.odd_variable(ZOQ_V_FILE); }, arr,
       "CHECK_ARGS: Variable is not a scalar: file variable of BYTE."},
      {"unit is a structure",
       [](Host& h) { return h.odd_variable(ZOQ_V_STRUCT); }, arr,
       "CHECK_ARGS: Variable is not a scalar: structure."},
      {"both wrong: only the first is reported",
       [](Host& h) { return h.array(Type::Byte, {1}); },
       [](Host& h) { return h.scalar(Type::Long, 7); },
       "CHECK_ARGS: Variable is not a scalar: BYTE array[1]."},
      {"array is a scalar", unit,
       [](Host& h) { return h.scalar(Type::Long, 7); },
       "CHECK_ARGS: Variable is not an array: LONG scalar = 7."},
      {"array is a file-mapped array", unit,
       [](Host& h) { return h.odd_variable(ZOQ_V_FILE | ZOQ_V_ARR); },
       "CHECK_ARGS: Variable is not simple: file variable of BYTE array[1]."},
      {"array marked not simple", unit,
       [](Host& h) {
         VarPtr v = h.array(Type::Float, {3, 1});
         h.set_simple(*v, false);
         return v;
       },
       "CHECK_ARGS: Variable is not simple: FLOAT array[3,1]."},
      {"array marked simple again", unit,
       [](Host& h) {
         VarPtr v = h.array(Type::Float, {3, 1});
         h.set_simple(*v, false);
         h.set_simple(*v, true);
         return v;
       },
       ""},
  };
  for (const ArgCase& row : rows) {
    SCOPED_TRACE(row.what);
    VarPtr u = row.unit(host), a = row.array(host);
    CallResult r = host.call("CHECK_ARGS", {u->get(), a->get()});
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(r.ok, *row.error == '\0');
    EXPECT_EQ(r.messages.size(), r.ok ? 0u : 1u);
  }
}

// --- Routines
// -----------------------------------------------------------------

TEST_F(HostTest, ArgumentCountIsCheckedBeforeTheEntryRuns) {
  host.strict().record = true;
  VarPtr a = num(1);
  struct {
    size_t argc;
    const char* error;
  } rows[] = {
      {0, "ONE_TO_THREE: Incorrect number of arguments: got 0, takes 1 to 3."},
      {1, ""},
      {3, ""},
      {4, "ONE_TO_THREE: Incorrect number of arguments: got 4, takes 1 to 3."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argc);
    CallResult r =
        host.call("ONE_TO_THREE", std::vector<ZOQ_VPTR>(row.argc, a->get()));
    EXPECT_EQ(r.error(), row.error);
    EXPECT_EQ(r.ok, *row.error == '\0');
  }
  CallResult r = host.call("COPY_BYTES", {a->get()});
  EXPECT_EQ(r.error(),
            "COPY_BYTES: Incorrect number of arguments: got 1, takes 2.");
  for (const Event& e : host.events())
    EXPECT_EQ(e.kind, Event::MessageIssued) << "no entry ran";
}

TEST_F(HostTest, UnknownProcedure) {
  CallResult r = host.call("DECODE_GIF", {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error(), "Attempt to call undefined procedure: DECODE_GIF.");
}

TEST_F(HostTest, RoutineTablesAreCheckedWhole) {
  auto entry = [](int, ZOQ_VPTR*) {};
  auto table = [&](const char* name, int16_t lo, int16_t hi) {
    return ZOQ_RoutineDef{entry, name, lo, hi, ZOQ_RTN_PLAIN, nullptr};
  };
  struct {
    const char* what;
    std::vector<ZOQ_RoutineDef> defs;
    int is_function;
  } refused[] = {
      {"duplicate of a known name",
       {table("NEW_A", 0, 1), table("XFER", 3, 3)},
       0},
      {"duplicate within the table",
       {table("NEW_A", 0, 1), table("NEW_A", 0, 1)},
       0},
      {"lower-case name", {table("NEW_A", 0, 1), table("new_b", 0, 1)}, 0},
      {"minimum above maximum", {table("NEW_A", 2, 1)}, 0},
      {"functions", {table("NEW_A", 0, 1)}, 1},
      {"no entry", {ZOQ_RoutineDef{nullptr, "NEW_A", 0, 1, 0, nullptr}}, 0},
  };
  const std::vector<std::string> before = host.routines();
  for (auto& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(
        ZOQ_SysRtnAdd(row.defs.data(), row.is_function, int(row.defs.size())),
        0);
    EXPECT_EQ(host.routines(), before) << "nothing of the table registered";
  }
  EXPECT_EQ(ZOQ_SysRtnAdd(nullptr, 0, 1), 0);
  std::vector<ZOQ_RoutineDef> good = {table("NEW_A", 0, 0),
                                      table("NEW_B", 1, 2)};
  EXPECT_NE(ZOQ_SysRtnAdd(good.data(), 0, 2), 0);
  std::vector<std::string> after = before;
  after.push_back("NEW_A");
  after.push_back("NEW_B");
  EXPECT_EQ(host.routines(), after) << "registration order is kept";
  EXPECT_TRUE(host.call("NEW_A", {}).ok);
}

// --- Loading
// ------------------------------------------------------------------

TEST(HostLoad, LoaderFailuresAreReported) {
  struct {
    const char* path;
    const char* error_part;
  } rows[] = {
      {"no_such_module.so", "cannot load module no_such_module.so"},
      {NO_LOAD_MODULE, "has no ZOQ_Load"},
      {LOAD_RETURNS_0_MODULE, "ZOQ_Load of "},
      {LOAD_RAISES_MODULE, "raised an error: Not today."},
      {MISUSE_AT_LOAD_MODULE,
       "broke the host contract: ZOQ_GetScratch called outside a running "
       "routine"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    Host host;
    LoadResult r = host.load_module(row.path);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(row.error_part), std::string::npos) << r.error;
    EXPECT_TRUE(host.routines().empty());
  }
}

TEST(HostLoad, ModuleRegistersItsRoutinesInOrder) {
  Host host;
  host.strict().record = true;
  ASSERT_TRUE(host.load_module(TEST_MODULE).ok);
  const std::vector<std::string> names = host.routines();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "COPY_BYTES");
  EXPECT_EQ(names[1], "XFER");
  ASSERT_EQ(host.events().size(), 2u);
  EXPECT_EQ(host.events()[1].kind, Event::SysRtnAdd);
  EXPECT_EQ(host.events()[1].code, int(names.size()));
  // The same module again: its names are taken now.
  LoadResult again = host.load_module(TEST_MODULE);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(host.routines(), names);
}

TEST(HostLoad, OnlyOneHostAtATime) {
  Host host;
  EXPECT_THROW(Host second, HostError);
}

// --- Variables
// ----------------------------------------------------------------

TEST(HostVars, ArrayDescriptorsAndLimits) {
  Host host;
  VarPtr a = host.array(Type::Int, {3, 2});
  const ZOQ_Array* d = a->get()->value.arr;
  EXPECT_EQ(a->get()->flags, ZOQ_V_ARR);
  EXPECT_EQ(a->get()->type, ZOQ_TYP_INT);
  EXPECT_EQ(d->elt_size, 2);
  EXPECT_EQ(d->byte_len, 12);
  EXPECT_EQ(d->n_elts, 6);
  EXPECT_EQ(d->n_dims, 2);
  EXPECT_EQ(d->dims[0], 3);
  EXPECT_EQ(d->dims[1], 2);
  EXPECT_EQ(Bytes(a->data(), a->data() + 12), Bytes(12, 0)) << "zero-filled";

  EXPECT_EQ(host.array(Type::Double, {1, 1, 1, 1, 1, 1, 1, 2})->byte_len(),
            16u);
  unsigned char outside[1];
  VarPtr biggest = host.array_over(Type::Byte, {INT32_MAX}, outside);
  EXPECT_EQ(biggest->get()->value.arr->byte_len, INT32_MAX);
  EXPECT_EQ(biggest->data(), outside);

  const std::vector<int32_t> refused[] = {
      {}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0}, {4, -1}, {32768, 16384}};
  for (const auto& dims : refused) {
    EXPECT_THROW(host.array(Type::Long, dims), HostError) << dims.size();
  }
  EXPECT_THROW(host.array_over(Type::Byte, {INT32_MAX}, nullptr), HostError);
  EXPECT_THROW(host.odd_variable(ZOQ_V_ARR), HostError);
}

TEST(HostVars, ScalarsHoldTheirType) {
  Host host;
  EXPECT_EQ(host.scalar(Type::Byte, 300)->value().c, 44);
  EXPECT_EQ(host.scalar(Type::Int, -2)->value().i, -2);
  EXPECT_EQ(host.scalar(Type::Long, 70000)->value().l, 70000);
  EXPECT_EQ(host.scalar(Type::Float, 0.5)->value().f, 0.5f);
  EXPECT_EQ(host.scalar(Type::Double, 0.25)->value().d, 0.25);
  EXPECT_EQ(host.scalar(Type::Byte)->get()->flags, 0);
}

// --- Services used with no routine running
// --------------------------------------

TEST(HostOutsideCall, ServicesOutsideARoutineAreViolationsNotCrashes) {
  Host host;
  ZOQ_VPTR owner = nullptr;
  void* p = ZOQ_GetScratch(&owner, 10, 1);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(host.live_temporaries(), 1u);
  ZOQ_Deltmp(owner);
  EXPECT_EQ(host.live_temporaries(), 0u);

  // A host error has no routine to abandon: it is recorded and returns.
  VarPtr arr = host.array(Type::Byte, {2});
  ZOQ_MessageVE_NOTSCALAR(arr->get(), ZOQ_MSG_ERROR);
  VarPtr u = host.unit_var(99);
  ZOQ_VPTR io[2] = {u->get(), arr->get()};
  ZOQ_unform_io(ZOQ_IO_READ_ARRAY, 2, io, nullptr);

  const std::vector<std::string>& v = host.violations();
  EXPECT_TRUE(has(v, "ZOQ_GetScratch called outside a running routine"));
  EXPECT_TRUE(has(v, "ZOQ_Deltmp called outside a running routine"));
  EXPECT_TRUE(has(v,
                  "host error outside a running routine: Variable is not "
                  "a scalar: BYTE array[2]."));
  EXPECT_TRUE(has(v,
                  "host error outside a running routine: File unit is not "
                  "open. Unit: 99"));
  EXPECT_EQ(host.reclaimed(), 0u);
}

}  // namespace
}  // namespace zoqhost
