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
  bool handed_out = false;    // its variable has been given to a module
  size_t live_at = 0;         // place in Host::Impl::live while live
  uint64_t released_in = 0;   // call that released it
  Temporary* over = nullptr;  // import: the scratch it lies in, if any
  uint64_t over_generation = 0;
  const char* what() const {
    return kind == Kind::Scratch ? "scratch" : "import";
  }
};

// Every temporary record, in chunks that never move or shrink, so that a
// variable a module passes is known for one of ours by its address alone:
// a service call costs a few compares per chunk, not a hash lookup. There
// are few chunks: each holds three times as many as all before it, or more.
class RecordPool {
 public:
  // The handed-out record whose variable v is, or null.
  Temporary* find(const ZOQ_Variable* v) const {
    const uintptr_t p = uintptr_t(v);
    if (p == misses_[0] || p == misses_[1]) return nullptr;
    if (last_ < chunks_.size()) {
      if (Temporary* t = in(chunks_[last_], p)) return t;
    }
    for (size_t i = 0; i < chunks_.size(); ++i) {
      if (Temporary* t = in(chunks_[i], p)) {
        last_ = i;
        return t;
      }
    }
    misses_[next_miss_] = p;
    next_miss_ ^= 1;
    return nullptr;
  }
  // A record never handed out before, handed out from now on.
  Temporary* fresh();
  void clear() {
    chunks_.clear();
    last_ = 0;
    forget_misses();
  }

 private:
  struct Chunk {
    std::unique_ptr<Temporary[]> recs;
    size_t size = 0;
    size_t used = 0;  // records handed out, from the start
    uintptr_t lo = 0, hi = 0;
  };
  static Temporary* in(const Chunk& c, uintptr_t p) {
    if (p < c.lo || p >= c.hi) return nullptr;
    Temporary* t = &c.recs[(p - c.lo) / sizeof(Temporary)];
    return uintptr_t(&t->var) == p && t->handed_out ? t : nullptr;
  }
  void forget_misses() { misses_[0] = misses_[1] = 0; }
  std::vector<Chunk> chunks_;
  mutable size_t last_ = 0;  // chunk of the latest find, tried first
  // The latest two addresses found to be no record (a unit variable, a
  // module's own byte variable): true until a record is handed out.
  mutable uintptr_t misses_[2] = {0, 0};
  mutable int next_miss_ = 0;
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
  // Changed only through add_program_var and drop_program_var, which keep
  // the one-entry lookup cache of program_var true.
  std::unordered_map<const ZOQ_Variable*, detail::ProgramVar> program_vars;
  // Every temporary record, live or released. A released record stays
  // released, remembered across calls so that a second release or a later
  // use is recognised, not read; the oldest are reused once more than
  // kRemembered wait.
  detail::RecordPool records;
  std::vector<detail::Temporary*> live;  // live temporaries, any order
  static constexpr size_t kRemembered = 4096;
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
  size_t last_routine = SIZE_MAX;   // index of the routine called last
  std::vector<void*> modules;       // dlopen handles, closed last
  std::vector<ZOQ_VPTR> call_argv;  // the running call's argument vector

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
  void require_routine(const char* service) {
    if (!in_call) used_outside_routine(service);
  }
  [[gnu::cold]] [[gnu::noinline]] void used_outside_routine(
      const char* service);

  // The live temporary v is, or null.
  detail::Temporary* live_temporary(const ZOQ_Variable* v) const {
    detail::Temporary* t = records.find(v);
    return t && t->live ? t : nullptr;
  }
  bool is_released(const ZOQ_Variable* v) const {
    const detail::Temporary* t = records.find(v);
    return t && !t->live;
  }
  // The program's variable v is, or null.
  const detail::ProgramVar* program_var(const ZOQ_Variable* v) const {
    if (v != pv_key_) {
      auto it = program_vars.find(v);
      pv_key_ = v;
      pv_found_ = it != program_vars.end();
      if (pv_found_) pv_ = it->second;
    }
    return pv_found_ ? &pv_ : nullptr;
  }
  void add_program_var(const ZOQ_Variable* v, detail::ProgramVar pv) {
    pv_key_ = nullptr;
    program_vars[v] = pv;
  }
  void drop_program_var(const ZOQ_Variable* v) {
    pv_key_ = nullptr;
    program_vars.erase(v);
  }
  // The open unit numbered n, or null. Units move only when closed, so the
  // latest one found is kept until a close.
  detail::Unit* find_unit(int n) {
    if (unit_ && unit_number_ == n) return unit_;
    auto it = units.find(n);
    if (it == units.end()) return nullptr;
    unit_number_ = n;
    return unit_ = &it->second;
  }
  void forget_unit() { unit_ = nullptr; }
  // "" when v is not a released temporary; otherwise how it was released.
  std::string released_text(const ZOQ_Variable* v) const;
  // A violation (and "" when none) for an import of `bytes` at data; sets
  // *over to the live scratch the import lies in.
  std::string import_misfit(unsigned char* data, int64_t bytes,
                            detail::Temporary** over) const;
  // Whether a transfer through the array v would reach past the memory it
  // was made over; t is the live temporary v is, or null.
  bool misfit(const ZOQ_Variable* v, const detail::Temporary* t) const {
    const unsigned char* base = nullptr;
    int64_t cap = 0;
    if (t) {
      if (t->over &&
          (!t->over->live || t->over->generation != t->over_generation))
        return true;
      base = t->data;
      cap = t->bytes;
    } else if (const detail::ProgramVar* p = program_var(v); p && p->data) {
      base = p->data;
      cap = p->bytes;
    } else {
      return false;  // the module's own memory: only it knows how long
    }
    const ZOQ_Array* a = v->value.arr;
    const int64_t at = int64_t(uintptr_t(a->data) - uintptr_t(base));
    return at < 0 || at > cap || a->byte_len > cap - at;
  }
  // How a transfer that misfit refuses would reach past its memory.
  std::string misfit_text(const ZOQ_Variable* v) const;

  // Temporaries.
  detail::Temporary* new_record();
  void free_temporary(detail::Temporary& t);
  void retire(detail::Temporary& t);  // frees it and remembers it released
  // Checks a scratch area's guard bytes, at its release or (reclaiming)
  // when the host reclaims it.
  void check_guards(const detail::Temporary& t, bool reclaiming);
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
  // Why a transfer is refused: the first of its checks that failed.
  enum class TransferRefusal {
    Shape,
    NullVariable,
    Released,
    NotUnit,
    NotOpen,
    Malformed,
    Misfit,
    CannotTransfer,
    ModeByte,
    ModeArray,
    UnknownMode,
    NotForReading,
    InjectedRead,
    EndOfFile,
    ReadFailed,
    NotForWriting,
    InjectedWrite,
    WriteFailed,
  };
  // Out of the transfer's way, as recording is only for tests.
  [[gnu::noinline]] void record_transfer(int mode, int64_t bytes, int unit);
  // Raises the error (and records the violation) of a refused transfer.
  [[gnu::cold]] [[gnu::noinline]] void refuse_transfer(TransferRefusal why,
                                                       int mode,
                                                       const ZOQ_Variable* v,
                                                       int number);

 private:
  mutable const ZOQ_Variable* pv_key_ = nullptr;
  mutable bool pv_found_ = false;
  mutable detail::ProgramVar pv_;
  detail::Unit* unit_ = nullptr;
  int unit_number_ = 0;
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
