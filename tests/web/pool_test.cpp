// An App given its own opener still keeps a thread's connection between
// requests, as it keeps those it opens by default; a caller's own `connect`
// owns its connections, each closed at its request's end.
#include <gtest/gtest.h>

#include "db/db.h"
#include "support/testing.h"
#include "web/app.h"

namespace kr::web {
namespace {

TEST(AppConnections, AnOpenerFeedsThePoolAndAConnectOwnsItsConnections) {
  kr::testing::DataDir data;
  int opened = 0;
  {
    AppOptions o;
    o.testing = true;
    o.open = [&opened] {
      ++opened;
      return db::connect();
    };
    App app(o);
    for (int i = 0; i < 3; ++i) app.give_back(app.connect());
    EXPECT_EQ(opened, 1) << "one connection, kept for the thread's next request";
  }
  opened = 0;
  AppOptions o;
  o.testing = true;
  o.connect = [&opened] {
    ++opened;
    return db::connect();
  };
  App app(o);
  for (int i = 0; i < 3; ++i) app.give_back(app.connect());
  EXPECT_EQ(opened, 3);
}

}  // namespace
}  // namespace kr::web
