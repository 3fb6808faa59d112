// Stock waits and an order's product lines over a real database: lots and
// the opening-stock markers, products picked for lines, Testing services.
#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/forms/picks.h"
#include "orders_db.h"

namespace {

namespace ez = kr::ezformz;
using kr::Value;
using Json = nlohmann::ordered_json;

// The tests call the import's stock rules directly on orders built in memory, while products,
// lots, picks and the opening-stock markers sit in the database. The rules read both, so a test
// changes one side at a time to see which one decides.
class Stock : public kr::testing::EzOrders {
 protected:
  // An order of form F1 with these order_items items (JSON array text) and
  // shipping charges.
  static Json with_items(const std::string& items, const std::string& shipping = "[]") {
    // Both arguments are pasted in as JSON text, so each has to be a complete array.
    return order("9", R"({"order_items": {"items": )" + items + "}, \"shipping\": " + shipping + "}");
  }
  void lot(const std::string& status) {
    add("products", {{"sku", "BPC10"}, {"product_name", "BPC"}});
    add("lots", {{"lot_id", "L1"}, {"sku", "BPC10"}, {"status", status}});
  }
};

TEST_F(Stock, ImportFirstOnlyWithNoLotAndNoOpeningStock) {
  EXPECT_TRUE(ez::_import_first(*conn));
  meta("ezformz_stock_at", "1714564800");
  EXPECT_FALSE(ez::_import_first(*conn)) << "the marker alone";
  // The marker is removed again so that the lot alone has to give the answer below.
  conn->execute("DELETE FROM meta WHERE k = 'ezformz_stock_at'");
  lot("Disposed");
  EXPECT_FALSE(ez::_import_first(*conn)) << "one lot of any status";
}

TEST_F(Stock, NeedsStockUnlessEveryLineIsATestingService) {
  add("products", {{"sku", "COA-T"}, {"product_name", "Purity test"}, {"product_type", "Testing service"}});
  add("products", {{"sku", "BPC10"}, {"product_name", "BPC"}});
  // A pick is stored under a key made from the line's option_id: option 21 leads to the Testing
  // service and 22 to the vial.
  kr::forms::remember(*conn, "ez-option:21", "COA-T", false);
  kr::forms::remember(*conn, "ez-option:22", "BPC10", false);
  struct Case {
    const char* items;
    const char* shipping;
    bool needs;
    const char* why;
  };
  // Two cases share the name Lab check and differ only in the option, so the picked product
  // decides, not the name. Without a pick the name is used: Custom COA needs no stock, Retatrutide
  // does.
  const Case cases[] = {
      {R"([{"productName": "Lab check", "option_id": 21, "quantity": 1}])", "[]", false, "picked: a Testing service"},
      {R"([{"productName": "Custom COA", "quantity": 1}])", "[]", false, "unpicked, named as a COA"},
      {R"([{"productName": "Retatrutide", "quantity": 1}])", "[]", true, "unpicked ordinary line"},
      {R"([{"productName": "Lab check", "option_id": 22, "quantity": 1}])", "[]", true, "picked: a vial"},
      {R"([])", R"([{"label": "Shipping", "price": 10}])", false, "charges only"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ez::_needs_stock(*conn, with_items(c.items, c.shipping), nullptr), c.needs) << c.why;
  Json bare = order("9");
  bare.erase("order_items");
  EXPECT_TRUE(ez::_needs_stock(*conn, bare, nullptr)) << "no order_items";
  // The same Custom COA line needs no stock in the table above. Without the order's id the lines
  // can't be read, and the answer turns to waiting.
  Json no_id = with_items(R"([{"productName": "Custom COA", "quantity": 1}])");
  no_id.erase("id");
  EXPECT_TRUE(ez::_needs_stock(*conn, no_id, nullptr)) << "lines that can't be read wait";
}

// The moment 1714564800 is 2024-05-01 12:00:00 UTC, so the second order falls one second before
// it. An order at or after the moment takes stock by itself; an earlier one must be listed as
// open, and neither does without a readable marker.
TEST_F(Stock, TakesStockFromTheOpeningMomentOrWhenStillOpenThen) {
  const Json at = order("9", R"({"created_at": 1714564800})");
  const Json before = order("9", R"({"created_at": "2024-05-01T11:59:59Z"})");
  EXPECT_FALSE(ez::_takes_stock(*conn, at)) << "no opening stock yet";
  meta("ezformz_stock_open", R"(["ez:9"])");
  EXPECT_FALSE(ez::_takes_stock(*conn, before)) << "listed, but the marker is absent";
  meta("ezformz_stock_at", "1714564800.0");
  EXPECT_TRUE(ez::_takes_stock(*conn, at)) << "exactly at the moment";
  EXPECT_TRUE(ez::_takes_stock(*conn, before)) << "a second before, listed as open";
  meta("ezformz_stock_open", R"(["ez:8"])");
  EXPECT_FALSE(ez::_takes_stock(*conn, before));
  // A damaged list counts as listing nothing.
  meta("ezformz_stock_open", "not json");
  EXPECT_FALSE(ez::_takes_stock(*conn, before));
  meta("ezformz_stock_open", R"(["ez:9"])");
  EXPECT_TRUE(ez::_takes_stock(*conn, order("9", R"({"created_at": "whenever"})"))) << "unreadable: 0, listed";
  // The list still names this order, so the unreadable marker alone is what turns the answer to
  // no.
  meta("ezformz_stock_at", "soon");
  EXPECT_FALSE(ez::_takes_stock(*conn, at)) << "a marker that isn't a number";
}

TEST_F(Stock, LinesSumOneKeyUnderTheCatalogsNameAndLeaveChargesOut) {
  add("ezformz_option_map", {{"option_id", "11"}, {"form_id", "F1"}, {"label_seen", "Alpha 10mg"}});
  // Read after the option row is added, so that the catalogue knows the label for option 11.
  const ez::Forms forms = ez::_forms_here(*conn);
  const Json o = with_items(R"([{"productName": "Alpha", "option_id": 11, "quantity": 2},
                                {"productName": "Beta", "quantity": 1},
                                {"productName": "Alpha again", "option_id": 11, "quantity": 3}])",
                            R"([{"label": "Shipping", "price": 10}])");
  const auto lines = ez::_lines(*conn, o, &forms);
  ASSERT_TRUE(lines);
  // Option 11 appears twice, with 2 and 3, and becomes one line of 5 at the place of its first
  // appearance. Beta has no option, so its key is its name in lower case. The shipping charge adds
  // no line.
  EXPECT_EQ(*lines, (ez::Lines{{"ez-option:11", {"Alpha 10mg", 5}}, {"beta", {"Beta", 1}}}));
  const auto plain = ez::_lines(*conn, o, nullptr);
  ASSERT_TRUE(plain);
  // With two names under one key, the first line's name is kept: Alpha, not Alpha again.
  EXPECT_EQ((*plain)[0].second, (ez::LineSum{"Alpha", 5})) << "no catalogue: the line's own name";
  // Charges alone give an empty list, which is a valid answer. Lines that can't be read give no
  // list at all, as below, and callers must keep the two apart.
  EXPECT_EQ(ez::_lines(*conn, with_items("[]", R"([{"label": "Shipping", "price": 10}])"), &forms), ez::Lines{});
  Json bare = order("9");
  bare["order_items"] = "";
  EXPECT_EQ(ez::_lines(*conn, bare, &forms), std::nullopt);
}

}  // namespace
