// The cash-flow lines on figures written straight into tables named like
// the views: the window, each line's rule and the undated records.
#include "balance/flows.h"

#include <gtest/gtest.h>

#include "balance/entries.h"
#include "support/money.h"

namespace balance = kr::balance;
namespace calc = kr::calc;
using kr::Value;

namespace {

// Labels are the only key to a line, so these must match the text the code under test gives,
// letter for letter.
const std::string RECEIVED = "Received from customers, less money refunded";
const std::string STOCK = "Stock bought (lot cost, lab fees, shipping)";

class Flows : public kr::testing::RawBooks {
 protected:
  // Without a start the window reaches back over everything up to the day; with one it begins on
  // the next day.
  calc::Lines flows(const std::optional<std::string>& start, const std::string& day = "2026-06-30") {
    return balance::_cash_flows(*conn, start, day);
  }
  // A missing label gives NAN, which equals nothing, so a check for 0.0 fails when the line is
  // absent instead of passing by accident.
  static double line(const calc::Lines& lines, const std::string& label) {
    for (const auto& [l, a] : lines)
      if (l == label) return a;
    return NAN;
  }
  // The method matters to the sum: a payment made with store credit brings in no money, so the
  // default is one that does.
  void pay(const std::string& id, const Value& date, double amount, const char* method = "Zelle") {
    add("payments", {{"order_id", Value(id)}, {"date", date}, {"amount", Value(amount)}, {"method", Value(method)}});
  }
  void entry(const std::string& kind, const Value& date, double amount) {
    add("money_entries", {{"kind", Value(kind)}, {"date", date}, {"amount", Value(amount)}});
  }
};

}  // namespace

// These three lines are there even at zero. The other lines are left out when they have nothing to
// show, which is why the whole list is compared.
TEST_F(Flows, NoRecordsGiveTheThreeStandingLines) {
  const calc::Lines want{{RECEIVED, 0.0}, {STOCK, 0.0}, {"Expenses", 0.0}};
  EXPECT_EQ(flows(std::nullopt), want);
  EXPECT_EQ(flows("2026-06-30"), want);  // a start on the day: an empty window
}

// Five expenses of 1.00 each. From 31 March only 1 April and 30 June count, since the start day is
// outside, 1 July is too late and the undated one has no place in a bounded window. Without a
// start, 31 March and the undated one join them, making 4.
TEST_F(Flows, WindowRunsFromTheDayAfterTheStart) {
  for (const Value& d : {Value("2026-03-31"), Value("2026-04-01"), Value("2026-06-30"), Value("2026-07-01"), Value()})
    add("expenses", {{"date", d}, {"category", Value("Other")}, {"amount", Value(1.0)}});
  EXPECT_DOUBLE_EQ(line(flows("2026-03-31"), "Expenses"), -2.0);
  EXPECT_DOUBLE_EQ(line(flows(std::nullopt), "Expenses"), -4.0);  // the undated one too
}

// The first is no real day and the second lacks its hyphens. The third is a real day, but the
// window would begin on the day after it, which no four-digit year can hold.
TEST_F(Flows, StartsThatAreNotADayRaise) {
  for (const char* start : {"2026-02-30", "20260101", "9999-12-31"})
    EXPECT_THROW(flows(std::string(start), "9999-12-31"), balance::BalanceError) << start;
}

// Undated money counts only when there is no start, and must then count once, whether its date is
// null or empty text. Order B has no date itself, so its undated refund cannot borrow one.
TEST_F(Flows, ReceivedCountsEachPaymentOnce) {
  order({{"order_total", Value(500.0)}}, "A", Value("2026-02-01"));
  order({{"order_total", Value(500.0)}}, "B", Value());
  pay("A", Value("2026-02-01"), 100);
  pay("A", Value(), 20);                // no date
  pay("A", Value(""), 7);               // empty text: already through the end bound
  pay("A", Value("2026-07-01"), 1000);  // after the day
  // Left out as store credit: the method is matched without regard to case or to the spaces around
  // it.
  pay("A", Value("2026-02-01"), 50, " STORE credit ");
  add("refunds",
      {{"order_id", Value("A")}, {"date", Value("2026-03-01")}, {"amount", Value(10.0)}, {"kind", Value("money")}});
  // Credit given and money still owed have not left the business, so neither this 99 nor the 98
  // below reduces what was received.
  add("refunds",
      {{"order_id", Value("A")}, {"date", Value("2026-03-01")}, {"amount", Value(99.0)}, {"kind", Value("credit")}});
  add("refunds",
      {{"order_id", Value("A")}, {"date", Value("2026-03-01")}, {"amount", Value(98.0)}, {"kind", Value("owed")}});
  add("refunds", {{"order_id", Value("B")}, {"date", Value("")}, {"amount", Value(3.0)}, {"kind", Value("money")}});
  // This comes to 114. The empty text sorts before any day and so passes a plain end bound; a
  // total of 121 would mean the 7 had been counted a second time among the undated.
  EXPECT_DOUBLE_EQ(line(flows(std::nullopt), RECEIVED), 100 + 20 + 7 - 10 - 3);
  // With a start, the undated 20, 7 and 3 all drop out, leaving 90.
  EXPECT_DOUBLE_EQ(line(flows("2026-01-31"), RECEIVED), 100 - 10);
}

TEST_F(Flows, ClaimsSupplierCreditsStockAndTheOrderLines) {
  add("orders", {{"order_id", Value("C1")},
                 {"order_date", Value("2026-02-01")},
                 {"claim_amount", Value(40.0)},
                 {"claim_status", Value("Paid")},
                 {"ship_date", Value("")},
                 {"claim_paid_date", Value("")}});
  // A denied claim brings nothing in, even with a paid date filled in.
  add("orders", {{"order_id", Value("C2")},
                 {"order_date", Value("2026-02-01")},
                 {"claim_amount", Value(30.0)},
                 {"claim_status", Value("Denied")},
                 {"claim_paid_date", Value("2026-02-05")}});
  // No status, but a paid date: that is enough for the claim to count. Its order is older than
  // both starts below, so the 20 shows up only if the paid date decides.
  add("orders", {{"order_id", Value("C3")},
                 {"order_date", Value("2026-01-01")},
                 {"claim_amount", Value(20.0)},
                 {"claim_paid_date", Value("2026-05-05")}});
  add("supplier_claims", {{"kind", Value("damaged")},
                          {"amount_back", Value(5.0)},
                          {"status", Value("Credited")},
                          {"created_at", Value("2026-04-02T10:00:00")}});
  add("supplier_claims", {{"kind", Value("damaged")},
                          {"amount_back", Value(6.0)},
                          {"status", Value("Open")},
                          {"created_at", Value("2026-04-02T10:00:00")}});
  // A claim with empty ship and paid dates falls on its order's date.
  EXPECT_DOUBLE_EQ(line(flows("2026-01-31"), "Insurance claims and supplier credits"), 40 + 20 + 5);
  // C1 falls on 1 February, now the start day itself, so its 40 goes and 25 is left.
  EXPECT_DOUBLE_EQ(line(flows("2026-02-01"), "Insurance claims and supplier credits"), 20 + 5);

  // Two vials were gone before the records began, so their loaded cost, 2 at 12.50, comes off this
  // lot's spend.
  add("lots", {{"lot_id", Value("L1")},
               {"sku", Value("BPC")},
               {"status", Value("Available")},
               {"date_received", Value("2026-02-01")},
               {"prior_depletion_vials", Value(2)}});
  add("v_lot_cost", {{"lot_id", Value("L1")},
                     {"total_lot_spend", Value(1000.0)},
                     {"testing_fee", Value(150.0)},
                     {"loaded_vial_cost", Value(12.5)}});
  // No loaded cost and no prior depletion: the spend still counts.
  add("lots", {{"lot_id", Value("L2")},
               {"sku", Value("BPC")},
               {"status", Value("Available")},
               {"date_received", Value("2026-03-01")}});
  // The fee and the loaded cost are null here. In SQL a null makes the whole sum null, so each
  // needs a fallback or the 200 would vanish.
  add("v_lot_cost", {{"lot_id", Value("L2")}, {"total_lot_spend", Value(200.0)}});
  add("lots", {{"lot_id", Value("L3")},
               {"sku", Value("BPC")},
               {"status", Value("On Order")},
               {"date_received", Value("2026-03-01")}});
  add("v_lot_cost", {{"lot_id", Value("L3")}, {"total_lot_spend", Value(999.0)}});
  // L1 gives 1125 and L2 gives 200, so 1325 went out. L3 is still on order and its 999 is not
  // counted.
  EXPECT_DOUBLE_EQ(line(flows(std::nullopt), STOCK), -(1000 + 150 - 25 + 200));

  // D counts in full. E was cancelled before it shipped and costs nothing. F was cancelled after
  // it shipped, so its postage of 9 was spent while its fee of 4 is not charged: fees 3, postage 7
  // + 9.
  order({{"payment_cost", Value(3.0)}, {"postage_cost", Value(7.0)}}, "D", Value("2026-02-01"));
  order({{"payment_cost", Value(4.0)}, {"postage_cost", Value(8.0)}}, "E", Value("2026-02-01"), "Cancelled");
  order({{"payment_cost", Value(4.0)}, {"postage_cost", Value(9.0)}, {"ship_date", Value("2026-02-02")}}, "F",
        Value("2026-02-01"), "Cancelled");
  conn->execute("UPDATE v_order SET ship_date = '2026-02-02' WHERE order_id = 'F'");
  add("commission_payouts", {{"affiliate_id", Value("AFF")}, {"date", Value("2026-05-01")}, {"amount", Value(12.0)}});
  const calc::Lines all = flows(std::nullopt);
  EXPECT_DOUBLE_EQ(line(all, "Payment fees (estimated)"), -3.0);
  EXPECT_DOUBLE_EQ(line(all, "Postage"), -16.0);
  EXPECT_DOUBLE_EQ(line(all, "Commissions paid to affiliates"), -12.0);
  // The order of the lines is part of the result, and Expenses keeps its place although none were
  // entered.
  std::vector<std::string> labels;
  for (const auto& [l, a] : all) labels.push_back(l);
  EXPECT_EQ(labels,
            (std::vector<std::string>{RECEIVED, "Insurance claims and supplier credits", STOCK, "Expenses",
                                      "Payment fees (estimated)", "Postage", "Commissions paid to affiliates"}));
}

// The entry on the start day is left out and the one on the last day counts. Unlike an undated
// payment or expense, an undated entry stays out even when there is no start: the last check gives
// 500 + 200, not 1700.
TEST_F(Flows, OwnersEntriesAfterTheStart) {
  entry("owner_in", Value("2026-04-15"), 500);
  entry("owner_in", Value("2026-03-31"), 200);
  entry("owner_in", Value(""), 1000);  // no date: in no sum
  entry("tax_paid", Value("2026-05-01"), 80);
  entry("owner_out", Value("2026-06-30"), 30);
  const calc::Lines lines = flows("2026-03-31");
  // The three standing lines come first, then one line for each of the three kinds entered.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], (std::pair<std::string, double>{"Sales tax paid to states", -80.0}));
  EXPECT_EQ(lines[4], (std::pair<std::string, double>{"Money you put in", 500.0}));
  EXPECT_EQ(lines[5], (std::pair<std::string, double>{"Money you took out", -30.0}));
  EXPECT_DOUBLE_EQ(line(flows(std::nullopt), "Money you put in"), 700.0);
}
