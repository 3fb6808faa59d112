// The exceptions, the undated records, the late custom COAs and the badge
// on a real database: every record lands in the bucket its rule names, and
// the badge counts exactly the actionable lists.
#include "calc/reports/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "calc/base/vocab.h"
#include "calc/reports/undated.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "support/fixture.h"
#include "support/statements.h"
#include "support/testing.h"

namespace exceptions_test {

namespace calc = kr::calc;
using kr::Value;

namespace {

// Days are counted from the clock's today, so day(-28) is 28 days ago and day(-1) is yesterday.
// Fixtures that test an age are built this way; a fixed date would drift over the limit as time
// passes.
std::string day(int n) { return kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), n)); }

// The order matters: the empty-database test compares this list with the keys exactly as
// exceptions() returns them. A new, renamed or moved bucket has to be changed here too, and the
// developer tool's test expects the same 22 entries.
const std::vector<std::string> BUCKETS = {
    "negative_inventory",   "unpriced_skus",        "open_balances",     "overpaid",
    "sold_out_with_stock",  "lot_sku_mismatch",     "short_lines",       "short_lines_historical",
    "lines_without_lot",    "expired_not_disposed", "coa_flagged",       "coa_failed",
    "blocked_orders",       "blocked_lookalikes",   "zero_priced_lines", "lots_without_coa_document",
    "orphan_coa_documents", "undated_lots",         "sales_tax_reached", "ruo_missing",
    "custom_coa_waiting",   "records_without_date"};

// Adds up the rows of the actionable buckets from a result that is already computed. The badge
// gets its number by its own steps, so comparing the two catches a rule that was changed in one
// place and not in the other. A record in two actionable buckets counts twice.
int64_t actionable_sum(const calc::Exceptions& ex) {
  int64_t n = 0;
  for (auto key : calc::ACTIONABLE_EXCEPTIONS) n += static_cast<int64_t>(calc::bucket(ex, key).size());
  return n;
}

// The values of a column over a bucket's rows, in order.
std::vector<std::string> ids(const calc::Bucket& rows, const std::string& col) {
  std::vector<std::string> out;
  // Order and repeats are kept, so comparing with a one-element list also proves that the record
  // is listed once.
  for (const auto& r : rows) out.push_back(r.get(col).str());
  return out;
}

// The helpers write plain rows with harmless defaults, so that a test spells out just the field
// that should land its record in a bucket. They insert without checking anything, which lets a
// test store unreadable dates or leave values NULL.
class Exceptions : public kr::testing::FreshDb {
 protected:
  // Passing Value() stores a NULL price, which is how NOPRICE gets into unpriced_skus.
  void product(const std::string& sku, const Value& price = Value(10.0)) {
    add("products", {{"sku", Value(sku)}, {"product_name", Value("Product " + sku)}, {"retail_price", price}});
  }
  // The received day is filled in unless a test passes Value(), because a missing one is itself an
  // exception. The expiry is NULL by default, which matters once lots are picked by expiry.
  void lot(const std::string& id, const std::string& sku, int vials, const std::string& status,
           const Value& received = Value("2026-01-05"), const Value& expiry = Value()) {
    add("lots", {{"lot_id", Value(id)},
                 {"sku", Value(sku)},
                 {"vials_received", Value(vials)},
                 {"vial_cost", Value(2.0)},
                 {"status", Value(status)},
                 {"date_received", received},
                 {"expiration_date", expiry}});
  }
  // The ship date is NULL by default. A test passes Value("") to store empty text instead, and
  // both have to read as not shipped.
  void order(const std::string& id, const Value& date, const std::string& status = "Pending",
             const Value& ship = Value(), const Value& customer = Value()) {
    add("orders", {{"order_id", Value(id)},
                   {"order_date", date},
                   {"status", Value(status)},
                   {"ship_date", ship},
                   {"customer_id", customer}});
  }
  // Returns the new line's id, so that a test can set columns this helper leaves out, such as
  // price_override. Leaving out the lot stores NULL, the case lines_without_lot looks for.
  int64_t line(const std::string& order_id, const Value& sku, int qty, const Value& lot = Value()) {
    return add("order_lines", {{"order_id", Value(order_id)}, {"sku", sku}, {"quantity", Value(qty)}, {"lot_id", lot}});
  }
  // Expects product A and lot GOOD to be added first. The line names a lot, so it stays out of
  // lines_without_lot and the order's age is what decides whether it is late.
  void custom_coa_line(const std::string& order_id, int days_ago) {
    order(order_id, Value(day(-days_ago)));
    add("order_lines", {{"order_id", Value(order_id)},
                        {"sku", Value("A")},
                        {"lot_id", Value("GOOD")},
                        {"quantity", Value(1)},
                        {"custom_coa", Value(1)},
                        {"coa_client", Value("Lab " + order_id)}});
  }

  // One of each: an open order with an empty-text ship date and a short
  // line, lines without a product, a cancelled order dated with no date, a
  // spreadsheet day number as an expense date, custom COAs 28 and 27 days
  // old, a blocked customer with a look-alike.
  void mixed() {
    product("A");
    product("B");
    product("NOPRICE", Value());
    // With 100 vials, the two single-vial custom COA lines never run this lot short.
    lot("GOOD", "A", 100, "Available");
    // One vial against lines of 3 and 2: both lines are short, and the lot ends below zero.
    lot("SHORT", "A", 1, "Available");
    lot("BLOT", "B", 10, "Available");
    // Five vials and no line drawing on them, so the status contradicts the stock.
    lot("SOLDOUT", "A", 5, "Sold Out");
    // Expired yesterday and still Available, the nearest day that counts as past.
    lot("OLDLOT", "A", 5, "Available", Value("2026-01-05"), Value(day(-1)));
    lot("NODATE", "A", 5, "Available", Value());   // undated_lots under fifo
    lot("QUAR", "A", 5, "Quarantine", Value());    // records_without_date
    lot("INCOMING", "A", 5, "On Order", Value());  // neither
    order("OPEN", Value("2026-02-01"), "Pending", Value(""));
    line("OPEN", Value("A"), 3, Value("SHORT"));  // short, and SHORT goes negative
    line("OPEN", Value("A"), 1, Value("BLOT"));   // another product's lot
    line("OPEN", Value("A"), 1);                  // no lot
    line("OPEN", Value(), 1);                     // no product: is_service missing
    order("SENT", Value("2026-02-01"), "Delivered", Value("2026-02-02"));
    line("SENT", Value("A"), 2, Value("SHORT"));  // short, but shipped
    // Being cancelled excuses a missing date but not an unreadable one: this order is expected in
    // records_without_date, while CXL in the RecordsWithoutDate test, cancelled with NULL, is not.
    order("GONE", Value("not a day"), "Cancelled");
    line("GONE", Value("A"), 1);  // cancelled: no bucket
    add("expenses", {{"date", Value(46300)}, {"category", Value("Other")}, {"amount", Value(12.5)}});
    // Two vials at 10 come nowhere near 500, so the order is overpaid.
    add("payments", {{"order_id", Value("SENT")}, {"date", Value("2026-02-03")}, {"amount", Value(500.0)}});
    // These two stand on either side of the limit: 28 days is late, 27 is not yet.
    custom_coa_line("C28", 28);
    custom_coa_line("C27", 27);
    add("customers", {{"customer_id", Value("BAD")},
                      {"name", Value("Bad Actor")},
                      {"email", Value("bad@example.com")},
                      {"status", Value("Blocked")}});
    // Differs from the blocked customer's address in letter case and a trailing space, so the
    // match must ignore both. The name differs as well, which leaves the address as the link.
    add("customers",
        {{"customer_id", Value("ALIAS")}, {"name", Value("Other Name")}, {"email", Value("BAD@example.com ")}});
    // This order has no lines, so it adds to blocked_orders without disturbing the line buckets.
    order("BADORDER", Value("2026-02-05"), "Pending", Value(), Value("BAD"));
    // No lot with this id is ever added, which makes the document an orphan.
    add("coa_files", {{"lot_id", Value("NOSUCHLOT")}, {"doc_type", Value("COA")}, {"filename", Value("x.pdf")}});
  }
};

TEST_F(Exceptions, EmptyDatabaseHasEveryKeyEmptyAndNoBadge) {
  const auto ex = calc::exceptions(*conn);
  std::vector<std::string> keys;
  // Even without records each key must be present, since the other tests and the tool look buckets
  // up by name.
  for (const auto& [k, rows] : ex) {
    keys.push_back(k);
    EXPECT_TRUE(rows.empty()) << k;
  }
  EXPECT_EQ(keys, BUCKETS);
  EXPECT_EQ(calc::exception_count(*conn), 0);
}

// Needs no database: it compares the keys the badge's steps say they count with the list of
// actionable exceptions.
TEST(BadgeSteps, CountEachActionableKeyOnce) {
  std::vector<std::string_view> steps = calc::_badge_keys();
  std::vector<std::string_view> listed(calc::ACTIONABLE_EXCEPTIONS.begin(), calc::ACTIONABLE_EXCEPTIONS.end());
  // Both lists are sorted first because the badge may take its steps in another order than the
  // list.
  std::sort(steps.begin(), steps.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(steps, listed);
  // In a sorted list repeats stand side by side, so adjacent_find sees them. The comparison above
  // would still pass if both lists held the same key twice.
  EXPECT_EQ(std::adjacent_find(steps.begin(), steps.end()), steps.end());
  for (auto key : listed) EXPECT_NE(std::find(BUCKETS.begin(), BUCKETS.end(), key), BUCKETS.end()) << key;
}

TEST_F(Exceptions, MixedRecordsLandInTheirBucketsAndTheBadgeAgrees) {
  mixed();
  const auto ex = calc::exceptions(*conn);
  // Lists are compared whole, so a record that strays into a bucket fails the test just as a
  // missing one does.
  EXPECT_EQ(ids(calc::bucket(ex, "negative_inventory"), "lot_id"), (std::vector<std::string>{"SHORT"}));
  EXPECT_EQ(ids(calc::bucket(ex, "unpriced_skus"), "sku"), (std::vector<std::string>{"NOPRICE"}));
  EXPECT_EQ(ids(calc::bucket(ex, "sold_out_with_stock"), "lot_id"), (std::vector<std::string>{"SOLDOUT"}));
  // The line sells product A from BLOT, a lot of product B.
  EXPECT_EQ(ids(calc::bucket(ex, "lot_sku_mismatch"), "lot_id"), (std::vector<std::string>{"BLOT"}));
  // The empty-text ship date is not shipped: the open line is short.
  EXPECT_EQ(ids(calc::bucket(ex, "short_lines"), "order_id"), (std::vector<std::string>{"OPEN"}));
  // SENT asks 2 vials of a lot that received 1, but it has a ship date, so its shortage is history
  // and not something to act on.
  EXPECT_EQ(ids(calc::bucket(ex, "short_lines_historical"), "order_id"), (std::vector<std::string>{"SENT"}));
  // Both belong to OPEN: the line without a lot and the line without a product. The second has no
  // product to say whether it is a service, and it must still be listed. GONE's line is left out
  // because its order is cancelled.
  EXPECT_EQ(calc::bucket(ex, "lines_without_lot").size(), 2u);
  EXPECT_EQ(ids(calc::bucket(ex, "expired_not_disposed"), "lot_id"), (std::vector<std::string>{"OLDLOT"}));
  EXPECT_EQ(ids(calc::bucket(ex, "overpaid"), "order_id"), (std::vector<std::string>{"SENT"}));
  EXPECT_EQ(ids(calc::bucket(ex, "blocked_orders"), "order_id"), (std::vector<std::string>{"BADORDER"}));
  EXPECT_EQ(ids(calc::bucket(ex, "blocked_lookalikes"), "customer_id"), (std::vector<std::string>{"ALIAS"}));
  EXPECT_EQ(ids(calc::bucket(ex, "orphan_coa_documents"), "lot_id"), (std::vector<std::string>{"NOSUCHLOT"}));
  // QUAR and INCOMING have no received day either, but a lot in quarantine or on order is not one
  // to pick from.
  EXPECT_EQ(ids(calc::bucket(ex, "undated_lots"), "lot_id"), (std::vector<std::string>{"NODATE"}));
  EXPECT_EQ(ids(calc::bucket(ex, "custom_coa_waiting"), "order_id"), (std::vector<std::string>{"C28"}));
  // The three rows are compared in the order they come: expense, lot, order. A stored but
  // unreadable value is quoted in the field text, while QUAR's NULL leaves the bare field name.
  std::vector<std::string> undated;
  for (const auto& r : calc::bucket(ex, "records_without_date"))
    undated.push_back(r["kind"].str() + " " + r["record_id"].str() + ": " + r["field"].str());
  EXPECT_EQ(undated, (std::vector<std::string>{"Expense 1: date (it says 46300, not a date)", "Lot QUAR: day received",
                                               "Order GONE: order date (it says not a day, not a date)"}));
  // Every lot without a stored COA, with its reference.
  for (const auto& r : calc::bucket(ex, "lots_without_coa_document")) EXPECT_EQ(r["coa_reference"], Value(""));

  EXPECT_EQ(calc::exception_count(*conn), actionable_sum(ex));
  // Guards the comparison above: two counts that both came out near zero would agree without
  // proving anything.
  EXPECT_GT(actionable_sum(ex), 15);
}

TEST_F(Exceptions, BadgeReadsEachHeavyViewOnce) {
  mixed();
  // Nobody is blocked after this, so the comparison for look-alikes has nothing to compare with
  // and should be skipped.
  conn->execute("UPDATE customers SET status = 'Active' WHERE customer_id = 'BAD'");
  // Set up after the fixture's own statements, so that the texts it gives back are those of the
  // badge.
  kr::testing::StatementCounter counter(*conn, true);
  calc::exception_count(*conn);
  int lines = 0, lot_passes = 0, customers = 0;
  for (const auto& sql : counter.texts()) {
    // Each comparison adds 1 when the statement's text contains the view's name, so the total is
    // the number of statements that read it.
    lines += sql.find("v_order_line_full") != std::string::npos;
    // Counts reads of the whole lot view and leaves out those that go straight on to a WHERE. The
    // match is on the text, so rewording the badge's SQL means changing these searches as well.
    lot_passes += sql.find("FROM v_lot") != std::string::npos && sql.find("FROM v_lot WHERE") == std::string::npos;
    customers += sql.find("SELECT * FROM customers WHERE status = 'Blocked'") != std::string::npos;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(lot_passes, 1);
  EXPECT_EQ(customers, 0) << "no look-alike comparison while nobody is blocked";
}

TEST_F(Exceptions, CustomCoaLateness) {
  product("A");
  lot("GOOD", "A", 100, "Available");
  custom_coa_line("D28", 28);
  custom_coa_line("D27", 27);
  custom_coa_line("D40", 40);
  // The next three are 40 days old, well past the limit, and each has one reason not to be listed:
  // a stored file, a handled mark or a cancelled order.
  custom_coa_line("FILED", 40);
  custom_coa_line("HANDLED", 40);
  custom_coa_line("CANCEL", 40);
  // Without a readable order date there is no age to measure, so this line must not count as late.
  order("NODAY", Value(""));
  add("order_lines",
      {{"order_id", Value("NODAY")}, {"sku", Value("A")}, {"quantity", Value(1)}, {"custom_coa", Value(1)}});
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'CANCEL'");
  conn->execute("UPDATE order_lines SET coa_handled_at = '2026-01-01 10:00:00' WHERE order_id = 'HANDLED'");
  conn->execute(
      "INSERT INTO custom_coa_files (order_id, order_line_id) SELECT order_id, id FROM order_lines WHERE order_id = "
      "'FILED'");
  // The longest wait comes first: D40 leads although D28 was added before it.
  EXPECT_EQ(ids(calc::_custom_coa_late(*conn), "order_id"), (std::vector<std::string>{"D40", "D28"}));
}

TEST_F(Exceptions, UnreadableCustomCoasGiveAnEmptyBucketAndAWarning) {
  mixed();
  // Taken while the table still exists, as the number to compare with once it is gone.
  const int64_t before = calc::exception_count(*conn);
  // Makes the reading of custom COAs fail while the other buckets can still be read.
  conn->execute("DROP TABLE custom_coa_files");
  const auto log_file = data.path() / "test.log";
  kr::log::setup(log_file, false);
  const auto ex = calc::exceptions(*conn);
  const int64_t badge = calc::exception_count(*conn);
  // The log is shut down before the file is read, so that the lines written so far are in it.
  kr::log::shutdown();
  EXPECT_TRUE(calc::bucket(ex, "custom_coa_waiting").empty());
  EXPECT_FALSE(calc::bucket(ex, "short_lines").empty());
  // Exactly one less: C28 was the one late custom COA, and nothing else may drop out of the count.
  EXPECT_EQ(badge, before - 1);
  EXPECT_EQ(badge, actionable_sum(ex));
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  int warnings = 0;
  for (std::string l; std::getline(text, l);)
    warnings += l.find("WARNING Late custom COAs could not be read") != std::string::npos;
  // One warning from exceptions() and one from exception_count(), each of which ran into the
  // missing table.
  EXPECT_EQ(warnings, 2);
}

TEST_F(Exceptions, LineBucketsKeepTheirRules) {
  product("A");
  product("SVC");
  // The product type is what makes SVC a service; its line in order P is otherwise just like one
  // that lacks a lot.
  conn->execute("UPDATE products SET product_type = 'Testing service' WHERE sku = 'SVC'");
  lot("L", "A", 100, "Available");
  order("P", Value("2026-02-01"));
  line("P", Value("SVC"), 1);  // a service line needs no lot
  order("H", Value("2026-02-01"));
  line("H", Value("A"), 1);  // a past order from a store
  // The history mark on the store's order is what keeps H out of lines_without_lot.
  add("woo_orders", {{"woo_id", Value(1)}, {"order_id", Value("H")}, {"history", Value(1)}});
  order("Z", Value("2026-02-01"));
  // Three lines to be priced at 0: two vials from a lot with a cost, one vial without a lot and so
  // without a cost, and a line with quantity 0.
  const int64_t costed = line("Z", Value("A"), 2, Value("L"));
  const int64_t uncosted = line("Z", Value("A"), 1);
  const int64_t empty = line("Z", Value("A"), 0, Value("L"));
  for (int64_t id : {costed, uncosted, empty})
    conn->execute("UPDATE order_lines SET price_override = 0 WHERE id = ?", {Value(id)});
  order("R", Value("2026-02-01"));
  // A replacement is meant to go out at 0. Once R is marked as a reship of Z, its line must not be
  // listed.
  const int64_t reship = line("R", Value("A"), 1, Value("L"));
  conn->execute("UPDATE order_lines SET price_override = 0 WHERE id = ?", {Value(reship)});
  conn->execute("UPDATE orders SET reship_of = 'Z' WHERE order_id = 'R'");
  const auto ex = calc::exceptions(*conn);
  // Z appears once, for its uncosted line; the other two name lot L.
  EXPECT_EQ(ids(calc::bucket(ex, "lines_without_lot"), "order_id"), (std::vector<std::string>{"Z"}));
  // Lines sold at $0: most costly first; a line without a cost last.
  const auto& zero = calc::bucket(ex, "zero_priced_lines");
  // The costed and the uncosted line remain; the line with quantity 0 and the reship are left out.
  // ASSERT stops the test here, since the next lines index into the list.
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0]["lot_id"], Value("L"));
  EXPECT_TRUE(zero[1]["lot_id"].is_null());
  EXPECT_EQ(calc::exception_count(*conn), actionable_sum(ex));
}

TEST_F(Exceptions, RecordsWithoutDate) {
  product("A");
  // The product is marked not for sale, so its undated lot in quarantine, added below, is not
  // reported.
  conn->execute("INSERT INTO products (sku, product_name, not_for_sale) VALUES ('NFS', 'x', 1)");
  // Digits stored as text are no date either, even though they look like a spreadsheet's day
  // number.
  order("BADDAY", Value("46300"));
  order("NODAY", Value(""));
  order("CXL", Value(), "Cancelled");  // cancelled with no date: not listed
  // One order can give two rows: February has no 30th, and the ship date puts the day first. Both
  // have to be reported.
  order("SHIPBAD", Value("2026-02-30"), "Delivered", Value("26-02-2026"));
  // A time after the day, with a blank or a T, is still a readable date. Each order takes its own
  // date as its id, so a wrong listing would show which form failed.
  for (const char* ok : {"2026-02-28 14:05", "2026-02-28T14:05:00"}) order(ok, Value(ok));
  lot("ONORDER", "A", 5, "On Order", Value());
  lot("NFSLOT", "NFS", 5, "Quarantine", Value());
  lot("SLASH", "A", 5, "Quarantine", Value("2026/02/28"));
  // Stored with a NULL date and absent from the expected list, whereas the payment below is
  // reported for its month 13.
  add("payments", {{"order_id", Value("P")}, {"date", Value()}, {"amount", Value(5.0)}});
  add("payments", {{"order_id", Value("P")}, {"date", Value("2026-13-01")}, {"amount", Value(5.0)}});
  // Ten expenses of 1 to 10 dollars, the last two with an empty date. In a new table their ids are
  // 9 and 10, the same as their amounts; "10" sorts ahead of "9" because the rows are sorted as
  // text.
  for (int i = 1; i <= 10; ++i) add("expenses", {{"date", Value(i >= 9 ? "" : "2026-01-01")}, {"amount", Value(i)}});
  std::vector<std::string> got;
  for (const auto& r : calc::records_without_date(*conn))
    got.push_back(r["kind"].str() + "|" + r["record_id"].str() + "|" + r["label"].str() + "|" + r["page"].str() + "|" +
                  r["field"].str());
  // Rows of one record come in no promised order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Expense|10| $10.00|expense|date (delete it and record it again with one)",
                     "Expense|9| $9.00|expense|date (delete it and record it again with one)",
                     "Lot|SLASH|A|lot|day received (it says 2026/02/28, not a date)",
                     "Order|BADDAY||order|order date (it says 46300, not a date)",
                     "Order|NODAY||order|order date",
                     "Order|SHIPBAD||order|date sent (it says 26-02-2026, not a date)",
                     "Order|SHIPBAD||order|order date (it says 2026-02-30, not a date)",
                     "Payment|P|$5.00|order|payment date (it says 2026-13-01, not a date)",
                 }));
}

TEST_F(Exceptions, UndatedLotsFollowTheLotPickMethod) {
  product("A");
  // Has neither date, so it is undated under both methods. It shows up in undated_lots alone and
  // is not repeated in records_without_date.
  lot("NEITHER", "A", 5, "Available", Value());
  // Lacks the received day but has an expiry and, set below, a manufacturing date. That keeps it
  // out of undated_lots under both methods, and its missing day is reported among the records
  // instead.
  lot("EXPONLY", "A", 5, "Available", Value(), Value("2027-01-01"));
  // Has no expiry date: no trouble when the oldest lot goes first, but undated once lots are
  // picked by expiry.
  lot("RECEIVED", "A", 5, "Available", Value("2026-01-05"));
  conn->execute("UPDATE lots SET mfg_date = '2025-12-01' WHERE lot_id = 'EXPONLY'");
  struct Case {
    const char* method;
    std::vector<std::string> bucket, records;
  } cases[] = {
      {"fifo", {"NEITHER"}, {"EXPONLY"}},
      {"fefo", {"NEITHER", "RECEIVED"}, {"EXPONLY"}},
  };
  // The lots stay the same for both rounds and just the setting changes, so a difference in the
  // buckets comes from the pick method.
  for (const auto& c : cases) {
    meta("lot_pick", c.method);
    const auto ex = calc::exceptions(*conn);
    EXPECT_EQ(ids(calc::bucket(ex, "undated_lots"), "lot_id"), c.bucket) << c.method;
    EXPECT_EQ(ids(calc::bucket(ex, "records_without_date"), "record_id"), c.records) << c.method;
    EXPECT_EQ(calc::exception_count(*conn), actionable_sum(ex)) << c.method;
  }
}

TEST_F(Exceptions, ThroughTheDevTool) {
  mixed();
  // The tool runs as a process of its own and sees committed rows only.
  conn->commit();
  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev dashboard ";
  // Passes the day the fixtures were built on, so the 28-day case comes out the same in the tool
  // as in the direct calls.
  const std::string db = " '" + conn->path().string() + "' --today " + day(0);
  // Error output is joined to the normal output so that a failing command shows its message.
  // Anything printed besides the JSON makes the parse throw.
  auto json = [&](const std::string& verb, const std::string& args = "") {
    auto r = kr::testing::run(dev + verb + db + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::ordered_json::parse(r.out);
  };
  const auto ex = calc::exceptions(*conn);
  EXPECT_EQ(json("count").get<int64_t>(), calc::exception_count(*conn));
  const auto sizes = json("exceptions");
  ASSERT_EQ(sizes.size(), 22u);
  // Each entry is a pair of name and row count, in the same order as the buckets, for example
  // custom_coa_waiting with 1.
  for (size_t i = 0; i < ex.size(); ++i)
    EXPECT_EQ(sizes[i], nlohmann::ordered_json::array({ex[i].first, ex[i].second.size()}));
  EXPECT_EQ(json("exceptions", " --bucket custom_coa_waiting")[0]["order_id"], "C28");
  EXPECT_EQ(json("figures").size(), 26u);
  EXPECT_EQ(json("trend", " --months 3")["rows"].size(), 3u);
  // Gives March 2024 and then the month before it. The 31st has no match in February, which ends
  // on the 29th in this leap year.
  auto r = kr::testing::run(dev + "range month --today 2024-03-31");
  EXPECT_EQ(r.out, "[\"2024-03-01\", \"2024-03-31\", \"2024-02-01\", \"2024-02-29\"]\n");
}

}  // namespace

}  // namespace exceptions_test
