// Store items sold as kits: orders already brought in following how a
// store item is set, and products whose price came in as a kit's.
#include "woo/kits.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/db.h"
#include "woo/items.h"
#include "woo_db.h"

namespace {

namespace woo = kr::woo;
namespace db = kr::db;
namespace text = kr::text;
using kr::Value;

// Sets up store 1 with KIT, $15 a vial in kits of 10 and saved as sold by the kit, and P, sold by
// the vial. Tests then file orders as an earlier import would have left them and check what
// changes.
class Kits : public kr::testing::WooDb {
 protected:
  void SetUp() override {
    WooDb::SetUp();
    store(1);
    product("KIT", "Kit peptide", {{"retail_price", Value(15)}, {"kit_size", Value(10)}});
    product("P", "Peptide", {{"retail_price", Value(10)}});
    woo::remember(*conn, "sku:kit", "KIT", "kit");
  }
  // An order brought in from the store, dated `day`, whose kept copy holds
  // `items` (JSON text of its line_items).
  void brought_in(const std::string& oid, const std::string& day, const std::string& items) {
    add("orders", {{"order_id", oid}, {"order_date", day}, {"status", "Delivered"}, {"ship_date", day}});
    // Being static, the counter runs on across orders and tests, so no two kept records share a
    // woo_id.
    static int64_t woo_id = 0;
    // Text that starts with '[' is wrapped as line_items; other text is kept as it is, which lets
    // a test file a broken copy. `items` must not be empty, since front() is read.
    add("woo_orders", {{"store_id", 1},
                       {"woo_id", ++woo_id},
                       {"state", "imported"},
                       {"order_id", oid},
                       {"data", items.front() == '[' ? R"({"line_items": )" + items + "}" : items}});
  }
  // Returns the new line's id, which a test needs to file a return against it. The list price
  // stays null unless given.
  int64_t line(const std::string& oid, const std::string& sku, double qty, double price,
               const Value& list_price = Value()) {
    return add("order_lines", {{"order_id", oid},
                               {"sku", sku},
                               {"quantity", qty},
                               {"price_override", price},
                               {"price_list_price", list_price}});
  }
  std::string lines_of(const std::string& oid) {
    return table(*conn,
                 "SELECT quantity, price_override, price_list_price, kit_size FROM order_lines WHERE order_id = ? "
                 "ORDER BY id",
                 {Value(oid)});
  }
  int64_t follow(const woo::ItemSkus& items) { return woo::convert_past_many(*conn, items); }
};

const char* KIT_LINE = R"({"sku": "KIT", "name": "Kit peptide", "product_id": 4, "variation_id": 0, "quantity": 3})";

TEST_F(Kits, OrdersFollowTheStoreItemToKitsAndBackAgain) {
  brought_in("ORD-1", "2026-02-01", std::string("[") + KIT_LINE + "]");
  line("ORD-1", "KIT", 3, 150, Value(150));
  EXPECT_EQ(follow({{"sku:kit", "KIT"}}), 1);
  // 3 kits at $150 become 30 vials at 150 / 10 = $15 with the kit size noted, and the list price
  // is divided the same way. The line still comes to $450.
  EXPECT_EQ(lines_of("ORD-1"), "[[30, 15.0, 15.0, 10]]");
  EXPECT_EQ(follow({{"sku:kit", "KIT"}}), 0) << "already kits of 10";
  // Setting the unit to vial turns the change round: 30 / 10 = 3 at 15 × 10 = $150, with the kit
  // size cleared.
  woo::set_unit(*conn, "sku:kit", "KIT", "vial");
  EXPECT_EQ(follow({{"sku:kit", "KIT"}}), 1);
  EXPECT_EQ(lines_of("ORD-1"), "[[3, 150.0, 150.0, null]]");
}

TEST_F(Kits, WhatStaysAsFiled) {
  brought_in("ORD-CLOSED", "2026-01-31", std::string("[") + KIT_LINE + "]");
  line("ORD-CLOSED", "KIT", 3, 150);
  brought_in("ORD-OPEN", "2026-02-01", std::string("[") + KIT_LINE + "]");
  line("ORD-OPEN", "kit", 3, 150);
  // One store line that came in as two lines over lots, one of them returned.
  brought_in("ORD-BACK", "2026-02-01", std::string("[") + KIT_LINE + "]");
  // The two lines, 1 + 2, make up the store's quantity of 3. The returned one must keep its
  // numbers because the return refers to it, so just the other becomes 20 vials at $15.
  const int64_t back = line("ORD-BACK", "KIT", 1, 150);
  line("ORD-BACK", "KIT", 2, 150);
  add("refunds", {{"order_id", "ORD-BACK"}, {"amount", 150}, {"kind", "money"}});
  add("returned_items", {{"refund_id", 1}, {"order_line_id", back}, {"quantity", 1}});
  // Two lines of the store item, or another store item of the same product.
  brought_in("ORD-TWO", "2026-02-01", std::string("[") + KIT_LINE + "," + KIT_LINE + "]");
  line("ORD-TWO", "KIT", 6, 150);
  // With product:5 saved as KIT too, ORD-OTHER holds two store items of one product, and its order
  // line can't be traced to either of them.
  woo::remember(*conn, "product:5", "KIT");
  brought_in("ORD-OTHER", "2026-02-01",
             std::string("[") + KIT_LINE + R"(, {"sku": "", "name": "Bundle", "product_id": 5}])");
  line("ORD-OTHER", "KIT", 4, 150);
  brought_in("ORD-BAD", "2026-02-01", "{not json");
  line("ORD-BAD", "KIT", 3, 150);
  meta("books_closed_through", "2026-01-31");
  conn->commit();

  // The two changes are in ORD-OPEN and ORD-BACK; the other four orders stay as filed.
  EXPECT_EQ(follow({{"sku:kit", "KIT"}}), 2);
  EXPECT_EQ(lines_of("ORD-CLOSED"), "[[3, 150.0, null, null]]") << "dated on the closing day";
  EXPECT_EQ(lines_of("ORD-OPEN"), "[[30, 15.0, null, 10]]") << "the day after, SKU in another case";
  EXPECT_EQ(lines_of("ORD-BACK"), "[[1, 150.0, null, null], [20, 15.0, null, 10]]");
  EXPECT_EQ(lines_of("ORD-TWO"), "[[6, 150.0, null, null]]");
  EXPECT_EQ(lines_of("ORD-OTHER"), "[[4, 150.0, null, null]]");
  EXPECT_EQ(lines_of("ORD-BAD"), "[[3, 150.0, null, null]]");
}

TEST_F(Kits, AVariationGoesByItsOwnKeyAndEachCopyIsParsedOncePerCall) {
  woo::remember(*conn, "product:12", "KIT", "kit");
  // The variation's own key finds the line, giving 2 × 10 = 20 vials at 100 / 10 = $10. The stray
  // 7 isn't an item and is passed over.
  brought_in("ORD-V", "2026-02-01",
             R"([{"sku": "KIT", "name": "Kit peptide", "product_id": 4, "variation_id": 12, "quantity": 2}, 7])");
  line("ORD-V", "KIT", 2, 100);
  brought_in("ORD-W", "2026-02-01", R"([{"sku": "P", "product_id": 3, "quantity": 1}])");
  line("ORD-W", "P", 1, 10);
  woo::ConvertStats stats;
  EXPECT_EQ(woo::convert_past_many(*conn, {{"product:12", "KIT"}, {"sku:p", "P"}}, &stats), 1);
  // Two items were asked about in one call and two kept copies were read, one for each order.
  EXPECT_EQ(stats.records, 2);
  EXPECT_EQ(lines_of("ORD-V"), "[[20, 10.0, null, 10]]");
  EXPECT_EQ(lines_of("ORD-W"), "[[1, 10.0, null, null]]") << "P is sold as vials";
}

TEST_F(Kits, AProductBecomesSoldInKitsByTheMedianAndHalfThresholdRule) {
  struct Case {
    std::string name;
    kr::testing::Cols product;
    std::vector<double> sold;
    std::optional<int64_t> kit;
    std::optional<bool> want;
  };
  // A retail price counts as a kit's when it is at least half of median sale price × kit size.
  // With four sales the upper middle one is the median: 20 × 10 / 2 = 100, so 100.00 passes and
  // 99.99 doesn't. With three it is 15, giving 75. A sale at 0 is no evidence, so the answer there
  // is null, not false. A kit price already set, even 0, or a kit of 1 rules the change out.
  const std::vector<Case> cases{
      {"even count, at the threshold", {{"retail_price", 100.0}}, {10, 12, 20, 30}, std::nullopt, true},
      {"even count, under it", {{"retail_price", 99.99}}, {10, 12, 20, 30}, std::nullopt, false},
      {"odd count", {{"retail_price", 150.0}, {"kit_size", 10}}, {20, 15, 10}, std::nullopt, true},
      {"already per vial", {{"retail_price", 15.0}, {"kit_size", 10}}, {20, 15, 10}, std::nullopt, false},
      {"no sale to judge by", {{"retail_price", 150.0}}, {0}, std::nullopt, std::nullopt},
      {"testing", {{"retail_price", 150.0}, {"product_type", "Testing service"}}, {15}, std::nullopt, false},
      {"kit price of 0", {{"retail_price", 150.0}, {"kit_price", 0}}, {15}, std::nullopt, false},
      {"retail 0", {{"retail_price", 0}}, {15}, std::nullopt, false},
      {"kit of 1 given", {{"retail_price", 150.0}}, {15}, 1, false},
      {"kit of 1 stored", {{"retail_price", 150.0}, {"kit_size", 1}}, {15}, std::nullopt, false},
      {"kit given", {{"retail_price", 150.0}}, {30}, 5, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string sku = "K" + std::to_string(++n);
    product(sku, c.name, c.product);
    add("orders", {{"order_id", "ORD-" + sku}, {"order_date", "2026-02-01"}});
    for (double p : c.sold) line("ORD-" + sku, sku, 1, p);
    const std::string before = table(*conn, "SELECT * FROM products WHERE sku = ?", {Value(sku)});
    // The SKU is passed in lower case to show that its case doesn't matter. A kit size given here
    // is used in place of the default of 10.
    EXPECT_EQ(woo::product_as_kit(*conn, text::lower(sku), c.kit), c.want) << c.name;
    // Both false and null must leave the whole product row as it was.
    if (c.want != true) EXPECT_EQ(table(*conn, "SELECT * FROM products WHERE sku = ?", {Value(sku)}), before) << c.name;
  }
  // The old retail price becomes the kit price, and retail becomes 100 / 10 = 10 a vial. The kit
  // size of 10 is filled in, as none was stored.
  EXPECT_EQ(table(*conn, "SELECT kit_price, kit_size, retail_price, sell_unit FROM products WHERE sku = 'K1'"),
            R"([[100.0, 10, 10.0, "kit"]])");
  EXPECT_EQ(table(*conn, "SELECT kit_price, kit_size, retail_price FROM products WHERE sku = 'K11'"),
            R"([[150.0, 5, 30.0]])");
}

TEST_F(Kits, PricesAtSaleFollowOnPricedLinesEvenInClosedBooks) {
  product("S", "Serum", {{"retail_price", 150.0}, {"kit_size", 10}});
  add("orders",
      {{"order_id", "ORD-OLD"}, {"order_date", "2026-01-10"}, {"status", "Delivered"}, {"ship_date", "2026-01-11"}});
  // The three lines differ in what prices them: an override, a list price, or neither. The first
  // two get the new retail of 150 / 10 = 15, the listed one too despite its own 14, and the plain
  // line keeps 150.
  const int64_t priced = line("ORD-OLD", "S", 10, 15);
  const int64_t listed =
      add("order_lines", {{"order_id", "ORD-OLD"}, {"sku", "S"}, {"quantity", 1}, {"price_list_price", 14.0}});
  const int64_t plain = add("order_lines", {{"order_id", "ORD-OLD"}, {"sku", "S"}, {"quantity", 1}});
  // This has to come before the books are closed, because a direct change to retail_at_sale on a
  // closed order is refused afterwards, as the end of the test shows.
  for (int64_t id : {priced, listed, plain})
    conn->execute("UPDATE order_lines SET retail_at_sale = 150 WHERE id = ?", {Value(id)});
  meta("books_closed_through", "2026-01-31");
  conn->commit();
  EXPECT_EQ(woo::product_as_kit(*conn, "S"), true);
  EXPECT_EQ(table(*conn, "SELECT retail_at_sale FROM order_lines WHERE order_id = 'ORD-OLD' ORDER BY id"),
            "[[15.0], [15.0], [150.0]]");
  conn->commit();
  EXPECT_THROW(conn->execute("UPDATE order_lines SET retail_at_sale = 1 WHERE id = ?", {Value(priced)}),
               db::IntegrityError)
      << "the guard is back once it is done";
}

TEST_F(Kits, TheOneTimeRepairChangesEachProductOnce) {
  product("S", "Serum", {{"retail_price", 150.0}, {"kit_size", 10}});
  woo::remember(*conn, "sku:s", "S", "kit");
  add("orders", {{"order_id", "ORD-1"}, {"order_date", "2026-02-01"}});
  line("ORD-1", "S", 10, 15);
  line("ORD-1", "KIT", 10, 15);
  // S at 150 is over its threshold of 15 × 10 / 2 = 75 and changes; KIT at 15 is under the same
  // threshold.
  EXPECT_EQ(woo::fix_kit_prices(*conn), 1) << "KIT at 15 is already per vial";
  EXPECT_EQ(other()->execute("SELECT kit_price FROM products WHERE sku = 'S'").scalar().as_real(), 150.0)
      << "committed";
  // Puts S back as it was before the repair. The second run still leaves it alone, so the repair
  // goes by having been done, not by how the price looks.
  conn->execute("UPDATE products SET kit_price = NULL, retail_price = 150 WHERE sku = 'S'");
  EXPECT_EQ(woo::fix_kit_prices(*conn), 0);
  EXPECT_EQ(one("SELECT retail_price FROM products WHERE sku = 'S'").as_real(), 150.0);
}

}  // namespace
