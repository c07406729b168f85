// One rule for every command's exit status, held condition by condition:
// 0 when every requested frame was written exactly, 1 when pixels are
// missing or wrong or a run limit stopped it, 2 for usage errors, inputs
// that cannot be read as files and outputs that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

TEST(ExitStatus, EachConditionHasItsStatus) {
  TempDir tmp;
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/tk-pwrdLogo100.gif";
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  write_bytes(tmp.path("secret.gif"), read_bytes(gif));
  ::chmod(tmp.path("secret.gif").c_str(), 0);
  std::filesystem::create_directories(tmp.path("locked"));
  ::chmod(tmp.path("locked").c_str(), 0555);
  // Modes bind root only when it runs as someone else.
  Child unprivileged;
  if (::geteuid() == 0) unprivileged.uid = 65534;
  Child limited;
  limited.file_size_limit = 512;
  Child full_stdout;
  full_stdout.stdout_path = "/dev/full";

  struct Row {
    const char* condition;
    std::vector<std::string> args;
    Child how;
    int status;
  } rows[] = {
      {"clean file written", {"decode", gif, tmp.path("a.ppm")}, {}, 0},
      {"unknown option", {"decode", gif, tmp.path("a.ppm"), "--nope"}, {}, 2},
      {"input missing", {"info", tmp.path("none.gif")}, {}, 2},
      {"input a directory", {"decode", tmp.path(""), tmp.path("a.ppm")}, {}, 2},
      {"input without permission",
       {"info", tmp.path("secret.gif")},
       unprivileged,
       2},
      {"output folder missing", {"decode", gif, tmp.path("no/a.ppm")}, {}, 2},
      {"output folder unwritable",
       {"encode", tmp.path("pic.png"), tmp.path("locked/a.gif")},
       unprivileged,
       2},
      {"output a directory",
       {"encode", tmp.path("pic.png"), tmp.path("")},
       {},
       2},
      {"disk full", {"decode", gif, "/dev/full", "--format", "ppm"}, {}, 2},
      {"disk full behind stdout", {"info", gif}, full_stdout, 2},
      {"file-size limit", {"decode", gif, tmp.path("b.ppm")}, limited, 2},
      {"output is the input",
       {"encode", tmp.path("pic.png"), tmp.path("pic.png")},
       {},
       2},
      {"--max-output passed",
       {"decode", gif, tmp.path("c.ppm"), "--max-output", "100"},
       {},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    const Result r = run(row.args, row.how);
    EXPECT_EQ(r.status, row.status) << r.err;
  }
}

}  // namespace
}  // namespace tooltest
