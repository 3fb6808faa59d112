// The commercial rules against the real schema: every SQL text and every
// reading function runs on a database made by init_db, and the lot-pick
// orders sort real v_lot rows.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "calc/base/base.h"
#include "calc/base/vocab.h"
#include "calc/customers/ruo.h"
#include "calc/money/guards.h"
#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/money/tax.h"
#include "calc/reports/salestax.h"
#include "calc/stock/lot_vocab.h"
#include "core/clock.h"
#include "db/db.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace calc = kr::calc;
namespace db = kr::db;
using kr::Map;
using kr::Value;

namespace {

// Neither run nor meta commits, so a test whose rows must survive a rollback or be seen by another
// connection calls conn->commit() itself.
class RealSchema : public kr::testing::FreshDb {
 protected:
  db::Connection& c() { return *conn; }
  void run(const std::string& sql, const db::Params& p = {}) { conn->execute(sql, p); }
  // Stores the value as given, even an empty one (which set_meta would remove).
  void meta(const std::string& k, const std::string& v) {
    // REPLACE lets a test set the same key again and again, as the invoice_next loop does.
    run("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(k), Value(v)});
  }
};

// A NULL date becomes an empty piece, so an order with no due date reads "INV-1004|2024-01-15|".
// The number has no COALESCE, and a NULL there would turn the whole SQL result into NULL, so use
// this on numbered orders.
std::string invoice_of(db::Connection& c, const std::string& id) {
  return c
      .execute(
          "SELECT invoice_number || '|' || COALESCE(invoice_date, '') || '|' || COALESCE(due_date, '') "
          "FROM orders WHERE order_id = ?",
          {Value(id)})
      .scalar()
      .str();
}

}  // namespace

// Works in two halves: first each SQL text is executed to catch names or syntax the schema
// rejects, then the reading functions run on the two rows committed at the start.
TEST_F(RealSchema, EverySqlTextRuns) {
  run("INSERT INTO customers (customer_id, name, ship_to_state) VALUES ('C-001', 'Ann', 'NY')");
  run("INSERT INTO orders (order_id, customer_id, order_date, promo_code) VALUES ('ORD-0001', 'C-001', "
      "'2024-01-02', 'GHOST')");
  // Committed here because the rollback after the statement loop would otherwise remove the
  // customer and the order that the second half reads.
  conn->commit();
  const std::string in = " AND lot_id " + calc::IN.text();
  // Each IN carries its own parameter, a JSON array of ids, so this filter needs two values where
  // the lot filter needs one. Both start with AND and so must land inside an existing WHERE.
  const std::string either = " AND (order_id " + calc::IN.text() + " OR lot_id " + calc::IN.text() + ")";
  struct Text {
    std::string name, sql;
    db::Params params = {};
  };
  // Fragments that are only a condition or an expression are wrapped in a small SELECT, whose FROM
  // supplies the table aliases, so that they can run alone.
  std::vector<Text> texts = {
      {"past orders", calc::PAST_ORDERS_SQL().text()},
      {"undated", calc::SqlFragment::fill(calc::UNDATED_SQL(), "lot_extra", "").text()},
      {"undated and bad dates",
       (calc::SqlFragment::fill(calc::UNDATED_SQL(), "lot_extra", "AND 1 = 1 ") + " UNION ALL " + calc::BAD_DATE_SQL())
           .text()},
      {"failed coa", calc::COA_FAILED_SQL().text()},
      {"not credit", "SELECT COUNT(*) FROM payments p WHERE " + calc::NOT_CREDIT.text()},
      {"refund day", "SELECT " + calc::DAY.text() + " FROM refunds r JOIN orders o ON o.order_id = r.order_id"},
      {"overdue", "SELECT * FROM v_order WHERE " + calc::OVERDUE_SQL.text()},
      {"list prices", calc::LIST_PRICE_SQL().text(), {Value(1)}},
      {"state sales", calc::STATE_SALES_SQL().text()},
      {"used up", "SELECT " + calc::USED_UP_ON().text() + " FROM lots l JOIN v_lot_cost c ON c.lot_id = l.lot_id"},
  };
  // LOT_ORDER gives a null pointer for a key it doesn't know, so dereferencing it here relies on
  // PICK_KEYS listing only keys it accepts.
  for (const auto& key : calc::PICK_KEYS()) {
    texts.push_back({"order " + key, "SELECT lot_id FROM v_lot ORDER BY " + calc::LOT_ORDER(key)->text()});
    texts.push_back({"unranked " + key, "SELECT lot_id FROM v_lot WHERE " + calc::UNRANKED_SQL(key)->text()});
  }
  for (const auto& mv : calc::MV_STATEMENTS()) {
    std::string name(mv.name);
    std::string ph(mv.placeholder);
    // With the placeholder filled by nothing, the statement runs unfiltered, over all lots and
    // orders.
    texts.push_back({"movements " + name, calc::SqlFragment::fill(mv.sql, ph, "").text()});
    bool lots = ph == "lots";
    // The same statement narrowed to given ids, as a partial rebuild runs it.
    std::string marker = "{" + ph + "}";
    std::string narrowed = mv.sql.text();
    // Only the first marker is replaced. If the statement had none, find would return npos and
    // replace would throw, failing the test outside the per-statement check.
    narrowed.replace(narrowed.find(marker), marker.size(), lots ? in : either);
    // The number of values must follow the filter chosen above: one list for lots, otherwise the
    // order list first and then the lot list.
    db::Params p = lots ? db::Params{Value("[\"L-1\"]")} : db::Params{Value("[\"ORD-1\"]"), Value("[\"L-1\"]")};
    texts.push_back({"movements narrowed " + name, narrowed, p});
  }
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    // fetchall reads through every row, so errors that only appear while rows are computed are
    // caught too, not just those found when the statement is prepared.
    EXPECT_NO_THROW(conn->execute(t.sql, t.params).fetchall()) << t.sql;
  }
  // Drops whatever the statements wrote, so the checks below start from the committed customer and
  // order alone.
  conn->rollback();

  // Every reading rule once, on the same database.
  EXPECT_NO_THROW(calc::overdue_orders(c()));
  // The one unknown code is GHOST, which the order carries although no such promo code was ever
  // added.
  EXPECT_EQ(calc::unknown_codes(c()).size(), 1u);
  EXPECT_NO_THROW(calc::invoice_settings(c()));
  EXPECT_EQ(calc::invoice_terms_label(c(), Value(kr::Map{{"customer_id", "C-001"}})), "Due on receipt");
  EXPECT_NO_THROW(calc::code_refused(c(), Value(kr::Map{{"code", "X"}, {"usage_limit", 3}})));
  EXPECT_NO_THROW(calc::sync_commission_rates(c(), std::string("ORD-0001")));
  EXPECT_FALSE(calc::sent_not_cancelled(c(), Value("ORD-0001")));
  EXPECT_TRUE(calc::no_such_price_list(c(), Value(5)));
  EXPECT_FALSE(calc::not_for_sale(c(), Value("SKU")));
  EXPECT_NO_THROW(calc::fill_contacts(c(), Value("C-001"), Value(kr::Map{{"telegram", "@ann"}})));
  EXPECT_NO_THROW(calc::price_map(c(), Value(1)));
  EXPECT_EQ(calc::list_summary(c(), Value(1)), "");
  EXPECT_NO_THROW(calc::reprice_order(c(), Value("ORD-0001"), Value(1)));
  EXPECT_NO_THROW(calc::kit_map(c(), Value(1)));
  EXPECT_TRUE(calc::customer_ruo(c(), Value("C-001")));
  EXPECT_EQ(calc::ruo_mode(c()), "website");  // a new database collects agreements on the website
  EXPECT_TRUE(calc::ruo_open_orders(c()).empty());
  EXPECT_EQ(calc::features(c()).size(), 4u);
  EXPECT_EQ(calc::state_rules(c()).size(), 51u);
  EXPECT_NO_THROW(calc::tax_rate_for(c(), Value("C-001")));
  // States without sales keep their row: the only order here belongs to a NY customer, yet the
  // count equals that of state_rules.
  EXPECT_EQ(calc::sales_by_state(c()).rows.size(), 51u);
  EXPECT_NO_THROW(calc::sales_tax_report(c(), std::nullopt, std::nullopt));
  // With no counter stored yet, numbering starts at 1001.
  EXPECT_EQ(calc::issue_invoice_locked(c(), "ORD-0001"), "INV-1001");
  EXPECT_EQ(calc::code_sales_person(c(), Value("nobody")), std::nullopt);
}

TEST_F(RealSchema, LotPickOrdersSortLots) {
  run("INSERT INTO products (sku, product_name) VALUES ('P', 'Product')");
  // lot, mfg, received, expiry, cost
  run("INSERT INTO lots (lot_id, sku, status, vials_received, mfg_date, date_received, expiration_date, vial_cost) "
      "VALUES ('A', 'P', 'Available', 10, '2024-01-10', '2024-02-20', '2025-06-01', 5), "
      "('B', 'P', 'Available', 10, NULL, '2024-02-01', '2025-03-01', 3), "
      "('C', 'P', 'Available', 10, NULL, '', '', NULL), "
      "('D', 'P', 'Available', 10, '', '2024-01-10', '2025-06-01', 5), "
      "('E', 'P', 'Available', 10, '2024-03-01', NULL, NULL, 3)");
  // Joins the lot ids into one string, so a whole order is compared at once, such as "ADBEC".
  auto sorted = [&](const std::string& method) {
    std::string out;
    for (const auto& r : conn->execute("SELECT lot_id FROM v_lot ORDER BY " + calc::LOT_ORDER(method)->text()))
      out += r[0].str();
    return out;
  };
  // Sorted by lot_id so that the result doesn't depend on the order in which the view yields its
  // rows.
  auto unranked = [&](const std::string& method) {
    std::string out;
    for (const auto& r :
         conn->execute("SELECT lot_id FROM v_lot WHERE " + calc::UNRANKED_SQL(method)->text() + " ORDER BY lot_id"))
      out += r[0].str();
    return out;
  };
  // In fifo a lot without a manufacture date uses its received date, and '' counts as missing like
  // NULL: A and D tie on 2024-01-10, then B on 2024-02-01, E on 2024-03-01, and C, with no date,
  // last. Lifo reverses the dated lots, tie included, but C stays last. For margin_most the
  // cheapest lots, B and E at 3, lead. In fefo E has no expiry either, so it joins C as unranked.
  struct {
    const char *method, *order, *unranked;
  } cases[] = {
      {"fifo", "ADBEC", "C"},        {"fefo", "BADEC", "CE"},        {"lifo", "EBDAC", "C"},
      {"margin_most", "BEADC", "C"}, {"margin_least", "ADBEC", "C"}, {"manual", "ADBEC", "C"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(sorted(k.method), k.order) << k.method;
    EXPECT_EQ(unranked(k.method), k.unranked) << k.method;
  }
  EXPECT_EQ(calc::UNRANKED_WHY("fefo"), "no expiration date");
  EXPECT_EQ(calc::UNRANKED_WHY("lifo"), "");
  EXPECT_EQ(calc::LOT_ORDER("nope"), nullptr);
  EXPECT_TRUE(calc::is_pick_key("margin_least"));

  // The id filter matches lot ids whatever their case.
  std::string sql = "SELECT COUNT(*) FROM lots WHERE lot_id " + calc::IN.text();
  EXPECT_EQ(conn->execute(sql, {Value("[\"a\", \"e\"]")}).scalar(), Value(2));
}

// The first order totals 108 with tax, so the 54 refund is half of it: 50 of sales and 4 of tax.
// The second comes to 90 - 10 + 15 + 5 = 100 before tax.
TEST_F(RealSchema, SalesTaxFiguresFromRealOrders) {
  run("INSERT INTO products (sku, product_name, retail_price) VALUES ('A', 'Alpha', 10)");
  run("INSERT INTO customers (customer_id, name, ship_to_state) VALUES ('C-001', 'Ann', 'New York')");
  // $100 before tax and $8 tax; $54 refunded in April; an overpayment handed back is not a sale refunded.
  run("INSERT INTO orders (order_id, customer_id, order_date, tax) VALUES ('ORD-0001', 'C-001', '2026-02-10', 8)");
  run("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0001', 'A', 1, 100)");
  run("INSERT INTO refunds (order_id, amount, date, excess) VALUES ('ORD-0001', 54, '2026-04-02', 0), "
      "('ORD-0001', 30, '2026-02-12', 1)");
  // Taxed with a discount, shipping and a payment fee: $100 before tax.
  run("INSERT INTO orders (order_id, customer_id, order_date, discount, shipping, payment_fee, tax) VALUES "
      "('ORD-0002', 'C-001', '2026-02-11', 10, 15, 5, 8)");
  run("INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('ORD-0002', 'A', 1, 90)");
  conn->commit();

  auto by_state = calc::sales_by_state(c(), std::string("2026-03-15"));
  auto ny = *std::find_if(by_state.rows.begin(), by_state.rows.end(), [](const auto& r) { return r.rec.code == "NY"; });
  // The April refund lowers the first order to 50 even though it is dated after the day passed in.
  // The report by period below instead counts a refund in the period of its own date.
  EXPECT_NEAR(ny.w[0].sales, 50 + 100, 1e-9);
  EXPECT_EQ(ny.w[0].orders, 2);

  auto feb = calc::sales_tax_report(c(), std::string("2026-02-01"), std::string("2026-02-28"));
  // ASSERT rather than EXPECT, because rows[0] is read next and must exist.
  ASSERT_EQ(feb.rows.size(), 1u);
  EXPECT_NEAR(feb.rows[0].sales, 200, 1e-9);
  EXPECT_NEAR(feb.rows[0].refunded, 0, 1e-9);
  // Taxable is goods after discount, 100 + (90 - 10); the shipping and payment fee of the second
  // order, 15 + 5, are counted under charges instead.
  EXPECT_NEAR(feb.rows[0].taxable, 100 + 80, 1e-9);
  EXPECT_NEAR(feb.rows[0].charges, 20, 1e-9);
  EXPECT_NEAR(feb.rows[0].tax, 16, 1e-9);
  auto april = calc::sales_tax_report(c(), std::string("2026-04-01"), std::string("2026-04-30"));
  // No order falls in April, yet the refund alone produces a row, with negative net and tax.
  ASSERT_EQ(april.rows.size(), 1u);
  EXPECT_NEAR(april.rows[0].refunded, 50, 1e-9);
  EXPECT_NEAR(april.rows[0].net, -50, 1e-9);
  EXPECT_NEAR(april.rows[0].tax, -4, 1e-9);
}

TEST_F(RealSchema, CountWordFollowsTheBusiness) {
  run("INSERT INTO meta (k, v) VALUES ('count_word', 'unit')");
  conn->commit();
  // The calls below take no connection, so the count word has to reach them through this scope; it
  // must stay alive until the last of them.
  kr::wording::RequestScope request([this]() -> db::Connection& { return *conn; });
  EXPECT_EQ(calc::kits_text(Value(25), Value(10)), "2 kits + 5 units");
  // Without a kit size the count is shown plainly, and one takes the singular.
  EXPECT_EQ(calc::kits_text(Value(1), Value()), "1 unit");
  EXPECT_EQ(calc::commission_terms(Value(kr::Map{{"commission_type", "per_vial"}, {"commission_per_vial", 5}})),
            "$5.00/unit");
  EXPECT_EQ(calc::AUTO_STATUS_RULES()[0].label.str(), "Sold Out when the last unit goes");
}

TEST_F(RealSchema, InvoiceNumberingDatesAndCounter) {
  // Pins today to 2024-06-01, which the undated order O3 takes as its invoice date.
  kr::clock::Pin pin(kr::testing::local_noon(2024, 6, 1));
  run("INSERT INTO customers (customer_id, name, payment_terms_days) VALUES ('C-1', 'a', 0), ('C-2', 'b', NULL), "
      "('C-3', 'c', 'soon')");
  run("INSERT INTO orders (order_id, customer_id, order_date) VALUES ('O1', 'C-1', '2024-01-15'), "
      "('O2', 'C-2', '2024-01-15'), ('O3', 'C-2', NULL), ('O4', 'C-3', '2024-01-15')");
  run("INSERT INTO orders (order_id, customer_id, order_date, due_date) VALUES ('O5', 'C-2', '2024-01-15', "
      "'2024-09-09')");
  run("INSERT INTO orders (order_id, status) VALUES ('OX', 'Cancelled')");
  meta("invoice_terms", "30");

  EXPECT_EQ(calc::issue_invoice(c(), "O1"), "INV-1001");
  EXPECT_EQ(invoice_of(c(), "O1"), "INV-1001|2024-01-15|2024-01-15");  // the customer's own 0 days
  // The counter holds the next number to hand out, not the last one used, and is stored as text.
  EXPECT_EQ(calc::_one(c(), "SELECT v FROM meta WHERE k = 'invoice_next'"), Value("1002"));
  EXPECT_EQ(calc::issue_invoice(c(), "O2"), "INV-1002");
  EXPECT_EQ(invoice_of(c(), "O2"), "INV-1002|2024-01-15|2024-02-14");  // standard Net 30
  EXPECT_EQ(calc::issue_invoice(c(), "O3"), "INV-1003");
  EXPECT_EQ(invoice_of(c(), "O3"), "INV-1003|2024-06-01|2024-07-01");  // undated: today
  EXPECT_EQ(calc::issue_invoice(c(), "O4"), "INV-1004");
  EXPECT_EQ(invoice_of(c(), "O4"), "INV-1004|2024-01-15|");  // unreadable terms: no due date
  EXPECT_EQ(calc::issue_invoice(c(), "O5"), "INV-1005");
  EXPECT_EQ(invoice_of(c(), "O5"), "INV-1005|2024-01-15|2024-09-09");  // a typed due date stays

  // Opening a numbered invoice again writes nothing.
  EXPECT_EQ(calc::issue_invoice(c(), "O1"), "INV-1001");
  // Five orders took 1001 to 1005, so 1006 shows that reopening O1 used up no number.
  EXPECT_EQ(calc::_one(c(), "SELECT v FROM meta WHERE k = 'invoice_next'"), Value("1006"));
  // A cancelled order and an unknown id both yield no number instead of throwing.
  EXPECT_EQ(calc::issue_invoice(c(), "OX"), std::nullopt);
  EXPECT_EQ(calc::issue_invoice(c(), "nope"), std::nullopt);
  EXPECT_TRUE(calc::_one(c(), "SELECT invoice_number FROM orders WHERE order_id = 'OX'") == Value(0));
}

TEST_F(RealSchema, InvoiceSettingsAndSkippingTakenNumbers) {
  struct {
    const char* next;
    int64_t want;
  } nexts[] = {{"abc", 1001}, {"0", 1}, {"-5", 1}, {"12.5", 1001}, {" 77 ", 77}, {"", 1001}};
  for (const auto& n : nexts) {
    meta("invoice_next", n.next);
    EXPECT_EQ(calc::invoice_settings(c()).next, n.want) << n.next;
  }
  // An empty prefix is kept as a real choice rather than replaced by the default, while negative
  // terms are raised to 0.
  meta("invoice_prefix", "");
  meta("invoice_terms", "-3");
  meta("invoice_pdf", "0");
  auto s = calc::invoice_settings(c());
  EXPECT_EQ(s.prefix, "");
  EXPECT_EQ(s.terms, 0);
  EXPECT_FALSE(s.attach_pdf);

  meta("invoice_prefix", "INV-");
  meta("invoice_next", "1001");
  run("INSERT INTO orders (order_id, invoice_number) VALUES ('A', 'INV-1001'), ('B', 'INV-1002')");
  run("INSERT INTO orders (order_id, order_date) VALUES ('C', '2024-01-01')");
  // 1001 and 1002 are already on orders A and B, so numbering moves on to 1003 and leaves the
  // counter just past it.
  EXPECT_EQ(calc::issue_invoice(c(), "C"), "INV-1003");
  EXPECT_EQ(calc::_one(c(), "SELECT v FROM meta WHERE k = 'invoice_next'"), Value("1004"));

  // The label follows the invoice's own dates, not today's terms.
  Value inv(Map{{"invoice_date", "2024-01-01"}, {"due_date", "2024-01-31"}, {"customer_id", "C-9"}});
  // January 1 to January 31 is 30 days, which wins over the stored terms of -3.
  EXPECT_EQ(calc::invoice_terms_label(c(), inv), "Net 30");
  Value undated(Map{{"invoice_date", ""}, {"due_date", Value()}, {"customer_id", Value()}});
  // With no dates and no customer on the invoice, the label can only come from this setting.
  meta("invoice_terms", "15");
  EXPECT_EQ(calc::invoice_terms_label(c(), undated), "Net 15");
}

TEST_F(RealSchema, InvoiceTwoThreadsNumberingAtOnceBothSucceed) {
  for (int i = 0; i < 40; ++i)
    run("INSERT INTO orders (order_id, order_date) VALUES (?, '2024-01-01')", {Value("T" + std::to_string(i))});
  // The workers use their own connections and would not see these orders before the commit.
  conn->commit();
  std::vector<std::string> got[2];
  std::string failure;
  std::mutex mu;
  // One worker takes the even orders and the other the odd ones, so they never compete for an
  // order, only for the counter. Each fills its own got[w] without a lock; failure is shared and
  // needs the mutex.
  auto worker = [&](int w) {
    auto own = db::connect(kr::paths::db_path());
    for (int i = w; i < 40; i += 2) {
      // An exception leaving a thread function would end the whole process, so it is kept as text
      // and checked after the joins.
      try {
        auto n = calc::issue_invoice_locked(*own, "T" + std::to_string(i));
        if (n) got[w].push_back(*n);
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mu);
        failure = e.what();
      }
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(failure, "");
  std::set<std::string> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  // A number given out twice would shrink the set, and an order left without one would do the
  // same.
  EXPECT_EQ(all.size(), 40u);
  EXPECT_EQ(calc::_one(c(), "SELECT COUNT(DISTINCT invoice_number) FROM orders"), Value(40));
  // 1001 plus 40 orders is 1041, so the threads left no gaps in the numbering either.
  EXPECT_EQ(calc::_one(c(), "SELECT v FROM meta WHERE k = 'invoice_next'"), Value("1041"));
}
