// The stock and date checks of an order change, on a real database file.
#include "orders/checks.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/fixture.h"

namespace kr::orders {
namespace {

// Adds up what an order takes from each lot, tells whether a set of lot changes would leave a lot
// short, and refuses a ship date that can't be right. SetUp puts product X on file, and the tests
// write lots, orders, lines and returns through the helpers. A return hangs on a line's row id, so
// the line is added first and its id passed on. Results are compared as short strings, which shows
// lot, amount and order in one look.
class ChecksTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    add("products", {{"sku", "X"}, {"product_name", "Product X"}, {"retail_price", 10}});
  }
  // With no extra columns the lot is Available. A caller that passes any must give the status
  // itself, as the pre-sale lot does.
  void lot(const std::string& id, int vials, kr::testing::Cols more = {}) {
    kr::testing::Cols cols{{"lot_id", id}, {"sku", "X"}, {"vials_received", vials}};
    cols.insert(cols.end(), more.begin(), more.end());
    if (more.empty()) cols.push_back({"status", "Available"});
    add("lots", cols);
  }
  void order(const std::string& id, const std::string& status = "Pending") {
    add("orders", {{"order_id", id}, {"status", status}, {"order_date", "2026-05-01"}});
  }
  int64_t line(const std::string& order, const Value& lot, double qty) {
    return add("order_lines", {{"order_id", order}, {"sku", "X"}, {"lot_id", lot}, {"quantity", qty}});
  }
  void returned(int64_t line_id, const std::string& lot, int qty, int restock) {
    add("returned_items", {{"order_line_id", line_id}, {"lot_id", lot}, {"quantity", qty}, {"restock", restock}});
  }
  // Cuts std::to_string's six decimals to four characters, sign included: 4.000000 reads 4.00, but
  // -2.000000 reads -2.0.
  static std::string text(const StockEffect& e) {
    std::string out;
    for (const auto& [lot, vials] : e) out += (out.empty() ? "" : " ") + lot + ":" + std::to_string(vials).substr(0, 4);
    return out;
  }
  static std::string text(const std::optional<Shortfall>& s) {
    if (!s) return "none";
    return s->lot_id + " left " + std::to_string(s->left).substr(0, 4) + " takes " +
           std::to_string(s->change).substr(0, 4);
  }
};

TEST_F(ChecksTest, StockEffectNetsLinesAndRestockedReturnsPerLot) {
  lot("A-1", 10);
  lot("B-2", 10);
  order("O1");
  const int64_t on_a = line("O1", Value("A-1"), 3);
  line("O1", Value("a-1"), 2);  // the same lot typed in other capitals
  line("O1", Value(), 7);       // no lot: takes nothing
  returned(on_a, "a-1", 1, 1);  // back into the lot it came from
  returned(on_a, "B-2", 2, 1);  // restocked into another lot
  returned(on_a, "A-1", 1, 0);  // not put back into stock
  // A-1 is 3 + 2 - 1 = 4, with both spellings on one entry. B-2 gets 2 vials and gives none, so it
  // is -2: taken vials are positive here.
  EXPECT_EQ(text(_stock_effect(*conn, "O1")), "A-1:4.00 B-2:-2.0");
  order("O2");
  line("O2", Value(), 4);
  EXPECT_EQ(text(_stock_effect(*conn, "O2")), "") << "lines without a lot take nothing";
  const int64_t gone = line("O2", Value("NOPE"), 1);
  returned(gone, "nope", 1, 1);
  EXPECT_EQ(text(_stock_effect(*conn, "O2")), "NOPE:0.00") << "a lot that cancels out is still there";
}

TEST_F(ChecksTest, BelowZeroReportsTheFirstLotByCodePoint) {
  lot("A-1", 2);
  lot("B-2", 2);
  lot("a-3", 2);
  lot("EMPTY", 0);
  lot("PRE", 0, {{"status", "On Order"}, {"presale", 1}});
  struct Case {
    // Signed the other way round from _stock_effect: a minus takes vials out of the lot.
    StockEffect changes;
    const char* want;
  };
  // In the first two cases both lots fall short, so the answer shows which one is named. A
  // shortage of 1e-10 passes as rounding, half a vial doesn't, and a lot not on file counts as
  // having 0 left.
  for (const Case& c : std::vector<Case>{
           {{{"B-2", -5}, {"A-1", -5}}, "A-1 left 2.00 takes 5.00"},
           {{{"a-3", -5}, {"B-2", -5}}, "B-2 left 2.00 takes 5.00"},  // upper case sorts first
           {{{"A-1", -2}, {"B-2", 3}}, "none"},
           {{{"EMPTY", -1e-10}}, "none"},
           {{{"EMPTY", -0.5}}, "EMPTY left 0.00 takes 0.50"},
           {{{"GHOST", -1}}, "GHOST left 0.00 takes 1.00"},
           {{{"PRE", -5000}}, "none"},  // a pre-sale without a count set takes anything
       })
    EXPECT_EQ(text(_below_zero(*conn, c.changes)), c.want) << c.want;
}

TEST_F(ChecksTest, UncancellingTakesTheVialsAgain) {
  lot("A-1", 5);
  order("C", "Cancelled");
  line("C", Value("A-1"), 3);
  order("OTHER");
  line("OTHER", Value("A-1"), 4);
  StockEffect effect = _stock_effect(*conn, "C");
  // Turns what the order's lines add up to into the change that uncancelling makes. The cancelled
  // 3 aren't counted in A-1, so 5 - 4 = 1 is left, too few for them.
  for (auto& [_, v] : effect) v = -v;
  EXPECT_EQ(text(_below_zero(*conn, effect)), "A-1 left 1.00 takes 3.00");
}

TEST_F(ChecksTest, ShipDateProblems) {
  // Counted from today, since the limit on future dates moves with the clock.
  auto day_plus = [](int n) { return clock::iso(clock::add_days(clock::today_day(), n)); };
  const Value order{Map{{"order_date", "2026-05-10"}}};
  const Value undated{Map{{"order_date", "soon"}}};
  struct Case {
    Value order;
    std::string day;
    const char* want;
  };
  // One day ahead still passes and two don't. The day must be written with its zeros, so 2026-5-11
  // is refused, and an order date that can't be read sets no lower limit.
  for (const Case& c : std::vector<Case>{
           {order, "2026-02-30", "Enter the date sent as a date, e.g. 2026-09-24."},
           {order, "", "Enter the date sent as a date, e.g. 2026-09-24."},
           {order, "2026-5-11", "Enter the date sent as a date, e.g. 2026-09-24."},
           {order, day_plus(1), ""},
           {order, day_plus(2), "The date sent can't be in the future."},
           {order, "2026-05-09", "The date sent can't be before the order date (May\u00a010,\u00a02026)."},
           {order, "2026-05-10", ""},
           {undated, "2000-01-01", ""},
       })
    EXPECT_EQ(_ship_date_problem(*conn, c.order, c.day).value_or(""), c.want) << c.day;
}

}  // namespace
}  // namespace kr::orders
