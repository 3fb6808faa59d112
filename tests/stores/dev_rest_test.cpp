// The store client's verbs of kestrum-dev against a fake store on loopback:
// the connection test as an operator runs it, one call, and a diagnosis.
#include <gtest/gtest.h>

#include <atomic>

#include "core/crypto.h"
#include "support/fake_store.h"
#include "support/fixture.h"

namespace {

// Each check runs the kestrum-dev program as a process of its own, against the test's data folder
// and a fake store on loopback. The program opens the database itself, so dev() commits first;
// uncommitted rows would be invisible to it. Error output is merged into the normal output, so one
// text holds whatever the program said. After a run, the fake store's list of requests shows what
// was really sent.
class StoresClientDevTool : public kr::testing::FreshDb {
 protected:
  kr::testing::RunResult dev(const std::string& args) {
    conn->commit();
    return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev stores " + args + " 2>&1");
  }
  std::string dir() { return "'" + conn->path().parent_path().string() + "'"; }
};

TEST_F(StoresClientDevTool, TestCallAndDiagnose) {
  kr::testing::FakeStore store;
  // Atomic because the handler reads it on the server's thread while the test changes it between
  // runs.
  std::atomic<int> mode{0};
  store.server().Get("/wp-json/wc/v3/orders", [&](const httplib::Request&, httplib::Response& res) {
    if (mode == 0) res.set_header("x-wp-total", "7");
    // Mode 1 sends the header empty and mode 2 sends none. Both must leave the order count out of
    // the sentence instead of showing a zero.
    if (mode == 1) res.set_header("X-WP-Total", "");
    res.set_content(R"([{"id": 3}])", "application/json");
  });
  store.start();
  kr::testing::save_store_record(store.url(), "ck_A", "cs_B");

  auto r = dev("test " + dir());
  EXPECT_EQ(r.status, 0) << r.out;
  // The 7 comes from the header; the body lists a single order, so counting the body would have
  // given 1.
  EXPECT_EQ(r.out, "Connected to " + store.url() + " \u00b7 7 orders in the store.\n");
  auto seen = store.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/wp-json/wc/v3/orders");
  EXPECT_EQ(seen[0].params.size(), 1u);
  EXPECT_EQ(seen[0].params.find("per_page")->second, "1");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Basic " + kr::crypto::b64encode("ck_A:cs_B"));
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Kestrum");
  EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
  for (int m : {1, 2}) {
    mode = m;
    r = dev("test " + dir());
    EXPECT_EQ(r.out, "Connected to " + store.url() + ".\n") << "mode " << m;
  }

  r = dev("call " + dir() + " GET orders --param status=a --param status=b");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with(R"({"data": [{"id": 3}], "headers": {)")) << r.out;
  // A parameter given twice goes out twice; the second value doesn't replace the first.
  EXPECT_EQ(store.requests().back().params.count("status"), 2u);
  r = dev("call " + dir() + " GET nowhere");
  EXPECT_EQ(r.status, 1);
  // The fake store was given no handler for this path. A failure is printed as the error's type, a
  // tab and its message.
  EXPECT_TRUE(r.out.starts_with("WooNotFound\tNo WooCommerce found at " + store.url())) << r.out;

  // Names under .invalid are reserved and never resolve. The exit status is 0 all the same, since
  // finding the cause is what the verb was asked for.
  r = dev("diagnose https://shop.invalid");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("This computer can't look up shop.invalid (a DNS problem).")) << r.out;
}

}  // namespace
