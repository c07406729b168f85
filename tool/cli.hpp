// What every command shares: option parsing, one-line messages and exit
// statuses, and starting a host with the module loaded.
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

struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// Options of one command: those that take a value and those that do not.
struct OptionNames {
  std::set<std::string> with_value;
  std::set<std::string> without_value;
};

class Cli {
 public:
  Cli(const char* command, const char* help, std::ostream& out,
      std::ostream& err)
      : command_(command), help_(help), out_(out), err_(err) {}

  // False (with status set) when parsing failed or help was shown.
  bool parse(const std::vector<std::string>& args, OptionNames names,
             size_t min_pos, size_t max_pos) {
    names.with_value.insert("--module");
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--help" || a == "-h") {
        out_ << help_ << "\n" << kExitStatusHelp;
        status = kClean;
        return false;
      }
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
        std::string name = a, value;
        const size_t eq = a.find('=');
        const bool inline_value = eq != std::string::npos;
        if (inline_value) {
          name = a.substr(0, eq);
          value = a.substr(eq + 1);
        }
        if (names.with_value.count(name)) {
          if (!inline_value) {
            if (i + 1 >= args.size()) return usage(name + " needs a value");
            value = args[++i];
          }
          p.values[name] = value;
        } else if (names.without_value.count(name) && !inline_value) {
          p.flags.insert(name);
        } else {
          return usage("unknown option " + a);
        }
      } else {
        p.positional.push_back(a);
      }
    }
    if (p.positional.size() < min_pos) return usage("missing arguments");
    if (p.positional.size() > max_pos)
      return usage("unexpected argument " + p.positional[max_pos]);
    return true;
  }

  // Stdin can be read once: "-" among `inputs` at most one time.
  bool stdin_once(const std::vector<std::string>& inputs) {
    const auto n = std::count(inputs.begin(), inputs.end(), "-");
    if (n <= 1) return true;
    return usage("- (stdin) can be read only once, but is given " +
                 std::to_string(n) + " times");
  }

  bool usage(const std::string& why) {
    err_ << "zoq-gif " << command_ << ": " << why << " (see zoq-gif "
         << command_ << " --help)\n";
    status = kUsage;
    return false;
  }

  // An integer option within [lo, hi]; `fallback` when absent.
  bool number(const std::string& name, int64_t lo, int64_t hi, int64_t fallback,
              int64_t& v) {
    auto it = p.values.find(name);
    if (it == p.values.end()) {
      v = fallback;
      return true;
    }
    if (!parse_int(it->second, v) || v < lo || v > hi)
      return usage(name + " must be a whole number from " + std::to_string(lo) +
                   " to " + std::to_string(hi) + ", not \"" + it->second +
                   "\"");
    return true;
  }

  // A byte count option: a whole number, or one with K, M or G (2^10, 2^20,
  // 2^30) after it; `fallback` when absent.
  bool bytes(const std::string& name, int64_t fallback, int64_t& v) {
    auto it = p.values.find(name);
    if (it == p.values.end()) {
      v = fallback;
      return true;
    }
    std::string digits = it->second;
    int shift = 0;
    const char unit = digits.empty() ? 0 : digits.back();
    if (unit == 'K' || unit == 'M' || unit == 'G') {
      shift = unit == 'K' ? 10 : unit == 'M' ? 20 : 30;
      digits.pop_back();
    }
    if (!parse_int(digits, v) || v > (int64_t{1} << 50) >> shift)
      return usage(name + " takes a byte count, plain or with K, M or G, " +
                   "not \"" + it->second + "\"");
    v <<= shift;
    return true;
  }

  static bool parse_int(const std::string& s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    return true;
  }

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

  Parsed p;
  int status = kClean;

 private:
  const char* command_;
  const char* help_;
  std::ostream& out_;
  std::ostream& err_;
};

// A host with the module loaded, or a message.
std::unique_ptr<zoqhost::Host> start_host(Cli& cli, std::ostream& err);

void print_warnings(std::ostream& err, const std::string& file,
                    const std::vector<Warning>& ws);

}  // namespace zoqgif
