// The program-facing side of the stand-in host: variables, units, loading
// modules and calling their routines. The services the module calls are in
// services.cpp.

#include "zoqhost.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host_impl.hpp"

namespace zoqhost {

using detail::Temporary;
using detail::Unit;

// Doubles as the validity check for a type code: check_type calls it only for the throw, and
// checked_byte_len relies on that throw before it multiplies anything.
int type_size(Type t) {
  switch (t) {
    case Type::Byte:
      return 1;
    case Type::Int:
      return 2;
    case Type::Long:
    case Type::Float:
      return 4;
    case Type::Double:
      return 8;
  }
  throw HostError("unknown type code " + std::to_string(int(t)));
}

// Gives the text of the first message whose action is an error. Other messages are passed over, so
// a call that only reported information yields an empty string.
std::string CallResult::error() const {
  for (const Message& m : messages)
    if (m.action == ZOQ_MSG_ERROR) return m.text;
  return "";
}

// --- Var
// ----------------------------------------------------------------------

Var::~Var() {
  // The host keeps a pointer to v_, which must be dropped before the memory goes. With no active
  // host there is nothing to tell, so a Var may outlive its Host.
  if (Host::Impl* h = detail::active()) h->drop_program_var(&v_);
}

unsigned char* Var::data() {
  if (!is_array()) throw HostError("Var::data: not an array");
  return arr_.data;
}

size_t Var::byte_len() const {
  if (!is_array()) throw HostError("Var::byte_len: not an array");
  return size_t(arr_.byte_len);
}

// --- Host::Impl
// ---------------------------------------------------------------

Host::Impl::~Impl() {
  // Temporaries first: an import's free callback may live in a module.
  for (Temporary* t : live) free_temporary(*t);
  live.clear();
  reusable.clear();
  released_scratch.clear();
  records.clear();
  for (auto& [n, u] : units)
    if (u.fd >= 0) ::close(u.fd);
  // The entries hold function pointers into the modules, so they go before dlclose unmaps the
  // code.
  routines.clear();
  for (void* m : modules) dlclose(m);
}

Unit& Host::Impl::unit_or_throw(int unit) {
  auto it = units.find(unit);
  if (it == units.end())
    throw HostError("unit " + std::to_string(unit) + " is not open");
  return it->second;
}

const Unit& Host::Impl::unit_or_throw(int unit) const {
  return const_cast<Impl*>(this)->unit_or_throw(unit);
}

// Finds the lowest free number, counting from 1. This relies on units iterating in ascending key
// order: with 1, 2 and 4 open, n reaches 3, meets key 4, and 3 is returned. A closed unit's number
// is therefore used again.
int Host::Impl::new_unit_number() const {
  int n = 1;
  for (const auto& [k, u] : units) {
    if (k != n) break;
    ++n;
  }
  return n;
}

// --- Host: variables
// ----------------------------------------------------------

Host::Host() : impl_(std::make_unique<Impl>()) {
  // Throwing here leaves the existing host registered: the destructor does not run for an object
  // whose constructor failed, so set_active(nullptr) is not reached.
  if (detail::active()) throw HostError("only one Host may exist at a time");
  detail::set_active(impl_.get());
}

Host::~Host() {
  // Unregistered before the Impl is torn down, so that code run by the teardown, such as a free
  // callback, does not find a half-destroyed host through detail::active().
  detail::set_active(nullptr);
  impl_.reset();
}

namespace {
void check_type(Type t) { (void)type_size(t); }

// Multiplies the element size by each dimension in turn. Testing the limit after each factor keeps
// the 64-bit product from overflowing, since both operands then stay below 2^31. Doubles of 16384
// by 16384 go 8, 131072, 2147483648, and the last step throws.
int64_t checked_byte_len(Type t, const std::vector<int32_t>& dims) {
  if (dims.empty() || dims.size() > ZOQ_MAX_DIMS)
    throw HostError("an array has 1 to 8 dimensions, not " +
                    std::to_string(dims.size()));
  int64_t bytes = type_size(t);
  for (int32_t d : dims) {
    if (d <= 0)
      throw HostError("array dimension must be positive: " + std::to_string(d));
    bytes *= d;
    if (bytes > INT32_MAX)
      throw HostError("array too large: its byte length exceeds 2^31-1");
  }
  return bytes;
}
}  // namespace

VarPtr Host::scalar(Type t, double value) {
  check_type(t);
  VarPtr v(new Var);
  v->v_.type = static_cast<unsigned char>(t);
  // Integer types wrap as the host language's conversions do.
  const auto whole = static_cast<int64_t>(std::isfinite(value) ? value : 0);
  // The value is truncated toward zero, then cut to the width of the type: 300 becomes 44 in a
  // Byte, and 40000 becomes -25536 in an Int. NaN and infinities become 0 in the integer types,
  // while Float and Double take the original value and keep them.
  switch (t) {
    case Type::Byte:
      v->v_.value.c = static_cast<unsigned char>(whole);
      break;
    case Type::Int:
      v->v_.value.i = static_cast<int16_t>(whole);
      break;
    case Type::Long:
      v->v_.value.l = static_cast<int32_t>(whole);
      break;
    case Type::Float:
      v->v_.value.f = static_cast<float>(value);
      break;
    case Type::Double:
      v->v_.value.d = value;
      break;
  }
  impl_->add_program_var(&v->v_, {nullptr, type_size(t)});
  return v;
}

VarPtr Host::array(Type t, const std::vector<int32_t>& dims) {
  std::vector<unsigned char> storage(size_t(checked_byte_len(t, dims)), 0);
  VarPtr v = array_over(t, dims, storage.data());
  // Moving the vector hands over its buffer, so arr_.data and the address registered by array_over
  // stay valid. A copy would leave both pointing at freed memory.
  v->storage_ = std::move(storage);  // the data stays where it is
  return v;
}

// Describes memory the caller owns: storage_ stays empty, so the Var does not free the data, which
// must hold the full byte length and outlive the Var.
VarPtr Host::array_over(Type t, const std::vector<int32_t>& dims, void* data) {
  const int64_t bytes = checked_byte_len(t, dims);
  if (!data) throw HostError("array_over: null data");
  VarPtr v(new Var);
  ZOQ_Array& a = v->arr_;
  a.elt_size = type_size(t);
  a.byte_len = int32_t(bytes);
  // Divides exactly, because the byte length was built from the element size: Int with dimensions
  // 3 and 4 gives elt_size 2, byte_len 24 and n_elts 12.
  a.n_elts = int32_t(bytes / a.elt_size);
  a.n_dims = int32_t(dims.size());
  std::copy(dims.begin(), dims.end(), a.dims);
  a.data = static_cast<unsigned char*>(data);
  v->v_.type = static_cast<unsigned char>(t);
  v->v_.flags = ZOQ_V_ARR;
  // Points at a member of the same Var, so the object has to stay at one address for its whole
  // life.
  v->v_.value.arr = &a;
  impl_->add_program_var(&v->v_, {a.data, bytes});
  return v;
}

VarPtr Host::odd_variable(unsigned char flags) {
  if (!(flags & (ZOQ_V_FILE | ZOQ_V_STRUCT)) ||
      (flags & ~(ZOQ_V_NOTSCALAR | kNotSimpleFlag)))
    throw HostError(
        "odd_variable: flags must hold 0x08 or 0x20, and only "
        "not-scalar bits");
  VarPtr v(new Var);
  v->v_.type = ZOQ_TYP_BYTE;
  v->v_.flags = flags;
  if (flags & ZOQ_V_ARR) {
    // A one-byte array, so the descriptor is valid for whoever reads it.
    v->storage_.assign(1, 0);
    v->arr_ = ZOQ_Array{1, 1, 1, 1, {1}, v->storage_.data()};
    v->v_.value.arr = &v->arr_;
  }
  impl_->add_program_var(&v->v_, {});
  return v;
}

void Host::set_simple(Var& v, bool simple) {
  if (simple)
    v.v_.flags &= static_cast<unsigned char>(~kNotSimpleFlag);
  else
    v.v_.flags |= kNotSimpleFlag;
}

// --- Host: units
// --------------------------------------------------------------

int Host::open_file(const std::string& path, UnitMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case UnitMode::Read:
      flags |= O_RDONLY;
      break;
    case UnitMode::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case UnitMode::Update:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0)
    throw HostError("cannot open " + path + ": " + std::strerror(errno));
  Unit u;
  u.mode = mode;
  u.fd = fd;
  u.path = path;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    u.size = st.st_size;
    u.dev = uint64_t(st.st_dev);
    u.ino = uint64_t(st.st_ino);
  } else {
    // A pipe or a device: read and written in order, size unknown.
    u.seekable = false;
    // A negative size means unknown. The size update at the end of write() leaves it alone.
    u.size = -1;
  }
  const int n = impl_->new_unit_number();
  impl_->units.emplace(n, std::move(u));
  return n;
}

int Host::open_memory(std::vector<unsigned char> bytes, UnitMode mode) {
  Unit u;
  u.mode = mode;
  u.is_memory = true;
  u.bytes = std::move(bytes);
  u.size = int64_t(u.bytes.size());
  // Write mode starts after the initial bytes and so appends to them; the other modes start at the
  // front, where an Update write overwrites.
  u.pos = mode == UnitMode::Write ? u.size : 0;
  const int n = impl_->new_unit_number();
  impl_->units.emplace(n, std::move(u));
  return n;
}

void Host::close(int unit) {
  Unit& u = impl_->unit_or_throw(unit);
  // Copied out because u dangles once the entry is erased. Erasing before the descriptor is closed
  // means the unit number is free even if ::close reports an error.
  const int fd = u.fd;
  impl_->forget_unit();
  impl_->units.erase(unit);
  if (fd >= 0 && ::close(fd) != 0)
    throw HostError("closing unit " + std::to_string(unit) + ": " +
                    std::strerror(errno));
}

int64_t Host::position(int unit) const {
  return impl_->unit_or_throw(unit).pos;
}

void Host::seek(int unit, int64_t pos) {
  Unit& u = impl_->unit_or_throw(unit);
  if (!u.seekable)
    throw HostError("unit " + std::to_string(unit) + " cannot be positioned");
  // A position equal to the size is allowed: it is the end, where a read returns 0 bytes and a
  // write extends the unit.
  if (pos < 0 || pos > u.size)
    throw HostError("position " + std::to_string(pos) + " is outside unit " +
                    std::to_string(unit));
  // Read-ahead bytes are kept only if the new position falls inside them. With ahead_pos 100 and
  // ahead_len 50, positions 100 to 149 keep the buffer and 150 drops it.
  if (pos < u.ahead_pos || pos >= u.ahead_pos + int64_t(u.ahead_len))
    u.ahead_len = 0;
  u.pos = pos;
}

int64_t Host::size(int unit) const { return impl_->unit_or_throw(unit).size; }

// The reference is to the live buffer, not a snapshot: a later write may reallocate it and closing
// the unit destroys it.
const std::vector<unsigned char>& Host::memory(int unit) const {
  const Unit& u = impl_->unit_or_throw(unit);
  if (!u.is_memory)
    throw HostError("unit " + std::to_string(unit) + " is not a memory unit");
  return u.bytes;
}

VarPtr Host::unit_var(int unit) { return scalar(Type::Long, unit); }

namespace {
// Reads errno, so it has to be called before anything else can change it.
std::string io_failure(const char* doing, int unit) {
  return std::string("I/O error ") + doing + " unit " + std::to_string(unit) +
         ": " + std::strerror(errno);
}
}  // namespace

void Host::write(int unit, const void* data, size_t n) {
  Unit& u = impl_->unit_or_throw(unit);
  if (u.mode == UnitMode::Read)
    throw HostError("unit " + std::to_string(unit) +
                    " is not open for writing");
  const auto* p = static_cast<const unsigned char*>(data);
  if (u.is_memory) {
    const size_t pos = size_t(u.pos);
    // Grows the buffer only when the write runs past its end: 10 bytes, position 8 and n 5 give 13
    // bytes, of which the first 8 are untouched.
    if (pos + n > u.bytes.size()) u.bytes.resize(pos + n);
    if (n > 0) std::memcpy(u.bytes.data() + pos, p, n);
    u.pos += int64_t(n);
  } else {
    impl_->wrote_file(u);
    for (size_t done = 0; done < n;) {
      // pwrite takes its offset from u.pos and leaves the descriptor's own offset alone, so u.pos
      // is the one position that counts. Pipes and devices have no offset and use plain write.
      const ssize_t r = u.seekable ? ::pwrite(u.fd, p + done, n - done, u.pos)
                                   : ::write(u.fd, p + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        // A return of 0 does not set errno, so one is supplied for the message that io_failure
        // builds.
        if (r == 0) errno = ENOSPC;
        throw HostError(io_failure("writing", unit));
      }
      done += size_t(r);
      // Advanced with each partial write, so after a failure the position shows how far the data
      // got.
      u.pos += r;
    }
  }
  if (u.size >= 0) u.size = std::max(u.size, u.pos);
}

// Returns fewer bytes than asked when the data ends first, and 0 at the end; only real I/O errors
// and a write-only unit throw.
size_t Host::read(int unit, void* data, size_t n) {
  Unit& u = impl_->unit_or_throw(unit);
  if (u.mode == UnitMode::Write)
    throw HostError("unit " + std::to_string(unit) +
                    " is not open for reading");
  auto* p = static_cast<unsigned char*>(data);
  if (u.is_memory) {
    const size_t pos = size_t(u.pos);
    // The comparison guards the subtraction, which would wrap to a huge count if the position lay
    // beyond the buffer.
    const size_t got =
        pos < u.bytes.size() ? std::min(n, u.bytes.size() - pos) : 0;
    if (got > 0) std::memcpy(p, u.bytes.data() + pos, got);
    u.pos += int64_t(got);
    return got;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t r = u.seekable ? ::pread(u.fd, p + done, n - done, u.pos)
                                 : ::read(u.fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw HostError(io_failure("reading", unit));
    if (r == 0) break;
    done += size_t(r);
    u.pos += r;
  }
  return done;
}

// --- Host: modules and routines
// -----------------------------------------------

LoadResult Host::load_module(const std::string& path) {
  Impl& m = *impl_;
  if (m.in_call || m.loading)
    throw HostError("load_module: a routine is running");
  LoadResult r;
  // Clears any older error, so the text fetched after a failed dlopen belongs to it.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a call. RTLD_LOCAL
  // keeps a module's symbols from being used to resolve those of later modules.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    r.error = "cannot load module " + path + ": " + (why ? why : "unknown");
    return r;
  }
  using LoadFn = int (*)();
  auto load = reinterpret_cast<LoadFn>(dlsym(handle, "ZOQ_Load"));
  if (!load) {
    dlclose(handle);
    r.error = "module " + path + " has no ZOQ_Load";
    return r;
  }
  // Kept open from here on: ZOQ_Load may have registered routines or
  // blocks that point into the module even when it then fails.
  m.modules.push_back(handle);
  // These two counts mark where this load's own violations and routines begin, which is what the
  // checks and the rollback below work from.
  const size_t seen = m.violations.size();
  const size_t known = m.routines.size();
  // A module that failed to load leaves no routine to call.
  auto failed = [&](std::string why) {
    // Names are erased from the index first, because shrinking the table destroys them. If 3
    // routines were known and the module added 2, entries 3 and 4 go and the earlier indices stay
    // valid.
    for (size_t i = known; i < m.routines.size(); ++i)
      m.routine_index.erase(m.routines[i].name);
    m.routines.resize(known);
    r.error = "ZOQ_Load of " + path + " " + why;
    return r;
  };
  m.loading = true;
  int status = 0;
  try {
    status = load();
  } catch (const detail::Abandon&) {
    m.loading = false;
    return failed("raised an error: " + m.last_error);
  } catch (...) {
    // The flag must be cleared before the exception leaves, or the host would refuse each later
    // load and call.
    m.loading = false;
    throw;
  }
  m.loading = false;
  // Tested ahead of the status, so a module that broke the contract fails even if it returned
  // success. The first new violation is the one reported.
  if (m.violations.size() > seen)
    return failed("broke the host contract: " + m.violations[seen]);
  if (status == 0) return failed("returned 0");
  r.ok = true;
  return r;
}

bool Host::has_routine(const std::string& name) const {
  return impl_->routine_index.count(name) != 0;
}

std::vector<std::string> Host::routines() const {
  std::vector<std::string> names;
  for (const auto& r : impl_->routines) names.push_back(r.name);
  return names;
}

// An undefined routine or a wrong argument count is reported as a message with ok set to false, as
// an error raised by the routine is. Misuse by the program, a nested call or a null argument,
// throws instead.
CallResult Host::call(const std::string& name,
                      const std::vector<ZOQ_VPTR>& args) {
  Impl& m = *impl_;
  if (m.in_call || m.loading)
    throw HostError("call " + name + ": a routine is already running");
  for (ZOQ_VPTR a : args)
    if (!a) throw HostError("call " + name + ": null argument");
  CallResult result;
  // A program calls the same routine again and again: the one called last
  // is tried before the index. Names are unique, so a match is that one.
  const detail::Routine* found = nullptr;
  // The bounds test matters because a failed load can shrink the table below the remembered index.
  if (m.last_routine < m.routines.size() &&
      m.routines[m.last_routine].name == name) {
    found = &m.routines[m.last_routine];
  } else if (auto it = m.routine_index.find(name);
             it != m.routine_index.end()) {
    m.last_routine = it->second;
    found = &m.routines[it->second];
  }
  if (!found) {
    Message msg{"HOST",
                "ZOQ_M_UNDEFINED",
                detail::kUndefinedRoutine,
                ZOQ_MSG_ERROR,
                "",
                "Attempt to call undefined procedure: " + name + "."};
    m.show(msg);
    // Added by hand because m.result does not point at this call's result yet.
    result.messages.push_back(std::move(msg));
    result.ok = false;
    return result;
  }
  // Copied: the routine may register others, which moves the table.
  const ZOQ_RoutineEntry entry = found->entry;
  const int min_args = found->min_args, max_args = found->max_args;

  m.in_call = true;
  m.routine = found->name;
  // Points at a local, so both returns below and the rethrow go through end_call first.
  m.result = &result;
  // Temporaries carry the id of their call, which is how the leak count below tells this call's
  // from others.
  m.call_id++;
  m.read_bytes = m.written_bytes = 0;
  m.begin_call(args);

  const int argc = int(args.size());
  // The bounds are inclusive. With limits 1 and 3, four arguments give "got 4, takes 1 to 3";
  // equal limits print a single number. The routine is not entered, so there is nothing of its own
  // to reclaim.
  if (argc < min_args || argc > max_args) {
    const std::string takes =
        min_args == max_args
            ? std::to_string(min_args)
            : std::to_string(min_args) + " to " + std::to_string(max_args);
    Message msg{"HOST",
                "ZOQ_M_ARGCOUNT",
                detail::kArgCount,
                ZOQ_MSG_ERROR,
                m.routine,
                m.expand("%NIncorrect number of arguments: got " +
                         std::to_string(argc) + ", takes " + takes + ".")};
    m.show(std::move(msg));
    result.ok = false;
    m.args.clear();
    m.end_call();
    return result;
  }

  // The routine may change its argument vector: it gets a copy, in a
  // vector kept from call to call.
  m.call_argv.assign(args.begin(), args.end());
  try {
    entry(argc, m.call_argv.data());
  } catch (const detail::Abandon&) {
    // Only marks the failure and carries on below, so an error gets the same reclaiming and checks
    // as a normal return.
    result.ok = false;
  } catch (...) {
    // Not the host's own unwinding (say, a message sink that threw): leave
    // the host as after an error, then let the program see it.
    m.reclaim_call(m.call_id);
    m.check_args();
    m.check_released_scratch();
    m.end_call();
    throw;
  }
  // Leftover temporaries count as a violation only after a normal return, since an error may cut a
  // routine off before it frees them. The count has to precede reclaim_call, which would remove
  // the evidence.
  if (result.ok) {
    size_t left = 0;
    for (const Temporary* t : m.live) left += t->call == m.call_id;
    if (left)
      m.violation(m.routine + " returned with " + std::to_string(left) +
                  " temporar" + (left == 1 ? "y" : "ies") + " still live");
  }
  // Reclaimed after an error as the contract has it, and after a leak too,
  // so that what one call left cannot trouble the next.
  m.reclaim_call(m.call_id);
  m.check_args();
  m.check_released_scratch();
  // Comes after the checks so that violations they add are turned into errors too. The loop walks
  // a copy, so a violation recorded while a message is shown cannot invalidate the iteration.
  if (m.strict.violations_fail_calls) {
    for (const std::string& v : std::vector<std::string>(result.violations)) {
      Message msg{"HOST",
                  "ZOQ_M_VIOLATION",
                  detail::kViolation,
                  ZOQ_MSG_ERROR,
                  m.routine,
                  m.expand("%NHost contract broken: " + v + ".")};
      m.show(msg);
      result.ok = false;
    }
  }
  m.end_call();
  return result;
}

// --- Host: strict controls and bookkeeping
// ------------------------------------

Strict& Host::strict() { return impl_->strict; }
// Refers to the host's own list, which clear_events empties; copy it to keep events beyond that.
const std::vector<Event>& Host::events() const { return impl_->events; }
void Host::clear_events() { impl_->events.clear(); }
size_t Host::live_temporaries() const { return impl_->live.size(); }
size_t Host::reclaimed() const { return impl_->reclaimed; }
int64_t Host::system_reads() const { return impl_->system_reads; }
const std::vector<std::string>& Host::violations() const {
  return impl_->violations;
}
// Replaces the previous sink. One that throws while a routine runs ends that call through the
// catch-all in call(), and the program receives the exception.
void Host::set_message_sink(std::function<void(const Message&)> sink) {
  impl_->sink = std::move(sink);
}

}  // namespace zoqhost
