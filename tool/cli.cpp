#include "cli.hpp"

#include "module_file.hpp"

namespace zoqgif {

const char kExitStatusHelp[] =
    "exit status, the same for every command:\n"
    "  0  done completely and exactly: every frame asked for decoded in\n"
    "     full, even when warnings about the container (bytes after the\n"
    "     trailer, a missing trailer, a frame clipped to the screen) are\n"
    "     printed\n"
    "  1  pixels missing or wrong: truncated or damaged data, a call that\n"
    "     ended in an error, --max-pixels reached; or the input is not a\n"
    "     GIF. Whatever picture can be made is still written\n"
    "  2  usage error, an input that cannot be opened or read, an output\n"
    "     that cannot be written, or no module\n";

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

}  // namespace zoqgif
