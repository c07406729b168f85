#include "cli.hpp"

#include "gif/gif_codec.hpp"
#include "module_file.hpp"

namespace zoqgif {

std::unique_ptr<zoqhost::Host> start_host(Cli& cli, std::ostream& err) {
  auto host = std::make_unique<zoqhost::Host>();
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
