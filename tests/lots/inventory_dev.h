// `kestrum-dev inventory` run with its arguments, for the tests of its verbs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/testing.h"

namespace kr::lots::dev_tool {

// The verb's output (stderr included), checking it ended with `want`.
inline std::string inventory_dev(const std::string& args, int want = 0) {
  static const std::string program = std::string(KR_BINARY_DIR) + "/kestrum-dev inventory ";
  auto r = kr::testing::run(program + args + " 2>&1");
  EXPECT_EQ(r.status, want) << args << ": " << r.out;
  return r.out;
}

}  // namespace kr::lots::dev_tool
