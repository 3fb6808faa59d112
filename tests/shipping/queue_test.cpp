// The ship queue: which orders wait and in what order, each attention code,
// the agreement state and the waiting days, the picked orders, and the
// statements it costs.
#include "shipping/queue.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "seed.h"
#include "stores/stores.h"
#include "support/statements.h"

namespace {

namespace s = kr::shipping;
using kr::Value;

// Gives each test customers and orders with nothing wrong with them, so that one changed detail
// accounts for the one attention code expected. Agreement recording is switched on for every test,
// which is why the customer helper also files an agreement.
class Queue : public kr::shipping_tests::Business {
 protected:
  void SetUp() override {
    Business::SetUp();
    meta("ruo_mode", "records");  // agreements recorded and warned about
  }
  // The list of waiting addresses lives outside the fixture's database, so it must be emptied here
  // or it would carry over into later tests.
  void TearDown() override { kr::stores::name_address_waiting_for_tests({}); }
  void customer(const std::string& id, const std::string& street = "1 Main St", const std::string& status = "Active") {
    add("customers", {{"customer_id", id},
                      {"name", "Cust " + id},
                      {"address_line1", street},
                      {"city", "Springfield"},
                      {"ship_to_state", "IL"},
                      {"postal_code", "62701"},
                      {"status", status}});
    add("ruo_agreements", {{"customer_id", id}, {"accepted_date", "2026-01-01"}, {"method", "web"}});
  }
  // A paid order with one good line, for a customer with everything on file.
  void ready_order(const std::string& id, const std::string& date, const std::string& cust) {
    order(id, date, "Pending", Value(cust));
    // A price of 0 leaves nothing to be paid, which keeps the money code away without recording a
    // payment.
    add("order_lines",
        {{"order_id", id}, {"sku", "X"}, {"lot_id", "B"}, {"quantity", 1}, {"seq", 1}, {"price_override", 0}});
  }
  std::vector<std::string> ids(const std::vector<s::QueueEntry>& q) {
    std::vector<std::string> out;
    for (const auto& e : q) out.push_back(e.o["order_id"].str());
    return out;
  }
  // Builds the queue anew at each call. Looking up an order that isn't queued gives an empty list,
  // the same as one with nothing to attend to.
  std::map<std::string, std::vector<std::string>> codes() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : s::_ship_queue(*conn)) out[e.o["order_id"].str()] = e.attention;
    return out;
  }
};

using Codes = std::vector<std::string>;

TEST_F(Queue, OpenOrdersOldestFirstWithoutSentOrSalesPeoplesOrders) {
  EXPECT_TRUE(s::_ship_queue(*conn).empty());
  customer("C");
  ready_order("ORD-0002", "2026-01-05", "C");
  // Has the same date as ORD-0002 and is added after it, so its earlier place in the result shows
  // that ties go by order id.
  ready_order("ORD-0001", "2026-01-05", "C");
  // An order without a date comes before all dated ones.
  ready_order("ORD-UNDATED", "", "C");
  ready_order("SENT", "2026-01-01", "C");
  conn->execute("UPDATE orders SET ship_date = '2026-01-02' WHERE order_id = 'SENT'");
  ready_order("EMPTY-SHIP", "2026-01-06", "C");
  // Empty text is not a date sent, so this order still waits, unlike SENT above.
  conn->execute("UPDATE orders SET ship_date = '' WHERE order_id = 'EMPTY-SHIP'");
  ready_order("DELIVERED", "2026-01-01", "C");
  conn->execute("UPDATE orders SET status = 'Delivered' WHERE order_id = 'DELIVERED'");
  ready_order("CANCELLED", "2026-01-01", "C");
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'CANCELLED'");
  add("sales_people", {{"id", 3}, {"name", "Sam"}});
  ready_order("SALES", "2026-01-01", "C");
  conn->execute("UPDATE orders SET sales_person_id = 3 WHERE order_id = 'SALES'");
  ready_order("SALES-BLANK", "2026-01-07", "C");
  // An empty sales person is no sales person, so this order stays in the queue while SALES is left
  // out.
  conn->execute("UPDATE orders SET sales_person_id = '' WHERE order_id = 'SALES-BLANK'");
  EXPECT_EQ(ids(s::_ship_queue(*conn)),
            (std::vector<std::string>{"ORD-UNDATED", "ORD-0001", "ORD-0002", "EMPTY-SHIP", "SALES-BLANK"}));
}

TEST_F(Queue, EveryAttentionCode) {
  customer("C");
  customer("BLK", "1 Main St", "Blocked");
  // A street of blanks counts as missing, just like an empty one.
  customer("NOADDR", "   ");
  customer("STORE");
  // Added directly because the helper would file an agreement for this customer too.
  add("customers", {{"customer_id", "NOAGREE"}, {"name", "No agreement"}, {"address_line1", "2 Elm"}});
  lot("OO", "X", 0, "On Order");
  // Given in lower case for the customer STORE: the ids are compared without regard to case.
  kr::stores::name_address_waiting_for_tests({"store"});

  ready_order("OK", "2026-01-01", "C");
  order("ITEMS", "2026-01-01", "Pending", Value("C"));
  // The order's only line has no lot, so there is nothing to pack and the items code is raised.
  add("order_lines", {{"order_id", "ITEMS"}, {"sku", "LAB"}, {"quantity", 1}, {"seq", 1}, {"price_override", 0}});
  ready_order("BLOCKED", "2026-01-01", "BLK");
  order("MONEY", "2026-01-01", "Pending", Value("C"));
  line("MONEY", "X", Value("B"), Value(1), 1);
  ready_order("AGREEMENT", "2026-01-01", "NOAGREE");
  ready_order("ADDRESS", "2026-01-01", "NOADDR");
  ready_order("NOCUST", "2026-01-01", "");
  // An id that matches no customer is treated like no customer at all: neither an agreement nor an
  // address can be found.
  ready_order("GHOST", "2026-01-01", "NO-SUCH");
  ready_order("STOREADDR", "2026-01-01", "STORE");
  ready_order("PRESALE", "2026-01-01", "C");
  add("order_lines",
      {{"order_id", "PRESALE"}, {"sku", "X"}, {"lot_id", "OO"}, {"quantity", 1}, {"seq", 2}, {"price_override", 0}});
  // 50 is more than lot A can supply. Only the pre-sale code may appear, because the order waits
  // for the lot on order anyway.
  add("order_lines",
      {{"order_id", "PRESALE"}, {"sku", "X"}, {"lot_id", "A"}, {"quantity", 50}, {"seq", 3}, {"price_override", 0}});
  ready_order("STOCK", "2026-01-01", "C");
  add("order_lines",
      {{"order_id", "STOCK"}, {"sku", "X"}, {"lot_id", "Y1"}, {"quantity", 1}, {"seq", 2}, {"price_override", 0}});
  ready_order("EMPTYSHIP", "2026-01-01", "C");
  conn->execute("UPDATE orders SET ship_date = '' WHERE order_id = 'EMPTYSHIP'");
  add("order_lines",
      {{"order_id", "EMPTYSHIP"}, {"sku", "X"}, {"lot_id", "Y1"}, {"quantity", 1}, {"seq", 2}, {"price_override", 0}});

  auto got = codes();
  EXPECT_EQ(got["OK"], Codes{});
  EXPECT_EQ(got["ITEMS"], Codes{"items"});
  EXPECT_EQ(got["BLOCKED"], Codes{"blocked"});
  EXPECT_EQ(got["MONEY"], Codes{"money"});
  EXPECT_EQ(got["AGREEMENT"], Codes{"agreement"});
  EXPECT_EQ(got["ADDRESS"], Codes{"address"});
  // Several codes come in a fixed order, agreement before address, and the comparison checks that
  // order.
  EXPECT_EQ(got["NOCUST"], (Codes{"agreement", "address"}));
  EXPECT_EQ(got["GHOST"], (Codes{"agreement", "address"}));
  EXPECT_EQ(got["STOREADDR"], Codes{"store_address"});
  EXPECT_EQ(got["PRESALE"], Codes{"presale"}) << "a pre-sale order's short line is not a stock problem";
  EXPECT_EQ(got["STOCK"], Codes{"stock"});
  EXPECT_EQ(got["EMPTYSHIP"], Codes{"stock"}) << "an empty ship date is not sent";

  // Agreement warnings off: every order's agreement is ok.
  meta("ruo_warn", "0");
  for (const auto& e : s::_ship_queue(*conn)) {
    EXPECT_EQ(e.ruo, "ok") << e.o["order_id"].str();
    EXPECT_EQ(std::count(e.attention.begin(), e.attention.end(), "agreement"), 0) << e.o["order_id"].str();
  }
}

TEST_F(Queue, EntryDetails) {
  customer("C", "   ");
  // A later agreement than the helper's, for version v1. With v2 set as the current version below,
  // the state is outdated, which raises the agreement code as a missing one does.
  add("ruo_agreements", {{"customer_id", "C"}, {"accepted_date", "2026-02-01"}, {"version", "v1"}});
  meta("ruo_version", "v2");
  // The customer id is in lower case here, to show that the customer is still found and returned
  // with the stored spelling.
  ready_order("TODAY", kr::clock::today(), "c");
  // February 30 doesn't exist, and the next order's date has a time after it. Neither is a plain
  // valid date, so their waiting days stay empty instead of being guessed.
  ready_order("NODAY", "2026-02-30", "C");
  ready_order("TIMED", "2026-01-01 10:00", "C");
  ready_order("OLD", kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), -12)), "C");
  std::map<std::string, s::QueueEntry> by_id;
  // Each entry is copied into the map, because the queue itself is gone once the loop ends.
  for (auto& e : s::_ship_queue(*conn)) by_id.emplace(e.o["order_id"].str(), e);
  const s::QueueEntry& today = by_id.at("TODAY");
  EXPECT_EQ(today.waiting, 0);
  EXPECT_EQ(by_id.at("OLD").waiting, 12);
  EXPECT_FALSE(by_id.at("NODAY").waiting);
  EXPECT_FALSE(by_id.at("TIMED").waiting);
  ASSERT_TRUE(today.cust) << "found under the lower-cased id";
  EXPECT_EQ((*today.cust)["customer_id"].str(), "C");
  EXPECT_EQ(today.ruo, "outdated");
  EXPECT_EQ(today.box, "1 \u00d7 Product X");
  EXPECT_EQ(Value(today.addr).repr(), "['Springfield, IL 62701']") << "the street is blank";
  EXPECT_EQ(today.attention, (Codes{"agreement", "address"}));
  const Value v = today.to_value();
  EXPECT_EQ(v.get("o").get("order_id").str(), "TODAY");
  EXPECT_EQ(v.get("attention").repr(), "['agreement', 'address']");
  EXPECT_EQ(v.get("waiting").repr(), "0");
}

// Compares the statement count for 3 orders with that for 450. A read made per order or per
// customer would add hundreds and fail the test.
TEST_F(Queue, TheSameStatementsWhateverItsLength) {
  auto cost = [this] {
    kr::testing::StatementCounter counter(*conn);
    s::_ship_queue(*conn);
    return counter.count();
  };
  for (int i = 0; i < 3; ++i) {
    customer("C" + std::to_string(i));
    ready_order("O" + std::to_string(i), "2026-01-01", "C" + std::to_string(i));
  }
  // This first call is thrown away so that one-time reads don't inflate the smaller count.
  cost();  // the views' text is read once per process
  const int64_t few = cost();
  for (int i = 3; i < 450; ++i) {
    customer("C" + std::to_string(i));
    ready_order("O" + std::to_string(i), "2026-01-01", "C" + std::to_string(i));
  }
  EXPECT_EQ(cost(), few) << "450 orders as 3";
  EXPECT_EQ(s::_ship_queue(*conn).size(), 450u);
}

TEST_F(Queue, PickedOrders) {
  customer("C");
  ready_order("ORD-0012", "2026-01-03", "C");
  ready_order("ORD-0013", "2026-01-02", "C");
  ready_order("ORD-0014", "2026-01-01", "C");
  ready_order("SENT-1", "2026-01-01", "C");
  conn->execute("UPDATE orders SET ship_date = '2026-01-02' WHERE order_id = 'SENT-1'");
  add("woo_orders", {{"store_id", 2}, {"woo_id", 1}, {"state", "imported"}, {"order_id", "ord-0013"}});
  // Known to store 3 but only "seen", not imported, so this order doesn't count as that store's.
  // It therefore shows up under "none" and not under "3".
  add("woo_orders", {{"store_id", 3}, {"woo_id", 2}, {"state", "seen"}, {"order_id", "ORD-0014"}});

  using L = std::vector<std::string>;
  // Picked ids keep the order asked for and bypass the queue, so SENT-1 passes although it has
  // been sent.
  EXPECT_EQ(s::_picked_orders(*conn, {"ord-0012", "", "ORD-9999", "sent-1", "ORD-0012"}, std::nullopt),
            (L{"ORD-0012", "SENT-1", "ORD-0012"}))
      << "stored spelling, unknown dropped, repeats kept, any order passes";
  // With nothing picked, the whole queue is taken, oldest first.
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::nullopt), (L{"ORD-0014", "ORD-0013", "ORD-0012"}));
  // A list holding only empty text counts as nothing picked. "none" then keeps the orders that
  // weren't imported from a store.
  EXPECT_EQ(s::_picked_orders(*conn, {""}, std::string("none")), (L{"ORD-0014", "ORD-0012"}));
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string("2")), (L{"ORD-0013"}));
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string("3")), L{}) << "not imported from store 3";
  // Text that isn't a whole number is ignored as a filter, so the full queue comes back; 2.5 below
  // is treated alike.
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string("x")), (L{"ORD-0014", "ORD-0013", "ORD-0012"}));
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string("2.5")), (L{"ORD-0014", "ORD-0013", "ORD-0012"}));
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string(" +2 ")), (L{"ORD-0013"})) << "a sign and blanks are allowed";
  // A negative number is still a valid whole number, so it filters and finds nothing, unlike "x".
  EXPECT_EQ(s::_picked_orders(*conn, {}, std::string("-2")), L{}) << "no store has a negative number";
}

}  // namespace
