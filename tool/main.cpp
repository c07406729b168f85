// zoq-gif: GIF files through the zoq_gif module, loaded through the host.
#include <iostream>

#include "commands.hpp"

int main(int argc, char** argv) {
  const zoqgif::Args args(argv + 1, argv + argc);
  return zoqgif::run_tool(args, std::cout, std::cerr);
}
