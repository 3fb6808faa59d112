// The whole-business figures (the dashboard's, the P&L of a period, the
// trend, the exceptions and their badge) read from the kept per-record
// figures equal the same figures worked out from the views, to the cent,
// after each of a sequence of real writes on a fixture business.
#include <cmath>
#include <functional>
#include <string>

#include "calc/money/invoice.h"
#include "calc/reports/dashboard_values.h"
#include "calc/reports/refunds.h"
#include "calc/reports/undated.h"
#include "db/kept.h"
#include "db/kept_sums.h"
#include "fixture/fixture.h"
#include "lots/entries.h"
#include "orders/after.h"
#include "orders/lines.h"
#include "orders/payments.h"
#include "orders/renumber.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

namespace whole_figures_kept_test {

using kr::Map;
using kr::Value;
namespace calc = kr::calc;
namespace db = kr::db;
using json = nlohmann::ordered_json;

namespace {

// Every figure the dashboard and the exceptions show, in one value.
json figures(db::Connection& c) {
  // The window holds both the May dates written below and 2026-04-02, the day an order is moved to
  // later. The summary and the trend are given fixed days too, so they don't shift with the day
  // the test runs.
  const calc::Window april_may{"2026-04-01", "2026-05-31"};
  Map m{{"dashboard", Value(calc::dashboard(c))},
        {"pnl", calc::to_value(calc::pnl(c))},
        {"pnl_window", calc::to_value(calc::pnl(c, april_may))},
        {"summary", calc::to_value(calc::period_summary(c, kr::clock::Day{2026, 5, 1}, kr::clock::Day{2026, 5, 20}))},
        {"trend", calc::to_value(calc::sales_trend(c, 12, kr::clock::Day{2026, 5, 20}))},
        {"top_products", calc::to_value(calc::top_products(c))},
        {"top_customers", calc::to_value(calc::top_customers(c))},
        {"recent", Value(calc::to_value(calc::recent_activity(c)))},
        {"overdue", Value(calc::to_value(calc::overdue_orders(c)))},
        {"exceptions", calc::to_value(calc::exceptions(c))},
        {"badge", Value(calc::exception_count(c))}};
  return Value(std::move(m)).to_json();
}

// The first place two figures differ by a cent or more (or in anything but
// a number), as "path: a vs b"; empty when they agree.
std::string difference(const json& a, const json& b, const std::string& path = "") {
  // Numbers come before the type check because a whole number and a decimal of the same value have
  // different JSON types. Sums added up in another order can differ in their last digits, so less
  // than half a cent counts as equal: 10.004 agrees with 10, and 10.01 doesn't.
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    return std::fabs(x - y) < 0.005 ? "" : path + ": " + a.dump() + " vs " + b.dump();
  }
  // With the sizes equal, finding each key of a in b is enough to show that b has no extra ones,
  // and the array loop can index b by the positions of a.
  if (a.type() != b.type() || a.size() != b.size()) return path + ": " + a.dump() + " vs " + b.dump();
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return path + "." + it.key() + ": missing";
      // The path grows with each level, and the first difference found ends the search. For
      // example, {"x": [1, 2]} against {"x": [1, 3]} gives ".x[1]: 2 vs 3".
      if (auto d = difference(it.value(), b.at(it.key()), path + "." + it.key()); !d.empty()) return d;
    }
    return "";
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (auto d = difference(a[i], b[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    return "";
  }
  // Text, booleans and nulls have to match exactly.
  return a == b ? "" : path + ": " + a.dump() + " vs " + b.dump();
}

// Each test gets a fresh data directory and fixture business. Within a test nothing is reset
// between writes, so each step works on what the earlier ones left.
class KeptWholeFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_schema_path(kr::paths::schema_path());
    c_ = kr::upgrade::init_db();
    kr::fixture::make_business(*c_, {80, 3, "2026-05-20"});
    // A fatal failure in SetUp keeps the test body from running. The comparisons need this flag
    // on, as expect_same switches it off for the views and then on again.
    ASSERT_TRUE(c_->keeps_figures);
  }

  // The figures from the views alone, then as a page's pass reads them:
  // the views held on the kept rows, which are current.
  void expect_same(const std::string& after) {
    // With the flag off the figures come from the views, which makes them the reference. Both
    // readings use the same connection with no write between them, so a difference can only come
    // from the way they are read.
    c_->keeps_figures = false;
    const json from_views = figures(*c_);
    c_->keeps_figures = true;
    // Without a kept source for the orders, the second reading would compare the views with
    // themselves and pass without trying anything.
    ASSERT_FALSE(db::kept_source(*c_, "v_order").empty()) << after;
    const db::Held held = db::hold_views(*c_);
    json from_kept;
    {
      // The block ends this object's life right after the figures are read, before the views are
      // released. The result is declared outside so that it outlasts the block.
      calc::SameRefundEvents same(*c_);
      from_kept = figures(*c_);
    }
    // Paired with the hold above, so that the next write and the next reading from the views start
    // with nothing held.
    db::release_views(*c_, held);
    EXPECT_EQ(difference(from_views, from_kept), "") << "after " << after;
    // The sums kept by difference, group by group, against the views.
    for (const auto& d : db::check_kept_sums(*c_))
      ADD_FAILURE() << "after " << after << ": " << d.table << " " << d.key << " " << d.column << " kept " << d.kept
                    << ", views " << d.view;
  }

  // Runs one step, commits it and compares at once, so a failure names the write that caused it.
  void write(const std::string& what, const std::function<void(db::Connection&)>& step) {
    step(*c_);
    c_->commit();
    expect_same(what);
  }

  // The first column of the first row; the queries passed in carry their own order or an aggregate
  // to make the pick repeatable.
  Value first(const std::string& sql) { return c_->execute(sql).scalar(); }

  // Declared before the connection, and so destroyed after it: the connection is closed while its
  // directory still exists.
  kr::testing::DataDir data_;
  std::unique_ptr<db::Connection> c_;
};

TEST_F(KeptWholeFigures, KeptRowsGiveTheViewsFiguresAfterEachWrite) {
  expect_same("the fixture business");
  // Filled in by the first write and captured by reference, so the later steps work on this same
  // order.
  std::string order;
  write("a new order with lines, one on another product's lot and one oversold", [&](db::Connection& c) {
    order = kr::orders::insert_new_order(c, first("SELECT customer_id FROM customers ORDER BY customer_id LIMIT 1"),
                                         Value());
    const Value sku = first("SELECT sku FROM lots WHERE status = 'Available' ORDER BY lot_id LIMIT 1");
    const std::string lot =
        first("SELECT lot_id FROM lots WHERE sku = '" + sku.str() + "' ORDER BY lot_id LIMIT 1").str();
    const std::string other =
        first("SELECT lot_id FROM lots WHERE sku <> '" + sku.str() + "' ORDER BY lot_id LIMIT 1").str();
    // Four lines under one sku: 5000 from its own lot to oversell it, 2 from a lot of another
    // product, 1 with its price set to zero and 1 with no lot.
    kr::orders::insert_lines(c, Map{{"order_id", Value(order)}, {"sku", sku}}, {{lot, 5000.0}});
    kr::orders::insert_lines(c, Map{{"order_id", Value(order)}, {"sku", sku}}, {{other, 2.0}});
    kr::orders::insert_lines(c, Map{{"order_id", Value(order)}, {"sku", sku}, {"price_override", Value(0)}},
                             {{lot, 1.0}});
    kr::orders::insert_lines(c, Map{{"order_id", Value(order)}, {"sku", sku}}, {{"", 1.0}});
  });
  write("a payment and a store-credit payment", [&](db::Connection& c) {
    kr::orders::add_payment(c,
                            Map{{"order_id", Value(order)},
                                {"date", Value("2026-05-19")},
                                {"amount", Value(120.5)},
                                {"method", Value("Card")}},
                            Value(), std::nullopt, std::nullopt);
    // This payment carries 3.00 of goodwill beside its amount of 15.25.
    kr::orders::add_payment(c,
                            Map{{"order_id", Value(order)},
                                {"date", Value("2026-05-19")},
                                {"amount", Value(15.25)},
                                {"method", Value("Cash")},
                                {"goodwill", Value(3.0)}},
                            Value(), std::nullopt, std::nullopt);
  });
  write("refunds of each kind, one returning a vial to stock", [&](db::Connection& c) {
    const Value paid = first("SELECT order_id FROM payments ORDER BY id LIMIT 1");
    // Three refunds of 7.75 on one order, differing only in kind. They are written with plain SQL,
    // as are many steps below, so the kept figures have to follow the tables themselves and not a
    // call in the order code.
    for (const char* kind : {"money", "credit", "owed"})
      c.execute("INSERT INTO refunds (order_id, date, amount, kind) VALUES (?, '2026-05-18', 7.75, ?)",
                {paid, Value(kind)});
    const Value line = first("SELECT id FROM order_lines WHERE COALESCE(lot_id, '') <> '' ORDER BY id LIMIT 1");
    // The refund takes its order from the chosen line, so the returned item added next belongs to
    // the same order. That item needs the new refund's id, read from this result.
    auto r = c.execute(
        "INSERT INTO refunds (order_id, date, amount, kind) SELECT order_id, '2026-05-19', 10, 'money' "
        "FROM order_lines WHERE id = ?",
        {line});
    c.execute("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock) VALUES (?, ?, 1, 1)",
              {Value(r.lastrowid()), line});
  });
  write("an order cancelled and another delivered", [&](db::Connection& c) {
    c.execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = (SELECT MIN(order_id) FROM orders)");
    c.execute("UPDATE orders SET status = 'Delivered', ship_date = '2026-05-19' WHERE order_id = ?", {Value(order)});
  });
  write("a lot put on hold, a QC write-off and a lot expired", [&](db::Connection& c) {
    c.execute("UPDATE lots SET status = 'Hold' WHERE lot_id = (SELECT MIN(lot_id) FROM lots)");
    kr::lots::record_qc(c, Map{{"lot_id", first("SELECT MAX(lot_id) FROM lots")},
                               {"category", Value("Damaged")},
                               {"vials", Value(2)},
                               {"lab_fee", Value(25)}});
    // The same lot that just had the write-off, so both changes meet in one lot's figures. The
    // date lies before the days used in this test.
    c.execute("UPDATE lots SET expiration_date = '2026-01-01' WHERE lot_id = (SELECT MAX(lot_id) FROM lots)");
  });
  write("an order's money changed and a line deleted", [&](db::Connection& c) {
    // These amounts sit on the order itself, so its totals must change although no line is
    // touched.
    c.execute("UPDATE orders SET discount = 5, shipping = 8.5, tax = 3.3, payment_fee = 1 WHERE order_id = ?",
              {Value(order)});
    kr::orders::delete_line(c, first("SELECT MAX(id) FROM order_lines"));
  });
  write("an order moved to another month and to another customer", [&](db::Connection& c) {
    // One update changes both the day and the customer, so the order's money has to leave its old
    // groups as well as enter the new ones.
    c.execute(
        "UPDATE orders SET order_date = '2026-04-02', customer_id = (SELECT MAX(customer_id) FROM customers) "
        "WHERE order_id = ?",
        {Value(order)});
  });
  write("a lot's cost and a product's price edited", [&](db::Connection& c) {
    // The lot is one that the order's lines draw on: the new cost has to reach the figures of
    // lines and orders that aren't written to. COALESCE matters because NULL plus 2.5 stays NULL,
    // and the edit would then change nothing.
    c.execute(
        "UPDATE lots SET vial_cost = COALESCE(vial_cost, 0) + 2.5 WHERE lot_id = (SELECT lot_id FROM "
        "order_lines WHERE order_id = ? AND COALESCE(lot_id, '') <> '' ORDER BY id LIMIT 1)",
        {Value(order)});
    c.execute(
        "UPDATE products SET retail_price = COALESCE(retail_price, 0) + 1 WHERE sku = (SELECT MIN(sku) FROM "
        "products)");
  });
  write("an order marked a reship, and an order sent", [&](db::Connection& c) {
    c.execute("UPDATE orders SET reship_of = (SELECT MIN(order_id) FROM orders) WHERE order_id = ?", {Value(order)});
    // Sent by its ship date and postage alone: the status stays Pending.
    c.execute(
        "UPDATE orders SET ship_date = '2026-05-18', postage_cost = 6.2 WHERE order_id = (SELECT MAX(order_id) "
        "FROM orders WHERE status = 'Pending')");
  });
  write("an order refunded in full and a paid order deleted", [&](db::Connection& c) {
    // Only the status changes here; no refund row is added with it.
    c.execute(
        "UPDATE orders SET status = 'Refunded' WHERE order_id = (SELECT MAX(order_id) FROM orders WHERE "
        "status = 'Delivered')");
    // The order of the latest payment is deleted, so what it had added to the kept sums has to be
    // taken out again.
    kr::orders::delete_order_rows(c, first("SELECT order_id FROM payments ORDER BY id DESC LIMIT 1"));
  });
}

// A file whose sums were left behind (a program that dropped their triggers
// and wrote meanwhile) has them made again at the next start; a difference
// is reported and mended.
TEST_F(KeptWholeFigures, StartRemakesSumsLeftBehindAndTheCheckMendsThem) {
  // Starts from sums that agree, so the differences found below come from this test's own changes.
  ASSERT_TRUE(db::check_kept_sums(*c_).empty());
  // Without this trigger, cancelling a delivered order changes the orders table while the sums by
  // day keep the old money.
  c_->execute("DROP TRIGGER kept_sums_order_days_move");
  c_->execute(
      "UPDATE orders SET status = 'Cancelled' WHERE order_id = (SELECT MIN(order_id) FROM orders WHERE status = "
      "'Delivered')");
  c_->commit();
  // A connection opened now doesn't read them.
  db::install_kept(*c_);
  // Installing again notices that the sums are behind but doesn't remake them: the check still
  // finds differences until keep_figures runs.
  EXPECT_FALSE(db::kept_sums_current(*c_));
  EXPECT_FALSE(db::check_kept_sums(*c_).empty());
  db::keep_figures(*c_);
  EXPECT_TRUE(db::kept_sums_current(*c_));
  EXPECT_TRUE(db::check_kept_sums(*c_).empty());

  // This time the sums themselves are damaged, in two ways: one value is off by 1 and one row is
  // gone.
  c_->execute("UPDATE kept_order_days SET revenue = revenue + 1 WHERE kd = (SELECT MIN(kd) FROM kept_order_days)");
  c_->execute("DELETE FROM kept_sku_sales WHERE sku = (SELECT MIN(sku) FROM kept_sku_sales)");
  c_->commit();
  // The second argument asks for mending. The list still holds what was wrong before it, and the
  // plain check at the end finds nothing left.
  const auto found = db::check_kept_sums(*c_, true);
  // A missing row counts as one difference, not one for each of its columns. Fatal, because both
  // entries are read below.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].table, "kept_order_days");
  EXPECT_EQ(found[0].column, "revenue");
  EXPECT_EQ(found[1].kept, "(no row)");
  EXPECT_TRUE(db::check_kept_sums(*c_).empty());
}

}  // namespace

}  // namespace whole_figures_kept_test
