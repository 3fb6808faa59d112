// The whole-business figures that read the records in a narrower shape than
// the views (the exceptions' order lines, the dashboard's repeat customers)
// give exactly what reading every row of the views gives, on the fixture
// business with lines added for every line bucket.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "calc/base/base.h"
#include "calc/base/vocab.h"
#include "calc/reports/dashboard.h"
#include "calc/reports/exceptions.h"
#include "db/db.h"
#include "fixture/fixture.h"
#include "paths/paths.h"
#include "support/testing.h"
#include "upgrade/upgrade.h"

namespace kr::integration {
namespace whole_figures_test {

// Order id and line id of each row, in order.
std::vector<std::string> keys(const calc::Bucket& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.get("order_id").text_or_empty() + "#" + r.get("id").text_or_empty());
  return out;
}

std::string text(const db::Row& r, std::string_view col) { return r.get(col).text_or_empty(); }
bool blank(const db::Row& r, std::string_view col) { return calc::is_blank(r.get(col)); }
bool counted(const db::Row& r) { return text(r, "order_status") != "Cancelled"; }

TEST(WholeFigures, TheNarrowReadsGiveWhatEveryRowOfTheViewsGives) {
  kr::testing::DataDir data;
  db::set_schema_path(paths::schema_path());
  auto c = upgrade::init_db();
  const fixture::Business made = fixture::make_business(*c, {300, 1, ""});
  ASSERT_GE(made.lot_ids.size(), 2u);
  const std::string lot = made.lot_ids.front();
  const std::string other_sku =
      c->execute("SELECT sku FROM products WHERE sku <> (SELECT sku FROM lots WHERE lot_id = ?) LIMIT 1", {Value(lot)})
          .scalar()
          .str();
  // A pending order with a line of every kind the line buckets look for.
  c->execute("INSERT INTO orders (order_id, order_date, status) VALUES ('ZZ-1', '2026-01-05', 'Pending')");
  c->execute("INSERT INTO order_lines (order_id, seq, sku, quantity) VALUES ('ZZ-1', 1, ?, 1)", {Value(other_sku)});
  c->execute(
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) VALUES "
      "('ZZ-1', 2, ?, ?, 2, 0)",
      {Value(other_sku), Value(lot)});
  c->execute("INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) VALUES ('ZZ-1', 3, NULL, ?, 1)",
             {Value(lot)});
  c->execute(
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity) "
      "SELECT 'ZZ-1', 4, sku, lot_id, 100000 FROM lots WHERE lot_id = ?",
      {Value(made.lot_ids[1])});
  // A free line on a lot with stock to spare, whose stock check is "ok".
  c->execute(
      "INSERT INTO order_lines (order_id, seq, sku, lot_id, quantity, price_override) "
      "SELECT 'ZZ-1', 5, sku, lot_id, 1, 0 FROM v_lot WHERE status = 'Available' AND vials_on_hand > 5 "
      "AND lot_id <> ? ORDER BY lot_id LIMIT 1",
      {Value(made.lot_ids[1])});
  ASSERT_EQ(c->execute("SELECT stock_check FROM v_order_line_full WHERE order_id = 'ZZ-1' AND seq = 5").scalar(),
            Value("ok"));
  c->commit();

  const calc::Exceptions ex = calc::exceptions(*c);
  const auto all = c->execute("SELECT * FROM v_order_line_full ORDER BY order_id, line_number").fetchall();
  std::set<std::string> history;
  for (const auto& r : c->execute(calc::PAST_ORDERS_SQL().str())) history.insert(r[0].text_or_empty());
  auto every = [&](auto keep) { return keys(calc::pick(all, keep)); };
  auto is_short = [](const db::Row& r) { return text(r, "stock_check").rfind("! short", 0) == 0; };
  auto open_short = [&](const db::Row& r) {
    return is_short(r) && text(r, "order_status") == "Pending" && blank(r, "order_ship_date");
  };
  EXPECT_EQ(keys(calc::bucket(ex, "lot_sku_mismatch")),
            every([](const db::Row& r) { return text(r, "stock_check") == "! lot \u2260 SKU" && counted(r); }));
  EXPECT_EQ(keys(calc::bucket(ex, "short_lines")), every(open_short));
  EXPECT_EQ(keys(calc::bucket(ex, "short_lines_historical")),
            every([&](const db::Row& r) { return is_short(r) && !open_short(r); }));
  EXPECT_EQ(keys(calc::bucket(ex, "lines_without_lot")), every([&](const db::Row& r) {
              return !calc::truthy(r.get("is_service")) && !history.count(text(r, "order_id")) && counted(r) &&
                     (blank(r, "lot_id") || blank(r, "sku"));
            }));
  // The zero-priced lines are sorted by cost afterwards; their set is compared.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(keys(calc::bucket(ex, "zero_priced_lines"))), sorted(every([](const db::Row& r) {
              return counted(r) && calc::num_or(r.get("unit_price")) == 0 && calc::num_or(r.get("quantity")) > 0 &&
                     blank(r, "order_reship_of");
            })));
  for (const char* key : {"lot_sku_mismatch", "short_lines", "lines_without_lot", "zero_priced_lines"})
    EXPECT_FALSE(calc::bucket(ex, key).empty()) << key << " is tried on at least one line";

  EXPECT_EQ(calc::dashboard(*c).get("repeat_customers"),
            c->execute("SELECT COUNT(*) FROM v_customer WHERE total_orders >= 2").scalar());
  EXPECT_GT(calc::dashboard(*c).get("repeat_customers").as_int(), 0);
}

}  // namespace whole_figures_test
}  // namespace kr::integration
