/*
 * Locates the GIF module, loads it into the host and reads the version recorded in a module file.
 * load_tool_module settles the path through find_module and passes it to load_module, which checks
 * that the file exists, loads it and confirms that both routines are there. module_version stands
 * apart: it reads the ELF section headers from the file's bytes, so the module need not be loaded.
 * Failures leave a message in error.
 */
#include "module_file.hpp"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace zoqgif {
namespace {

constexpr char kModuleName[] = "zoq_gif.so";
constexpr char kVersionSection[] = ".zoq_gif_version";

// 0 when `path` exists, else the reason.
int missing(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

// The folder above `dir`; "/" stays "/".
std::string parent(const std::string& dir) {
  // Works on the text alone: "/usr/bin" gives "/usr", "/bin" gives "/", "bin" gives "." and "."
  // gives "..".
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return dir == "." ? ".." : ".";
  return slash == 0 ? "/" : dir.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// dlerror() repeats the path the host already names: say it once.
std::string without_path(std::string why, const std::string& path) {
  // The longer prefix is tried first, and the bare path may then be removed from what remains, so
  // a message carrying both loses both.
  for (const std::string& prefix :
       {"cannot load module " + path + ": ", path + ": "})
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
  return why;
}

}  // namespace

// The option wins over the environment, and both are returned unchecked, so that a wrong path is
// reported by load_module instead of another module being used silently. Otherwise, for
// "/usr/bin", the places are "/usr/bin/zoq_gif.so" and "/usr/lib/zoq_gif/zoq_gif.so".
std::string find_module(const std::string& option, const char* env,
                        const std::string& self_dir, std::string& error) {
  if (!option.empty()) return option;
  if (env && *env) return env;
  std::vector<std::string> places = {
      join(self_dir, kModuleName),
      join(join(parent(self_dir), "lib/zoq_gif"), kModuleName)};
  if (places[1] == places[0]) places.pop_back();
  for (const std::string& p : places)
    if (!missing(p)) return p;
  error = "no module: looked for ";
  for (size_t i = 0; i < places.size(); ++i)
    error += (i ? " and " : "") + places[i];
  error += "; name one with --module PATH or ZOQ_GIF_MODULE";
  return "";
}

std::string self_directory() {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return ".";
  // readlink writes no terminator, so the length comes from its result.
  std::string path(buf.data(), static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool load_tool_module(zoqhost::Host& host, const std::string& option,
                      std::string& path, std::string& error) {
  const char* env = std::getenv("ZOQ_GIF_MODULE");
  path = find_module(option, env, self_directory(), error);
  if (path.empty()) return false;
  // The origin shown must follow find_module's order of choice; an empty variable counts as unset
  // in both.
  return load_module(host, path, error,
                     !option.empty() ? " (--module)"
                     : env && *env   ? " (ZOQ_GIF_MODULE)"
                                     : "");
}

bool load_module(zoqhost::Host& host, const std::string& path,
                 std::string& error, const std::string& origin) {
  // Tested first so that an absent file gets the system's plain reason and not the loader's
  // message.
  if (const int why = missing(path)) {
    error = "cannot load module " + path + origin + ": " + std::strerror(why);
    return false;
  }
  const zoqhost::LoadResult r = host.load_module(path);
  if (!r.ok) {
    error = "cannot load module " + path + origin + ": " +
            without_path(r.error, path);
    return false;
  }
  if (!host.has_routine("DECODE_GIF") || !host.has_routine("ENCODE_GIF")) {
    error = "module " + path + " does not provide DECODE_GIF and ENCODE_GIF";
    return false;
  }
  return true;
}

bool module_version(const std::string& path, std::string& version,
                    std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  const std::string file((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  // Set in advance for the bare "return false" lines below. It is not cleared on success, so error
  // has meaning only after a false return.
  error = "not a 64-bit ELF object";
  if (file.size() < sizeof(Elf64_Ehdr)) return false;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr))
    return false;
  const auto header = [&](size_t i, Elf64_Shdr& sh) {
    const uint64_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
    // The file is at least one ELF header long, 64 bytes, the size of a section header too, so the
    // subtraction cannot wrap. Sizes are compared with the space left because offset plus size
    // could overflow.
    if (eh.e_shoff > file.size() || at > file.size() - sizeof(Elf64_Shdr))
      return false;
    std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh.sh_offset <= file.size() &&
           (sh.sh_type == SHT_NOBITS ||
            sh.sh_size <= file.size() - sh.sh_offset);
  };
  Elf64_Shdr names;
  if (eh.e_shstrndx >= eh.e_shnum || !header(eh.e_shstrndx, names))
    return false;
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    if (!header(i, sh)) return false;
    if (sh.sh_name >= names.sh_size || sh.sh_type != SHT_PROGBITS) continue;
    const char* name = file.data() + names.sh_offset + sh.sh_name;
    const size_t room = names.sh_size - sh.sh_name;
    if (strnlen(name, room) == room || std::strcmp(name, kVersionSection) != 0)
      continue;
    const char* text = file.data() + sh.sh_offset;
    // The text ends at the first NUL or at the section's end, so a terminator is optional.
    version.assign(text, strnlen(text, sh.sh_size));
    // Only printable ASCII passes. Where char is signed, bytes from 128 up are negative and fail
    // the first test.
    for (char c : version)
      if (c < 32 || c > 126) {
        error = "unreadable version";
        return false;
      }
    if (version.empty()) {
      error = "empty version";
      return false;
    }
    return true;
  }
  error = "no version recorded";
  return false;
}

const char* tool_version() { return ZOQ_GIF_VERSION; }

}  // namespace zoqgif
