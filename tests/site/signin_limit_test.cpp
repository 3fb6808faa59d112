// The per-address sign-in limit and the visitor's address.
#include "site/signin_limit.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/testing.h"
#include "web/app.h"

namespace kr::site {

using web::App;
using web::AppOptions;
using web::Request;
namespace {

// A fixed moment in epoch seconds. The tests give times as offsets from it, so no result depends
// on the real clock.
const int64_t T0 = 1800000000;

// Seconds come as a double so that a case can sit just inside the limit, such as 899.9; the cast
// then cuts to the clock's own tick.
clock::TimePoint at(double s) {
  return clock::TimePoint(std::chrono::duration_cast<clock::TimePoint::duration>(std::chrono::duration<double>(s)));
}

// The failures live outside any App, since ip_failed takes only an address. They would carry over
// from one test to the next, so the table is emptied both before and after each test.
class Limit : public ::testing::Test {
 protected:
  void SetUp() override { ip_forget_all(); }
  void TearDown() override { ip_forget_all(); }
  // Each call replaces the App held by the fixture and destroys the one before, so a reference
  // from an earlier call must not be used after the next.
  App& app(AppOptions o = {}) {
    o.data_dir = dir.data();
    app_ = std::make_unique<App>(o);
    return *app_;
  }
  // `n` failures of the address at moment t.
  void fail(const std::string& ip, double t, int n = 1) {
    // The pin lasts to the end of the function, so all n failures carry the same moment.
    clock::Pin pin(at(t));
    for (int i = 0; i < n; ++i) ip_failed(ip);
  }
  int wait_at(const App& a, const std::string& ip, double t) {
    clock::Pin pin(at(t));
    return ip_wait_minutes(a, ip);
  }
  kr::testing::DataDir dir;
  std::unique_ptr<App> app_;
};

TEST_F(Limit, TenFailuresInTheWindowMakeTheAddressWait) {
  App& a = app();
  fail("10.0.0.1", T0, 9);
  EXPECT_EQ(wait_at(a, "10.0.0.1", T0 + 1), 0);
  fail("10.0.0.1", T0);
  EXPECT_EQ(wait_at(a, "10.0.0.1", T0 + 0.5), 15);
  EXPECT_EQ(wait_at(a, "10.0.0.2", T0 + 0.5), 0) << "the count belongs to the address";
  struct Case {
    double after;  // seconds since the failures
    int minutes;
  };
  // The answer is the whole minutes left of 900 seconds, plus one. At 780 s, 120 s remain, giving
  // 2 + 1 = 3; at 870 s and 899.9 s no whole minute is left, giving 1. At exactly 900 s the
  // failures no longer count and the wait is 0.
  for (Case c : {Case{60, 15}, Case{780, 3}, Case{870, 1}, Case{899.9, 1}, Case{900, 0}}) {
    EXPECT_EQ(wait_at(a, "10.0.0.1", T0 + c.after), c.minutes) << c.after;
  }
}

TEST_F(Limit, TheWaitRunsToTheOldestCountedFailureThenTheNext) {
  App& a = app();
  fail("10.0.0.3", T0);
  fail("10.0.0.3", T0 + 300, 10);
  EXPECT_EQ(wait_at(a, "10.0.0.3", T0 + 310), 10);  // 590 s to the oldest
  // The oldest leaves the window; ten newer ones still count.
  EXPECT_EQ(wait_at(a, "10.0.0.3", T0 + 900), 6);
  // The ten failures at T0 + 300 leave together 900 s later. At T0 + 900 they had 300 s to go,
  // hence 5 + 1 = 6 above.
  EXPECT_EQ(wait_at(a, "10.0.0.3", T0 + 1200), 0);
}

TEST_F(Limit, ForgivingAndSwitchingOff) {
  // Recorded once, before any App exists. The later 15 shows that the switches change the answer
  // and leave the record alone.
  fail("10.0.0.4", T0, 10);
  {
    AppOptions off;
    off.signin_limit = false;
    EXPECT_EQ(wait_at(app(off), "10.0.0.4", T0 + 1), 0);
  }
  {
    AppOptions testing;
    testing.testing = true;
    EXPECT_EQ(wait_at(app(testing), "10.0.0.4", T0 + 1), 0);
    // testing alone turns the limit off; this option turns it back on for tests that need it.
    testing.signin_limit_in_tests = true;
    EXPECT_EQ(wait_at(app(testing), "10.0.0.4", T0 + 1), 15);
  }
  App& a = app();
  ip_forgive("10.0.0.4");
  EXPECT_EQ(wait_at(a, "10.0.0.4", T0 + 1), 0);
}

TEST_F(Limit, ATableOfTooManyAddressesStartsAfresh) {
  App& a = app();
  fail("10.0.0.5", T0, 9);
  for (int i = 0; i < 5000; ++i) fail("192.0.2." + std::to_string(i), T0);  // 5,001 addresses now
  fail("10.0.0.5", T0);                                                     // empties the table first: one failure left
  fail("10.0.0.5", T0, 8);
  // After the table is emptied the address holds 1 + 8 = 9 failures, one short of the limit. Had
  // the first nine been kept it would hold 18 and have to wait.
  EXPECT_EQ(wait_at(a, "10.0.0.5", T0 + 1), 0);
  fail("10.0.0.5", T0);
  EXPECT_EQ(wait_at(a, "10.0.0.5", T0 + 1), 15);
}

TEST_F(Limit, TheVisitorsAddress) {
  AppOptions server;
  // The server password is what makes this App a server; the desktop App at the end is built
  // without one.
  server.server_password = "a server password";
  App& srv = app(server);
  struct Case {
    std::string peer, header, want, xff = "";
  };
  // At 65 characters the value is too long to be taken as an address, so the peer's own address is
  // used instead.
  std::string long_header(65, '7');
  for (const Case& c : {Case{"127.0.0.1", "  203.0.113.9 ", "203.0.113.9"}, Case{"::1", "2001:db8::5", "2001:db8::5"},
                        Case{"127.0.0.1", long_header, "127.0.0.1"}, Case{"127.0.0.1", "   ", "127.0.0.1"},
                        // A visitor reaching the server directly can't choose an address.
                        Case{"198.51.100.7", "203.0.113.9", "198.51.100.7"}, Case{"", "", "?"},
                        // Behind a proxy the entry it appended wins over what the client wrote,
                        // and over CF-Connecting-IP.
                        Case{"127.0.0.1", "9.9.9.9", "203.0.113.7", "6.6.6.6, 203.0.113.7"},
                        Case{"127.0.0.1", "", "203.0.113.7", " 203.0.113.7 "},
                        Case{"127.0.0.1", "9.9.9.9", "127.0.0.1", "6.6.6.6, " + long_header},
                        Case{"198.51.100.7", "", "198.51.100.7", "6.6.6.6"}}) {
    Request r(srv, "GET", "/");
    r.peer_addr = r.remote_addr = c.peer;
    // An empty string in a case means the header is absent, not present and blank; the three-space
    // case covers the blank one.
    if (!c.header.empty()) r.headers.emplace("CF-Connecting-IP", c.header);
    if (!c.xff.empty()) r.headers.emplace("X-Forwarded-For", c.xff);
    EXPECT_EQ(client_ip(r), c.want) << c.peer << " [" << c.header << "] [" << c.xff << "]";
  }
  App& desk = app();
  Request r(desk, "GET", "/");
  r.peer_addr = r.remote_addr = "127.0.0.1";
  r.headers.emplace("CF-Connecting-IP", "203.0.113.9");
  EXPECT_EQ(client_ip(r), "127.0.0.1") << "only a server believes the header";
}

}  // namespace
}  // namespace kr::site
