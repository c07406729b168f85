// zoq-gif: GIF files through the zoq_gif module, loaded through the host.
#include <csignal>
#include <iostream>

#include "commands.hpp"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which the tool
  // reports with its output's name, instead of the signal ending the run
  // with the output half written.
  std::signal(SIGXFSZ, SIG_IGN);
  const zoqgif::Args args(argv + 1, argv + argc);
  return zoqgif::run_tool(args, std::cout, std::cerr);
}
