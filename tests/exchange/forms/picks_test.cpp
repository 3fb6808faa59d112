// Product picks on a real database: the pick map with its option fallback,
// the proposed kit flags and new Catalog products.
#include "exchange/forms/picks.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace kr::forms {
namespace {

namespace t = kr::testing;

class Picks : public t::FreshDb {
 protected:
  // The SKU doubles as the product name, which is enough for tests that only look up the SKU.
  void product(const std::string& sku, const std::string& type = "Vial") {
    add("products", {{"sku", sku}, {"product_name", sku}, {"product_type", type}});
  }
  static ExportForm ez_form(std::vector<CatalogRow> rows) {
    ExportForm f;
    f.form_id = "ez:1";
    f.source = std::string(EZ_SOURCE);
    f.catalog = std::move(rows);
    return f;
  }
};

// An option without a row of its own borrows the SKU picked for its name, but works out its kit
// flag from its own label.
TEST_F(Picks, TheMapHoldsRowsWithASkuAndOptionsFollowTheirName) {
  product("TIG-10");
  // Picks by name are stored under the cleaned key, so the catalog name "NFT Tiger-10" finds
  // "tiger-10".
  remember(*conn, "tiger-10", "TIG-10", true);
  remember(*conn, "semax 10 pack", "SEM", false);
  remember(*conn, "ez-option:9", "", false);  // removed on purpose: no product
  remember(*conn, "ez-option:5", "OWN", true);

  // Four rows are stored but three come back, as the one with an empty SKU is left out. OWN and
  // SEM are returned though no such product was added here.
  EXPECT_EQ(mapping(*conn),
            (PickMap{{"ez-option:5", {"OWN", 1}}, {"semax 10 pack", {"SEM", 0}}, {"tiger-10", {"TIG-10", 1}}}));

  // ez-option:3 stands here twice. Its first row finds SEM through "semax 10 pack", so the second,
  // which would give TIG-10, is not used.
  const ExportForm f = ez_form({
      {"ez-option:1", "NFT Tiger-10", "Single", "Tiger"},
      {"ez-option:2", "Tiger-10 10 Pack", "10 Pack", "Tiger"},  // its name has no pick
      {"ez-option:3", "Semax 10 pack", "10 Pack", "Semax"},
      {"ez-option:3", "Tiger-10", "Single", "Tiger"},  // the first that can take a pick decides
      {"ez-option:5", "Tiger-10", "Single", "Tiger"},  // has its own row
      {"ez-option:9", "Tiger-10", "Single", "Tiger"},  // a no-product row takes nothing
      {"ez-option:4", "Unknown", "Single", "X"},
  });
  const PickMap with = mapping(*conn, {f});
  EXPECT_EQ(with.at("ez-option:1"), (Pick{"TIG-10", 0})) << "a single vial, though the name's pick is a kit";
  EXPECT_EQ(with.at("ez-option:3"), (Pick{"SEM", 1})) << "its own 10 Pack flag, though the name's is a vial";
  EXPECT_EQ(with.at("ez-option:5"), (Pick{"OWN", 1}));
  EXPECT_FALSE(with.count("ez-option:2"));
  EXPECT_FALSE(with.count("ez-option:4"));
  // The row with the empty SKU is missing from the map but still blocks the fallback. Without
  // that, a product removed on purpose would come back through its name.
  EXPECT_FALSE(with.count("ez-option:9"));
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_product_map").as_int(), 4) << "the fallback stores nothing";
}

// The default depends on the key. An option is a single unless its label says 10 pack or 10pk, and
// "100 pack" must not match. A name is a kit unless it contains "single".
TEST_F(Picks, ProposedKitFlagsAndLabels) {
  EXPECT_EQ(default_kit("ez-option:1"), 0);
  EXPECT_EQ(default_kit("ez-option:1", ""), 0);
  EXPECT_EQ(default_kit("ez-option:1", "Semax 10 Pack"), 1);
  EXPECT_EQ(default_kit("ez-option:1", "10pk"), 1);
  EXPECT_EQ(default_kit("ez-option:1", "10 kits"), 0);
  EXPECT_EQ(default_kit("ez-option:1", "100 pack"), 0);
  EXPECT_EQ(default_kit("tiger single"), 0);
  EXPECT_EQ(default_kit("singles-box"), 0);
  EXPECT_EQ(default_kit("tiger-10"), 1);
  EXPECT_EQ(_label("NFT of Tiger-10  (5 kits)"), "NFT of Tiger-10");
  EXPECT_EQ(_shown("EZForms"), "EZFormz");
  EXPECT_EQ(_shown("EZFormz"), "EZFormz");
  EXPECT_EQ(_shown("JotForm"), "JotForm");
}

TEST_F(Picks, NewProductsTakeAFreeJfSkuAndACleanName) {
  add("products", {{"sku", "jf-tiger-10"}, {"product_name", "Old"}});
  // The wanted SKU is JF-TIGER-10. The stored "jf-tiger-10" differs only in letter case and still
  // counts as taken.
  EXPECT_EQ(new_product(*conn, "NFT of Tiger-10 (5 kits)"), "JF-TIGER-10-1") << "taken in another letter case";
  EXPECT_EQ(new_product(*conn, "Tiger 10"), "JF-TIGER-10-1-1") << "one more -1 each turn, not a count";
  // The accented letters and the punctuation leave nothing for a SKU, so ITEM stands in.
  EXPECT_EQ(new_product(*conn, "\u00e9\u00e9 !!", "EZFormz"), "JF-ITEM");
  EXPECT_EQ(new_product(*conn, "(5 kits)"), "JF-ITEM-1");

  auto row = [&](const std::string& sku) {
    return conn->execute("SELECT product_name, product_type, notes FROM products WHERE sku = ?", {Value(sku)})
        .fetchone()
        .value();
  };
  // The stored name drops both the "NFT of" prefix and the kit note, whereas _label above drops
  // only the note.
  EXPECT_EQ(row("JF-TIGER-10-1")[0].str(), "Tiger-10");
  EXPECT_EQ(row("JF-TIGER-10-1")[1].str(), "Vial");
  EXPECT_EQ(row("JF-TIGER-10-1")[2].str(), "Added from a JotForm export");
  EXPECT_EQ(row("JF-ITEM")[2].str(), "Added from an EZFormz export");
  EXPECT_EQ(row("JF-ITEM-1")[0].str(), "(5 kits)") << "a label of only a kit note keeps itself";
}

// A key has one row at most, so a second pick overwrites both the SKU and the flag.
TEST_F(Picks, RememberReplacesAndStoresTheFlagAsOneOrZero) {
  remember(*conn, "tiger", "A", true);
  remember(*conn, "tiger", "B", false);
  EXPECT_EQ(mapping(*conn).at("tiger"), (Pick{"B", 0}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM jotform_product_map").as_int(), 1);
}

}  // namespace
}  // namespace kr::forms
