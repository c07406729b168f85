// Which zoq_gif.so the tool loads, and the version its build recorded.
#pragma once

#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace zoqgif {

// Where the module is taken from: the --module path when given (`option`
// not empty), else ZOQ_GIF_MODULE when set (`env` not null or empty), else
// the first of `self_dir`/zoq_gif.so and `self_dir`/../lib/zoq_gif/zoq_gif.so
// that exists. Returns the path to load, or "" with `error` naming every
// place looked at.
std::string find_module(const std::string& option, const char* env,
                        const std::string& self_dir, std::string& error);

// find_module for this process, then the load; false with a reason.
bool load_tool_module(zoqhost::Host& host, const std::string& option,
                      std::string& path, std::string& error);

// The version string in the module file's ".zoq_gif_version" section; false
// with a reason when the file is no 64-bit ELF object or has none.
bool module_version(const std::string& path, std::string& version,
                    std::string& error);

// The tool's own version.
const char* tool_version();

}  // namespace zoqgif
