/*
 * Sorts a command's arguments into the positional, values and flags members of a Cli's Parsed
 * object and turns mistakes into one-line messages with an exit status. parse() must run first:
 * number(), bytes() and the --module lookup read what it stored under each option's key, and
 * convert the text only when asked. Failed checks in Cli go through usage(), which prints the
 * reason, sets status to kUsage and returns false, so a caller can pass that false on and then
 * return status. start_host() needs a parsed Cli for the same reason.
 */
#include "cli.hpp"

#include "module_file.hpp"

namespace zoqgif {

const char kExitStatusHelp[] =
    "exit status, the same for every command:\n"
    "  0  done completely and exactly: every frame asked for decoded in\n"
    "     full, even when warnings about the container (bytes after the\n"
    "     trailer, a missing trailer, a frame clipped to the screen, pixel\n"
    "     indices past the colour table) are printed\n"
    "  1  pixels missing or wrong: truncated or damaged data, no image, a\n"
    "     call that ended in an error, --max-pixels reached; or the input\n"
    "     is not a GIF. Whatever picture can be made is still written\n"
    "  2  usage error, an input that cannot be opened or read, an output\n"
    "     that cannot be written, or no module\n";

Option quiet_option() {
  return {"-q", "--quiet", nullptr,
          "no notes about what was done on purpose (colours\n"
          "reduced, a picture flattened); warnings still show"};
}

namespace {

// "-o, --output OUT" as the help's left column shows it.
std::string names_of(const Option& o) {
  // The comma depends on a short name being there, so a row with only a long name shows as
  // "--frame N", with nothing in front.
  std::string s = o.short_name ? o.short_name : "";
  if (o.name) s += (s.empty() ? "" : ", ") + std::string(o.name);
  if (o.value) s += std::string(" ") + o.value;
  return s;
}

}  // namespace

Cli::Cli(const char* command, std::string usage, Options options,
         std::ostream& out, std::ostream& err, std::string after)
    : command_(command),
      usage_(std::move(usage)),
      after_(std::move(after)),
      options_(std::move(options)),
      out_(out),
      err_(err) {
  // These rows come after the command's own, so they end the option list in the help, and find(),
  // which takes the first match, would prefer a command's row of the same name.
  options_.push_back(
      {nullptr, "--module", "PATH", "the zoq_gif module to load"});
  options_.push_back({"-h", "--help", nullptr, "this help"});
}

std::string Cli::help() const {
  // The widest left column decides where the help texts start. With a widest name of 16 characters
  // the indent is 2 + 16 + 2 = 20 spaces, and later lines of a help text begin at that same
  // column.
  size_t width = 0;
  for (const Option& o : options_) width = std::max(width, names_of(o).size());
  const std::string indent(2 + width + 2, ' ');
  std::string s = usage_ + "\noptions:\n";
  for (const Option& o : options_) {
    const std::string names = names_of(o);
    s += "  " + names + std::string(width - names.size() + 2, ' ');
    for (char c : o.help) s += c == '\n' ? "\n" + indent : std::string(1, c);
    s += "\n";
  }
  if (!after_.empty()) s += "\n" + after_;
  return s;
}

const Option* Cli::find(const std::string& name) const {
  for (const Option& o : options_)
    if ((o.short_name && name == o.short_name) || (o.name && name == o.name))
      return &o;
  return nullptr;
}

bool Cli::parse(const std::vector<std::string>& args, size_t min_pos,
                size_t max_pos) {
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // "-@X,Y" is stdin placed at an offset (encode's IN@X,Y).
    if (options_end || a.size() < 2 || a[0] != '-' || a[1] == '@') {
      p.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    std::string name = a, value;
    // Only long options split at the first "=": "--frame=3" gives the name "--frame" and the value
    // "3", while "-o=x" is looked up whole and reported as unknown.
    const size_t eq = a.find('=');
    const bool inline_value = a[1] == '-' && eq != std::string::npos;
    if (inline_value) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    const Option* o = find(name);
    if (!o) return usage("unknown option " + a);
    // Short and long spellings share one key, so "-o a --output b" is caught below as given twice.
    const std::string key = o->key();
    // Help ends parsing where it is met: mistakes before it have already been reported, and
    // neither later arguments nor the argument counts are checked.
    if (key == "--help") {
      out_ << help() << "\n" << kExitStatusHelp;
      status = kClean;
      return false;
    }
    if (!o->value) {
      if (inline_value) return usage(name + " takes no value");
      // Flags go into a set, so repeating one changes nothing, unlike an option with a value.
      p.flags.insert(key);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) return usage(name + " needs a value");
      // The next argument is the value whatever it looks like, so "-o -q" names a file "-q".
      // Advancing i keeps the loop from reading it again as an argument.
      value = args[++i];
    }
    if (!p.values.emplace(key, value).second)
      return usage(name + " is given twice");
  }
  if (p.positional.size() < min_pos) return usage("missing arguments");
  if (p.positional.size() > max_pos)
    return usage("unexpected argument " + p.positional[max_pos]);
  return true;
}

bool Cli::stdin_once(const std::vector<std::string>& inputs) {
  const auto n = std::count(inputs.begin(), inputs.end(), "-");
  if (n <= 1) return true;
  return usage("- (stdin) can be read only once, but is given " +
               std::to_string(n) + " times");
}

bool Cli::usage(const std::string& why) {
  err_ << "zoq-gif " << command_ << ": " << why << " (see zoq-gif " << command_
       << " --help)\n";
  status = kUsage;
  return false;
}

bool Cli::number(const std::string& name, int64_t lo, int64_t hi,
                 int64_t fallback, int64_t& v) {
  auto it = p.values.find(name);
  if (it == p.values.end()) {
    v = fallback;
    return true;
  }
  // When this fails, v may already hold a number outside the range or part of one, so callers must
  // not use it after false. A minus sign is refused by parse_int(), which takes digits only.
  if (!parse_int(it->second, v) || v < lo || v > hi)
    return usage(name + " must be a whole number from " + std::to_string(lo) +
                 " to " + std::to_string(hi) + ", not \"" + it->second + "\"");
  return true;
}

bool Cli::bytes(const std::string& name, int64_t fallback, int64_t& v) {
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
  // The limit of 2^50 is shifted down instead of the value up, so the comparison cannot overflow.
  // For "4G", 4 is compared with 2^50 >> 30 = 1048576, and the shift below then gives 4294967296.
  if (!parse_int(digits, v) || v > (int64_t{1} << 50) >> shift)
    return usage(name + " takes a byte count, plain or with K, M or G, " +
                 "not \"" + it->second + "\"");
  v <<= shift;
  return true;
}

bool Cli::parse_int(const std::string& s, int64_t& v) {
  // Eighteen digits stay under 10^18, which fits int64_t, so the loop needs no overflow check.
  // Leading zeros count towards the eighteen.
  if (s.empty() || s.size() > 18) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

// Returns null after printing the loader's error, so a caller needs no message of its own, only a
// status.
std::unique_ptr<zoqhost::Host> start_host(Cli& cli, std::ostream& err) {
  auto host = std::make_unique<zoqhost::Host>();
  // A module that breaks the host contract fails the call that does it,
  // with the violation as the call's error.
  host->strict().violations_fail_calls = true;
  std::string path, error;
  if (!load_tool_module(*host, cli.module_option(), path, error)) {
    err << "zoq-gif: " << error << "\n";
    return nullptr;
  }
  return host;
}

void print_warnings(std::ostream& err, const std::string& file,
                    const std::vector<Warning>& ws) {
  for (const Warning& w : ws)
    err << "zoq-gif: " << file << ": offset " << w.offset << ": " << w.text
        << "\n";
}

const char* defect_prefix(const Warning& w) {
  switch (w.kind) {
    case Warning::kContainer:
      return "warning: ";
    case Warning::kLimit:
      return "limit: ";
    case Warning::kDamage:
      break;
  }
  return "damage: ";
}

}  // namespace zoqgif
