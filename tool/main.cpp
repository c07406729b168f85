// zoq-gif: GIF files through the zoq_gif module, loaded through the host.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>

#include "commands.hpp"

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails with EFBIG, which the tool
  // reports with its output's name, instead of the signal ending the run
  // with the output half written.
  std::signal(SIGXFSZ, SIG_IGN);
  const zoqgif::Args args(argv + 1, argv + argc);
  const int status = zoqgif::run_tool(args, std::cout, std::cerr);
  // What info and the others print is output too: a full disk behind
  // stdout is a failed write, not success.
  errno = 0;
  if (!std::cout.flush()) {
    std::cerr << "zoq-gif: stdout: cannot write"
              << (errno ? std::string(": ") + std::strerror(errno) : "")
              << "\n";
    return 2;
  }
  return status;
}
