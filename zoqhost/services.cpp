// The C-linkage services of host/zoq_host.h, as the stand-in host serves
// them. Each finds the active host, checks what the module passed, and
// either serves it or raises the host's own error.
//
// This file also holds the active-host pointer that Host's constructor sets,
// so any program that makes a Host links these services and, with
// -rdynamic, exports them to the modules it loads.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_impl.hpp"

#ifdef ZOQHOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zoqhost {
namespace detail {
namespace {
// Serves the module's C calls against the one host this pointer names: a service fetches the host,
// checks what it was passed, then acts or raises an error. Raising throws Abandon while a routine
// runs or a module loads; otherwise it returns, so a service must still leave properly after it.
// Scratch and imports share one pool of records, found again by the address of their variable, and
// a release marks a record instead of freeing it. Transfers look up the unit, check the data's
// bounds against those records, and then move memory or file bytes.
Host::Impl* g_active = nullptr;

[[gnu::cold]] [[gnu::noinline]] void no_host(const char* service) {
  std::fprintf(stderr, "zoqhost: %s called with no active host\n", service);
}

// A service called with no Host alive: nothing to report to but stderr.
Host::Impl* host_for(const char* service) {
  if (!g_active) no_host(service);
  // The services test for the null this may return and leave without acting: those that hand back
  // a pointer return null, and ZOQ_SysRtnAdd returns 0.
  return g_active;
}

std::string num(int64_t n) { return std::to_string(n); }
}  // namespace

// Sets the kind alone; the caller fills in the fields that its kind of event carries.
Event event(Event::Kind kind) {
  Event e;
  e.kind = kind;
  return e;
}

Host::Impl* active() { return g_active; }
// Keeps the pointer without owning it. Null sends later services down the no-host path.
void set_active(Host::Impl* impl) { g_active = impl; }

// A code that is not listed comes out as UNDEFINED, so a garbage type still gives printable text.
const char* type_name(int type) {
  switch (type) {
    case ZOQ_TYP_BYTE:
      return "BYTE";
    case ZOQ_TYP_INT:
      return "INT";
    case ZOQ_TYP_LONG:
      return "LONG";
    case ZOQ_TYP_FLOAT:
      return "FLOAT";
    case ZOQ_TYP_DOUBLE:
      return "DOUBLE";
    default:
      return "UNDEFINED";
  }
}

// Tests null, structure, file and array flags before it reads a scalar, so that value is read as
// what the flags say it holds. A LONG array with dims 3 and 4 gives "LONG array[3,4]"; an INT
// scalar holding 7 gives "INT scalar = 7".
std::string describe(const ZOQ_Variable* v) {
  if (!v) return "null variable";
  if (v->flags & ZOQ_V_STRUCT) return "structure";
  std::string s = type_name(v->type);
  if (v->flags & ZOQ_V_FILE) s = "file variable of " + s;
  if (v->flags & ZOQ_V_ARR) {
    const ZOQ_Array* a = v->value.arr;
    // The rank is checked before the loop, which reads dims up to n_dims; a larger count would run
    // off the end of dims.
    if (!a || a->n_dims < 1 || a->n_dims > ZOQ_MAX_DIMS)
      return s + " array (bad descriptor)";
    s += " array[";
    for (int i = 0; i < a->n_dims; ++i) {
      if (i) s += ',';
      s += num(a->dims[i]);
    }
    return s + "]";
  }
  if (v->flags & ZOQ_V_FILE) return s;
  switch (v->type) {
    case ZOQ_TYP_BYTE:
      return s + " scalar = " + num(v->value.c);
    case ZOQ_TYP_INT:
      return s + " scalar = " + num(v->value.i);
    case ZOQ_TYP_LONG:
      return s + " scalar = " + num(v->value.l);
    case ZOQ_TYP_FLOAT:
      return s + " scalar = " + std::to_string(v->value.f);
    case ZOQ_TYP_DOUBLE:
      return s + " scalar = " + std::to_string(v->value.d);
    default:
      return "undefined variable";
  }
}
}  // namespace detail

using detail::event;
using detail::HostCode;
using detail::Temporary;

// --- Messages ---------------------------------------------------------------

void Host::Impl::violation(std::string text) {
  // The running call's result gets its copy first: the next line moves the string away.
  if (in_call && result) result->violations.push_back(text);
  violations.push_back(std::move(text));
}

// Works in one pass and does not scan the inserted prefix again. With a routine READ running,
// "%NBad size" becomes "READ: Bad size"; with none running it becomes "Bad size".
std::string Host::Impl::expand(const std::string& format) const {
  const std::string prefix = in_call ? routine + ": " : std::string();
  std::string out;
  out.reserve(format.size() + prefix.size());
  for (size_t i = 0; i < format.size(); ++i) {
    // The length test keeps a '%' at the very end from looking past the string; it is copied as
    // plain text.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'N') {
      out += prefix;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

void Host::Impl::show(Message m) {
  Event e = event(Event::MessageIssued);
  e.code = m.code;
  e.action = m.action;
  e.what = m.name;
  record(std::move(e));
  // The sink has to see the message before the last line moves it into the result. The event above
  // took copies of what it needs.
  if (sink) sink(m);
  if (in_call && result) result->messages.push_back(std::move(m));
}

void Host::Impl::issue(const std::string& block, const std::string& name,
                       int code, int action, const std::string& text) {
  Message m;
  m.block = block;
  m.name = name;
  m.code = code;
  m.action = action;
  m.routine = in_call ? routine : std::string();
  m.text = text;
  // An informational message is shown and control goes back to the module; last_error keeps its
  // earlier text.
  if (action == ZOQ_MSG_INFO) {
    show(std::move(m));
    return;
  }
  // A code that is neither action is logged and then rewritten, so the message that is shown and
  // recorded carries ZOQ_MSG_ERROR.
  if (action != ZOQ_MSG_ERROR) {
    violation("message " + name + " issued with unknown action " +
              std::to_string(action) + "; treated as an error");
    m.action = ZOQ_MSG_ERROR;
  }
  // The text is stored and the message shown before the throw, since nothing below the throw runs.
  last_error = m.text;
  show(m);
  // Loading counts as well as calling: a module being loaded is abandoned the same way although no
  // routine runs.
  if (in_call || loading) throw detail::Abandon{};
  violation("host error outside a running routine: " + text);
}

// Takes the raw format with its %N and expands it here, because issue uses its text as given.
void Host::Impl::error(const char* name, HostCode code,
                       const std::string& format) {
  issue("HOST", name, code, ZOQ_MSG_ERROR, expand(format));
}

// Only logs the misuse and returns, so the service goes on to handle the request.
void Host::Impl::used_outside_routine(const char* service) {
  violation(std::string(service) + " called outside a running routine");
}

// --- Temporaries ------------------------------------------------------------

using detail::num;

namespace detail {
// Under the sanitizer, guard bytes and poisoned released scratch are marked
// unaddressable, so a read of them is reported where it happens; elsewhere
// only writes are found, by the bytes they change.
void hide(const void* p, size_t n) {
#ifdef ZOQHOST_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// The host must lift the mark before it reads, fills or frees a hidden area itself, or the
// sanitizer would report the host's own access.
void unhide(const void* p, size_t n) {
#ifdef ZOQHOST_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// The guard bytes, the longest guard (odd scratch's front guard) long. They
// vary along the guard, so that no run of one byte value matches it.
constexpr size_t kLongestGuard = kGuardBytes + 2;
// Filled at compile time. Entry i is 0xC5 + 7 * i cut to one byte: 197, 204, 211 and so on up to
// 253 at i = 8, then 260 wraps to 4 at i = 9.
struct GuardPattern {
  unsigned char bytes[kLongestGuard] = {};
  constexpr GuardPattern() {
    for (size_t i = 0; i < kLongestGuard; ++i)
      bytes[i] = static_cast<unsigned char>(0xC5 + 7 * i);
  }
};
constexpr GuardPattern kGuardPattern;

// n may be at most kLongestGuard, as that is all the pattern holds. Every guard starts at the
// pattern's first byte: the front guard of odd scratch takes all 18, the back guard the first 16.
void fill_guard(unsigned char* p, size_t n) {
  std::memcpy(p, kGuardPattern.bytes, n);
}

// p must be the same first byte that fill_guard was given and n the same length, or an untouched
// guard would compare as changed.
bool guard_intact(const unsigned char* p, size_t n) {
  return std::memcmp(p, kGuardPattern.bytes, n) == 0;
}

std::string scratch_size(const Temporary& t) {
  return "scratch of " + num(t.bytes) + " bytes";
}
}  // namespace detail

using detail::guard_intact;
using detail::hide;
using detail::kGuardBytes;
using detail::scratch_size;
using detail::unhide;

namespace {
// Whether [lo, hi) meets [a, b); an empty range meets what holds its start.
bool meets(uintptr_t lo, uintptr_t hi, uintptr_t a, uintptr_t b) {
  // An empty range is widened to one byte for the test. At 100 it meets [100, 110), but not [90,
  // 100), whose end is exclusive.
  return lo < b && std::max(hi, lo + 1) > a;
}

// Whether [lo, hi) lies within the `bytes` at d.
bool within(uintptr_t lo, uintptr_t hi, int64_t bytes, uintptr_t d) {
  // Both ends are exclusive, so hi may equal the end: 10 bytes at offset 90 of 100 fit, and 11 do
  // not.
  return lo >= d && hi <= d + uint64_t(bytes);
}

// "" when [lo, hi) lies within the `bytes` at d, otherwise how it does not.
std::string outside(uintptr_t lo, uintptr_t hi, int64_t bytes, uintptr_t d,
                    const std::string& what) {
  // With 100 bytes at d, 20 bytes at offset 90 are said to reach 10 bytes past the end. A range
  // that breaks both ends is reported for its start alone.
  const uintptr_t end = d + uint64_t(bytes);
  if (lo < d)
    return "ZOQ_ImportArray: array starts " + num(int64_t(d - lo)) +
           " bytes before its " + what;
  if (hi > end)
    return "ZOQ_ImportArray: " + num(int64_t(hi - lo)) + " bytes at offset " +
           num(int64_t(lo - d)) + " of " + what + " reach " +
           num(int64_t(hi - end)) + (hi - end == 1 ? " byte" : " bytes") +
           " past its end";
  return "";
}
}  // namespace

// Tries live scratch, then scratch released in this call, then the caller's arrays; the first kind
// touched settles the answer. Memory that touches none of them passes, as the host knows no length
// for it. *over is written only when live scratch is hit, so the caller must start it at null.
std::string Host::Impl::import_misfit(unsigned char* data, int64_t bytes,
                                      Temporary** over) const {
  // Addresses are compared as integers, because C++ leaves the order of pointers into unrelated
  // allocations unspecified.
  const uintptr_t lo = uintptr_t(data), hi = lo + uint64_t(bytes);
  // Scratch counts with its guards, so that an import that merely touches
  // a scratch area must lie within it. One that touches several is judged
  // by the oldest.
  Temporary* hit = nullptr;
  for (Temporary* s : live) {
    // Live imports set no bound of their own: a second import over the same memory is judged by
    // the scratch or argument beneath.
    if (s->kind != Temporary::Kind::Scratch) continue;
    const uintptr_t d = uintptr_t(s->data), end = d + uint64_t(s->bytes);
    // With 16-byte guards, 100 bytes of scratch at d are hit by a range that touches anything from
    // d - 16 to d + 115.
    if (!meets(lo, hi, d - s->guard_len, end + detail::kGuardBytes)) continue;
    // retire moves the last entry of live into the gap it leaves, so the order of the list says
    // nothing about age; the whole list is walked and seq decides.
    if (!hit || s->seq < hit->seq) hit = s;
  }
  if (hit) {
    *over = hit;
    const uintptr_t d = uintptr_t(hit->data);
    // Tested before outside is called, so that an import that fits builds no message text.
    if (within(lo, hi, hit->bytes, d)) return "";
    return outside(lo, hi, hit->bytes, d, scratch_size(*hit));
  }
  // This comes after the live scratch because the allocator may give a freed area's address to a
  // new one; the live area then has to win. The released records keep data, bytes and guard_len,
  // so the test works even once the storage is gone.
  for (const Temporary* s : released_scratch) {
    const uintptr_t d = uintptr_t(s->data), end = d + uint64_t(s->bytes);
    if (meets(lo, hi, d - s->guard_len, end + detail::kGuardBytes))
      return "ZOQ_ImportArray: array over " + scratch_size(*s) +
             " released earlier in this call";
  }
  // The caller's arrays, as the program made them: an import over one may
  // not reach past it.
  for (const ArgRecord& rec : args) {
    const uintptr_t d = uintptr_t(rec.arr.data);
    // Arguments have no guards, so only a range that overlaps the array itself is judged. The
    // bounds are begin_call's copies: a byte_len the routine has raised since then does not widen
    // them.
    if (!meets(lo, hi, d, d + uint64_t(rec.arr.byte_len))) continue;
    if (within(lo, hi, rec.arr.byte_len, d)) return "";
    return outside(lo, hi, rec.arr.byte_len, d,
                   "argument " + num(rec.index) + " of " +
                       num(rec.arr.byte_len) + " bytes");
  }
  return "";
}

std::string Host::Impl::released_text(const ZOQ_Variable* v) const {
  const Temporary* t = records.find(v);
  if (!t || t->live) return "";
  // release compares the result with the first of these texts to choose its own wording, so the
  // two places must change together. Outside a call the second text is given whichever call
  // released the temporary.
  return in_call && t->released_in == call_id
             ? "a released temporary"
             : "a temporary released in an earlier call";
}

// Goes through the tests of misfit again to find which one failed, so the two must be kept in
// step. It is for variables that misfit has refused: it words a refusal and does not decide again
// whether the length fits.
std::string Host::Impl::misfit_text(const ZOQ_Variable* v) const {
  const Temporary* t = live_temporary(v);
  if (t && t->over &&
      (!t->over->live || t->over->generation != t->over_generation))
    return "ZOQ_unform_io: array imported over scratch that has since been "
           "released";
  const detail::ProgramVar* p = t ? nullptr : program_var(v);
  if (!t && !(p && p->data)) return "";
  const unsigned char* base = t ? t->data : p->data;
  const int64_t cap = t ? t->bytes : p->bytes;
  const char* whose = !t ? "of the caller's array"
                      : t->kind == Temporary::Kind::Import ? "imported"
                                                           : "of scratch";
  const ZOQ_Array* a = v->value.arr;
  // The unsigned difference turns into a signed offset, so data moved 4 bytes back gives -4. An
  // offset of 0 means that only the length grew: 120 set on 100 bytes of scratch is reported as
  // raised past the 100 bytes.
  const int64_t at = int64_t(uintptr_t(a->data) - uintptr_t(base));
  if (at == 0)
    return "ZOQ_unform_io: length " + num(a->byte_len) + " raised past the " +
           num(cap) + " bytes " + whose;
  return "ZOQ_unform_io: array data moved to offset " + num(at) + ", where " +
         num(a->byte_len) + " bytes do not fit the " + num(cap) + " bytes " +
         whose;
}

namespace detail {
Temporary* RecordPool::fresh() {
  // A chunk is added only when the last one is full. Sizes run 64, 256, 1024, 4096, so four chunks
  // hold 5440 records.
  if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
    Chunk c;
    // Four times the last: a host that reuses records (more than
    // kRemembered released) has them in four chunks.
    c.size = chunks_.empty() ? 64 : 4 * chunks_.back().size;
    c.recs = std::make_unique<Temporary[]>(c.size);
    c.lo = uintptr_t(c.recs.get());
    c.hi = c.lo + c.size * sizeof(Temporary);
    // The vector may move its Chunk objects as it grows, but the records lie behind recs and keep
    // their addresses, so lo, hi and the pointers modules hold stay true.
    chunks_.push_back(std::move(c));
  }
  Chunk& c = chunks_.back();
  Temporary* t = &c.recs[c.used++];
  // in() passes over records without this mark, so an address in the unused tail of a chunk is not
  // taken for a temporary.
  t->handed_out = true;
  // The new record may lie at an address that was earlier looked up and remembered as no record;
  // kept, that miss would hide it from find.
  forget_misses();
  return t;
}
}  // namespace detail

Temporary* Host::Impl::new_record() {
  Temporary* t = nullptr;
  // Records join reusable at the back, so the front one was released longest ago. If even that one
  // was released in the running call, a fresh record is used instead: the call must still
  // recognise it as released, and released_scratch may point at it.
  if (reusable.size() > kRemembered &&
      !(in_call && reusable.front()->released_in == call_id)) {
    t = reusable.front();
    reusable.pop_front();
    const uint64_t generation = t->generation;
    *t = Temporary{};
    // The reset would put the generation back to 0. Carrying it on, say from 5 to 6, lets an
    // import over the record's former use see that its scratch is gone, even though the record is
    // live again.
    t->generation = generation + 1;
  } else {
    t = records.fresh();
  }
  // The reset above cleared this mark; without it find would not know a reused record.
  t->handed_out = true;
  t->live = true;
  // Read before the push, so it is the index the record is about to get; retire relies on it.
  t->live_at = live.size();
  live.push_back(t);
  t->call = in_call ? call_id : 0;
  t->seq = ++next_seq;
  return t;
}

// Gives back the memory only; retire changes the record's state. Imported memory belongs to
// whoever made it, so without a callback it is left alone.
void Host::Impl::free_temporary(Temporary& t) {
  if (t.kind == Temporary::Kind::Scratch) {
    if (!t.storage) return;
    unhide(t.storage.get(), t.storage_len);
    // Poisoned memory stays allocated until the call ends, so that a module
    // still reading it in the same call sees the poison, not freed memory.
    // Otherwise it is freed now, and a sanitizer catches any later use.
    if (strict.poison_released && t.bytes > 0) {
      // Just the data bytes are overwritten. The guards keep their pattern, because
      // check_released_scratch tests both at the end of the call.
      std::memset(t.data, kPoisonByte, static_cast<size_t>(t.bytes));
      hide(t.storage.get(), t.storage_len);
    } else {
      t.storage.reset();
    }
  } else if (t.free_cb) {
    t.free_cb(t.data);
  }
}

void Host::Impl::retire(Temporary& t) {
  // Removes the record without a search: the last entry takes its place and learns its new index.
  // With five live and this one at 1, the entry at 4 moves to 1. If the record is itself the last,
  // it is assigned to itself and then popped.
  live[t.live_at] = live.back();
  live[t.live_at]->live_at = t.live_at;
  live.pop_back();
  free_temporary(t);
  t.live = false;
  t.released_in = in_call ? call_id : 0;
  // Whatever still holds the record sees an undefined variable over an
  // empty descriptor that is still the host's memory.
  t.arr = ZOQ_Array{};
  // data, bytes and guard_len are deliberately not reset with the variable: import_misfit and
  // check_released_scratch still need to know where the area was.
  t.var.type = ZOQ_TYP_UNDEF;
  t.var.flags = 0;
  t.var.value.arr = &t.arr;
  reusable.push_back(&t);
  // Listed with or without poisoning, so that an import over storage already freed is refused too.
  if (t.kind == Temporary::Kind::Scratch) released_scratch.push_back(&t);
}

void Host::Impl::check_guards(const Temporary& t, bool reclaiming) {
  if (!t.storage) return;
  unhide(t.storage.get(), t.storage_len);
  // At reclaim there is no ZOQ_Deltmp call to blame, so the text names the routine. Reclaiming
  // therefore has to happen before end_call clears that name.
  auto report = [&](const char* what) {
    violation(reclaiming ? routine + ": " + scratch_size(t) + what +
                               ", found when reclaimed"
                         : "ZOQ_Deltmp: " + scratch_size(t) + what);
  };
  // The two ends are tested separately, so one scratch area can give two violations.
  if (!guard_intact(t.data + t.bytes, kGuardBytes))
    report(" written past its end");
  if (!guard_intact(t.storage.get(), t.guard_len))
    report(" written before its start");
  // release and reclaim_call both check before they retire the record, so it is still live here;
  // free_temporary lifts the marks again.
  if (t.live) {
    hide(t.storage.get(), t.guard_len);
    hide(t.data + t.bytes, kGuardBytes);
  }
}

void Host::Impl::check_released_scratch() {
  for (Temporary* t : released_scratch) {
    // Storage is still held only where poison was laid; scratch freed at its release has nothing
    // left to compare.
    if (!t->storage) continue;
    unhide(t->storage.get(), t->storage_len);
    bool intact = guard_intact(t->storage.get(), t->guard_len) &&
                  guard_intact(t->data + t->bytes, kGuardBytes);
    // The scan is skipped when a guard has already failed and ends at the first byte that is not
    // poison, so an area gives at most one violation.
    for (int64_t i = 0; intact && i < t->bytes; ++i)
      intact = t->data[i] == kPoisonByte;
    if (!intact)
      violation(routine + ": " + scratch_size(*t) +
                " written after its release");
    t->storage.reset();
  }
  // The list must not outlive the call: a later call may reuse these records through new_record,
  // and a pointer left here would then name somebody else's live temporary.
  released_scratch.clear();
}

void Host::Impl::release(const ZOQ_Variable* v) {
  Temporary* found = live_temporary(v);
  // Sorts a variable that is no live temporary: null, already released, the program's own, or
  // unknown. An unknown pointer is not described, as that would mean reading it. Each case is a
  // violation only, and the routine goes on.
  if (!found) {
    if (!v)
      violation("ZOQ_Deltmp: null variable");
    else if (is_released(v))
      violation(released_text(v) == "a released temporary"
                    ? "ZOQ_Deltmp: temporary released twice"
                    : "ZOQ_Deltmp: temporary released twice, first in an "
                      "earlier call");
    else if (program_var(v))
      violation("ZOQ_Deltmp: not a temporary: " + detail::describe(v));
    else
      violation("ZOQ_Deltmp: unknown variable (not made by this host)");
    return;
  }
  Temporary& t = *found;
  if (t.kind == Temporary::Kind::Scratch) {
    // An imported array over this scratch would dangle from now on.
    for (const Temporary* other : live) {
      // The generation is compared as well as the pointer, since an import over an earlier use of
      // this record still points at it. The release goes ahead all the same; misfit refuses the
      // import's next transfer.
      if (other->over == &t && other->over_generation == t.generation)
        violation(
            "ZOQ_Deltmp: scratch released while an imported array over it "
            "is still live");
    }
    // Must come before retire, which may free the storage the guards lie in.
    check_guards(t, false);
  }
  if (strict.record) {
    // record tests the same flag; testing it out here saves building the event.
    Event e = event(Event::Deltmp);
    e.bytes = t.bytes;
    e.what = t.what();
    record(std::move(e));
  }
  retire(t);
}

void Host::Impl::reclaim_call(uint64_t call) {
  // The matches are copied out first, because retire reorders and shortens live and a walk over
  // live itself would skip entries.
  std::vector<Temporary*> mine;
  for (Temporary* t : live)
    if (t->call == call) mine.push_back(t);
  // Newest first, as the module itself would have released them.
  std::sort(
      mine.begin(), mine.end(),
      [](const Temporary* a, const Temporary* b) { return a->seq > b->seq; });
  // An import has a higher seq than the scratch beneath it, so it is retired first and its
  // callback runs while that memory is still there.
  for (Temporary* t : mine) {
    Event e = event(Event::Reclaim);
    e.bytes = t->bytes;
    e.what = t->what();
    record(std::move(e));
    if (t->kind == Temporary::Kind::Scratch) check_guards(*t, true);
    retire(*t);
    ++reclaimed;
  }
}

// Copies each array argument and its descriptor by value, for check_args to compare and put back
// and for import_misfit to take bounds from. The entries of argv must not be null, as their flags
// are read directly.
void Host::Impl::begin_call(const std::vector<ZOQ_VPTR>& argv) {
  args.clear();
  for (size_t i = 0; i < argv.size(); ++i) {
    ZOQ_VPTR v = argv[i];
    // Only arrays made through the Host API are kept. argv[0] is recorded as argument 1, the
    // number the messages use.
    if ((v->flags & ZOQ_V_ARR) && v->value.arr && program_var(v))
      args.push_back({int(i) + 1, v, *v, *v->value.arr});
  }
}

namespace {
// Compares all ZOQ_MAX_DIMS dimensions and not just the first n_dims, so a write to an unused one
// counts as a change too.
bool same_array(const ZOQ_Array& a, const ZOQ_Array& b) {
  if (a.elt_size != b.elt_size || a.byte_len != b.byte_len ||
      a.n_elts != b.n_elts || a.n_dims != b.n_dims || a.data != b.data)
    return false;
  for (int i = 0; i < ZOQ_MAX_DIMS; ++i)
    if (a.dims[i] != b.dims[i]) return false;
  return true;
}

// describe reads through value.arr, so a copy of the variable is pointed at a copy of arr. That
// lets check_args word the saved shape after the real descriptor has changed.
std::string shape(const ZOQ_Variable& var, const ZOQ_Array& arr) {
  ZOQ_Array a = arr;
  ZOQ_Variable v = var;
  v.value.arr = &a;
  return detail::describe(&v) + " of " + num(arr.byte_len) + " bytes";
}
}  // namespace

void Host::Impl::check_args() {
  for (ArgRecord& rec : args) {
    ZOQ_Variable* v = rec.var;
    // Taken from the saved variable, because v itself may have been pointed at another descriptor
    // by now.
    ZOQ_Array* arr = rec.was.value.arr;  // the descriptor the host made
    const bool var_changed = v->type != rec.was.type ||
                             v->flags != rec.was.flags ||
                             v->value.arr != rec.was.value.arr;
    if (!var_changed && same_array(*arr, rec.arr)) continue;
    const std::string was = shape(rec.was, rec.arr);
    const std::string which =
        routine + " changed " +
        (var_changed ? "the variable" : "the descriptor") +
        " of its argument " + num(rec.index) + ", " + was;
    // The text shows the changed values, so it is built before the two assignments below. Both
    // variable and descriptor are put back, whichever of them changed.
    violation(var_changed
                  ? which + "; restored"
                  : which + ", to " + shape(rec.was, *arr) + "; restored");
    *v = rec.was;
    *arr = rec.arr;
  }
  args.clear();
}

// Belongs after reclaim_call, check_args and check_released_scratch: their violations name the
// routine and reach the call's result only while these three fields are still set.
void Host::Impl::end_call() {
  in_call = false;
  routine.clear();
  result = nullptr;
}

// --- Unit transfer ----------------------------------------------------------

namespace {
// The unit number held by a scalar, or false when it holds no whole number.
bool unit_number(const ZOQ_Variable* v, int* out) {
  double d;
  switch (v->type) {
    case ZOQ_TYP_BYTE:
      *out = v->value.c;
      return true;
    case ZOQ_TYP_INT:
      *out = v->value.i;
      return true;
    case ZOQ_TYP_LONG:
      *out = v->value.l;
      return true;
    case ZOQ_TYP_FLOAT:
      d = v->value.f;
      break;
    case ZOQ_TYP_DOUBLE:
      d = v->value.d;
      break;
    default:
      return false;
  }
  // Written as a negated "less than" so that NaN, which fails every comparison, is refused along
  // with the infinities. The bound also keeps the cast within int. 3.0 gives unit 3; 3.5 fails the
  // floor test.
  if (!(std::fabs(d) < 2147483647.0) || d != std::floor(d)) return false;
  *out = static_cast<int>(d);
  return true;
}

// 0 marks a type that cannot be moved as a scalar, and transfer refuses on it.
size_t scalar_size(int type) {
  switch (type) {
    case ZOQ_TYP_BYTE:
      return 1;
    case ZOQ_TYP_INT:
      return 2;
    case ZOQ_TYP_LONG:
    case ZOQ_TYP_FLOAT:
      return 4;
    case ZOQ_TYP_DOUBLE:
      return 8;
    default:
      return 0;
  }
}

// A decoder reads a length byte, then a sub-block of at most 255 bytes, and
// a system call for each would cost more than the decoding: a seekable file
// open for reading is read ahead in chunks of this size instead.
constexpr size_t kReadAhead = 64 * 1024;

// Coarse wall-clock time, the clock a file system stamps changes with.
int64_t coarse_now_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  // Nanoseconds in one number, on the same scale as the times from stamp_of, so that read_ahead
  // can compare the two.
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// On failure out is left untouched, and read_ahead then does not rely on the stamp.
bool stamp_of(int fd, detail::FileStamp& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out.size = st.st_size;
  out.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}
}  // namespace

// Matches by device and inode, so the same file open under two unit numbers is found. read_ahead
// compares the stamp only once in a call, so without this a read after a write in the same call
// could return old bytes. A length of 0 empties the chunk but keeps its buffer.
void Host::Impl::wrote_file(const detail::Unit& w) {
  for (auto& [n, u] : units)
    if (u.ahead_len && u.dev == w.dev && u.ino == w.ino) u.ahead_len = 0;
}

// file_read for a seekable file open for reading. The same bytes and the
// same outcome as reading straight through, unit position included.
bool Host::Impl::read_ahead(detail::Unit& u, unsigned char* p, size_t n) {
  // 0 stands for no call; the check below is then made on every read, as there is no call to
  // remember it for.
  const uint64_t now_call = in_call ? call_id : 0;
  if (u.ahead_len && (now_call == 0 || u.ahead_checked != now_call)) {
    // First read of this call: one fstat instead of reading the chunk
    // again, unless the file may have changed unseen since it was read.
    detail::FileStamp stamp;
    // Any doubt drops the chunk: an unsure stamp, a failed fstat, or a changed size or time. A
    // file modified at coarse time 100 and read at 100 is unsure; one modified at 99 is not.
    if (!u.ahead_stamp_sure || !stamp_of(u.fd, stamp) ||
        !(stamp == u.ahead_stamp))
      u.ahead_len = 0;
    u.ahead_checked = now_call;
  }
  // Each round either copies from the chunk or reads a new one at u.pos. With 10 bytes left in the
  // chunk and 25 wanted, 10 are copied, the next chunk is read, and the other 15 come from that.
  while (n > 0) {
    if (u.pos >= u.ahead_pos && u.pos < u.ahead_pos + int64_t(u.ahead_len)) {
      const size_t at = size_t(u.pos - u.ahead_pos);
      const size_t take = std::min(n, u.ahead_len - at);
      std::memcpy(p, u.ahead.get() + at, take);
      p += take;
      n -= take;
      u.pos += int64_t(take);
      continue;
    }
    // Made at the first miss, so a unit that is not read this way costs no buffer; later chunks go
    // into the same one.
    if (!u.ahead) u.ahead.reset(new unsigned char[kReadAhead]);
    // The stamp is taken before the read: any change after it gets a time
    // of now or later, so a file stamped before now is seen to change.
    const int64_t before = coarse_now_ns();
    const bool stamped = stamp_of(u.fd, u.ahead_stamp);
    ++system_reads;
    ssize_t r = ::pread(u.fd, u.ahead.get(), kReadAhead, u.pos);
    // Nothing has moved, so the next round tries the same position again with a new stamp.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // transfer tells the end of the file from a failure by errno, which a read that returns 0
      // does not set.
      if (r == 0) errno = 0;
      // ahead_stamp has already been replaced, so the old chunk may not be kept beside it.
      u.ahead_len = 0;
      return false;
    }
    u.ahead_pos = u.pos;
    // A short read needs no retry here; the chunk is simply shorter, and the loop reads on if more
    // is wanted.
    u.ahead_len = size_t(r);
    // A write stamps the modification time (the change time also moves
    // with a mere chmod or touch, and is only compared).
    u.ahead_stamp_sure = stamped && u.ahead_stamp.mtime_ns < before;
    u.ahead_checked = now_call;
  }
  return true;
}

// Moves exactly n bytes, retrying after short transfers; false on error or
// (for reads) end of data, with errno set or 0.
bool Host::Impl::file_read(detail::Unit& u, unsigned char* p, size_t n) {
  // Streams, and units open in another mode, are read straight from the descriptor below.
  if (u.seekable && u.mode == UnitMode::Read) return read_ahead(u, p, n);
  while (n > 0) {
    ++system_reads;
    // pread takes its place from u.pos and leaves the descriptor's own offset alone. A stream
    // cannot be positioned, so there u.pos only counts the bytes.
    ssize_t r = u.seekable ? ::pread(u.fd, p, n, u.pos) : ::read(u.fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    u.pos += r;
  }
  return true;
}

namespace {
// Writes until all n bytes are out. u.pos moves with each part, so after a failure it stands
// behind what was already written; nothing is taken back.
bool file_write(detail::Unit& u, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = u.seekable ? ::pwrite(u.fd, p, n, u.pos) : ::write(u.fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A write that moves nothing and reports no error could repeat for ever, so it is turned
      // into a failure, with a code that gives the message a text.
      if (r == 0) errno = ENOSPC;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    u.pos += r;
  }
  return true;
}
}  // namespace

// Every transfer runs the checks below; the texts of their refusals are
// built in refuse_transfer, out of the way of the transfer itself.
void Host::Impl::transfer(int mode, int argc, ZOQ_VPTR* argv, void* options) {
  using R = TransferRefusal;
  // Inside a routine a refusal throws; the return matters for a transfer outside one, where
  // refuse_transfer comes back and nothing may be moved.
  if (argc != 2 || !argv || options)
    return refuse_transfer(R::Shape, mode, nullptr, 0);
  ZOQ_Variable* uv = argv[0];
  ZOQ_Variable* dv = argv[1];
  if (!uv) return refuse_transfer(R::NullVariable, mode, nullptr, 0);
  // Tested before the flags are read: retire has made the record an undefined variable, which
  // would otherwise be reported as a bad unit number.
  if (is_released(uv)) return refuse_transfer(R::Released, mode, uv, 0);
  if (!dv) return refuse_transfer(R::NullVariable, mode, nullptr, 0);
  // Looked up once and passed on to misfit, which needs the same record.
  const Temporary* dt = records.find(dv);  // dv's record, if a temporary
  if (dt && !dt->live) return refuse_transfer(R::Released, mode, dv, 0);
  int number = 0;
  if ((uv->flags & ZOQ_V_NOTSCALAR) || !unit_number(uv, &number))
    return refuse_transfer(R::NotUnit, mode, uv, 0);
  detail::Unit* found = find_unit(number);
  if (!found) return refuse_transfer(R::NotOpen, mode, uv, number);
  detail::Unit& u = *found;

  // Where the bytes are and how many move: all of the data variable's.
  unsigned char* data = nullptr;
  int64_t n = 0;
  const bool is_array = (dv->flags & ZOQ_V_ARR) != 0;
  if (is_array && !(dv->flags & (ZOQ_V_FILE | ZOQ_V_STRUCT))) {
    const ZOQ_Array* a = dv->value.arr;
    // An empty array may have null data; one with a length may not.
    if (!a || a->byte_len < 0 || (a->byte_len > 0 && !a->data))
      return refuse_transfer(R::Malformed, mode, dv, number);
    // misfit reads through the descriptor, so it can only run after the test above has found one.
    if (misfit(dv, dt)) return refuse_transfer(R::Misfit, mode, dv, 0);
    data = a->data;
    n = a->byte_len;
  } else if (!(dv->flags & ZOQ_V_NOTSCALAR) && scalar_size(dv->type) > 0) {
    // The scalar's own storage is the buffer, so a read overwrites the value in place.
    data = reinterpret_cast<unsigned char*>(&dv->value);
    n = static_cast<int64_t>(scalar_size(dv->type));
  } else {
    return refuse_transfer(R::CannotTransfer, mode, dv, number);
  }

  // An unknown mode counts as reading here, but it is refused below before anything moves.
  const bool reading = mode != ZOQ_IO_WRITE;
  if (mode == ZOQ_IO_READ_BYTE && (is_array || dv->type != ZOQ_TYP_BYTE))
    return refuse_transfer(R::ModeByte, mode, dv, number);
  if (mode == ZOQ_IO_READ_ARRAY && (!is_array || dv->type != ZOQ_TYP_BYTE))
    return refuse_transfer(R::ModeArray, mode, dv, number);
  if (mode != ZOQ_IO_READ_BYTE && mode != ZOQ_IO_READ_ARRAY &&
      mode != ZOQ_IO_WRITE)
    return refuse_transfer(R::UnknownMode, mode, dv, number);

  if (reading) {
    if (u.mode == UnitMode::Write)
      return refuse_transfer(R::NotForReading, mode, dv, number);
    // A negative limit turns this off. With a limit of 10 and 8 bytes already read, a read of 2
    // passes and a read of 3 is refused whole.
    if (strict.fail_read_after >= 0 && read_bytes + n > strict.fail_read_after)
      return refuse_transfer(R::InjectedRead, mode, dv, number);
    // When the size is known, a read that would cross the end is refused before it starts: 5 bytes
    // at 98 of 100 move nothing and leave the position alone. A stream has size -1 and finds its
    // end in file_read.
    if (u.size >= 0 && u.pos + n > u.size)
      return refuse_transfer(R::EndOfFile, mode, dv, number);
    if (u.is_memory) {
      // An empty transfer may come with a null pointer, which memcpy must not be given.
      if (n > 0) std::memcpy(data, u.bytes.data() + u.pos, size_t(n));
      u.pos += n;
    } else if (!file_read(u, data, size_t(n))) {
      // file_read leaves errno at 0 for the plain end of the data and at the system's code for a
      // failure.
      return refuse_transfer(errno == 0 ? R::EndOfFile : R::ReadFailed, mode,
                             dv, number);
    }
    read_bytes += n;
  } else {
    if (u.mode == UnitMode::Read)
      return refuse_transfer(R::NotForWriting, mode, dv, number);
    if (strict.fail_write_after >= 0 &&
        written_bytes + n > strict.fail_write_after)
      return refuse_transfer(R::InjectedWrite, mode, dv, number);
    if (u.is_memory) {
      const size_t pos = size_t(u.pos);
      // Writing at the end is an append; insert copies the bytes straight in, where resize would
      // first fill the new space with zeros.
      if (pos == u.bytes.size()) {
        u.bytes.insert(u.bytes.end(), data, data + n);
      } else {
        // Overwrites in place and lengthens only as needed: 10 bytes at 95 of 100 give 105. If the
        // position lies past the end, resize fills the gap with zeros.
        if (pos + size_t(n) > u.bytes.size()) u.bytes.resize(pos + size_t(n));
        if (n > 0) std::memcpy(u.bytes.data() + pos, data, size_t(n));
      }
      u.pos += n;
    } else {
      const bool wrote = file_write(u, data, size_t(n));
      // Runs after a failed write too, as part of the bytes may have reached the file. It makes no
      // system call, so errno still holds the write's failure.
      wrote_file(u);
      if (!wrote) return refuse_transfer(R::WriteFailed, mode, dv, number);
    }
    // Overwriting inside the file leaves the size as it is, and an unknown size stays unknown.
    if (u.size >= 0) u.size = std::max(u.size, u.pos);
    written_bytes += n;
  }
  // Only a completed transfer gets here, so a refused one leaves no read or write event.
  if (strict.record) record_transfer(mode, n, number);
}

// Pushes to events directly, since the caller has already tested strict.record.
void Host::Impl::record_transfer(int mode, int64_t bytes, int unit) {
  Event e = event(mode == ZOQ_IO_WRITE ? Event::UnitWrite : Event::UnitRead);
  e.mode = mode;
  e.bytes = bytes;
  e.unit = unit;
  events.push_back(std::move(e));
}

void Host::Impl::refuse_transfer(TransferRefusal why, int mode,
                                 const ZOQ_Variable* v, int number) {
  using R = TransferRefusal;
  // Saved first, because building the strings below may change errno.
  const int failure = errno;  // of a failed read or write
  const std::string unit = std::to_string(number);
  switch (why) {
    case R::Shape:
      return error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                   "%NZOQ_unform_io: takes 2 variables and no options.");
    case R::NullVariable:
      return error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                   "%NZOQ_unform_io: null variable.");
    // Misuse of a released variable is logged as a violation as well as raised, so it stays on
    // record after the routine is abandoned.
    case R::Released: {
      const std::string what = released_text(v);
      violation("ZOQ_unform_io: use of " + what);
      return error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                   "%NZOQ_unform_io: use of " + what + ".");
    }
    case R::NotUnit:
      return error(
          "ZOQ_M_BADUNIT", detail::kBadUnit,
          "%NUnit number must be a scalar: " + detail::describe(v) + ".");
    case R::NotOpen:
      return error("ZOQ_M_BADUNIT", detail::kBadUnit,
                   "%NFile unit is not open. Unit: " + unit);
    case R::Misfit:
      // The violation gives the exact offset and length; the error then raised is the one shared
      // with a malformed descriptor, which logs no violation.
      violation(misfit_text(v));
      [[fallthrough]];
    case R::Malformed:
      return error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                   "%NZOQ_unform_io: array descriptor does not fit its "
                   "storage: " +
                       detail::describe(v) + ".");
    case R::CannotTransfer:
      return error(
          "ZOQ_M_BADREQUEST", detail::kBadRequest,
          "%NZOQ_unform_io: cannot transfer " + detail::describe(v) + ".");
    case R::ModeByte:
      return error(
          "ZOQ_M_BADREQUEST", detail::kBadRequest,
          "%NZOQ_unform_io: mode 0 reads into a one-byte scalar, not " +
              detail::describe(v) + ".");
    case R::ModeArray:
      return error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                   "%NZOQ_unform_io: mode 2 reads into a byte array, not " +
                       detail::describe(v) + ".");
    case R::UnknownMode:
      return error(
          "ZOQ_M_BADREQUEST", detail::kBadRequest,
          "%NZOQ_unform_io: unknown mode " + std::to_string(mode) + ".");
    case R::NotForReading:
      return error("ZOQ_M_BADUNIT", detail::kBadUnit,
                   "%NFile unit is not open for reading. Unit: " + unit);
    case R::InjectedRead:
      return error("ZOQ_M_IOERROR", detail::kIoError,
                   "%NI/O error reading unit " + unit +
                       ": injected failure after " +
                       std::to_string(strict.fail_read_after) + " bytes.");
    case R::EndOfFile:
      return error("ZOQ_M_EOF", detail::kEndOfFile,
                   "%NEnd of file encountered. Unit: " + unit);
    case R::ReadFailed:
      return error("ZOQ_M_IOERROR", detail::kIoError,
                   "%NI/O error reading unit " + unit + ": " +
                       std::strerror(failure) + ".");
    case R::NotForWriting:
      return error("ZOQ_M_BADUNIT", detail::kBadUnit,
                   "%NFile unit is not open for writing. Unit: " + unit);
    case R::InjectedWrite:
      return error("ZOQ_M_IOERROR", detail::kIoError,
                   "%NI/O error writing unit " + unit +
                       ": injected failure after " +
                       std::to_string(strict.fail_write_after) + " bytes.");
    case R::WriteFailed:
      return error("ZOQ_M_IOERROR", detail::kIoError,
                   "%NI/O error writing unit " + unit + ": " +
                       std::strerror(failure) + ".");
  }
}

}  // namespace zoqhost

// --- The services
// -------------------------------------------------------------

using zoqhost::Event;
using zoqhost::Host;
using zoqhost::detail::event;
using zoqhost::detail::Temporary;
namespace detail = zoqhost::detail;

extern "C" {

void ZOQ_unform_io(int mode, int argc, ZOQ_VPTR* argv, void* options) {
  Host::Impl* h = detail::host_for("ZOQ_unform_io");
  if (!h) return;
  h->require_routine("ZOQ_unform_io");
  h->transfer(mode, argc, argv, options);
}

void* ZOQ_GetScratch(ZOQ_VPTR* owner, int32_t n_elts, int32_t elt_size) {
  Host::Impl* h = detail::host_for("ZOQ_GetScratch");
  if (!h) return nullptr;
  h->require_routine("ZOQ_GetScratch");
  // Widened before the multiplication: 70000 elements of 70000 bytes make 4900000000, which
  // int32_t cannot hold and the limit test below must see.
  const int64_t bytes = int64_t(n_elts) * int64_t(elt_size);
  if (h->strict.record) {
    // Recorded ahead of the checks, so refused requests show up among the events too.
    Event e = event(Event::GetScratch);
    e.bytes = bytes;
    h->record(std::move(e));
  }
  // Built only for a message: a granted request allocates nothing but the
  // scratch itself and its record.
  auto request = [=] {
    return std::to_string(n_elts) + " elements of " + std::to_string(elt_size) +
           " bytes.";
  };
  if (!owner) {
    h->error("ZOQ_M_BADREQUEST", detail::kBadRequest,
             "%NZOQ_GetScratch: null owner for " + request());
    return nullptr;
  }
  // The factors are tested on their own, because two negative ones give a positive product. The
  // upper limit is there because the descriptor holds its length in 32 bits. Zero is allowed and
  // yields an area with guards and no data.
  if (n_elts < 0 || elt_size < 0 || bytes > INT32_MAX) {
    h->error("ZOQ_M_NOMEMORY", detail::kNoMemory,
             "%NUnable to allocate scratch memory: " + request());
    return nullptr;
  }
  // Guard bytes on both sides, in every mode. odd_scratch: 2 bytes past a
  // 16-byte boundary, so 2-aligned but never 4-aligned.
  const size_t front = detail::kGuardBytes + (h->strict.odd_scratch ? 2 : 0);
  // 100 bytes take 16 + 100 + 16 = 132, or 134 with odd scratch.
  const size_t len = front + size_t(bytes) + detail::kGuardBytes;
  // With nothrow a failed allocation gives null and becomes the host's own error, instead of a
  // bad_alloc passing through the module.
  std::unique_ptr<unsigned char[]> storage(
      new (std::nothrow) unsigned char[len]);
  if (!storage) {
    h->error("ZOQ_M_NOMEMORY", detail::kNoMemory,
             "%NUnable to allocate scratch memory: " + request());
    return nullptr;
  }
  // Taken only once the memory is there, so a failed request leaves no live record behind.
  Temporary* t = h->new_record();
  t->kind = Temporary::Kind::Scratch;
  t->storage = std::move(storage);
  t->storage_len = len;
  t->guard_len = front;
  t->data = t->storage.get() + front;
  t->bytes = bytes;
  // The guards are filled before they are hidden, since a write to hidden bytes would itself be
  // reported.
  detail::fill_guard(t->storage.get(), front);
  detail::fill_guard(t->data + bytes, detail::kGuardBytes);
  detail::hide(t->storage.get(), front);
  detail::hide(t->data + bytes, detail::kGuardBytes);
  // Gives new scratch a fixed content, so what a module reads before writing does not depend on
  // the allocator.
  if (h->strict.pattern_scratch && bytes > 0)
    std::memset(t->data, zoqhost::kScratchPattern, size_t(bytes));
  // Whatever the element size asked for, the module sees a one-dimensional byte array: 10 elements
  // of 4 bytes become dims[0] = 40.
  t->arr.elt_size = 1;
  t->arr.byte_len = t->arr.n_elts = int32_t(bytes);
  t->arr.n_dims = 1;
  t->arr.dims[0] = int32_t(bytes);
  t->arr.data = t->data;
  t->var.type = ZOQ_TYP_BYTE;
  t->var.flags = ZOQ_V_TEMP | ZOQ_V_ARR;
  t->var.value.arr = &t->arr;
  *owner = &t->var;
  // The module gets both handles: this address to write through, and the variable in *owner to
  // pass to ZOQ_Deltmp.
  return t->data;
}

ZOQ_VPTR ZOQ_ImportArray(int n_dims, const int32_t* dims, int type,
                         unsigned char* data, ZOQ_FreeCallback free_cb,
                         void* struct_def) {
  Host::Impl* h = detail::host_for("ZOQ_ImportArray");
  if (!h) return nullptr;
  h->require_routine("ZOQ_ImportArray");
  int64_t bytes = 0;
  // Holds the first fault found; later tests are skipped once it is set. The event is thus
  // recorded for refused imports too, and the error is raised in one place.
  std::string bad;
  int size = 0;
  switch (type) {
    case ZOQ_TYP_BYTE:
      size = 1;
      break;
    case ZOQ_TYP_INT:
      size = 2;
      break;
    case ZOQ_TYP_LONG:
    case ZOQ_TYP_FLOAT:
      size = 4;
      break;
    case ZOQ_TYP_DOUBLE:
      size = 8;
      break;
    default:
      bad = "unknown type code " + std::to_string(type);
  }
  // The rank is settled before any dimension is read, here and in the copy into arr.dims further
  // down.
  if (bad.empty() && (n_dims < 1 || n_dims > ZOQ_MAX_DIMS))
    bad = std::to_string(n_dims) + " dimensions";
  if (bad.empty() && !dims) bad = "no dimensions";
  if (bad.empty()) {
    // Starts from the element size: FLOAT with dims 3 and 4 goes 4, 12, 48.
    bytes = size;
    for (int i = 0; i < n_dims && bad.empty(); ++i) {
      // The loop stops as soon as the product passes INT32_MAX, so each step multiplies two values
      // within 32 bits and int64_t cannot overflow.
      if (dims[i] <= 0)
        bad = "dimension " + std::to_string(dims[i]);
      else if ((bytes *= dims[i]) > INT32_MAX)
        bad = "array too large";
    }
  }
  if (bad.empty() && !data) bad = "null data";
  if (bad.empty() && struct_def)
    bad = "structure definitions are not supported";
  if (h->strict.record) {
    Event e = event(Event::ImportArray);
    e.bytes = bytes;
    h->record(std::move(e));
  }
  if (!bad.empty()) {
    h->error("ZOQ_M_BADREQUEST", detail::kBadRequest,
             "%NZOQ_ImportArray: " + bad + ".");
    return nullptr;
  }
  Temporary* over = nullptr;
  const std::string misuse = h->import_misfit(data, bytes, &over);
  if (!misuse.empty()) {
    h->violation(misuse);
    h->error("ZOQ_M_BADREQUEST", detail::kBadRequest,
             "%NZOQ_ImportArray: the array does not fit the memory under "
             "it.");
    return nullptr;
  }
  Temporary* t = h->new_record();
  t->kind = Temporary::Kind::Import;
  t->over = over;
  // Pairs with over: misfit compares the two generations to notice that the scratch was released
  // or its record reused.
  if (over) t->over_generation = over->generation;
  t->data = data;
  t->bytes = bytes;
  // free_temporary calls it when the import is retired, by ZOQ_Deltmp or at reclaim. A refused
  // import returns above without calling it.
  t->free_cb = free_cb;
  t->arr.elt_size = size;
  t->arr.byte_len = int32_t(bytes);
  // Divides evenly, since bytes was built up from size: 48 / 4 = 12 elements.
  t->arr.n_elts = int32_t(bytes / size);
  t->arr.n_dims = n_dims;
  for (int i = 0; i < n_dims; ++i) t->arr.dims[i] = dims[i];
  t->arr.data = data;
  t->var.type = static_cast<unsigned char>(type);
  t->var.flags = ZOQ_V_TEMP | ZOQ_V_ARR;
  t->var.value.arr = &t->arr;
  return &t->var;
}

void ZOQ_Deltmp(ZOQ_VPTR v) {
  Host::Impl* h = detail::host_for("ZOQ_Deltmp");
  if (!h) return;
  h->require_routine("ZOQ_Deltmp");
  h->release(v);
}

void ZOQ_VarEnsureSimple(ZOQ_VPTR v) {
  Host::Impl* h = detail::host_for("ZOQ_VarEnsureSimple");
  if (!h) return;
  h->require_routine("ZOQ_VarEnsureSimple");
  if (h->strict.record) h->record(event(Event::VarEnsureSimple));
  // Null is tested first because the other tests read v or its flags. A failure abandons the
  // running routine, so its code after this call can take the variable as simple.
  if (!v || h->is_released(v) || v->type == ZOQ_TYP_UNDEF ||
      (v->flags & (ZOQ_V_FILE | ZOQ_V_STRUCT | zoqhost::kNotSimpleFlag)))
    h->error("ZOQ_M_NOTSIMPLE", detail::kNotSimple,
             "%NVariable is not simple: " + detail::describe(v) + ".");
}

// Does not test v; the module has judged it and chooses the action. With ZOQ_MSG_INFO the routine
// goes on, with ZOQ_MSG_ERROR it is abandoned.
void ZOQ_MessageVE_NOTSCALAR(ZOQ_VPTR v, int action) {
  Host::Impl* h = detail::host_for("ZOQ_MessageVE_NOTSCALAR");
  if (!h) return;
  h->require_routine("ZOQ_MessageVE_NOTSCALAR");
  h->issue(
      "HOST", "ZOQ_M_NOTSCALAR", detail::kNotScalar, action,
      h->expand("%NVariable is not a scalar: " + detail::describe(v) + "."));
}

// Raised on the module's word alone as well; expand is called here because issue uses its text
// unchanged.
void ZOQ_MessageVE_NOTARRAY(ZOQ_VPTR v, int action) {
  Host::Impl* h = detail::host_for("ZOQ_MessageVE_NOTARRAY");
  if (!h) return;
  h->require_routine("ZOQ_MessageVE_NOTARRAY");
  h->issue(
      "HOST", "ZOQ_M_NOTARRAY", detail::kNotArray, action,
      h->expand("%NVariable is not an array: " + detail::describe(v) + "."));
}

ZOQ_MsgBlock ZOQ_MessageDefineBlock(const char* block_name, int n,
                                    ZOQ_MessageDef* defs) {
  Host::Impl* h = detail::host_for("ZOQ_MessageDefineBlock");
  if (!h) return nullptr;
  Event e = event(Event::DefineBlock);
  e.code = n;
  e.what = block_name ? block_name : "";
  h->record(std::move(e));
  // Works once: the flag is cleared as it is used, so the next definition is served again.
  if (h->strict.refuse_next_block) {
    h->strict.refuse_next_block = false;
    return nullptr;
  }
  // Later tests read defs only if the earlier ones held. Each name must have text, while a format
  // may be empty but not null.
  bool ok = block_name && *block_name && n > 0 && defs;
  for (int i = 0; ok && i < n; ++i)
    ok = defs[i].name && *defs[i].name && defs[i].format;
  if (!ok) {
    h->violation("ZOQ_MessageDefineBlock: malformed message table");
    return nullptr;
  }
  auto block = std::make_unique<ZOQ_MsgBlockRec>();
  block->name = block_name;
  for (int i = 0; i < n; ++i)
    block->messages.push_back({defs[i].name, defs[i].format});
  // A block of a known name is redefined in place: its handle stays valid.
  for (auto& known : h->blocks) {
    if (known->name == block->name) {
      // Only the table is replaced, so codes sent through an old handle now pick from the new
      // messages and are checked against the new count.
      known->messages = std::move(block->messages);
      return known.get();
    }
  }
  // The vector holds pointers, so the record behind the returned handle stays put when more blocks
  // are added.
  h->blocks.push_back(std::move(block));
  return h->blocks.back().get();
}

void ZOQ_MessageFromBlock(ZOQ_MsgBlock block, int code, int action) {
  Host::Impl* h = detail::host_for("ZOQ_MessageFromBlock");
  if (!h) return;
  // A module may send messages while it is being loaded, when no routine runs yet.
  if (!h->loading) h->require_routine("ZOQ_MessageFromBlock");
  // The handle is only compared with the addresses of known blocks and not read until it matches,
  // so a made-up pointer is refused without being followed.
  const bool known =
      std::any_of(h->blocks.begin(), h->blocks.end(),
                  [block](const auto& b) { return b.get() == block; });
  if (!known) {
    h->violation("ZOQ_MessageFromBlock: unknown message block");
    return h->error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                    "%NZOQ_MessageFromBlock: unknown message block.");
  }
  const int count = int(block->messages.size());
  // Valid codes run from 0 down to 1 - count: with 3 messages, 0, -1 and -2 are accepted and -3 is
  // not.
  if (code > 0 || code <= -count) {
    h->violation("ZOQ_MessageFromBlock: no message " + std::to_string(code) +
                 " in block " + block->name);
    return h->error("ZOQ_M_BADREQUEST", detail::kBadRequest,
                    "%NZOQ_MessageFromBlock: no message " +
                        std::to_string(code) + " in block " + block->name +
                        ".");
  }
  const auto& m = block->messages[size_t(-code)];
  h->issue(block->name, m.name, code, action, h->expand(m.format));
}

int ZOQ_SysRtnAdd(ZOQ_RoutineDef* defs, int is_function, int n) {
  Host::Impl* h = detail::host_for("ZOQ_SysRtnAdd");
  if (!h) return 0;
  Event e = event(Event::SysRtnAdd);
  e.code = n;
  // defs is tested here because the event is recorded before the table is checked; a missing name
  // shows as "?".
  for (int i = 0; defs && i < n; ++i) {
    if (i) e.what += ',';
    e.what += defs[i].name ? defs[i].name : "?";
  }
  h->record(std::move(e));
  if (h->strict.refuse_next_routines) {
    h->strict.refuse_next_routines = false;
    return 0;
  }
  // Only procedures are served; the whole table is checked before any of it
  // is registered.
  if (!defs || n <= 0 || is_function != 0) return 0;
  // Names of the earlier entries in this table. They are not in routine_index yet, so a name given
  // twice in one table is found only here.
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const ZOQ_RoutineDef& d = defs[i];
    if (!d.entry || !d.name || d.min_args < 0 || d.max_args < d.min_args)
      return 0;
    std::string name = d.name;
    // A name starts with a capital and goes on with capitals, digits, '_' or '$': "READ_2" passes,
    // "2READ" and "read" do not.
    bool good = !name.empty() && name[0] >= 'A' && name[0] <= 'Z';
    for (char c : name)
      good = good && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '$');
    if (!good || h->routine_index.count(name) ||
        std::find(names.begin(), names.end(), name) != names.end())
      return 0;
    names.push_back(std::move(name));
  }
  for (int i = 0; i < n; ++i) {
    // The size before the push is the position the routine is about to take, so this line has to
    // come before push_back.
    h->routine_index.emplace(names[size_t(i)], h->routines.size());
    h->routines.push_back({names[size_t(i)], defs[i].entry, defs[i].min_args,
                           defs[i].max_args, defs[i].flags});
  }
  return 1;
}

}  // extern "C"
