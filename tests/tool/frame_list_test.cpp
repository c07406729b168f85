// --frames and --drop lists: what they parse to, which frames they keep in
// which order, and the errors that name the value.
#include "gif/frame_list.hpp"

#include <gtest/gtest.h>

namespace zoqgif {
namespace {

// Each value is parsed, then applied to an input of count frames. An empty kept marks a case where
// select_frames must fail, though the parse before it still succeeds.
TEST(FrameList, KeepsOrDropsTheFramesListed) {
  struct Case {
    const char* value;
    bool drop;
    size_t count;
    // Order and repeats matter: keeping 2,0,2 gives frame 2 twice, while dropping the same list
    // from 4 frames leaves 1 and 3.
    std::vector<size_t> kept;
  } cases[] = {
      {"0-3,7", false, 8, {0, 1, 2, 3, 7}},
      {"0-3,7", true, 9, {4, 5, 6, 8}},
      {"5", false, 6, {5}},
      {"4-", false, 7, {4, 5, 6}},
      {"3-1", false, 4, {3, 2, 1}},  // a range may run down
      {"2,0,2", false, 3, {2, 0, 2}},
      {"2,0,2", true, 4, {1, 3}},
      {"0-", true, 3, {}},  // error below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + (c.drop ? " dropped" : " kept"));
    std::vector<FrameRange> list;
    std::string error;
    const std::string option = c.drop ? "--drop" : "--frames";
    ASSERT_TRUE(parse_frame_list(option, c.value, list, error)) << error;
    std::vector<size_t> kept;
    const bool ok =
        select_frames(option, c.value, list, c.count, c.drop, kept, error);
    EXPECT_EQ(ok, !c.kept.empty()) << error;
    if (ok) {
      EXPECT_EQ(kept, c.kept);
    }
  }
  // pick follows the index list, not the input order: index 3 gives 40, then index 0 gives 10.
  const std::vector<int> delays = {10, 20, 30, 40};
  EXPECT_EQ(pick(delays, {3, 0}), (std::vector<int>{40, 10}));
}

TEST(FrameList, ErrorsNameTheValue) {
  std::vector<FrameRange> list;
  std::string error;
  for (const char* bad :
       {"", ",", "1,", "a", "1-2-3", "-3", "1..3", "1 2", "999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_frame_list("--frames", bad, list, error));
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(error.rfind(std::string("--frames: \"") + bad + "\"", 0), 0u)
        << error;
  }
  // Parsing is given no frame count, so 2-9 is accepted here and refused only when select_frames
  // learns of 5 frames, numbered 0 to 4.
  ASSERT_TRUE(parse_frame_list("--frames", "2-9", list, error));
  std::vector<size_t> kept;
  EXPECT_FALSE(select_frames("--frames", "2-9", list, 5, false, kept, error));
  EXPECT_EQ(error,
            "--frames 2-9: frame 9 is past the last frame, 4 (the input "
            "has 5 frames)");
  ASSERT_TRUE(parse_frame_list("--drop", "0-", list, error));
  EXPECT_FALSE(select_frames("--drop", "0-", list, 3, true, kept, error));
  EXPECT_EQ(error, "--drop 0-: no frame is left");
}

}  // namespace
}  // namespace zoqgif
