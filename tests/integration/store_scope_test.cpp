// A request whose handler leaves a store scope open fails in the checking
// builds, so the fault is found before a later request on the same worker
// thread works on the wrong store.
#include <gtest/gtest.h>

#include <memory>

#include "stores/current.h"
#include "support/server.h"
#include "web/app.h"

namespace store_scope_test {

namespace {

namespace st = kr::stores;

TEST(StoreScopeCheck, ARequestThatLeavesAScopeOpenFails) {
  std::unique_ptr<st::UsingStore> left;
  kr::testing::AppServer s([&](kr::web::App& app) {
    app.route("/leaves-scope", "leaves_scope", {"GET"}, [&](kr::web::Request&) {
      left = std::make_unique<st::UsingStore>(3);
      return kr::web::Response::text("done");
    });
    app.route("/closes-scope", "closes_scope", {"GET"}, [](kr::web::Request&) {
      auto three = st::using_store(3);
      return kr::web::Response::text("done");
    });
  });
  kr::testing::Browser b(s);
  EXPECT_EQ(b.get("/closes-scope")->status, 200);
  EXPECT_EQ(b.get("/leaves-scope")->status, 500);
  s.stop();
}

}  // namespace

}  // namespace store_scope_test
