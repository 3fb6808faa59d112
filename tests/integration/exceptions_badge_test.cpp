// The header badge through the real server: an ordinary page (one that
// works out no exception lists of its own) shows the exceptions count, and
// after a change the count its background recount made.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "calc/reports/undated.h"
#include "core/re.h"
#include "site/effects.h"

namespace kr::integration {
namespace exceptions_badge_test {

void pages(web::App& app) {
  app::add_pages(app);
  app::add_placeholders(app);
}

// The number in the header badge of a page; 0 when it shows none.
int64_t badge(Browser& b, const std::string& path) {
  auto r = b.get(path);
  EXPECT_EQ(r->status, 200) << path;
  const std::string marker = "<span class=\"badge\" title=\"Exceptions that need a look\">";
  const auto at = r->body.find(marker);
  if (at == std::string::npos) return 0;
  return std::stoll(r->body.substr(at + marker.size()));
}

// The first page after a start is drawn while the badge's first count is
// still being made (held here until the page is back): the frame comes
// without the number, and the next page has it.
TEST(ExceptionsBadge, TheFirstPageIsDrawnWithoutWaitingForTheCount) {
  std::mutex mu;
  std::condition_variable cv;
  bool counting = false, release = false;
  AppServer s([&](web::App& app) {
    pages(app);
    site::run_state(app).exception_count = [&](db::Connection& c) {
      std::unique_lock lock(mu);
      counting = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return calc::exception_count(c);
    };
  });
  run("INSERT INTO products (sku, product_name) VALUES ('NOPRICE', 'No price yet')");
  Browser b = browser(s);
  auto first = b.get("/inventory");
  EXPECT_EQ(first->status, 200);
  {
    // (A minute only so that a count that never starts fails instead of hanging.)
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return counting; }));
  }
  EXPECT_EQ(first->body.find("class=\"badge\""), std::string::npos) << "no number while it is counted";
  EXPECT_NE(first->body.find("data-endpoint=\"exceptions_page\""), std::string::npos);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  site::badge_settle(s.app());
  EXPECT_EQ(badge(b, "/inventory"), 1);
}

TEST(ExceptionsBadge, AnOrdinaryPageShowsTheCountAfterTheRecount) {
  AppServer s(pages);
  Browser b = browser(s);
  EXPECT_EQ(badge(b, "/inventory"), 0);

  // Records that need a look, written by another connection.
  run("INSERT INTO products (sku, product_name) VALUES ('NOPRICE', 'No price yet')");
  run("INSERT INTO orders (order_id, order_date, status) VALUES ('O1', '2026-01-05', 'Pending')");
  run("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('O1', 'NOPRICE', 2)");
  run("INSERT INTO expenses (date, category, amount) VALUES ('46300', 'Other', 5)");
  const int64_t want = [] {
    auto c = db::connect();
    return calc::exception_count(*c);
  }();
  ASSERT_GE(want, 3);

  int64_t shown = 0;
  for (int i = 0; i < 400 && (shown = badge(b, "/inventory")) != want; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shown, want);
}

}  // namespace exceptions_badge_test
}  // namespace kr::integration
