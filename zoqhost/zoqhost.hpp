// zoqhost - a small, strict stand-in for the ZOQ interpreter.
//
// Programs (the zoq-gif tool, tests, benchmarks, fuzzers) use this C++ API to
// make variables and units, load a module from its shared object and call its
// routines by name. Behind it sit the C-linkage services of host/zoq_host.h
// that a module calls. One Host is active at a time: the services reach the
// active one through the single pointer that the C contract forces on us.
//
// How the host serves a module:
//  - Units are numbered from 1, lowest free first. A transfer moves all the
//    data variable's bytes at the unit's position, or none: a read past the
//    end raises "End of file encountered. Unit: N" and leaves the position.
//    Memory write units append; update units overwrite at the position.
//    (A file unit on a pipe or device has no known size: its reads move
//    bytes until the stream ends, and only then raise end of file.)
//  - A host error is issued as a message (block "HOST") and abandons the
//    running routine: the service throws a host-private exception that
//    unwinds through the module back to Host::call, which reclaims the
//    call's live temporaries; the host's exception never reaches the
//    program. During ZOQ_Load an error abandons the load instead. With
//    neither running, an error cannot abandon anything: it is recorded as a
//    violation and the service returns (GetScratch and ImportArray then
//    return null).
//  - Host texts, "%N" standing for the routine's name and ": ":
//      %NVariable is not a scalar: <variable>.
//      %NVariable is not an array: <variable>.
//      %NVariable is not simple: <variable>.
//      %NEnd of file encountered. Unit: <n>
//      %NFile unit is not open. Unit: <n>
//      %NFile unit is not open for reading. Unit: <n>   (and "for writing")
//      %NUnit number must be a scalar: <variable>.
//      %NI/O error reading unit <n>: <reason>.          (and "writing")
//      %NUnable to allocate scratch memory: <n> elements of <m> bytes.
//      %NIncorrect number of arguments: got <n>, takes <min>[ to <max>].
//      %N<service>: <what the module passed wrongly>.
//      Attempt to call undefined procedure: <NAME>.
//    where <variable> reads like "BYTE array[2,2]", "LONG scalar = 5",
//    "file variable of BYTE" or "structure".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zoq_host.h"

namespace zoqhost {

enum class Type : uint8_t {
  Byte = ZOQ_TYP_BYTE,
  Int = ZOQ_TYP_INT,
  Long = ZOQ_TYP_LONG,
  Float = ZOQ_TYP_FLOAT,
  Double = ZOQ_TYP_DOUBLE,
};

// Bytes per element of a type.
int type_size(Type t);

// A flag bit private to this host, kept in ZOQ_Variable::flags beside the
// contract's bits (modules test only ZOQ_V_NOTSCALAR and ZOQ_V_ARR).
//
// What ZOQ_VarEnsureSimple accepts: a variable is simple when it is neither
// a file variable (ZOQ_V_FILE) nor a structure (ZOQ_V_STRUCT), has a defined
// type, and has not been marked with Host::set_simple(v, false), which sets
// this bit. Plain arrays, imported arrays and scalars are simple.
constexpr unsigned char kNotSimpleFlag = 0x80;

// Raised to the program (never to a module) when the program misuses the
// host: bad dimensions, unknown unit, array too large, and the like.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A variable owned by the program. The ZOQ_Variable it wraps stays at one
// address for the Var's life, so it can be passed to routines.
class Var {
 public:
  ~Var();
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;

  ZOQ_VPTR get() { return &v_; }
  bool is_array() const { return (v_.flags & ZOQ_V_ARR) != 0; }
  // Array data and length in bytes (arrays only).
  unsigned char* data();
  size_t byte_len() const;
  // Scalar value (scalars only).
  ZOQ_Value& value() { return v_.value; }

 private:
  friend class Host;
  Var() = default;
  ZOQ_Variable v_{};
  ZOQ_Array arr_{};
  std::vector<unsigned char> storage_;  // empty for arrays over outside memory
};

using VarPtr = std::unique_ptr<Var>;

enum class UnitMode { Read, Write, Update };

// One message as the host showed it.
struct Message {
  std::string block;    // block name, or "HOST" for the host's own messages
  std::string name;     // message name, e.g. ZOQ_M_GIF_CORRUPT
  int code = 0;         // code within the block
  int action = 0;       // ZOQ_MSG_INFO or ZOQ_MSG_ERROR
  std::string routine;  // routine that was running, or empty
  std::string text;     // as shown: "%N" expanded
};

// Outcome of calling a routine by name.
struct CallResult {
  bool ok = true;                 // false when the call ended in an error
  std::vector<Message> messages;  // every message the call issued, in order
  // Contract violations the host caught during this call (also kept in
  // Host::violations()).
  std::vector<std::string> violations;
  // The error message's text, or "" when ok.
  std::string error() const;
};

// One recorded service call (strict controls). Unit transfers are recorded
// once they have moved their bytes; a refused transfer shows as the error
// message it raised.
struct Event {
  enum Kind {
    UnitRead,     // mode, bytes, unit
    UnitWrite,    // mode, bytes, unit
    GetScratch,   // bytes requested
    ImportArray,  // bytes (total byte length of the array)
    Deltmp,       // bytes of the released temporary; what = "scratch"|"import"
    Reclaim,      // a temporary the host reclaimed after an error (same)
    MessageIssued,  // code, action; what = message name
    VarEnsureSimple,
    DefineBlock,  // code = message count; what = block name
    SysRtnAdd,    // code = routine count; what = names, comma-separated
  } kind;
  int mode = 0;
  int64_t bytes = 0;
  int unit = 0;  // unit transfers: the unit number
  int code = 0;
  int action = 0;
  std::string what;
};

// Whether the host is built with AddressSanitizer. Scratch is then allocated
// so that the sanitizer stops a read or write past it, or of released
// scratch, where it happens, instead of a guard check finding it later.
#if defined(__SANITIZE_ADDRESS__)
#define ZOQHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOQHOST_ASAN 1
#endif
#endif
#ifdef ZOQHOST_ASAN
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// Faults and checks that tests switch on. A default-constructed Strict is an
// ordinary host.
struct Strict {
  bool refuse_next_block = false;  // next ZOQ_MessageDefineBlock returns null
  bool refuse_next_routines = false;  // next ZOQ_SysRtnAdd returns 0
  // Fail a unit transfer once this many bytes have moved on any unit in the
  // current call (reads and writes counted separately); -1 = never. The
  // transfer that would carry the count past the limit raises the host's
  // I/O error and moves no byte at all, so exactly `limit` bytes get through.
  int64_t fail_read_after = -1;
  int64_t fail_write_after = -1;
  bool odd_scratch = false;      // scratch 2-byte but not 4-byte aligned
  bool pattern_scratch = false;  // fill fresh scratch with kScratchPattern
  bool poison_released = false;  // overwrite released scratch with kPoisonByte
  bool record = false;           // append every service call to events()
  // A call that commits a violation ends as failed, with one error message
  // (ZOQ_M_VIOLATION, "%NHost contract broken: <violation>.") for each,
  // shown after the routine has returned or been abandoned.
  bool violations_fail_calls = false;
};

constexpr unsigned char kScratchPattern = 0xA5;
constexpr unsigned char kPoisonByte = 0xDD;

struct LoadResult {
  bool ok = false;
  std::string error;  // why loading failed
};

class Host {
 public:
  Host();  // becomes the active host; only one may exist at a time
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // --- Variables ---------------------------------------------------------
  VarPtr scalar(Type t, double value = 0);
  // Zero-filled array; dims[0] is the first dimension. Throws HostError for
  // 0 or more than 8 dims, a non-positive dim, or a byte length over 2^31-1.
  VarPtr array(Type t, const std::vector<int32_t>& dims);
  // Array over memory the program owns (must outlive the Var).
  VarPtr array_over(Type t, const std::vector<int32_t>& dims, void* data);
  // A variable that is not a scalar without being an array (flags 0x08 or
  // 0x20), to exercise argument checks.
  VarPtr odd_variable(unsigned char flags);
  // Mark an array as not simple (ZOQ_VarEnsureSimple refuses it).
  void set_simple(Var& v, bool simple);

  // --- Units -------------------------------------------------------------
  // Opens a file; returns the unit number. Throws HostError on failure.
  int open_file(const std::string& path, UnitMode mode);
  // A unit over memory. Read units read `bytes`; write units append.
  int open_memory(std::vector<unsigned char> bytes, UnitMode mode);
  void close(int unit);
  int64_t position(int unit) const;
  void seek(int unit, int64_t pos);
  int64_t size(int unit) const;
  // Contents of a memory unit.
  const std::vector<unsigned char>& memory(int unit) const;
  // A scalar variable holding the unit number, for passing to routines.
  VarPtr unit_var(int unit);
  // The program's own unformatted transfers, at the unit's position, as a
  // host-language program writes a file's header before handing the unit
  // to a routine. write moves all n bytes or throws HostError (unit not
  // open for writing, I/O error). read moves up to n bytes and returns how
  // many, fewer only at the end of the unit's data; HostError when the unit
  // is not open for reading or on an I/O error. Neither is a service call:
  // no event is recorded and the strict transfer limits do not apply.
  void write(int unit, const void* data, size_t n);
  size_t read(int unit, void* data, size_t n);

  // --- Modules and routines ---------------------------------------------
  LoadResult load_module(const std::string& path);
  bool has_routine(const std::string& name) const;
  // Registered routine names, in registration order.
  std::vector<std::string> routines() const;
  CallResult call(const std::string& name, const std::vector<ZOQ_VPTR>& args);

  // --- Strict controls and bookkeeping ----------------------------------
  Strict& strict();
  const std::vector<Event>& events() const;
  void clear_events();
  // Temporaries alive right now (outside a call this is 0 unless a module
  // took some outside any routine).
  size_t live_temporaries() const;
  // Temporaries the host reclaimed when a call ended, since construction:
  // after an error (the contract) or left live by a routine that returned
  // (a violation).
  size_t reclaimed() const;
  // read and pread system calls made for routines' transfers on file units,
  // since construction. A seekable file open for reading is read ahead in
  // 64 KiB chunks, and a chunk serves later calls too while the file stays
  // as it was (same size and change times, no write through any unit).
  int64_t system_reads() const;
  // Contract violations caught since construction, each also in its call's
  // CallResult. Checked on every host, whatever the strict controls:
  //  - releases: of a non-temporary, twice, or of scratch under a live
  //    import; temporaries left live when a routine returns;
  //  - a released temporary used again, in the same call or a later one
  //    (the host remembers released temporaries, so it recognises one
  //    without reading through it);
  //  - an import reaching outside the scratch it touches (guards included)
  //    or the caller's array argument it lies over, or over scratch
  //    already released; a transfer whose array descriptor reaches past
  //    the memory it was made over (a length raised past the size imported,
  //    data moved, a caller's array grown), or through an import whose
  //    scratch was released;
  //  - a routine that changed an array argument's variable or descriptor
  //    (restored when the call ends);
  //  - writes into the 16 guard bytes on either side of every scratch area,
  //    found when it is released or reclaimed, and (with poison_released)
  //    writes into released scratch, found when the call ends. In the
  //    sanitizer build the guards and poisoned scratch are unaddressable,
  //    so reads of them are stopped too;
  //  - services used outside a routine, malformed message tables, unknown
  //    message blocks or codes. During ZOQ_Load a violation fails the load.
  const std::vector<std::string>& violations() const;
  // Messages shown outside any call (e.g. during ZOQ_Load) and, when set,
  // where every shown message is also printed (default: nowhere).
  void set_message_sink(std::function<void(const Message&)> sink);

  // Internal: the implementation behind the C services.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoqhost
