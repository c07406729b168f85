// The tool's one way in and one way out.
//
// Every input is read once, whole, into memory, within the budget's input
// limit: no second open and no seeking, so pipes, FIFOs and character
// devices work, and "-" is standard input. What it holds is recognised from
// its first bytes by the readers, never from its name.
//
// Every output is written to a temporary file in the destination's folder
// and renamed over the destination only once its last byte is written and
// the file is closed without error; on any failure the temporary is removed
// and an existing file stays as it was. "-" is standard output, and a
// device or FIFO is written in place (it cannot be renamed over). An output
// that is the same file as an input is refused before anything is written.
//
// System errors name the file and carry the system's reason (strerror).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "budget.hpp"

namespace zoqgif {

// A file of the file system: what "the same file" means across links.
struct FileId {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileId& o) const {
    return device == o.device && inode == o.inode;
  }
};

struct Input {
  std::string name;  // as given; "-" for standard input
  std::vector<uint8_t> bytes;
  std::optional<FileId> id;  // the file read, also behind "-"
};

// The inputs an output must not overwrite.
using Inputs = std::vector<const Input*>;

// "-" shows as "stdin" or "stdout" in messages; other names as they are.
std::string input_label(const std::string& name);
std::string output_label(const std::string& name);

// Reads all of `name`. A regular file over the limit is refused by its
// size before it is read; a stream is refused once it passes the limit.
// False with a message naming the file.
bool read_input(const std::string& name, const Budget& budget, Input& in,
                std::string& error);

// The input whose file `path` is (links followed), or null; "-" compares
// standard output. Only regular files count: a terminal or /dev/null may be
// both input and output.
const Input* same_file(const std::string& path, const Inputs& inputs);

class Output {
 public:
  // Writes count against budget.output_bytes; the budget outlives this.
  explicit Output(Budget& budget) : budget_(budget) {}
  ~Output();  // discards an output that was not finished
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Starts `path`; refuses the file of one of `inputs`.
  bool open(const std::string& path, const Inputs& inputs = {});
  bool write(const void* data, size_t n);
  // Flushes, closes and renames into place.
  bool finish();
  // Records a failure of the writer above (e.g. the picture's encoder);
  // the output is discarded.
  void fail(const std::string& why);

  // After a false return: the message, naming the file.
  const std::string& error() const { return error_; }
  // True when the failure was the run's output limit, not the system.
  bool over_limit() const { return over_limit_; }

 private:
  bool flush();
  bool put(const uint8_t* p, size_t n);
  bool system_error(const std::string& what, int err);
  void discard();
  // While a temporary exists, Ctrl-C, SIGTERM and SIGHUP wait: each write
  // looks for them and removes the temporary before letting them end the
  // run, so that no half-written file is left behind.
  void hold_signals();
  void release_signals();
  bool interrupted() const;

  Budget& budget_;
  std::string path_, label_, temp_;
  int fd_ = -1;
  bool owns_fd_ = false, failed_ = false, over_limit_ = false;
  std::vector<uint8_t> buffer_;
  std::string error_;
  sigset_t held_{}, saved_mask_{};
  bool holding_ = false;
};

// Writes `bytes` as the whole of `path`: open, write, finish.
bool write_output(const std::string& path, const std::vector<uint8_t>& bytes,
                  const Inputs& inputs, Budget& budget, std::string& error,
                  bool& over_limit);

}  // namespace zoqgif
