// Shipments matching against a seeded business: every status with its
// note, the ladder's order, the rows' effect on later rows, a database
// without store tables, and what an apply writes.
#include "shipping/match.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "seed.h"

namespace {

namespace s = kr::shipping;
using kr::Value;

// Columns: tracking, order, name, zip, email, date, cost.
const s::Columns COLS{{"tracking", 0}, {"order", 1}, {"name", 2}, {"zip", 3}, {"email", 4}, {"date", 5}, {"cost", 6}};

// Seeds orders that differ in one respect each, such as a stored number, postage, status, date or
// store link, so that a file row can be aimed at one outcome. The tests name these orders by id
// and count on how many each customer has waiting, so an extra order for an existing customer can
// turn a match into an ambiguous one.
class Matching : public kr::shipping_tests::Business {
 protected:
  void SetUp() override {
    Business::SetUp();
    customer("C1", "Ann Lee", "02134-1111", "ann@x.com");
    customer("C2", "Bo Chan", "90210", "bo@x.com");
    customer("C3", "Cy Dee", "10001", "cy@x.com");
    customer("C4", "Di Eve", "30301", "di@x.com");
    customer("C5", "Ed Fox", "60601", "Ed@X.com ");
    ready("ORD-0042", "C1");
    // Stored with spaces, while the file's row has hyphens. They match only because separators are
    // ignored when numbers are compared.
    ready("ORD-0043", "C1", "9400 1000 0000 0000 0000 00");
    // Postage of 0.0 is a recorded cost, not a missing one, so a row with 4.10 for this number is
    // "same" and not "postage".
    ready("ORD-0044", "C1", "9400100000000000000001", 0.0);
    ready("ORD-0045", "C2", "1ZOLD");
    order("ORD-0046", "2026-05-01", "Cancelled", Value("C2"));
    ready("ORD-0050", "C3");
    ready("ORD-0051", "C2");
    ready("ORD-0052", "C2");
    ready("ORD-0077", "C3");
    // Ed Fox's two orders differ only in their date, so the label's date has to choose between
    // them.
    ready("ORD-0060", "C5", "", Value(), "2026-05-01");
    ready("ORD-0061", "C5", "", Value(), "2026-05-10");
    ready("ORD-0070", "C4");
    // Two stores make a store order number weak evidence, since both may use the same one. Several
    // "check" cases below depend on the second store.
    add("woo_stores", {{"id", 1}});
    add("woo_stores", {{"id", 2}});
    // Number 1001 exists in both stores for different orders, while 2002 and 555 below are each
    // known from one store only.
    woo(1, "1001", "ORD-0050");
    woo(2, "1001", "ORD-0051");
    woo(1, "2002", "ORD-0052");
    woo(1, "555", "ORD-0070");
  }
  void customer(const std::string& id, const std::string& name, const std::string& zip, const std::string& email) {
    add("customers", {{"customer_id", id}, {"name", name}, {"postal_code", zip}, {"email", email}});
  }
  // Makes a pending order with one line. Tracking is written only when given, but postage is
  // always written, so the default stores null, meaning not yet known.
  void ready(const std::string& id, const std::string& cust, const std::string& tracking = "", Value postage = Value(),
             const std::string& date = "2026-05-01") {
    order(id, date, "Pending", Value(cust));
    line(id, "X", Value("B"), Value(1), 1);
    if (!tracking.empty())
      conn->execute("UPDATE orders SET tracking_number = ? WHERE order_id = ?", {Value(tracking), Value(id)});
    conn->execute("UPDATE orders SET postage_cost = ? WHERE order_id = ?", {postage, Value(id)});
  }
  // The counter is static and keeps rising through all tests in the process, so each link gets its
  // own woo_id but no test can rely on a particular value.
  void woo(int store, const std::string& number, const std::string& order_id) {
    static int woo_id = 0;
    add("woo_orders",
        {{"store_id", store}, {"woo_id", ++woo_id}, {"number", number}, {"state", "imported"}, {"order_id", order_id}});
  }
  // The column name is joined into the statement because a placeholder can stand only for a value.
  // The id is bound.
  Value col(const std::string& id, const std::string& c) {
    return one("SELECT " + c + " FROM orders WHERE order_id = ?", {Value(id)});
  }
};

// All cases go through one call, in order, because a row can change the outcome of later ones. The
// first row takes ORD-0042, which makes the sixth a duplicate whose note names row 2. Moving or
// inserting cases therefore changes expected notes as well as positions.
TEST_F(Matching, EveryStatusWithItsNote) {
  // The cells of a row follow COLS. A null order or by means that the row must not be tied to any
  // order, even where the note names a candidate.
  struct {
    std::vector<std::string> row;
    const char* status;
    const char* order;
    const char* by;
    std::string note;
  } cases[] = {
      {{"9400111", "#ord-0042", "", "", "", "10/23/2026", ""}, "new", "ORD-0042", "order number", ""},
      {{" 9400-1000-0000-0000-0000-00 ", "", "", "", "", "", "$4.10"},
       "postage",
       "ORD-0043",
       "tracking number",
       "Tracking already there; postage added."},
      {{"9400100000000000000001", "", "", "", "", "", "4.10"},
       "same",
       "ORD-0044",
       "tracking number",
       "Already recorded."},
      {{"1ZNEW", "ORD-0045", "", "", "", "", ""}, "conflict", "ORD-0045", "order number", "Has 1ZOLD already."},
      {{"1ZC", "ORD-0046", "", "", "", "", ""}, "not-ready", "ORD-0046", "order number", "ORD-0046 is cancelled."},
      {{"9400222", "0042", "", "", "", "", ""},
       "duplicate",
       "ORD-0042",
       "order number",
       "Another package for ORD-0042 (row 2); an order keeps one tracking number."},
      {{"", "ORD-0042", "", "", "", "", "3"}, "no-tracking", nullptr, nullptr, "No tracking number in this row."},
      {{"9.40011E+21", "ORD-0042", "", "", "", "", ""},
       "check",
       nullptr,
       nullptr,
       "Excel turned this tracking number into 9.40011E+21, so the real number is lost. Format the column as Text in "
       "the file (or export it as CSV again) and import it again."},
      {{"1Z1", "1001", "Nobody", "", "", "", ""},
       "check",
       nullptr,
       nullptr,
       "Store order #1001 is in more than one store (ORD-0050, ORD-0051), and the file's recipient doesn't say "
       "which. Ship it from the order page."},
      {{"1Z2", "555", "", "99999", "", "", ""},
       "check",
       nullptr,
       nullptr,
       "Store order #555 here (ORD-0070) isn't for 99999: with more than one store, it may be another store's #555. "
       "Ship it from the order page if it's this one."},
      {{"1Z3", "77", "Zed", "", "", "", ""},
       "check",
       nullptr,
       nullptr,
       "Number 77 could be ORD-0077, but the file's recipient (Zed) isn't its customer (Cy Dee). Ship it from the "
       "order page if this is its label."},
      {{"1Z4", "", "", "", "ed@x.com", "2026-05-20", ""},
       "ambiguous",
       nullptr,
       nullptr,
       "2 orders for ed@x.com fit this label; add the order number to the file."},
      {{"1Z5", "ZZZ", "", "", "", "", ""}, "unmatched", nullptr, nullptr, "No order numbered ZZZ."},
      {{"1Z6", "", "Nobody Here", "", "", "", ""}, "unmatched", nullptr, nullptr, "No order found for Nobody Here."},
      {{"1Z7", "", "", "", "", "", ""}, "unmatched", nullptr, nullptr, "No order found for this row."},
      {{"1Z8", "", "di eve", "30301-0000", "", "", ""},
       "open-store",
       nullptr,
       nullptr,
       "ORD-0070 is an open store order: only a label with its order number marks it as sent. Ship it from the "
       "order page if this is its label."},
      {{"1Z9", "2002", "Bo Chan", "", "", "", ""}, "new", "ORD-0052", "store order number", ""},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : cases) rows.push_back(c.row);
  auto results = s::match_rows(*conn, rows, COLS);
  ASSERT_EQ(results.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = results[i];
    const auto& c = cases[i];
    SCOPED_TRACE("row " + std::to_string(i + 2));
    // Row numbers start at 2, as in a spreadsheet whose first row holds the headings, so index 0
    // is row 2.
    EXPECT_EQ(r.row, static_cast<int>(i) + 2);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.note, c.note);
    EXPECT_EQ(r.order, c.order ? std::optional<std::string>(c.order) : std::nullopt);
    // No match is reported as an empty matched_by, whereas the order itself is an empty optional.
    EXPECT_EQ(r.matched_by, c.by ? c.by : "");
  }
  // The values every row carries, whatever its status.
  EXPECT_EQ(results[1].tracking, "9400-1000-0000-0000-0000-00") << "trimmed, not cleaned";
  // The file has no carrier column, so the carrier is worked out from the number, hyphens and all.
  EXPECT_EQ(results[1].carrier, "USPS");
  // The cell was "$4.10": the currency sign is dropped before the number is read.
  EXPECT_EQ(results[1].cost, 4.1);
  // The cell was 10/23/2026, read with the month first and returned in ISO form.
  EXPECT_EQ(results[0].date, "2026-10-23");
  EXPECT_EQ(results[6].cost, 3.0) << "filled on a no-tracking row too";

  // Overwrite turns the conflict into an overwrite with the same note.
  auto again = s::match_rows(*conn, {cases[3].row}, COLS, true);
  EXPECT_EQ(again[0].status, "overwrite");
  EXPECT_EQ(again[0].note, "Has 1ZOLD already.");
  // Without a cost column, cost is none and the known number is "same".
  s::Columns no_cost = COLS;
  no_cost.erase("cost");
  // The same row was "postage" above. With no cost column it brings nothing that the order lacks.
  EXPECT_EQ(s::match_rows(*conn, {cases[1].row}, no_cost)[0].status, "same");
  EXPECT_TRUE(s::match_rows(*conn, {}, COLS).empty());
}

TEST_F(Matching, LaterLabelsGoToTheCustomersNextOrder) {
  // Ed Fox's orders were placed on May 1 and May 10.
  auto r = s::match_rows(
      *conn, {{"1ZA", "", "", "", "ed@x.com", "2026-05-05", ""}, {"1ZB", "", "", "", "ED@x.com", "2026-05-12", ""}},
      COLS);
  EXPECT_EQ(r[0].order, "ORD-0060");
  EXPECT_EQ(r[0].matched_by, "email");
  EXPECT_EQ(r[1].order, "ORD-0061");
  EXPECT_EQ(r[1].status, "new");

  // Out of the window: placed after the label, or more than 90 days before.
  EXPECT_EQ(s::match_rows(*conn, {{"1ZC", "", "", "", "ed@x.com", "2026-04-30", ""}}, COLS)[0].status, "unmatched");
  // August 5 is 96 days after May 1 but 87 after May 10, so only ORD-0061 is still in the window.
  // Four days later it is 91 days old and out as well. Each call starts afresh: matches made above
  // were not applied and hold nothing back.
  EXPECT_EQ(s::match_rows(*conn, {{"1ZC", "", "", "", "ed@x.com", "2026-08-05", ""}}, COLS)[0].order, "ORD-0061");
  EXPECT_EQ(s::match_rows(*conn, {{"1ZC", "", "", "", "ed@x.com", "2026-08-09", ""}}, COLS)[0].status, "unmatched");

  // An order marked sent a day after the label, without a number, wins.
  ready("ORD-0062", "C5", "", Value(), "2026-04-01");
  // Without this date the label would face three waiting orders. Being marked sent on May 21, one
  // day after the label's date, singles this one out although it is the oldest.
  conn->execute("UPDATE orders SET ship_date = '2026-05-21' WHERE order_id = 'ORD-0062'");
  auto sent = s::match_rows(*conn, {{"1ZD", "", "Ed Fox", "", "", "2026-05-20", ""}}, COLS);
  EXPECT_EQ(sent[0].order, "ORD-0062");
  EXPECT_EQ(sent[0].matched_by, "name");
}

// The same matching must work on a database that never had a store connected, so a missing table
// has to count as no store evidence and not as an error.
TEST_F(Matching, WithoutStoreTables) {
  for (const char* t : {"woo_orders", "woo_stores", "ezformz_orders", "jotform_submissions"})
    conn->execute(std::string("DROP TABLE IF EXISTS ") + t);
  auto r = s::match_rows(*conn,
                         {{"1", "ORD-0042", "", "", "", "", ""},
                          {"1ZOLD", "", "", "", "", "", ""},
                          {"2", "", "Di Eve", "30301", "", "", ""},
                          {"3", "", "", "", "cy@x.com", "", ""}},
                         COLS);
  // Direct matches by order number and by tracking number don't need the store tables.
  EXPECT_EQ(r[0].matched_by, "order number");
  EXPECT_EQ(r[1].matched_by, "tracking number");
  EXPECT_EQ(r[2].matched_by, "name and ZIP") << "no store evidence holds it back now";
  // ORD-0050 and ORD-0077 both wait for this customer, and the row has neither a date nor an order
  // number to choose by.
  EXPECT_EQ(r[3].status, "ambiguous") << "Cy Dee has two orders waiting";
}

// Takes matched rows straight on to the apply. New numbers and added postage are written, while
// the conflict row is passed over unless it was matched with overwrite on.
TEST_F(Matching, ApplyWritesTheSafeRowsOnly) {
  // The two dates set here, one empty text and one real, show which stored dates the apply may
  // fill in.
  conn->execute("UPDATE orders SET ship_date = '' WHERE order_id = 'ORD-0042'");
  conn->execute("UPDATE orders SET ship_date = '2026-05-02' WHERE order_id = 'ORD-0052'");
  auto results = s::match_rows(*conn,
                               {{"  1z999aa10123456784 ", "ORD-0042", "", "", "", "", "7,25"},
                                {"9400100000000000000000", "", "", "", "", "", "4.10"},
                                {"1ZNEW", "ORD-0045", "", "", "", "", "9"},
                                {"1ZS", "ORD-0052", "", "", "", "06/01/2026", ""},
                                {"1ZT", "ORD-0050", "", "", "", "", ""}},
                               COLS);
  ASSERT_EQ(results[0].status, "new");
  ASSERT_EQ(results[1].status, "postage");
  ASSERT_EQ(results[2].status, "conflict");
  // The ids of the orders written come back in row order. ORD-0045 is missing because its row was
  // a conflict.
  EXPECT_EQ(s::apply_rows(*conn, results), (std::vector<std::string>{"ORD-0042", "ORD-0043", "ORD-0052", "ORD-0050"}));
  // An empty-text date sent is no date: the apply marks the order sent.
  EXPECT_EQ(col("ORD-0042", "ship_date").str(), kr::clock::today());
  EXPECT_EQ(col("ORD-0042", "tracking_number").str(), "1z999aa10123456784") << "the cell trimmed";
  // The number is stored in lower case as the file had it, yet is still recognised as a UPS one.
  EXPECT_EQ(col("ORD-0042", "carrier").str(), "UPS");
  // The cell was "7,25": a comma is accepted as the decimal sign.
  EXPECT_EQ(col("ORD-0042", "postage_cost").as_real(), 7.25);
  EXPECT_EQ(col("ORD-0043", "postage_cost").as_real(), 4.1);
  // The conflict row changed nothing, so the number stored before stays.
  EXPECT_EQ(col("ORD-0045", "tracking_number").str(), "1ZOLD");
  EXPECT_EQ(col("ORD-0052", "ship_date").str(), "2026-05-02") << "a date already there stays";
  // 1ZT is too short to be recognised as a carrier's number, so the row has no carrier to store.
  EXPECT_TRUE(col("ORD-0050", "carrier").is_none()) << "no carrier clears the stored one";
  EXPECT_TRUE(col("ORD-0050", "postage_cost").is_none());
}

}  // namespace
