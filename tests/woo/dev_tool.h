// Running kestrum-dev woo on the test's data folder, after committing what
// the test wrote.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "support/testing.h"

namespace kr::testing {

template <class Base>
class WooDevToolOn : public Base {
 protected:
  using Json = typename Base::Json;
  // Runs the verb; the answer parsed (null when it isn't JSON).
  Json dev(const std::string& args) {
    const std::string out = raw(args, 0);
    auto j = kr::json::parse(out);
    EXPECT_TRUE(j) << out;
    return j ? *j : Json();
  }
  // Runs the verb expecting `status`; what it printed.
  std::string raw(const std::string& args, int status) {
    this->conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev woo " + args + " 2>&1");
    EXPECT_EQ(r.status, status) << r.out;
    return r.out;
  }
  std::string dir() { return "'" + this->conn->path().parent_path().string() + "'"; }
  std::string file(const std::string& name, const std::string& text) {
    const auto path = *files / name;
    kr::testing::write_file(path, text);
    return "'" + path.string() + "'";
  }
  std::unique_ptr<kr::testing::TempDir> files = std::make_unique<kr::testing::TempDir>();
};

}  // namespace kr::testing
