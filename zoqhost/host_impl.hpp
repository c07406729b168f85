// Internal to zoqhost: the state behind Host and the C services.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zoqhost.hpp"

// The record behind the opaque ZOQ_MsgBlock handle. Strings are copied so a
// block outlives nothing it was given.
struct ZOQ_MsgBlockRec {
  struct Entry {
    std::string name;
    std::string format;
  };
  std::string name;
  std::vector<Entry> messages;  // message i has code -i
};

namespace zoqhost {
namespace detail {

// Thrown by a service to abandon the running routine. Only Host::call and
// Host::load_module catch it; it unwinds through the module's frames, which
// hold nothing to clean up (the module is built without exceptions but with
// unwind tables).
struct Abandon {};

// Codes of the host's own messages (block "HOST").
enum HostCode {
  kNotScalar = -1,
  kNotArray = -2,
  kNotSimple = -3,
  kEndOfFile = -4,
  kIoError = -5,
  kBadUnit = -6,
  kArgCount = -7,
  kNoMemory = -8,
  kBadRequest = -9,
  kUndefinedRoutine = -10,
  kViolation = -11,
};

// Guard bytes on each side of every scratch area: a write past either end
// lands in them and is found when the scratch is released or reclaimed.
constexpr size_t kGuardBytes = 16;

// One temporary. Records are never freed while the host lives, only reused
// once many others have been released since (see Host::Impl::new_record):
// a module holding a released temporary's address points at a record that
// says so, never at freed memory.
struct Temporary {
  enum class Kind { Scratch, Import };
  ZOQ_Variable var{};  // the module holds &var
  ZOQ_Array arr{};
  Kind kind = Kind::Scratch;
  // Scratch: guard (guard_len bytes), data (bytes long), kGuardBytes guard.
  // The storage of released scratch is freed, or with poisoning kept to the
  // call's end; data and guard_len still tell where it was.
  std::unique_ptr<unsigned char[]> storage;
  size_t storage_len = 0;
  size_t guard_len = 0;
  unsigned char* data = nullptr;
  int64_t bytes = 0;  // as handed out; also the most a transfer may move
  ZOQ_FreeCallback free_cb = nullptr;
  uint64_t call = 0;  // call that took it; 0 outside any call
  uint64_t seq = 0;   // creation order, for reclaiming newest first
  // Counts the record's uses: an import remembers the generation of the
  // scratch under it, so the scratch's release (or the record's reuse) is
  // seen at the import's next transfer.
  uint64_t generation = 0;
  bool live = false;
  uint64_t released_in = 0;   // call that released it
  Temporary* over = nullptr;  // import: the scratch it lies in, if any
  uint64_t over_generation = 0;
  const char* what() const {
    return kind == Kind::Scratch ? "scratch" : "import";
  }
};

// A variable the program made, with the memory its transfers may use.
struct ProgramVar {
  const unsigned char* data = nullptr;  // arrays: the data made for it
  int64_t bytes = 0;
};

// What a cheap fstat tells of a file's contents having changed.
struct FileStamp {
  int64_t size = -1;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp& o) const {
    return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
  }
};

struct Unit {
  UnitMode mode = UnitMode::Read;
  bool is_memory = false;
  std::vector<unsigned char> bytes;  // memory units
  int fd = -1;                       // file units
  bool seekable = true;              // false for pipes and terminals
  std::string path;
  int64_t pos = 0;
  int64_t size = 0;           // -1 when unknown (a stream)
  uint64_t dev = 0, ino = 0;  // file units: which file, to see writes to it
  // Read-ahead of a seekable file open for reading: bytes ahead_pos to
  // ahead_pos + ahead_len of the file. It is kept across calls while the
  // file is unchanged: the file's stat as it was when the chunk was read is
  // compared with the file's stat at the next call that reads.
  std::unique_ptr<unsigned char[]> ahead;
  int64_t ahead_pos = 0;
  size_t ahead_len = 0;
  FileStamp ahead_stamp;
  // False when the file was changed within the clock tick of the read: a
  // later change in the same tick would leave the stamp as it is.
  bool ahead_stamp_sure = false;
  uint64_t ahead_checked = 0;  // call in which the read-ahead was last valid
};

struct Routine {
  std::string name;
  ZOQ_RoutineEntry entry = nullptr;
  int min_args = 0;
  int max_args = 0;
  int32_t flags = 0;
};

}  // namespace detail

struct Host::Impl {
  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Strict strict;
  std::vector<Event> events;
  std::vector<std::string> violations;
  size_t reclaimed = 0;
  std::function<void(const Message&)> sink;

  std::map<int, detail::Unit> units;
  // Variables made through the Host API, with the bytes each may transfer.
  std::unordered_map<const ZOQ_Variable*, detail::ProgramVar> program_vars;
  // Every temporary record, live or released.
  std::vector<std::unique_ptr<detail::Temporary>> records;
  std::unordered_map<const ZOQ_Variable*, detail::Temporary*> temps;  // live
  // Released temporaries, remembered across calls so that a second release
  // or a later use is recognised, not read. The oldest are reused once
  // more than kRemembered wait.
  static constexpr size_t kRemembered = 4096;
  std::unordered_map<const ZOQ_Variable*, detail::Temporary*> released;
  std::deque<detail::Temporary*> reusable;
  // Scratch released in the running call: imports over it are refused, and
  // poisoned scratch stays allocated until the call ends.
  std::vector<detail::Temporary*> released_scratch;
  // Array arguments of the running call as the program made them.
  struct ArgRecord {
    int index;  // from 1
    ZOQ_Variable* var;
    ZOQ_Variable was;
    ZOQ_Array arr;
  };
  std::vector<ArgRecord> args;
  std::vector<std::unique_ptr<ZOQ_MsgBlockRec>> blocks;
  std::vector<detail::Routine> routines;
  std::unordered_map<std::string, size_t> routine_index;
  std::vector<void*> modules;  // dlopen handles, closed last

  // The running call, if any.
  bool in_call = false;
  bool loading = false;
  std::string routine;
  uint64_t call_id = 0;
  uint64_t next_seq = 0;
  int64_t read_bytes = 0;
  int64_t written_bytes = 0;
  int64_t system_reads = 0;  // read and pread calls for routines' transfers
  CallResult* result = nullptr;
  std::string last_error;  // text of the latest error issued

  void record(Event e) {
    if (strict.record) events.push_back(std::move(e));
  }
  void violation(std::string text);
  // Expands "%N" into the running routine's name and ": ".
  std::string expand(const std::string& format) const;
  void show(Message m);
  // Issues a message. Action ZOQ_MSG_ERROR abandons the running routine
  // (throws detail::Abandon) when there is one; outside any routine the error
  // can only be recorded as a violation, and the function returns.
  void issue(const std::string& block, const std::string& name, int code,
             int action, const std::string& text);
  // The host's own error: issue(..., ZOQ_MSG_ERROR, ...) from "HOST".
  void error(const char* name, detail::HostCode code,
             const std::string& format);
  // Records a violation when a service is used with no routine running.
  void require_routine(const char* service);

  bool is_released(const ZOQ_Variable* v) const {
    return released.count(v) != 0;
  }
  // "" when v is not a released temporary; otherwise how it was released.
  std::string released_text(const ZOQ_Variable* v) const;
  // A violation (and "" when none) for an import of `bytes` at data; sets
  // *over to the live scratch the import lies in.
  std::string import_misfit(unsigned char* data, int64_t bytes,
                            detail::Temporary** over) const;
  // A violation (and "" when none) for a transfer through the array v.
  std::string misfit(const ZOQ_Variable* v) const;

  // Temporaries.
  detail::Temporary* new_record();
  void free_temporary(detail::Temporary& t);
  void retire(detail::Temporary& t);  // frees it and remembers it released
  // Checks a scratch area's guard bytes; `when` says where in the call.
  void check_guards(const detail::Temporary& t, const std::string& prefix,
                    const std::string& suffix);
  // Checks and frees the scratch released in this call with poisoning.
  void check_released_scratch();
  // Restores array arguments whose records the routine changed.
  void check_args();
  void release(const ZOQ_Variable* v);
  void reclaim_call(uint64_t call);
  void begin_call(const std::vector<ZOQ_VPTR>& argv);
  void end_call();

  // Units.
  detail::Unit& unit_or_throw(int unit);
  const detail::Unit& unit_or_throw(int unit) const;
  int new_unit_number() const;
  // A write through any unit to the file of `u`: every read-ahead of that
  // file is stale.
  void wrote_file(const detail::Unit& u);
  bool read_ahead(detail::Unit& u, unsigned char* p, size_t n);
  bool file_read(detail::Unit& u, unsigned char* p, size_t n);
  void transfer(int mode, int argc, ZOQ_VPTR* argv, void* options);
};

namespace detail {
// The active host, or null. The C services have no other way to find it.
Host::Impl* active();
void set_active(Host::Impl* impl);
// Text for a variable in messages, e.g. "BYTE array[2,2]".
std::string describe(const ZOQ_Variable* v);
const char* type_name(int type);
Event event(Event::Kind kind);
}  // namespace detail

}  // namespace zoqhost
