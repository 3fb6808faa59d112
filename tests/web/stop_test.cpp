// Stopping the listener: a request already being answered is finished and
// sent before the stop returns; an idle listener stops and takes no more.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/server.h"
#include "web/app.h"

namespace kr::web {
namespace {

using kr::testing::AppServer;

TEST(ListenerStop, ARequestInFlightIsFinishedAndSent) {
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  AppServer s([&](App& app) {
    app.route("/slow", "slow", {"GET"}, [&](Request&) {
      entered.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      finished = true;
      return Response::html(std::string(200 * 1024, 'x') + "the end");
    });
  });
  auto answer = std::async(std::launch::async, [port = s.port()] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10);
    return c.Get("/slow");
  });
  entered.get_future().wait();
  s.stop();
  // The stop waited for the page, and the page reached the client whole.
  EXPECT_TRUE(finished);
  auto r = answer.get();
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 200 * 1024 + 7u);
  EXPECT_TRUE(r->body.ends_with("the end"));
}

TEST(ListenerStop, AnIdleListenerStopsAndTakesNoMore) {
  AppServer s([](App& app) { app.route("/", "home", {"GET"}, [](Request&) { return Response::html("home"); }); });
  const int port = s.port();
  httplib::Client kept("127.0.0.1", port);
  kept.set_keep_alive(true);
  auto first = kept.Get("/");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // An open kept-alive connection doesn't hold the stop.
  s.stop();
  httplib::Client late("127.0.0.1", port);
  late.set_connection_timeout(1);
  late.set_read_timeout(1);
  EXPECT_FALSE(late.Get("/"));
}

}  // namespace
}  // namespace kr::web
