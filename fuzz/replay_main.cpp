// Replays a fuzz target's checked-in corpus as ordinary tests: one test per
// file, failing when the target's checks fail (or, under a sanitizer, when
// it touches memory it must not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zoqfuzz {

struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void check_failed(const char* file, int line, const std::string& what) {
  throw CheckFailed(std::string(file) + ":" + std::to_string(line) + ": " +
                    what);
}

}  // namespace zoqfuzz

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ZOQ_FUZZ_CORPUS))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, PropertiesHold) {
  const fs::path path = fs::path(ZOQ_FUZZ_CORPUS) / GetParam();
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  try {
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  } catch (const zoqfuzz::CheckFailed& e) {
    FAIL() << path << ": " << e.what();
  }
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Replay, ::testing::ValuesIn(corpus_files()),
                         test_name);

// A corpus that went missing would make the replay pass without running.
TEST(Corpus, HasInputs) { EXPECT_GE(corpus_files().size(), 10u); }

}  // namespace
