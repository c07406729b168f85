// zoq-gif with a module that breaks the host contract (one of the host
// tests' misuse modules, through --module): each command that calls it
// prints the violation and exits 1; one that breaks it while loading is
// refused like a missing module.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_helpers.hpp"
#include "zoqhost.hpp"

namespace tooltest {
namespace {

// In the sanitizer build the bad access is stopped where it happens.
constexpr bool kSanitizer = zoqhost::kSanitizerBuild;

// The misuse module grows the caller's array by one byte and returns as if
// all went well, as DECODE_GIF and as ENCODE_GIF; the host restores it.
std::string violation(const std::string& routine, const std::string& change) {
  return routine + ": Host contract broken: " + routine +
         " changed the descriptor of its argument 2, " + change + "; restored.";
}

TEST(ModuleMisuse, CommandsReportTheViolationAndExit1) {
  const char kFour[] = "BYTE array[4] of 4 bytes, to BYTE array[5] of 5 bytes";
  TempDir tmp;
  write_bytes(tmp.path("four"), {1, 2, 3, 4});
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/flag-jp.gif";
  struct Case {
    std::vector<std::string> args;
    const char* routine;
    const char* change;
  } cases[] = {
      {{"decode-data", tmp.path("four"), tmp.path("out"), "--dims", "4"},
       "DECODE_GIF",
       kFour},
      {{"encode-data", tmp.path("four"), tmp.path("out.lzw"), "--dims", "4"},
       "ENCODE_GIF",
       kFour},
      {{"decode", gif, tmp.path("out.pgm")},
       "DECODE_GIF",
       "BYTE array[16,11] of 176 bytes, to BYTE array[177,11] of 177 bytes"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    c.args.push_back("--module");
    c.args.push_back(MISUSE_MODULE);
    const Outcome o = zoq_gif(c.args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(has(o.err, violation(c.routine, c.change))) << o.err;
  }
  // The same file through the real module: no violation, a clean exit.
  const Outcome clean = zoq_gif({"decode", gif, tmp.path("out.pgm")});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_FALSE(has(clean.err, "Host contract broken")) << clean.err;
}

// The tool's host keeps guard bytes around scratch like any other: a module
// writing one byte past its scratch is named. The sanitizer build stops the
// write itself.
TEST(ModuleMisuse, WritePastScratchIsCaught) {
  TempDir tmp;
  write_bytes(tmp.path("four"), {1, 2, 3, 4});
  const Outcome o =
      zoq_gif({"decode-data", tmp.path("four"), tmp.path("out"), "--dims", "4",
               "--module", MISUSE_WRITE_PAST_END_MODULE});
  if (kSanitizer) {
    EXPECT_NE(o.status, 0);
    EXPECT_TRUE(has(o.err, "AddressSanitizer: use-after-poison")) << o.err;
    return;
  }
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_TRUE(has(o.err,
                  "DECODE_GIF: Host contract broken: ZOQ_Deltmp: scratch of "
                  "16 bytes written past its end."))
      << o.err;
}

// A module that breaks the contract while loading is no module at all.
TEST(ModuleMisuse, ViolationWhileLoadingRefusesTheModule) {
  TempDir tmp;
  write_bytes(tmp.path("four"), {1, 2, 3, 4});
  const Outcome o = zoq_gif({"decode-data", tmp.path("four"), tmp.path("out"),
                             "--dims", "4", "--module", MISUSE_AT_LOAD_MODULE});
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_TRUE(has(o.err,
                  "broke the host contract: ZOQ_GetScratch called outside a "
                  "running routine"))
      << o.err;
  EXPECT_FALSE(std::filesystem::exists(tmp.path("out")));
}

}  // namespace
}  // namespace tooltest
