#include "io/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zoqgif {
namespace {

// Writes are gathered into blocks of this size: a picture goes out a row at
// a time, and a system call per row would cost more than the encoding.
constexpr size_t kBlock = size_t{1} << 16;
// A stream is read in parts of at most this size (see read_input).
constexpr size_t kMostPart = size_t{1} << 24;

std::string reason(int err) { return std::strerror(err); }

// Closes a descriptor we opened when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~Fd() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// Storage for a part of an input as it is read, mapped from the system and
// returned to it when let go (memory from the heap may stay with the
// process), so that joining the parts costs no more than one part extra.
class Part {
 public:
  explicit Part(size_t size) : size_(size) {
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Part() { release(); }
  Part(Part&& o) noexcept : data_(o.data_), size_(o.size_), used_(o.used_) {
    o.data_ = nullptr;
  }
  Part& operator=(Part&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = o.size_;
      used_ = o.used_;
    }
    return *this;
  }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  size_t used() const { return used_; }
  bool full() const { return used_ == size_; }
  void add(size_t n) { used_ += n; }

 private:
  void release() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0, used_ = 0;
};

std::optional<FileId> regular_file_id(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino)};
}

// The process's file creation mask, which a temporary made by mkostemp
// (mode 0600) does not get by itself.
mode_t creation_mask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string input_label(const std::string& name) {
  return name == "-" ? "stdin" : name;
}

std::string output_label(const std::string& name) {
  return name == "-" ? "stdout" : name;
}

bool read_input(const std::string& name, const Budget& budget, Input& in,
                std::string& error) {
  in = Input();
  in.name = name;
  const std::string label = input_label(name);
  const bool std_in = name == "-";
  Fd fd(std_in ? 0 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC), !std_in);
  if (fd.get() < 0) {
    error = label + ": cannot open: " + reason(errno);
    return false;
  }
  const auto limit = static_cast<size_t>(budget.input_bytes);
  const std::string too_large = label + ": larger than " +
                                std::to_string(limit) +
                                " bytes, the most zoq-gif reads";
  // A regular file is read in one go into storage of its size (and a byte
  // more, to see that it has not grown); a stream grows as it arrives.
  size_t room = kBlock;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) {
    in.id = regular_file_id(st);
    if (S_ISDIR(st.st_mode)) {
      error = label + ": cannot read: " + reason(EISDIR);
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (static_cast<uint64_t>(st.st_size) > limit) {
        error = too_large;
        return false;
      }
      room = static_cast<size_t>(st.st_size) + 1;
    }
  }
  // What does not fit the room arrives in parts, each at most kMostPart
  // and none beyond the limit, joined once all have come: no step copies
  // what was read into storage twice its size, so a stream that reaches the
  // limit holds the limit and one part, never twice the limit.
  std::vector<uint8_t>& b = in.bytes;
  b.resize(room);
  size_t used = 0;  // of b
  std::vector<Part> parts;
  size_t total = 0;  // bytes read in all
  while (true) {
    if (used == b.size() && (parts.empty() || parts.back().full())) {
      if (total > limit) {
        b = {};
        error = too_large;
        return false;
      }
      parts.emplace_back(std::min(std::min(std::max(total, kBlock), kMostPart),
                                  limit + 1 - total));
      if (!parts.back().data()) {
        b = {};
        error = label + ": cannot read: " + reason(ENOMEM);
        return false;
      }
    }
    Part* part = used < b.size() ? nullptr : &parts.back();
    uint8_t* at = part ? part->data() + part->used() : b.data() + used;
    const size_t space = part ? part->size() - part->used() : b.size() - used;
    const ssize_t n = ::read(fd.get(), at, space);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      b = {};
      error = label + ": cannot read: " + reason(errno);
      return false;
    }
    if (n == 0) break;
    if (part)
      part->add(static_cast<size_t>(n));
    else
      used += static_cast<size_t>(n);
    total += static_cast<size_t>(n);
  }
  if (total > limit) {
    b = {};
    error = too_large;
    return false;
  }
  b.resize(used);
  // Each part goes back to the system once it is copied.
  b.reserve(total);
  for (Part& part : parts) {
    b.insert(b.end(), part.data(), part.data() + part.used());
    part = Part(0);
  }
  return true;
}

const Input* same_file(const std::string& path, const Inputs& inputs) {
  struct stat st {};
  const int rc = path == "-" ? ::fstat(1, &st) : ::stat(path.c_str(), &st);
  if (rc != 0) return nullptr;
  const std::optional<FileId> id = regular_file_id(st);
  if (!id) return nullptr;
  for (const Input* in : inputs)
    if (in && in->id && *in->id == *id) return in;
  return nullptr;
}

Output::~Output() { discard(); }

bool Output::open(const std::string& path, const Inputs& inputs) {
  path_ = path;
  label_ = output_label(path);
  if (const Input* in = same_file(path, inputs)) {
    failed_ = true;
    error_ = label_ + ": is the same file as the input " +
             input_label(in->name) + "; nothing written";
    return false;
  }
  buffer_.reserve(kBlock);
  if (path == "-") {
    fd_ = 1;
    return true;
  }
  std::string dest = path;
  mode_t mode = 0666 & ~creation_mask();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return system_error("cannot write", EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO cannot be replaced by a rename: write it in place.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return system_error("cannot open for writing", errno);
      owns_fd_ = true;
      return true;
    }
    // Through a link the file behind it is replaced, not the link.
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) dest = real;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return system_error("cannot write", errno);
  }
  const size_t slash = dest.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : dest.substr(0, slash);
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  // The temporary is ".NAME.XXXXXX", NAME cut (at a character's start) so
  // that it fits the longest name the folder takes: an output whose own
  // name is that long must still be written.
  const long most = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  const size_t room =
      static_cast<size_t>(std::max<long>(most > 0 ? most : NAME_MAX, 14)) - 8;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  std::string temp = dir + "/." + base + ".XXXXXX";
  hold_signals();
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    release_signals();
    error_ = label_ + ": cannot create a file in " + dir + ": " + reason(err);
    failed_ = true;
    return false;
  }
  owns_fd_ = true;
  temp_ = temp;
  path_ = dest;
  if (::fchmod(fd_, mode) != 0) return system_error("cannot write", errno);
  return true;
}

bool Output::write(const void* data, size_t n) {
  if (failed_ || fd_ < 0) return false;
  if (budget_.output_written + static_cast<int64_t>(n) > budget_.output_bytes) {
    failed_ = over_limit_ = true;
    error_ = label_ + ": not written: the run would write more than " +
             std::to_string(budget_.output_bytes) + " bytes, its --max-output";
    discard();
    return false;
  }
  budget_.output_written += static_cast<int64_t>(n);
  const auto* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + n < kBlock) {
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  if (!flush()) return false;
  if (n >= kBlock) return put(p, n);  // large writes go out at once
  buffer_.insert(buffer_.end(), p, p + n);
  return true;
}

bool Output::put(const uint8_t* p, size_t n) {
  if (interrupted()) return system_error("not written", EINTR);
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return system_error("cannot write", errno);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Output::flush() {
  if (!put(buffer_.data(), buffer_.size())) return false;
  buffer_.clear();
  return true;
}

bool Output::finish() {
  if (failed_ || fd_ < 0) return false;
  if (!flush()) return false;
  if (owns_fd_) {
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    // Some file systems report a failed write only here.
    if (::close(fd) != 0) return system_error("cannot write", errno);
  }
  fd_ = -1;
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
      return system_error("cannot put the file in place", errno);
    temp_.clear();
  }
  release_signals();
  return true;
}

void Output::fail(const std::string& why) {
  if (!failed_) error_ = label_ + ": " + why;
  failed_ = true;
  discard();
}

bool Output::system_error(const std::string& what, int err) {
  error_ = label_ + ": " + what + ": " + reason(err);
  failed_ = true;
  discard();
  return false;
}

void Output::discard() {
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
  owns_fd_ = false;
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  release_signals();
}

void Output::hold_signals() {
  if (holding_) return;
  sigemptyset(&held_);
  // Only those that would end the run: an ignored or handled one is not
  // the user stopping it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_DFL)
      sigaddset(&held_, sig);
  }
  holding_ = ::sigprocmask(SIG_BLOCK, &held_, &saved_mask_) == 0;
}

// A signal that arrived meanwhile is delivered here and ends the run.
void Output::release_signals() {
  if (!holding_) return;
  holding_ = false;
  ::sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
}

bool Output::interrupted() const {
  if (!holding_) return false;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    if (sigismember(&held_, sig) && sigismember(&pending, sig)) return true;
  return false;
}

bool write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                  const Inputs& inputs, Budget& budget, std::string& error,
                  bool& over_limit) {
  Output out(budget);
  const bool ok = out.open(path, inputs) &&
                  out.write(bytes.data(), bytes.size()) && out.finish();
  error = out.error();
  over_limit = out.over_limit();
  return ok;
}

}  // namespace zoqgif
