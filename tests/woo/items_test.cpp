// Store items matched to Catalog products: the keys items go by, the five
// steps of a match, the Testing service product, the one-time repair, the
// saved matches with their units and the choices made for one order.
#include "woo/items.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "stores/current.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;

// Runs the matching code on a fresh test database. Items are written as the store's JSON and read
// through st::item_of, so the tests also cover how missing, null and text fields are taken.
class Items : public kr::testing::WooDb {
 protected:
  st::StoreItem item(const std::string& json) { return st::item_of(js(json)); }
  // Testing charges are off by default, so a match makes no product unless a test asks for it. A
  // null `picks` means no choices were made for the order.
  std::optional<std::string> match(const std::string& json, bool testing = false, const Json& picks = Json()) {
    return woo::match_sku(*conn, item(json), testing, picks);
  }
  // Removes the seeded product so that the code has to make or choose another. It doesn't commit;
  // a test that looks through a second connection must do so itself.
  void drop_testing() { conn->execute("DELETE FROM products WHERE product_type = 'Testing service'"); }
};

TEST_F(Items, KeysTakeTheirFormInOrder) {
  // A SKU, trimmed and lowercased beyond ASCII too (Ä to ä), comes before the ids. Then come the
  // variation id, the product id and the name, with 0 counting as no id. An inherited SKU belongs
  // to the parent, so variation 9 goes by product:9; with variation 0 there is nothing to tell
  // apart and the SKU is used again. An item with nothing to go by gets the bare "name:".
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"sku": "  AB-10 ", "product_id": 4, "variation_id": 7})", "sku:ab-10"},
      {R"({"sku": "ÄB-10"})", "sku:äb-10"},
      {R"({"sku": "   ", "product_id": 4, "variation_id": 7})", "product:7"},
      {R"({"sku": "", "product_id": 4, "variation_id": 0})", "product:4"},
      {R"({"product_id": "4"})", "product:4"},
      {R"({"sku": null, "product_id": 0, "name": "  Custom COA "})", "name:custom coa"},
      {R"({"product_id": 0, "name": "Lab Fee"})", "name:lab fee"},
      {R"({"product_id": 0})", "name:"},
      {R"({"sku": "AB-10", "variation_id": 9, "sku_inherited": true})", "product:9"},
      {R"({"sku": "AB-10", "variation_id": 0, "sku_inherited": true})", "sku:ab-10"},
  };
  for (const auto& [json, key] : cases) EXPECT_EQ(st::item_key(item(json)), key) << json;
  // The catalogue's records key the same way.
  EXPECT_EQ(st::item_key(st::item_of(kr::Map{{"sku", "AB-10"}, {"variation_id", 9}, {"sku_inherited", true}})),
            "product:9");
}

TEST_F(Items, AVariationGoesByItsOwnRowOnceItHasOne) {
  product("AB-10");
  product("AB-KIT");
  const std::string line = R"({"sku": "AB-10", "product_id": 3, "variation_id": 12})";
  // The item has a SKU of its own, so until a row is saved for product:12 its key is the SKU's.
  EXPECT_EQ(woo::line_key(*conn, item(line)), "sku:ab-10");
  EXPECT_EQ(match(line), "AB-10");
  woo::remember(*conn, "sku:ab-10", "AB-10");
  woo::remember(*conn, "product:12", "AB-KIT", "kit");
  EXPECT_EQ(woo::line_key(*conn, item(line)), "product:12");
  EXPECT_EQ(match(line), "AB-KIT") << "the variation's own row beats its SKU's row";
  // With an inherited SKU the item's own key is product:12 already, so both ways of reaching the
  // row agree.
  EXPECT_EQ(woo::line_key(*conn, item(R"({"sku": "AB-10", "variation_id": 12, "sku_inherited": true})")), "product:12");
  {
    // Store 2 is current while `two` lives; the end of the block brings the first store back.
    auto two = st::using_store(2);
    EXPECT_EQ(woo::line_key(*conn, item(line)), "sku:ab-10") << "another store's rows are not seen";
  }
}

TEST_F(Items, MatchingStepsAnswerInOrder) {
  product("Ab-10");
  const std::string line = R"({"sku": " ab-10 ", "name": "Peptide"})";
  EXPECT_EQ(match(line), "Ab-10") << "as the Catalog spells it";
  EXPECT_EQ(match(R"({"sku": "AB-11"})"), std::nullopt);
  EXPECT_EQ(match(R"({"sku": "äb-10"})"), std::nullopt) << "letter case is compared as SQLite's NOCASE does";

  woo::remember(*conn, "sku:ab-10", "GONE-SKU");
  EXPECT_EQ(match(line), "GONE-SKU") << "a saved match answers as saved, even for an SKU since gone";

  // Choices are [SKU, unit] pairs under the item's key. This one comes ahead of the saved match
  // GONE-SKU, which in turn came ahead of the Catalog's own Ab-10.
  const Json picks = js(R"({"sku:ab-10": ["CHOSEN", "kit"], "sku:zz": []})");
  EXPECT_EQ(match(line, false, picks), "CHOSEN");
  auto pick = woo::_pick(picks, *conn, item(line));
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->unit, "kit");
  EXPECT_FALSE(woo::_pick(picks, *conn, item(R"({"sku": "zz"})"))) << "an empty entry is no choice";
  EXPECT_FALSE(woo::_pick(Json(), *conn, item(line)));

  // A variation with a row of its own: a choice saved under its item key
  // (its SKU) is still found.
  woo::remember(*conn, "product:12", "AB-KIT");
  const std::string variation = R"({"sku": "AB-10", "variation_id": 12})";
  // The saved row makes the line's key product:12, yet the choice stands under sku:ab-10. Both
  // keys are tried, and the next check shows that the variation's own key wins when both hold a
  // choice.
  EXPECT_EQ(match(variation, false, js(R"({"sku:ab-10": ["BY-SKU", null]})")), "BY-SKU");
  EXPECT_EQ(match(variation, false, js(R"({"sku:ab-10": ["BY-SKU", null], "product:12": ["OWN", null]})")), "OWN");
}

TEST_F(Items, TestingChargesGoToTheTestingServiceOnlyWhenAsked) {
  const std::string charge = R"({"sku": "CC-99", "name": "Custom COA"})";
  const std::string no_sku = R"({"sku": "", "product_id": 0, "name": "Lab test fee"})";
  // CC-99 isn't in the Catalog and no match is saved, so the name is the last thing left to go by,
  // and it counts only when the caller asks for testing charges.
  EXPECT_EQ(match(charge), std::nullopt);
  EXPECT_EQ(match(charge, true), "TESTING") << "the fresh database's seeded product";
  drop_testing();
  // Without this commit the second connection below would still see the seeded TESTING, and the
  // check that the new product is uncommitted could not pass.
  conn->commit();
  EXPECT_EQ(match(no_sku), std::nullopt);
  EXPECT_EQ(one("SELECT COUNT(*) FROM products").as_int(), 0) << "made only when a charge needs it";
  EXPECT_EQ(match(no_sku, true), "TESTING");
  auto made = conn->execute("SELECT product_name, product_type, notes FROM products WHERE sku = 'TESTING'").fetchone();
  ASSERT_TRUE(made);
  EXPECT_EQ((*made)[0].str(), "Testing service");
  EXPECT_EQ((*made)[1].str(), "Testing service");
  EXPECT_EQ((*made)[2].str(), "Made for custom COA / testing charges from WooCommerce");
  EXPECT_FALSE(other()->execute("SELECT 1 FROM products WHERE sku = 'TESTING'").fetchone()) << "the caller commits";
  EXPECT_EQ(match(no_sku, true), "TESTING") << "found the second time";
  EXPECT_EQ(one("SELECT COUNT(*) FROM products").as_int(), 1);
}

TEST_F(Items, ANewTestingProductTakesTheFirstFreeSku) {
  drop_testing();
  // SKUs are compared without regard to case, so this product takes the name TESTING.
  product("testing");
  EXPECT_EQ(st::testing_sku(*conn), "TESTING-1");
  // Once it is a Vial, TESTING-1 no longer serves as the testing product but still holds its SKU.
  // The next try adds -1 to the SKU that was taken instead of counting up.
  conn->execute("UPDATE products SET product_type = 'Vial' WHERE sku = 'TESTING-1'");
  EXPECT_EQ(st::testing_sku(*conn), "TESTING-1-1") << "not TESTING-2";

  conn->execute("DELETE FROM products");
  // Three candidates show the order of choice. LAB wins as the one for sale; with none for sale,
  // TESTING wins by its name, although AAA comes first in the alphabet.
  product("TESTING", "Old", {{"product_type", "Testing service"}, {"not_for_sale", 1}});
  product("LAB", "Lab", {{"product_type", "Testing service"}});
  product("AAA", "Other", {{"product_type", "Testing service"}, {"not_for_sale", 1}});
  EXPECT_EQ(st::testing_sku(*conn), "LAB") << "for sale first";
  conn->execute("UPDATE products SET not_for_sale = 1 WHERE sku = 'LAB'");
  EXPECT_EQ(st::testing_sku(*conn), "TESTING") << "then the one named TESTING";
}

TEST_F(Items, NamesThatLookLikeTesting) {
  // Whole words count in either letter case, and brackets and hyphens end a word, as in "(COA)"
  // and "COA-extra".
  for (const char* yes : {"Custom COA", "COAs", "coa", "Lab Test Fee", "lab tests", "Certificate of Analysis",
                          "Purity testing", "BPC (COA)", "COA-extra"})
    EXPECT_TRUE(st::looks_like_testing(yes)) << yes;
  // Accented letters count as part of a word, so "ñcoa" and "coaé" don't contain the word coa.
  // "Testings" isn't an accepted form, and "labtest" lacks the space.
  for (const char* no : {"Coastal", "Retesting", "Protest", "Testings", "ñcoa", "coaé", "labtest", "", "Kit of 10"})
    EXPECT_FALSE(st::looks_like_testing(no)) << no;
}

TEST_F(Items, TheRepairRetypesOnlyTheChargesAStoreImportMadeAsVials) {
  // To be retyped a product needs a testing name, a note that mentions WooCommerce in either
  // letter case, and no lots. C3 fails by its lot, even a disposed one, C4 by its note and C5 by
  // its name.
  product("C1", "COA fee", {{"notes", "Imported from WooCommerce"}});
  product("C2", "Lab tests", {{"notes", "from the woocommerce store"}});
  product("C3", "COA", {{"notes", "WooCommerce"}});
  product("C4", "COA", {{"notes", "typed here"}});
  product("C5", "Peptide", {{"notes", "WooCommerce"}});
  add("lots", {{"lot_id", "L-C3"}, {"sku", "C3"}, {"status", "Disposed"}});
  EXPECT_EQ(woo::fix_testing_products(*conn), (std::vector<std::string>{"C1", "C2"}));
  auto seen = other();
  // The inner query sorts because group_concat promises no order of its own, and LIKE 'C%' keeps
  // the seeded TESTING out of the result.
  EXPECT_EQ(seen->execute("SELECT group_concat(sku) FROM (SELECT sku FROM products WHERE product_type = "
                          "'Testing service' AND sku LIKE 'C%' ORDER BY sku)")
                .scalar()
                .str(),
            "C1,C2")
      << "committed";
  // This meta row marks the repair as done. A later run stops at it, so a type changed back by
  // hand, as C1's is next, isn't overwritten.
  EXPECT_FALSE(kr::db::get_meta(*seen, "woo_fix_testing_products").is_none());
  conn->execute("UPDATE products SET product_type = 'Vial' WHERE sku = 'C1'");
  EXPECT_TRUE(woo::fix_testing_products(*conn).empty()) << "once per database";
  EXPECT_EQ(one("SELECT product_type FROM products WHERE sku = 'C1'").str(), "Vial");
}

TEST_F(Items, SavedMatchesAndTheirUnits) {
  product("AB-10", "Peptide AB");
  // "box" is dropped but the match itself is saved, so the row exists with a null unit.
  woo::remember(*conn, "sku:ab-10", "AB-10", "box");
  EXPECT_EQ(one("SELECT unit FROM woo_sku_map WHERE woo_key = 'sku:ab-10'"), Value()) << "only kit or vial is kept";
  woo::set_unit(*conn, "sku:ab-10", "AB-10", "kit");
  EXPECT_EQ(woo::store_unit(*conn, "sku:ab-10"), "kit");
  woo::set_unit(*conn, "sku:zz", "ZZ", "As sold here");
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_sku_map").as_int(), 1) << "as sold here makes no row";
  // GONE has no product behind it; the match is still listed below, with a blank product name.
  woo::remember(*conn, "product:12", "GONE");

  // A variation without its own row follows its parent SKU's row through
  // its old key, until a row of its own (even with no unit) answers.
  EXPECT_EQ(woo::store_unit(*conn, "product:13", "sku:ab-10"), "kit");
  // The row for product:12 exists but has no unit, and that is an answer: the search doesn't go on
  // to the parent's "kit".
  EXPECT_EQ(woo::store_unit(*conn, "product:12", "sku:ab-10"), std::nullopt);
  EXPECT_EQ(woo::store_unit(*conn, "product:13"), std::nullopt);

  // Clearing the unit ignores the SKU passed in; the saved row keeps AB-10, not OTHER.
  woo::set_unit(*conn, "sku:ab-10", "OTHER", std::nullopt);
  EXPECT_EQ(woo::store_unit(*conn, "sku:ab-10"), std::nullopt);
  const auto saved = woo::saved_matches(*conn);
  // The list comes in key order, so product:12 is first although it was saved second.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].woo_key, "product:12");
  EXPECT_EQ(saved[0].product_name, "");
  EXPECT_EQ(saved[1].woo_key, "sku:ab-10");
  EXPECT_EQ(saved[1].sku, "AB-10") << "as sold here keeps the SKU";
  EXPECT_EQ(saved[1].product_name, "Peptide AB");
  {
    auto two = st::using_store(2);
    EXPECT_TRUE(woo::saved_matches(*conn).empty());
    // Forgetting the key in store 2 must not touch the first store's row of the same key; the last
    // check finds it still there.
    woo::forget_match(*conn, "sku:ab-10");
  }
  woo::forget_match(*conn, "product:12");
  EXPECT_EQ(one("SELECT group_concat(woo_key) FROM woo_sku_map").str(), "sku:ab-10");
}

TEST_F(Items, KitSizeOfAStoreItem) {
  product("VIAL", "Vials only");
  product("EITHER", "Either", {{"sell_unit", "either"}, {"kit_size", 5}});
  product("KIT", "Kits", {{"sell_unit", "kit"}, {"kit_size", 6}});
  struct Case {
    std::optional<std::string> sku, unit;
    std::optional<int64_t> kit;
  };
  // The unit saved for the store item decides before the product does: "kit" gives the product's
  // kit size, or 10 when it has none, and "vial" gives no kit even for a product sold in kits.
  // With no unit, only a product whose sell_unit is kit counts as one, so "either" gives nothing.
  // Unknown, missing and testing SKUs give nothing too.
  const std::vector<Case> cases{
      {"VIAL", "kit", 10},
      {"VIAL", std::nullopt, std::nullopt},
      {"EITHER", "kit", 5},
      {"EITHER", std::nullopt, {}},
      {"KIT", std::nullopt, 6},
      {"KIT", "vial", std::nullopt},
      {"NOPE", std::nullopt, {}},
      {"TESTING", std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(woo::item_kit(*conn, c.sku, c.unit), c.kit) << c.sku.value_or("none") << " " << c.unit.value_or("none");
}

TEST_F(Items, OneOrderChoicesMergeByKeyPerStore) {
  woo::set_order_matches(*conn, 812, js(R"({"sku:a": ["A", null]})"));
  // The order id may be a number or text; both reach the same entry, so this adds sku:b beside
  // sku:a.
  woo::set_order_matches(*conn, "812", js(R"({"sku:b": ["B", "kit"]})"));
  woo::set_order_matches(*conn, 900, js(R"({"sku:a": ["X", null]})"));
  EXPECT_EQ(woo::order_matches(*conn, 812), js(R"({"sku:a": ["A", null], "sku:b": ["B", "kit"]})"));
  woo::set_order_matches(*conn, 812, js(R"({"sku:a": ["A2", "vial"]})"));
  EXPECT_EQ(woo::order_matches(*conn, 812)["sku:a"], js(R"(["A2", "vial"])")) << "the later choice wins";
  // One meta row holds the choices of many orders as JSON keyed by order id. The first store uses
  // the plain name and store 2 adds ":2" to it.
  EXPECT_EQ(kr::db::get_meta(*conn, "woo_order_matches").str(),
            R"({"812": {"sku:a": ["A2", "vial"], "sku:b": ["B", "kit"]}, "900": {"sku:a": ["X", null]}})");
  {
    auto two = st::using_store(2);
    EXPECT_TRUE(woo::order_matches(*conn, 812).empty());
    woo::set_order_matches(*conn, 812, js(R"({"sku:c": ["C", null]})"));
    EXPECT_FALSE(kr::db::get_meta(*conn, "woo_order_matches:2").is_none());
  }
  // Null and an empty object both clear an order's choices. The row itself goes once the last
  // order is cleared.
  woo::set_order_matches(*conn, 812, Json());
  woo::set_order_matches(*conn, 900, Json::object());
  EXPECT_TRUE(kr::db::get_meta(*conn, "woo_order_matches").is_none()) << "the meta row goes when empty";
  EXPECT_TRUE(woo::order_matches(*conn, 900).empty());

  // Text that doesn't parse is read as no choices, and the next save replaces it instead of
  // failing.
  meta("woo_order_matches", "{not json");
  EXPECT_TRUE(woo::order_matches(*conn, 1).empty());
  woo::set_order_matches(*conn, 1, js(R"({"sku:a": ["A", null]})"));
  EXPECT_EQ(kr::db::get_meta(*conn, "woo_order_matches").str(), R"({"1": {"sku:a": ["A", null]}})");
}

}  // namespace
