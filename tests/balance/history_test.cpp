// Stock history on the real schema: the worked lot, valued at its loaded
// cost per vial today over its whole history.
#include "balance/history.h"

#include <gtest/gtest.h>

#include "support/money.h"

namespace balance = kr::balance;
using kr::Value;

namespace {

class History : public kr::testing::Books {
 protected:
  // 100 vials at 5.00, nothing kept for testing, received 2026-01-05: 30
  // sold, 2 put back, 3 personal use, 4 samples, 5 damaged, all by March.
  void SetUp() override {
    Books::SetUp();
    add("products", {{"sku", Value("BPC")}, {"product_name", Value("BPC-157")}, {"retail_price", Value(50.0)}});
    add("lots", {{"lot_id", Value("L1")},
                 {"sku", Value("BPC")},
                 {"status", Value("Available")},
                 {"date_received", Value("2026-01-05")},
                 {"vials_received", Value(100)},
                 {"vial_cost", Value(5.0)}});
    add("orders", {{"order_id", Value("O1")}, {"order_date", Value("2026-02-01")}, {"status", Value("Delivered")}});
    const int64_t line =
        add("order_lines",
            {{"order_id", Value("O1")}, {"sku", Value("BPC")}, {"quantity", Value(30)}, {"lot_id", Value("L1")}});
    const int64_t r = add(
        "refunds",
        {{"order_id", Value("O1")}, {"date", Value("2026-02-10")}, {"amount", Value(20.0)}, {"kind", Value("money")}});
    add("returned_items", {{"refund_id", Value(r)},
                           {"order_line_id", Value(line)},
                           {"quantity", Value(2)},
                           {"restock", Value(1)},
                           {"lot_id", Value("L1")}});
    for (const auto& [cat, vials] :
         std::vector<std::pair<const char*, int>>{{"Personal Use", 3}, {"Sample/Promo", 4}, {"Damaged", 5}})
      add("qc_entries",
          {{"lot_id", Value("L1")}, {"date", Value("2026-03-01")}, {"category", Value(cat)}, {"vials", Value(vials)}});
  }
  void expect(const std::string& day, double sold, double out, double taken) {
    const balance::StockHistory h = balance::stock_history(*conn, day);
    EXPECT_NEAR(h.sold, sold, 1e-9) << day;
    EXPECT_NEAR(h.out, out, 1e-9) << day;
    EXPECT_NEAR(h.taken, taken, 1e-9) << day;
  }
};

}  // namespace

TEST_F(History, TheWorkedLot) { expect("2026-03-31", 140, 25, 35); }

TEST_F(History, RecordsAfterTheDayWait) {
  expect("2026-02-05", 150, 0, 0);  // sold, nothing back or written off yet
  expect("2026-01-04", 0, 0, 0);    // not in yet
}

TEST_F(History, ADeadLotAddsWhatIsLeftInItOnceDead) {
  conn->execute("UPDATE lots SET status = 'Expired' WHERE lot_id = 'L1'");
  conn->execute("UPDATE lots SET dead_since = '2026-03-15' WHERE lot_id = 'L1'");  // the guard dated it today
  expect("2026-03-31", 140, 25 + 60 * 5, 35);
  expect("2026-03-10", 140, 25, 35);
}

TEST_F(History, ALaterCostValuesTheWholeHistory) {
  conn->execute("UPDATE lots SET vial_cost = 6.0 WHERE lot_id = 'L1'");
  expect("2026-03-31", 168, 30, 42);
}
