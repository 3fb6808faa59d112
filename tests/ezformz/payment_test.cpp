// A payment made on EZFormz, case by case over real orders and payments:
// recorded once, flagged, or left alone.
#include <gtest/gtest.h>

#include "core/json.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;
using ez::Col;

class Paid : public kr::testing::EzOrders {
 protected:
  void SetUp() override {
    EzOrders::SetUp();
    add("customers", {{"customer_id", "C-1"}, {"name", "Ann Buyer"}});
  }
  // Order O-1 here, EZFormz order 5 imported as it with `kept` as its copy
  // (none: no kept copy).
  void here(const kr::testing::Cols& order_cols, const std::optional<Json>& kept) {
    kr::testing::Cols cols = {
        {"order_id", Value("O-1")}, {"customer_id", Value("C-1")}, {"order_date", Value("2024-05-01")}};
    cols.insert(cols.end(), order_cols.begin(), order_cols.end());
    add("orders", cols);
    keep(kept.value_or(order("5")), {{Col::state, Value("imported")}, {Col::order_id, Value("O-1")}});
    if (!kept) conn->execute("UPDATE ezformz_orders SET data = NULL");
  }
  // One reading of order 5 as the check makes it: the payment rule against
  // the kept copy, then the copy refreshed.
  ez::Tally read(const Json& now) {
    Json before = Json::object();
    if (auto kept = kr::json::parse(col("5", "data").text_or_empty())) before = *kept;
    auto [form, sub] = ez::_form_of(*conn, now, nullptr);
    ez::Tally tally;
    ez::_paid_there(*conn, "5", "O-1", before, sub, &tally);
    ez::_seen(*conn, now);
    return tally;
  }
  int64_t payments() { return one("SELECT COUNT(*) FROM payments WHERE order_id = 'O-1'").as_int(); }
  std::string attention() { return col("5", "attention").text_or_empty(); }
  static Json paid(const std::string& paid_at = "") {
    return order("5", R"({"status": "completed", "paid_at": ")" + paid_at + "\"}");
  }
  static Json unpaid() { return order("5", R"({"status": "pending", "paid_at": null})"); }
};

TEST_F(Paid, PaidLaterOnEzformzIsRecordedOnceAndPaidSeenSetOnce) {
  here({{"ship_date", Value("2024-05-03")}}, unpaid());
  kr::clock::Pin first(kr::testing::local_noon(2026, 3, 5));
  ez::Tally t = read(paid(""));
  EXPECT_EQ(t.paid, std::vector<std::string>{"O-1"});
  EXPECT_TRUE(t.flagged.empty());
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(one("SELECT date || '|' || amount FROM payments").str(), "2024-05-03|40.0")
      << "no paid time: the ship date here";
  EXPECT_EQ(col("5", "paid_seen").str(), "2026-03-05T12:00:00");
  for (int day = 6; day <= 7; ++day) {
    kr::clock::Pin later(kr::testing::local_noon(2026, 3, day));
    t = read(paid(""));
    EXPECT_TRUE(t.paid.empty() && t.flagged.empty()) << day;
  }
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(col("5", "paid_seen").str(), "2026-03-05T12:00:00") << "never changed";
  EXPECT_EQ(attention(), "");
}

TEST_F(Paid, TheDateFallsBackFromThePaidTimeToTheOrderDateToToday) {
  here({}, unpaid());
  read(paid("2024-05-04T15:00:00Z"));
  EXPECT_EQ(one("SELECT date FROM payments").str(), "2024-05-04");
  conn->execute("DELETE FROM payments");
  conn->execute("UPDATE ezformz_orders SET paid_seen = NULL, data = ?", {Value(kr::json::dumps(unpaid()))});
  read(paid());
  EXPECT_EQ(one("SELECT date FROM payments").str(), "2024-05-01") << "no ship date: the order date";
}

TEST_F(Paid, AHandEnteredPaymentOrACancelHereRecordsNothing) {
  here({}, unpaid());
  add("payments", {{"order_id", "O-1"}, {"date", "2024-05-02"}, {"amount", 40}});
  ez::Tally t = read(paid());
  EXPECT_EQ(payments(), 1);
  EXPECT_FALSE(col("5", "paid_seen").is_null());
  EXPECT_TRUE(t.flagged.empty() && t.paid.empty());

  conn->execute("DELETE FROM payments");
  conn->execute("DELETE FROM orders");
  conn->execute("DELETE FROM ezformz_orders");
  here({{"status", Value("Cancelled")}}, unpaid());
  t = read(paid());
  EXPECT_EQ(payments(), 0);
  EXPECT_EQ(attention(), ez::PAID_CANCELLED);
  EXPECT_EQ(t.flagged, std::vector<std::string>{"O-1"});
  EXPECT_TRUE(col("5", "paid_seen").is_null()) << "left for the next reading";
  t = read(paid());
  EXPECT_FALSE(col("5", "paid_seen").is_null()) << "the kept copy is paid now";
  EXPECT_TRUE(t.flagged.empty());
  EXPECT_EQ(payments(), 0);
}

TEST_F(Paid, AnAdoptedOrderIsPaidOnlyWhenItsNotesSayThePaymentWasToCome) {
  here({{"notes", Value("Not paid yet on EZFormz: the payment is recorded when the connection sees it paid there.")}},
       std::nullopt);
  ez::Tally t = read(paid());
  EXPECT_EQ(payments(), 1);
  EXPECT_EQ(t.paid, std::vector<std::string>{"O-1"});

  conn->execute("DELETE FROM payments");
  conn->execute("DELETE FROM orders");
  conn->execute("DELETE FROM ezformz_orders");
  here({{"notes", Value("From the file")}}, std::nullopt);
  t = read(paid());
  EXPECT_EQ(payments(), 0);
  EXPECT_EQ(attention(), ez::PAID_NOT_HERE);
  EXPECT_EQ(t.flagged, std::vector<std::string>{"O-1"});
}

TEST_F(Paid, AnEarlierPaidCopyOrAMissingOrderLeavesThePaymentAlone) {
  here({}, paid());
  ez::Tally t = read(paid());
  EXPECT_EQ(payments(), 0);
  EXPECT_FALSE(col("5", "paid_seen").is_null());
  EXPECT_TRUE(t.paid.empty() && t.flagged.empty());

  // Rule 1: no order id, or a kept copy that isn't an object.
  auto [form, sub] = ez::_form_of(*conn, paid(), nullptr);
  conn->execute("UPDATE ezformz_orders SET paid_seen = NULL");
  ez::_paid_there(*conn, "5", "", Json::object(), sub);
  ez::_paid_there(*conn, "5", "O-1", Json::array(), sub);
  EXPECT_TRUE(col("5", "paid_seen").is_null());
  EXPECT_EQ(payments(), 0);
  // The order here gone: settled without a payment.
  conn->execute("DELETE FROM orders");
  ez::_paid_there(*conn, "5", "O-1", Json::object(), sub);
  EXPECT_FALSE(col("5", "paid_seen").is_null());
  EXPECT_EQ(payments(), 0);
}

TEST_F(Paid, ARecordedPaymentDeletedHereIsNeverRecordedAgain) {
  here({}, unpaid());
  read(paid());
  ASSERT_EQ(payments(), 1);
  conn->execute("DELETE FROM payments");
  ez::Tally t = read(paid());
  EXPECT_EQ(payments(), 0);
  EXPECT_TRUE(t.flagged.empty()) << "the kept copy stays paid: no flag";
  read(unpaid());
  t = read(paid());
  EXPECT_EQ(payments(), 0);
  EXPECT_EQ(attention(), ez::PAID_NOT_HERE);
  EXPECT_EQ(t.flagged, std::vector<std::string>{"O-1"});
  t = read(unpaid());
  t = read(paid());
  EXPECT_TRUE(t.flagged.empty()) << "the same flag is not raised twice";
}

}  // namespace
