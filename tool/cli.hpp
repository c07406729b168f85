// What every command shares: its table of options and their parsing,
// its help, one-line messages and exit statuses, and starting a host with
// the module loaded.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "zoqhost.hpp"

namespace zoqgif {

enum Status { kClean = 0, kDamaged = 1, kUsage = 2 };

// The one exit status rule, printed at the end of every command's help.
extern const char kExitStatusHelp[];

// One option of a command: a short name ("-o"), a long one ("--output") or
// both; what its value is called in help (null for an option that takes
// none); and its help, whose lines after the first go under it.
struct Option {
  const char* short_name;
  const char* name;
  const char* value;
  std::string help;

  // What lookups name it by: the long name when it has one.
  std::string key() const { return name ? name : short_name; }
};
using Options = std::vector<Option>;

// -q / --quiet, for the commands that print notes.
Option quiet_option();

struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by Option::key()
  std::set<std::string> flags;                // by Option::key()
};

class Cli {
 public:
  // `usage` is the help above the options (synopsis and description),
  // `after` what follows them. Every command also takes --module PATH and
  // -h / --help.
  Cli(const char* command, std::string usage, Options options,
      std::ostream& out, std::ostream& err, std::string after = "");

  // Options first: "--" ends them, and "-" alone (or "-@X,Y") is a file (stdin
  // or stdout). Any other argument that starts with "-" must be an option of
  // the table; a value goes after its option, or after "=" for a long one.
  // False (with status set) when parsing failed or help was shown.
  bool parse(const std::vector<std::string>& args, size_t min_pos,
             size_t max_pos);

  // The help, as --help prints it.
  std::string help() const;

  bool has(const std::string& key) const {
    return p.flags.count(key) > 0 || p.values.count(key) > 0;
  }

  // Stdin can be read once: "-" among `inputs` at most one time.
  bool stdin_once(const std::vector<std::string>& inputs);

  bool usage(const std::string& why);

  // An integer option within [lo, hi]; `fallback` when absent.
  bool number(const std::string& name, int64_t lo, int64_t hi, int64_t fallback,
              int64_t& v);

  // A byte count option: a whole number, or one with K, M or G (2^10, 2^20,
  // 2^30) after it; `fallback` when absent.
  bool bytes(const std::string& name, int64_t fallback, int64_t& v);

  static bool parse_int(const std::string& s, int64_t& v);

  // The --module path, or "" to look in the usual places (module_file.hpp).
  std::string module_option() const {
    auto it = p.values.find("--module");
    return it != p.values.end() ? it->second : "";
  }

  // One-line error naming the command.
  int fail(int code, const std::string& what) {
    err_ << "zoq-gif " << command_ << ": " << what << "\n";
    return code;
  }

  // A note about what the command did on purpose (colours reduced, a
  // picture flattened), which --quiet silences; warnings and errors are
  // never silenced.
  void note(const std::string& what) {
    if (!p.flags.count("--quiet"))
      err_ << "zoq-gif " << command_ << ": " << what << "\n";
  }

  Parsed p;
  int status = kClean;

 private:
  const Option* find(const std::string& name) const;

  const char* command_;
  std::string usage_, after_;
  Options options_;
  std::ostream& out_;
  std::ostream& err_;
};

// A host with the module loaded, or a message.
std::unique_ptr<zoqhost::Host> start_host(Cli& cli, std::ostream& err);

void print_warnings(std::ostream& err, const std::string& file,
                    const std::vector<Warning>& ws);

// How check and info mark a defect: "damage: ", "warning: " (about the
// container) or "limit: ".
const char* defect_prefix(const Warning& w);

}  // namespace zoqgif
