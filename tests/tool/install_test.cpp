// zoq-gif installed and copied: where it finds the module, what it says
// when none is there, and the versions --version reads from the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "module_file.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Runs `program` through the shared runner, with `env` ("NAME=VALUE").
Outcome run_program(const std::string& program,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}) {
  Child how;
  how.program = program;
  how.env = env;
  const Result r = run(args, how);
  return {r.status, std::string(r.out.begin(), r.out.end()), r.err};
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// --version's module line: "zoq_gif module VERSION: PATH".
struct VersionLines {
  std::string tool, module_version, module_path;
};

VersionLines parse_version(const std::string& out) {
  VersionLines v;
  const std::string tool = "zoq-gif ", module = "\nzoq_gif module ";
  const size_t m = out.find(module);
  if (out.compare(0, tool.size(), tool) != 0 || m == std::string::npos)
    return v;
  v.tool = out.substr(tool.size(), m - tool.size());
  const size_t colon = out.find(": ", m);
  const size_t end = out.find('\n', m + 1);
  if (colon == std::string::npos || end == std::string::npos) return v;
  v.module_version = out.substr(m + module.size(), colon - m - module.size());
  v.module_path = out.substr(colon + 2, end - colon - 2);
  return v;
}

void copy(const std::string& from, const std::string& to) {
  fs::create_directories(fs::path(to).parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Replaces the one occurrence of `from` in the file with `to`, as long.
void patch(const std::string& path, const std::string& from,
           const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  Bytes b = read_bytes(path);
  std::string s(b.begin(), b.end());
  ASSERT_EQ(count(s, from), 1u) << from;
  s.replace(s.find(from), from.size(), to);
  write_bytes(path, Bytes(s.begin(), s.end()));
}

TEST(Install, PrefixHoldsToolAndModuleAndRunsFromThere) {
  TempDir tmp;
  const std::string prefix = tmp.path("prefix");
  const Outcome inst =
      run_program(ZOQ_CMAKE, {"--install", ZOQ_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  const std::string tool = prefix + "/bin/zoq-gif";
  const std::string module = prefix + "/lib/zoq_gif/zoq_gif.so";
  ASSERT_TRUE(fs::is_regular_file(tool));
  ASSERT_TRUE(fs::is_regular_file(module));

  const Outcome v = run_program(tool, {"--version"});
  ASSERT_EQ(v.status, 0) << v.err;
  const VersionLines lines = parse_version(v.out);
  EXPECT_EQ(lines.tool, ZOQ_GIF_VERSION) << v.out;
  EXPECT_EQ(lines.module_version, ZOQ_GIF_VERSION) << v.out;
  ASSERT_FALSE(lines.module_path.empty()) << v.out;
  EXPECT_TRUE(fs::equivalent(lines.module_path, module)) << v.out;

  // The installed pair decodes as the build tree's does.
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/colorbox-loading.gif";
  const Outcome installed =
      run_program(tool, {"decode", gif, tmp.path("a.png")});
  ASSERT_EQ(installed.status, 0) << installed.err;
  const Outcome built =
      run_program(ZOQ_GIF_TOOL, {"decode", gif, tmp.path("b.png")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(read_bytes(tmp.path("a.png")), read_bytes(tmp.path("b.png")));
}

// A copy of the tool in <root>/bin, with copies of the module where a row
// puts them: which one it loads, or which places it names.
TEST(ModuleLookup, OptionThenEnvironmentThenBesideThenLib) {
  struct Row {
    const char* what;
    bool beside, lib;
    const char* env;     // relative to the root; "" unset
    const char* option;  // relative to the root; "" none
    const char* loads;   // relative to the root; "" fails
  } rows[] = {
      {"beside before lib", true, true, "", "", "bin/zoq_gif.so"},
      {"lib alone", false, true, "", "", "lib/zoq_gif/zoq_gif.so"},
      {"environment before beside", true, true, "other/zoq_gif.so", "",
       "other/zoq_gif.so"},
      {"option before environment", true, true, "other/zoq_gif.so",
       "opt/zoq_gif.so", "opt/zoq_gif.so"},
      {"a missing environment path is not passed over", true, true,
       "gone/zoq_gif.so", "", ""},
      {"a missing option path is not passed over", true, true, "",
       "gone/zoq_gif.so", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir tmp;
    const std::string root = tmp.path("root");
    const std::string tool = root + "/bin/zoq-gif";
    copy(ZOQ_GIF_TOOL, tool);
    if (row.beside) copy(ZOQ_GIF_MODULE, root + "/bin/zoq_gif.so");
    if (row.lib) copy(ZOQ_GIF_MODULE, root + "/lib/zoq_gif/zoq_gif.so");
    copy(ZOQ_GIF_MODULE, root + "/other/zoq_gif.so");
    copy(ZOQ_GIF_MODULE, root + "/opt/zoq_gif.so");
    std::vector<std::string> args = {"--version"}, env;
    if (*row.option)
      args.insert(args.end(), {"--module", root + "/" + row.option});
    if (*row.env) env.push_back("ZOQ_GIF_MODULE=" + root + "/" + row.env);

    const Outcome r = run_program(tool, args, env);
    if (*row.loads) {
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string path = parse_version(r.out).module_path;
      ASSERT_FALSE(path.empty()) << r.out;
      EXPECT_TRUE(fs::equivalent(path, root + "/" + row.loads)) << path;
    } else {
      EXPECT_EQ(r.status, 2) << r.out;
      const std::string named = root + "/gone/zoq_gif.so";
      EXPECT_EQ(count(r.err, named), 1u) << r.err;
      EXPECT_TRUE(has(r.err, "No such file or directory")) << r.err;
      EXPECT_FALSE(has(r.out, "zoq_gif module")) << r.out;
    }
  }
}

// The copied binary alone: every command that needs the module names both
// places once each and exits 2; info, which needs none, still works.
TEST(ModuleLookup, CopiedBinaryWithoutModuleNamesEachPlace) {
  TempDir tmp;
  const std::string root = tmp.path("root");
  const std::string tool = root + "/bin/zoq-gif";
  copy(ZOQ_GIF_TOOL, tool);
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/flag-jp.gif";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        {"decode", gif, tmp.path("out.png")},
        {"demo", tmp.path("demo")}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = run_program(tool, args);
    EXPECT_EQ(r.status, 2);
    const std::string real = fs::canonical(root).string();
    EXPECT_EQ(count(r.err, real + "/bin/zoq_gif.so"), 1u) << r.err;
    EXPECT_EQ(count(r.err, real + "/lib/zoq_gif/zoq_gif.so"), 1u) << r.err;
    EXPECT_TRUE(has(r.err, "--module")) << r.err;
    EXPECT_TRUE(has(r.err, "ZOQ_GIF_MODULE")) << r.err;
  }
  EXPECT_FALSE(fs::exists(tmp.path("out.png")));
  EXPECT_EQ(run_program(tool, {"info", gif}).status, 0);
}

// The version comes from the bytes of the file loaded, not from the tool:
// a copy with other version bytes shows them, and one whose section is
// renamed loads with its version unknown.
TEST(ModuleVersion, ReadFromTheLoadedFile) {
  TempDir tmp;
  const std::string version = ZOQ_GIF_VERSION;
  const std::string other(version.size(), '7');
  const std::string patched = tmp.path("patched.so");
  copy(ZOQ_GIF_MODULE, patched);
  patch(patched, version + '\0', other + '\0');
  Outcome r = run_program(ZOQ_GIF_TOOL, {"--version", "--module", patched});
  ASSERT_EQ(r.status, 0) << r.err;
  VersionLines lines = parse_version(r.out);
  EXPECT_EQ(lines.tool, version);
  EXPECT_EQ(lines.module_version, other) << r.out;

  const std::string renamed = tmp.path("renamed.so");
  copy(ZOQ_GIF_MODULE, renamed);
  patch(renamed, std::string(".zoq_gif_version") + '\0',
        std::string(".zoq_gif_versioX") + '\0');
  r = run_program(ZOQ_GIF_TOOL, {"--version", "--module", renamed});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_version(r.out).module_version,
            "unknown (no version recorded)")
      << r.out;
}

// Cut anywhere, the file is refused without reading past its end (the
// section headers come last, so every cut loses some).
TEST(ModuleVersion, TruncatedFilesAreRefused) {
  TempDir tmp;
  const Bytes whole = read_bytes(ZOQ_GIF_MODULE);
  std::string version, error;
  ASSERT_TRUE(zoqgif::module_version(ZOQ_GIF_MODULE, version, error)) << error;
  EXPECT_EQ(version, ZOQ_GIF_VERSION);
  for (size_t n : {size_t{0}, size_t{4}, size_t{63}, size_t{64}, size_t{4096},
                   whole.size() / 2, whole.size() - 64, whole.size() - 1}) {
    SCOPED_TRACE(n);
    write_bytes(tmp.path("cut.so"), Bytes(whole.begin(), whole.begin() + n));
    EXPECT_FALSE(zoqgif::module_version(tmp.path("cut.so"), version, error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(zoqgif::module_version(tmp.path("none.so"), version, error));
  EXPECT_EQ(error, std::strerror(ENOENT));
}

}  // namespace
}  // namespace tooltest
