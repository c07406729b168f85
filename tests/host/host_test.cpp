// The stand-in host from a client's point of view: a program makes units and
// variables, loads a real module built beside this test and calls it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zoqhost.hpp"

namespace zoqhost {
namespace {

using Bytes = std::vector<unsigned char>;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadResult r = host.load_module(TEST_MODULE);
    ASSERT_TRUE(r.ok) << r.error;
  }

  Host host;
};

TEST_F(HostTest, CopiesSubBlocksThroughTheUnits) {
  const Bytes in = {3, 'a', 'b', 'c', 1, 0xFF, 0, 'x'};
  const int src = host.open_memory(in, UnitMode::Read);
  const int dst = host.open_memory({}, UnitMode::Write);
  VarPtr u_in = host.unit_var(src), u_out = host.unit_var(dst);
  CallResult r = host.call("COPY_BYTES", {u_in->get(), u_out->get()});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(host.memory(dst), Bytes(in.begin(), in.end() - 1));
  EXPECT_EQ(host.position(src), 7);
  EXPECT_EQ(host.live_temporaries(), 0u);
  EXPECT_TRUE(host.violations().empty());
}

}  // namespace
}  // namespace zoqhost
