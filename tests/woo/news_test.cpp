// What a store changed on an order already here: refunds made there and an
// edited total, each noted once on the record's needs-a-look note.
#include "woo/news.h"

#include <gtest/gtest.h>

#include "stores/current.h"
#include "woo/record.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;

// Fixture for comparing a store's present order with the record kept here. A test keeps one
// version of order 40, takes its row, then passes a newer version and that row to news(), which
// gives back the lines raised; note() reads what ended up on the record.
class News : public kr::testing::WooDb {
 protected:
  // Keeps `kept` as the record of store order 40 and gives its row.
  kr::db::Row kept(const std::string& json) {
    // The record has to be kept before _row is dereferenced. The JSON given here becomes the older
    // side of the later comparison.
    woo::_keep(*conn, js(json), kr::Map{{"state", "imported"}});
    return *woo::_row(*conn, 40);
  }
  // The row is passed in rather than read again, so a test can compare against the same older copy
  // twice.
  std::vector<std::string> news(const std::string& now, const kr::db::Row& row) {
    return woo::_store_news(*conn, js(now), row);
  }
  Value note() { return one("SELECT attention FROM woo_orders WHERE woo_id = 40"); }
};

TEST_F(News, NewRefundsAndAnEditedTotalAreNotedOnce) {
  // The kept copy already holds refund 1, so its $3.00 must not be counted again.
  const auto row = kept(R"({"id": 40, "total": "100.00", "refunds": [{"id": 1, "total": "-3.00"}]})");
  // Refunds 2 and 3 are new: 10.00 + 5.50 = 15.50, whichever sign the store wrote. The text "junk"
  // is no refund object and is passed over.
  const std::string now = R"({"id": 40, "total": "90.00", "refunds": [{"id": 1, "total": "-3.00"},
                              {"id": 2, "total": "-10.00"}, {"id": 3, "total": "5.50"}, "junk"]})";
  const std::vector<std::string> lines{
      "Refunded $15.50 in the store on 2026-03-01: record it here with Refund",
      "Total changed in the store on 2026-03-01, from $100.00 to $90.00: check the order"};
  EXPECT_EQ(news(now, row), lines);
  EXPECT_EQ(note().str(), lines[0] + "; " + lines[1]);
  // The row still says 100.00 and lacks refunds 2 and 3, so the comparison comes out as before.
  // The text already in the note is what stops a second copy.
  EXPECT_TRUE(news(now, row).empty()) << "a line already in the note is not added again";
  EXPECT_EQ(note().str(), lines[0] + "; " + lines[1]);
}

TEST_F(News, RefundsKnownHereAreNoNews) {
  const auto row = kept(R"({"id": 40, "total": "50"})");
  // Four refund rows for the same order number: 7 as a number, 8 as text, one with no store refund
  // id, and 9 under store 2. The first two must be recognised whichever type the id was saved as.
  add("woo_refund_push", {{"refund_id", 1}, {"store_id", 1}, {"woo_id", 40}, {"woo_refund_id", 7}});
  add("woo_refund_push", {{"refund_id", 2}, {"store_id", 1}, {"woo_id", 40}, {"woo_refund_id", "8"}});
  add("woo_refund_push", {{"refund_id", 3}, {"store_id", 1}, {"woo_id", 40}, {"woo_refund_id", ""}});
  add("woo_refund_push", {{"refund_id", 4}, {"store_id", 2}, {"woo_id", 40}, {"woo_refund_id", 9}});
  EXPECT_TRUE(
      news(R"({"id": 40, "total": "50", "refunds": [{"id": 7, "total": "5"}, {"id": 8, "total": "6"}]})", row).empty());
  EXPECT_EQ(news(R"({"id": 40, "total": "50", "refunds": [{"id": 9, "total": "1"}]})", row),
            std::vector<std::string>{"Refunded $1.00 in the store on 2026-03-01: record it here with Refund"})
      << "another store's refund row is not this order's";
  // The total moved by 0.004, under half a cent, and the refund of 0.004 comes to no whole cent,
  // so neither raises a line although refund 10 is new.
  EXPECT_TRUE(news(R"({"id": 40, "total": "50.004", "refunds": [{"id": 10, "total": "0.004"}]})", row).empty())
      << "under a cent, and a total moved by less than half a cent";
}

TEST_F(News, AKeptCopyWithoutATotalIsNeverCompared) {
  // A kept copy with no total key gives nothing to compare with, so 75 is not reported as a
  // change.
  const auto row = kept(R"({"id": 40})");
  EXPECT_TRUE(news(R"({"id": 40, "total": "75"})", row).empty());
  conn->execute("UPDATE woo_orders SET data = 'not json' WHERE woo_id = 40");
  // The row is read again after the update, as the earlier one still carries the readable copy.
  const auto broken = *woo::_row(*conn, 40);
  EXPECT_EQ(news(R"({"id": 40, "total": "75", "refunds": [{"id": 1, "total": "2"}]})", broken).size(), 1u)
      << "an unreadable kept copy: every refund is new, the total is not compared";
  // An empty total differs from a missing one: it is compared, and counts as 0.00.
  const auto empty_total = kept(R"({"id": 40, "total": ""})");
  EXPECT_EQ(
      news(R"({"id": 40, "total": "75"})", empty_total),
      std::vector<std::string>{"Total changed in the store on 2026-03-01, from $0.00 to $75.00: check the order"});
}

TEST_F(News, FlagAppendsALineOnce) {
  kept(R"({"id": 40})");
  EXPECT_TRUE(woo::_flag(*conn, 40, "Line A"));
  EXPECT_EQ(note().str(), "Line A");
  EXPECT_TRUE(woo::_flag(*conn, 40, "Line B"));
  EXPECT_EQ(note().str(), "Line A; Line B");
  // "A; Line" spans the end of one line and the start of the next in "Line A; Line B". It is found
  // there, so nothing is added and the result is false.
  EXPECT_FALSE(woo::_flag(*conn, 40, "A; Line")) << "a plain text search of the note";
  {
    // The scope lasts to the closing brace. Flagging order 40 as store 2 must leave the note on
    // store 1's record alone.
    auto two = st::using_store(2);
    woo::_flag(*conn, 40, "Line C");
  }
  EXPECT_EQ(note().str(), "Line A; Line B");
}

TEST_F(News, RefundedAmountsAndDollars) {
  // 10.00 + 5.5 = 15.5 with signs dropped, and the bare 3 is skipped. Refunds that are missing or
  // not a list add up to 0.
  EXPECT_EQ(woo::_store_refunded(js(R"({"refunds": [{"total": "-10.00"}, {"total": "5.5"}, 3]})")), 15.5);
  EXPECT_EQ(woo::_store_refunded(js("{}")), 0.0);
  EXPECT_EQ(woo::_store_refunded(js(R"({"refunds": "none"})")), 0.0);
  // The minus sign stands after the dollar sign, and it stays even when the amount rounds to zero,
  // as -0.001 does.
  const std::vector<std::pair<double, std::string>> usd{
      {1234.5, "$1,234.50"}, {0, "$0.00"}, {-3, "$-3.00"}, {-0.001, "$-0.00"}, {1234567.891, "$1,234,567.89"}};
  for (const auto& [v, text] : usd) EXPECT_EQ(woo::_usd(v), text) << v;
}

}  // namespace
