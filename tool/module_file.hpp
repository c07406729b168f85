// The one way every program finds zoq_gif.so and loads it into a stand-in
// host (the tool, the benchmarks, the fuzz targets and the tests), and the
// version the module's build recorded.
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

// Directory of the running binary, where zoq_gif.so is looked for.
std::string self_directory();

// Loads the module file at `path` into `host` and checks that it provides
// DECODE_GIF and ENCODE_GIF; false with a reason that names the path and
// `origin`, how the path was chosen (" (--module)", or "").
bool load_module(zoqhost::Host& host, const std::string& path,
                 std::string& error, const std::string& origin = "");

// find_module for this process (`option` the --module path or ""), then
// load_module; `path` gets the file chosen. False with a reason.
bool load_tool_module(zoqhost::Host& host, const std::string& option,
                      std::string& path, std::string& error);

// The version string in the module file's ".zoq_gif_version" section; false
// with a reason when the file is no 64-bit ELF object or has none.
bool module_version(const std::string& path, std::string& version,
                    std::string& error);

// The tool's own version.
const char* tool_version();

}  // namespace zoqgif
