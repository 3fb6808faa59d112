// The header badge through the real server: an ordinary page (one that
// works out no exception lists of its own) shows the exceptions count, and
// after a change the count its background recount made.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "as_person.h"
#include "calc/reports/undated.h"
#include "core/re.h"

namespace kr::integration {
namespace {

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

}  // namespace
}  // namespace kr::integration
