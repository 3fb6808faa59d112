// One EZFormz order brought in over a real database: every outcome of
// intake with what it leaves on the order's row, and the check's one-order
// step dispatching on that row and filling the tally.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "db/db.h"
#include "exchange/privacy/requests.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;
using ez::Col;

// Sets up the products, one form and the two mappings an order line is matched through. Stock is
// left out, because some tests depend on there being none.
class Intake : public kr::testing::EzOrders {
 protected:
  void SetUp() override {
    EzOrders::SetUp();
    add("products", {{"sku", "ALPHA"}, {"product_name", "Alpha"}});
    // A service, which comes in without stock where an ordinary product has to wait.
    add("products", {{"sku", "LAB"}, {"product_name", "Lab check"}, {"product_type", "Testing service"}});
    add("ezformz_forms", {{"form_id", "F1"}, {"title", "Spring"}, {"kind", "shelf"}});
    add("ezformz_option_map", {{"option_id", "11"}, {"form_id", "F1"}, {"label_seen", "Alpha"}});
    add("ezformz_option_map", {{"option_id", "12"}, {"form_id", "F1"}, {"label_seen", "Lab check"}});
    // The second half of the match: option 11 is looked up as "ez-option:11" and leads to ALPHA,
    // so a line with that option needs no choice by hand.
    add("jotform_product_map", {{"name_key", "ez-option:11"}, {"sku", "ALPHA"}, {"kit", 0}});
    add("jotform_product_map", {{"name_key", "ez-option:12"}, {"sku", "LAB"}, {"kit", 0}});
  }
  // Called by the tests that need ALPHA in stock; without a lot or opening stock, its orders wait.
  void lot() { add("lots", {{"lot_id", "L1"}, {"sku", "ALPHA"}, {"vials_received", 50}, {"status", "Released"}}); }
  // One order through intake under the write lock, committed, as a caller does.
  ez::TryResult in(const Json& o, bool history = false) {
    // Ends whatever transaction the test's own inserts opened, so the write lock starts a fresh
    // one. The forms are then read under that same lock.
    conn->commit();
    kr::db::_write_lock(*conn);
    const ez::Forms forms = ez::_forms_here(*conn);
    ez::TryResult r = ez::_try(*conn, o, &forms, history);
    conn->commit();
    return r;
  }
  // Like in(), but through the check's own step. The tally is taken by value and handed back, so a
  // test can feed one call's result into the next.
  ez::Tally step(const Json& o, ez::Tally t = {}) {
    conn->commit();
    kr::db::_write_lock(*conn);
    const ez::Forms forms = ez::_forms_here(*conn);
    ez::_one(*conn, o, &forms, t);
    conn->commit();
    return t;
  }
  static Json paid_order(const std::string& id, const std::string& extra = "{}") {
    Json o = order(id, R"({"paid_at": "2024-05-01T12:30:00Z"})");
    const Json over = js(extra);
    // Each field given replaces the order's field whole; nested objects aren't merged.
    for (const auto& [k, v] : over.items()) o[k] = v;
    return o;
  }
  int64_t count(const std::string& table) { return one("SELECT COUNT(*) FROM " + table).as_int(); }
  std::string state(const std::string& id) { return col(id, "state").text_or_empty(); }
  std::string problem(const std::string& id) { return col(id, "problem").text_or_empty(); }
};

TEST_F(Intake, APaidOpenOrderComesInOnceWithItsLedgerRowAndPaidSeen) {
  lot();
  // The clock is held at noon, so paid_seen below can be compared to the second.
  kr::clock::Pin pin(kr::testing::local_noon(2026, 3, 5));
  // A choice made by hand for this order alone, there to show that it is cleared after the import.
  ez::_set_picks(*conn, "5", js(R"({"ez-option:11": ["ALPHA", 0]})"));
  const ez::TryResult r = in(paid_order("5"));
  ASSERT_EQ(r.state, "imported") << r.why.value_or("");
  // The id is dereferenced below, so a missing one must end the test here.
  ASSERT_TRUE(r.order_id);
  EXPECT_EQ(one("SELECT status FROM orders WHERE order_id = ?", {Value(*r.order_id)}).str(), "Pending");
  EXPECT_EQ(state("5"), "imported");
  EXPECT_EQ(col("5", "order_id").str(), *r.order_id);
  EXPECT_EQ(col("5", "history").as_int(), 0);
  EXPECT_TRUE(col("5", "problem").is_none());
  EXPECT_EQ(col("5", "paid_seen").str(), "2026-03-05T12:00:00");
  // The ledger knows the order by its id with "ez:" in front, which is what a second reading
  // finds.
  EXPECT_EQ(one("SELECT order_id FROM jotform_submissions WHERE submission_id = 'ez:5'").str(), *r.order_id);
  EXPECT_FALSE(ez::_picks(*conn).contains("5")) << "the order's own picks go once it is in";

  // Read again: the ledger answers first, so no second order is made.
  const ez::TryResult again = in(paid_order("5"));
  // "done" carries the same order id as the first reading, and neither table gains a row.
  EXPECT_EQ(again.state, "done");
  EXPECT_EQ(again.order_id, r.order_id);
  EXPECT_EQ(count("orders"), 1);
  EXPECT_EQ(count("jotform_submissions"), 1);
}

TEST_F(Intake, EachWaitOrSkipStoresItsReason) {
  // With stock on hand, no case below can wait for want of it, so each reason is the case's own.
  lot();
  // Longer than the 60 characters a reason quotes, to show the cut.
  const std::string long_status(80, 'x');
  struct Case {
    std::string name, extra, state, why;
    std::string open_in = "";  // the settings' open_in as JSON, "" for none
  };
  const std::vector<Case> cases = {
      {"cancelled", R"({"status": "cancelled"})", "skipped", std::string(ez::CANCELLED)},
      {"unknown", R"({"status": "awaiting_payment"})", "waiting", ez::unknown_status("awaiting_payment")},
      {"braces", R"({"status": "on {} hold"})", "waiting", ez::unknown_status("on {} hold")},
      {"none", R"({"status": null})", "waiting", ez::unknown_status(std::nullopt)},
      {"long", R"({"status": ")" + long_status + "\"}", "waiting", ez::unknown_status(long_status)},
      {"held back", "{}", "waiting", std::string(ez::NOT_PAID), "false"},
      {"bad date", R"({"created_at": "soon"})", "waiting", std::string(ez::BAD_DATE)},
      {"unmatched", R"({"order_items": {"items": [{"productName": "Beta", "option_id": 99, "quantity": 1,
        "price": "5"}]}})",
       "waiting", ""},
  };
  // Ids run from 101 in the order of the table, and the checks after the loop rely on this: 102 is
  // "unknown", 105 is "long" and 108 is "unmatched". A new case belongs at the end.
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json s = Json::object();
    if (!c.open_in.empty()) s["open_in"] = js(c.open_in);
    // Written afresh for each case, so open_in false from "held back" doesn't hold back the cases
    // after it.
    store(s);
    const std::string id = std::to_string(++n);
    const ez::TryResult r = in(order(id, c.extra));
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(state(id), c.state);
    // An empty reason means the text is checked after the loop instead.
    if (!c.why.empty()) EXPECT_EQ(r.why.value_or(""), c.why);
    // The row must hold the very reason that was returned. The "?" makes a missing reason fail,
    // where an empty text would match an empty column.
    EXPECT_EQ(problem(id), r.why.value_or("?"));
    EXPECT_FALSE(r.order_id);
  }
  EXPECT_NE(problem("104"), problem("105"));
  // Of the 80 characters, 60 are quoted and the closing quote follows directly.
  EXPECT_NE(problem("105").find("'" + std::string(60, 'x') + "'"), std::string::npos);
  // Underscores in a status are shown as blanks.
  EXPECT_NE(problem("102").find("'awaiting payment'"), std::string::npos);
  // Braces in a status are plain text and must come through the building of the sentence
  // unchanged.
  EXPECT_NE(problem("103").find("'on {} hold'"), std::string::npos);
  // A null status still gets a readable word in the reason.
  EXPECT_NE(problem("104").find("'none'"), std::string::npos);
  EXPECT_NE(problem("108").find("choose a product for"), std::string::npos) << problem("108");
  EXPECT_EQ(count("orders"), 0);
}

TEST_F(Intake, PassingCasesComeIn) {
  lot();
  struct Case {
    std::string name, extra, open_in;
  };
  // Being unpaid holds an order back only when open_in is stored as false; a missing setting acts
  // like true, and a paid order comes in either way. The last status must be trimmed and matched
  // without regard to case.
  const std::vector<Case> cases = {
      {"unpaid, open_in missing", "{}", ""},
      {"unpaid, open_in true", "{}", "true"},
      {"paid, open_in false", R"({"paid_at": "2024-05-01T12:30:00Z"})", "false"},
      {"no created_at", R"({"created_at": null})", ""},
      {"status with blanks", R"({"status": "  Shipped "})", ""},
  };
  // Ids run from 201, so the row checked after the loop, 205, is the shipped order.
  int n = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json s = Json::object();
    if (!c.open_in.empty()) s["open_in"] = js(c.open_in);
    store(s);
    const ez::TryResult r = in(order(std::to_string(++n), c.extra));
    EXPECT_EQ(r.state, "imported") << r.why.value_or("");
  }
  EXPECT_EQ(col("205", "history").as_int(), 1) << "sent before any opening stock: a past order";
}

TEST_F(Intake, TheLedgerDecidesFirstForOrdersAnExportBroughtIn) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann Buyer"}});
  add("orders", {{"order_id", "O-1"}, {"customer_id", "C-1"}, {"order_date", "2024-05-01"}});
  add("jotform_submissions", {{"submission_id", "ez:5"}, {"order_id", "O-1"}});
  // The ledger names an order that isn't in the orders table, as when one was brought in and later
  // deleted here.
  add("jotform_submissions", {{"submission_id", "ez:6"}, {"order_id", "O-GONE"}});
  // Either status would skip the order or make it wait if the ledger weren't asked first.
  for (const std::string status : {"cancelled", "awaiting_payment"}) {
    const ez::TryResult r = in(order("5", R"({"status": ")" + status + "\"}"));
    EXPECT_EQ(r, (ez::TryResult{"done", "O-1", std::nullopt})) << status;
  }
  EXPECT_EQ(state("5"), "imported");
  // No row existed for this order, so one is made: imported, noted as coming from a file, and
  // marked as a past order.
  EXPECT_EQ(col("5", "note").str(), ez::FROM_FILE);
  EXPECT_EQ(col("5", "history").as_int(), 1);
  const ez::TryResult gone = in(order("6"));
  // The outcome says "deleted", but the row itself is stored as "skipped". The order isn't made a
  // second time.
  EXPECT_EQ(gone, (ez::TryResult{"deleted", std::nullopt, std::string(ez::DELETED_HERE)}));
  EXPECT_EQ(state("6"), "skipped");
  EXPECT_EQ(count("orders"), 1);

  // A removed customer's order keeps the scrubbed copy and the removed name.
  conn->execute("UPDATE customers SET removed_at = '2026-01-01' WHERE customer_id = 'C-1'");
  // The order read again still carries the buyer's details, and none of them may return to the
  // row.
  in(order("5"));
  EXPECT_EQ(col("5", "customer").str(), kr::privacy::removed_name("C-1"));
  EXPECT_EQ(col("5", "data").str().find("ann@example.test"), std::string::npos);
}

TEST_F(Intake, StockWaitsAndPastOrders) {
  // No lot and no opening stock: an ordinary product waits, services come in.
  EXPECT_EQ(in(order("1")).why.value_or(""), ez::IMPORT_FIRST);
  const Json lab = order("2", R"({"order_items": {"items": [{"productName": "Lab check", "option_id": 12,
    "quantity": 1, "price": "40"}]}})");
  EXPECT_EQ(in(lab).state, "imported");

  // Opening stock at noon on 2024-05-01: sent after it takes stock, before it is past.
  lot();
  // The settings hold seconds since 1970: 1714564800 is 12:00 UTC on 2024-05-01. Order 3 is
  // created at 13:00, an hour after, and order 4 at 11:00, an hour before.
  meta("ezformz_stock_at", "1714564800");
  EXPECT_EQ(in(order("3", R"({"status": "shipped", "created_at": 1714568400})")).state, "imported");
  EXPECT_EQ(col("3", "history").as_int(), 0);
  EXPECT_EQ(in(order("4", R"({"status": "shipped", "created_at": 1714561200})")).state, "imported");
  EXPECT_EQ(col("4", "history").as_int(), 1);
  // The past order's lines name no lot: those goods left before the stock was counted, and taking
  // them again would count them twice.
  EXPECT_EQ(one("SELECT COUNT(*) FROM order_lines l JOIN ezformz_orders e ON e.order_id = l.order_id "
                "WHERE e.ez_id = '4' AND l.lot_id IS NOT NULL")
                .as_int(),
            0);
  EXPECT_GT(one("SELECT COUNT(*) FROM order_lines l JOIN ezformz_orders e ON e.order_id = l.order_id "
                "WHERE e.ez_id = '3' AND l.lot_id IS NOT NULL")
                .as_int(),
            0);
  // history changes no outcome.
  EXPECT_EQ(in(order("1"), true).state, "imported");
  EXPECT_EQ(col("1", "history").as_int(), 0);
}

TEST_F(Intake, OneOrderFillsTheTallyByTheRowsState) {
  lot();
  add("customers", {{"customer_id", "C-1"}, {"name", "Ann Buyer"}});
  add("orders", {{"order_id", "O-1"}, {"customer_id", "C-1"}, {"order_date", "2024-05-01"}});
  add("jotform_submissions", {{"submission_id", "ez:7"}, {"order_id", "O-1"}});
  add("jotform_submissions", {{"submission_id", "ez:8"}, {"order_id", "O-GONE"}});
  // One tally goes through all five orders, so each list must gain only its own entry and keep
  // what it already holds.
  ez::Tally t;
  t = step(order("5"), t);
  t = step(order("6", R"({"status": "cancelled"})"), t);
  t = step(order("7"), t);
  t = step(order("8"), t);
  t = step(order("9", R"({"status": "odd"})"), t);
  ASSERT_EQ(t.imported.size(), 1u);
  EXPECT_EQ(t.imported[0], col("5", "order_id").str());
  EXPECT_EQ(t.skipped, std::vector<std::string>{"6"});
  // Order 7 is listed by the order it became, O-1. Order 8's was deleted here, so there is no
  // order to name and its own id is listed.
  EXPECT_EQ(t.already, (std::vector<std::string>{"O-1", "8"}));
  EXPECT_EQ(t.waiting, std::vector<std::string>{"9"});
}

TEST_F(Intake, AnImportedRowReadAgainIsFlaggedOnceAndPaidOnce) {
  lot();
  // Comes in unpaid, so that the next reading brings both a new total and a payment.
  ASSERT_EQ(step(order("5")).imported.size(), 1u);
  const std::string oid = col("5", "order_id").str();
  const Json changed = paid_order("5", R"({"total": "55.00"})");
  const ez::Tally t = step(changed);
  EXPECT_EQ(t.flagged, std::vector<std::string>{oid}) << "a change and a payment: listed once";
  const std::string attention = col("5", "attention").text_or_empty();
  EXPECT_FALSE(attention.empty());
  // Compared as JSON content, not as text, so spacing in the stored copy doesn't matter.
  EXPECT_TRUE(ez::_same(col("5", "data").str(), changed)) << "the kept copy is replaced";
  const int64_t paid_rows = one("SELECT COUNT(*) FROM payments WHERE order_id = ?", {Value(oid)}).as_int();
  // Two more readings of the same copy: nothing differs from the kept one, so neither the
  // attention text nor the payments may grow.
  step(changed);
  step(changed);
  EXPECT_EQ(col("5", "attention").text_or_empty(), attention);
  EXPECT_EQ(one("SELECT COUNT(*) FROM payments WHERE order_id = ?", {Value(oid)}).as_int(), paid_rows);
  EXPECT_LE(paid_rows, 1);
}

TEST_F(Intake, SkippedRowsComeBackOnlyWhenGoneOrRevived) {
  lot();
  struct Case {
    std::string id, problem, status;
    bool comes_in;
  };
  // What brings a row back depends on why it was skipped. WAITING_GONE comes in when the order is
  // seen again; CANCELLED needs a status that is live, so "canceled" and an empty one don't do; a
  // skip made here by hand stays.
  const std::vector<Case> cases = {
      {"1", std::string(ez::WAITING_GONE), "pending", true}, {"2", std::string(ez::CANCELLED), "pending", true},
      {"3", std::string(ez::CANCELLED), "canceled", false},  {"4", std::string(ez::CANCELLED), "", false},
      {"5", "Skipped here on 2026-01-01", "pending", false},
  };
  for (const auto& c : cases) {
    // The kept copy has a total of 1.00, so finding 40.00 later shows that the copy was replaced
    // even though the row stayed skipped.
    keep(order(c.id, R"({"total": "1.00"})"), {{Col::state, Value("skipped")}, {Col::problem, Value(c.problem)}});
    const ez::Tally t = step(order(c.id, R"({"status": ")" + c.status + "\"}"));
    EXPECT_EQ(state(c.id), c.comes_in ? "imported" : "skipped") << c.id;
    EXPECT_EQ(t.imported.size(), c.comes_in ? 1u : 0u) << c.id;
    if (!c.comes_in) EXPECT_NE(col(c.id, "data").str().find("40.00"), std::string::npos) << "copy refreshed";
  }
}

TEST_F(Intake, ARemovedCustomersSkippedRowStaysSkippedAndScrubbed) {
  lot();
  const std::string removed = kr::privacy::removed_name("C-9");
  // By the previous test's rules both rows would come back, one for WAITING_GONE and one for a
  // cancelled order now pending. The removed customer's name on the row must outweigh both.
  for (const std::string id : {"1", "2"})
    keep(order(id), {{Col::state, Value("skipped")},
                     {Col::problem, Value(id == "1" ? ez::WAITING_GONE : ez::CANCELLED)},
                     {Col::customer, Value(removed)},
                     {Col::data, Value("{}")}});
  // Counted beforehand, because bringing the order in could make a new customer out of the details
  // the removal took away.
  const int64_t customers = count("customers");
  step(order("1"));
  step(order("2", R"({"status": "pending"})"));
  for (const std::string id : {"1", "2"}) {
    EXPECT_EQ(state(id), "skipped");
    EXPECT_EQ(col(id, "customer").str(), removed);
    EXPECT_EQ(col(id, "data").str().find("ann@example.test"), std::string::npos);
  }
  EXPECT_EQ(count("customers"), customers);
  EXPECT_EQ(count("orders"), 0);
}

TEST_F(Intake, AnOrderInsideClosedBooksComesInThroughTheStep) {
  lot();
  // Closes the books over the order's date. The step has to get past this for its own import and
  // close them again after.
  meta("books_closed_through", "2025-12-31");
  const ez::Tally t = step(order("5"));
  EXPECT_EQ(t.imported.size(), 1u) << col("5", "problem").text_or_empty();

  // A step that fails leaves the books closed again on the connection.
  ez::Tally none;
  // This order has no id, so the step throws partway. It is called directly, without step(), to
  // catch the error and look at the connection afterwards.
  EXPECT_THROW(ez::_one(*conn, js(R"({"status": "pending"})"), nullptr, none), ez::EzError);
  // Ends the failed step's transaction, so the insert below starts clean.
  conn->rollback();
  // A date in the closed period must be refused again; were the books left open, later writes on
  // this connection could change closed months.
  EXPECT_ANY_THROW(add("orders", {{"order_id", "O-OLD"}, {"customer_id", "C-X"}, {"order_date", "2024-01-02"}}));
}

}  // namespace
