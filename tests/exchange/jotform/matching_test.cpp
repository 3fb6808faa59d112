// Product matching over a real database: the rows the page shows for a set
// of forms, and what saving the owner's choices stores.
#include <gtest/gtest.h>

#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;
using Posted = std::vector<std::pair<std::string, std::string>>;

// Keys pair with items by position, and an empty key marks a line without an option. With no list
// at all, as on the JotForm forms here, a row's key comes from the item's name.
forms::Submission sub(std::vector<forms::Line> items, std::optional<std::vector<std::string>> keys = std::nullopt) {
  forms::Submission s;
  s.sid = "1";
  s.items = std::move(items);
  s.item_keys = std::move(keys);
  return s;
}

// The title doubles as the form ID, so two forms in one test need different titles.
forms::ExportForm jot(const std::string& title, std::vector<forms::Submission> subs) {
  forms::ExportForm f;
  f.form_id = title;
  f.title = title;
  f.kind = "orders";
  f.subs = std::move(subs);
  return f;
}

// The form ID carries an "ez:" prefix, while the ezformz_forms table holds the bare ID. The source
// is set on the form and again on each submission, because both have the field. The kind starts as
// "shelf" and gives way to one saved in the table.
forms::ExportForm ez(const std::string& id, std::vector<forms::CatalogRow> rows, std::vector<forms::Submission> subs) {
  forms::ExportForm f = jot("EZ " + id, std::move(subs));
  f.form_id = "ez:" + id;
  f.source = std::string(forms::EZ_SOURCE);
  f.catalog = std::move(rows);
  f.stock_kind = "shelf";
  for (auto& s : f.subs) s.source = std::string(forms::EZ_SOURCE);
  return f;
}

// Names is a list of pairs whose order matters to the tests, so a key is found by walking it. A
// missing key throws and fails the test by name. The reference points into the list, which must
// outlive it.
const NameEntry& entry(const Names& names, const std::string& key) {
  for (const auto& [k, e] : names)
    if (k == key) return e;
  throw std::runtime_error("no entry for " + key);
}

class Matching : public t::FreshDb {
 protected:
  void product(const std::string& sku, const std::string& type = "Vial") {
    add("products", {{"sku", sku}, {"product_name", sku + " name"}, {"product_type", type}});
  }
  // The result reads as SKU/flag, where 1 is a kit and 0 a vial. A key with no stored pick gives
  // none, which tests can tell from an empty text.
  Value pick(const std::string& key) {
    auto r = conn->execute("SELECT sku || '/' || kit FROM jotform_product_map WHERE name_key = ?", {Value(key)});
    return r.scalar();
  }
};

TEST_F(Matching, OneRowPerKeyWithItsNamesCountsAndForms) {
  // The option key appears nowhere else, so a row for it could only come from this cancelled
  // order.
  forms::Submission cancelled = sub({{"Gone", 9, 1}}, std::vector<std::string>{"ez-option:8"});
  cancelled.progress = "cancelled";
  const std::vector<forms::ExportForm> forms{
      jot("Spring", {sub({{"NFT of Tiger-10", 2, 5}, {"Shipping", 1, 10}, {"COA testing", 1, 50}}),
                     sub({{"NFT TIGER-10", 3, 5}})}),
      ez("5", {{"ez-option:1", "Semax Single", "Single", "Semax"}, {"ez-option:2", "Unordered", "10 Pack", "Semax"}},
         {sub({{"Semax old name", 1, 5}, {"Shipping", 1, 5}, {"Removed option", 4, 5}},
              std::vector<std::string>{"ez-option:1", "", "ez-option:3"}),
          cancelled}),
      jot("Fall", {sub({{"NFT of Tiger-10 (5 kits)", 1, 5}})}),
  };

  // The key is the name in small letters without its leading NFT words or its kit note, so three
  // spellings meet in "tiger-10". Rows stand in the order their keys are first seen.
  const Names names = names_on_forms(forms);
  std::vector<std::string> keys;
  for (const auto& [k, e] : names) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tiger-10", "ez-option:1", "ez-option:3"}))
      << "charges, testing lines and a cancelled order make no row";
  const NameEntry& tiger = entry(names, "tiger-10");
  EXPECT_EQ(tiger.label, "NFT of Tiger-10");
  EXPECT_EQ(tiger.aka, (std::vector<std::string>{"NFT TIGER-10"})) << "the kit note is not another name";
  // Quantities are added, not lines: 2 and 3 on Spring and 1 on Fall. The "(5 kits)" note doesn't
  // multiply the last one.
  EXPECT_EQ(tiger.count, 6);
  EXPECT_EQ(tiger.forms, (std::vector<std::string>{"Spring", "Fall"}));
  const NameEntry& semax = entry(names, "ez-option:1");
  EXPECT_EQ(semax.label, "Semax Single") << "the catalogue's name now";
  EXPECT_EQ(semax.aka, (std::vector<std::string>{"Semax old name"}));
  EXPECT_EQ(semax.option, "Single");
  EXPECT_TRUE(semax.in_catalog);
  // The catalogue doesn't have this option, so the label falls back to the order line and the
  // option text stays empty.
  const NameEntry& removed = entry(names, "ez-option:3");
  EXPECT_EQ(removed.label, "Removed option");
  EXPECT_FALSE(removed.in_catalog);
  EXPECT_EQ(removed.option, "");

  // With the flag on, catalogue options nobody ordered are added after the ordered ones, with a
  // count of 0. Without it they are left out, as the three keys above show.
  const Names all = names_on_forms(forms, true);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().first, "ez-option:2");
  EXPECT_EQ(all.back().second.count, 0);
  EXPECT_EQ(all.back().second.forms, (std::vector<std::string>{"EZ 5"}));
}

TEST_F(Matching, RowsInKeyOrderWithPicksKitsAndKinds) {
  product("TIG");
  forms::remember(*conn, "tiger-10", "TIG", false);
  // A kind saved for form 5 replaces the "shelf" it was built with. Form 6 has no row here and
  // keeps its own.
  add("ezformz_forms", {{"form_id", "5"}, {"kind", "presale"}, {"title", "EZ 5"}});
  // Zeta comes before Tiger on the form, so the sorted rows below can't be the order of first
  // sight. The COA line is testing work and makes no row.
  const std::vector<forms::ExportForm> forms{
      jot("Spring", {sub({{"Zeta single", 1, 5}, {"Tiger-10", 1, 5}, {"Lab kit coa", 1, 5}})}),
      ez("5", {{"ez-option:1", "Tiger-10", "10 Pack", "Tiger"}},
         {sub({{"Tiger-10", 1, 5}}, std::vector<std::string>{"ez-option:1"})}),
      ez("6", {}, {}),
  };
  const Names names = names_on_forms(forms);
  // The last argument holds the keys left out earlier. It includes tiger-10, which has a pick, to
  // show that the pick wins; zeta single has none and stays left out.
  const Matches m = match_rows(*conn, forms, names, {"zeta single", "tiger-10"});
  std::vector<std::string> keys;
  for (const auto& r : m.rows) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ez-option:1", "tiger-10", "zeta single"}));
  EXPECT_EQ(m.rows[0].sku, "TIG") << "an option not picked yet shows its name's pick";
  EXPECT_EQ(m.rows[0].kit, 0) << "its own flag: a vial, since its name says no 10 Pack";
  EXPECT_EQ(m.rows[1].sku, "TIG");
  EXPECT_EQ(m.rows[1].kit, 0) << "the remembered flag";
  EXPECT_FALSE(m.rows[1].skip) << "a pick is never shown as left out";
  EXPECT_FALSE(m.rows[2].sku);
  EXPECT_TRUE(m.rows[2].skip);
  EXPECT_EQ(m.rows[2].kit, 0) << "a single is proposed as a vial";
  EXPECT_EQ(m.kinds, (std::map<std::string, std::string>{{"ez:5", "presale"}, {"ez:6", "shelf"}}));
}

TEST_F(Matching, SavingStoresPicksNewProductsAndKinds) {
  product("TIG-10");
  // This is a second product of the testing type, under another SKU, so a line can be matched to
  // it by SKU as well as through the testing choice.
  product("LAB", "Testing service");
  forms::remember(*conn, "kept", "TIG-10", true);
  // "Apple" and "APPLE (5 kits)" share one key, while "apple pie" is a key of its own that starts
  // the same way. The two Semax options differ in pack size but name the same product in the
  // catalogue.
  const std::vector<forms::ExportForm> forms{
      jot("Spring", {sub({{"Tiger-10", 1, 5},
                          {"Apple", 1, 5},
                          {"APPLE (5 kits)", 1, 5},
                          {"apple pie", 1, 5},
                          {"Kept", 1, 5},
                          {"Lab work", 1, 5},
                          {"Odd", 1, 5},
                          {"Single thing", 1, 5}})}),
      ez("5",
         {{"ez-option:1", "Semax Single", "Single", "Semax"}, {"ez-option:2", "Semax 10 Pack", "10 Pack", "Semax"}},
         {sub({{"Semax Single", 1, 5}, {"Semax 10 Pack", 1, 5}},
              std::vector<std::string>{"ez-option:1", "ez-option:2"})}),
  };
  const Names names = names_on_forms(forms);
  auto labels = [&](const std::string& key) { return entry(names, key).label; };
  // The first spelling seen becomes the label. It is checked before saving because the new product
  // made below is for this row.
  ASSERT_EQ(labels("apple"), "Apple");

  // Fields belong together by number: key_0 names the row, map_0 the choice and kit_0 the flag. A
  // kit field can be absent, as for key_6, or present but empty, as kit_0 is, and the two have
  // different results. A form's kind is posted under its full ID, prefix included.
  const Posted posted{
      {"key_0", "tiger-10"},    {"map_0", "tig-10"},      {"kit_0", ""},
      {"key_1", "apple"},       {"map_1", "__new__"},     {"kit_1", "0"},
      {"key_2", "apple pie"},   {"map_2", "__new__"},     {"kit_2", "1"},
      {"key_3", "kept"},        {"map_3", "__skip__"},    {"key_4", "lab work"},
      {"map_4", "__testing__"}, {"kit_4", "1"},           {"key_5", "odd"},
      {"map_5", "LAB"},         {"kit_5", "1"},           {"key_6", "single thing"},
      {"map_6", "TIG-10"},      {"key_7", "ez-option:1"}, {"map_7", "__new__"},
      {"kit_7", "0"},           {"key_8", "ez-option:2"}, {"map_8", "__new__"},
      {"kit_8", "1"},           {"key_9", "nobody"},      {"map_9", "TIG-10"},
      {"kind_ez:5", "batch"},
  };
  // The returned keys are the rows left out in this save. The caller gets them back, and the picks
  // already stored for them are not touched.
  const std::set<std::string> skipped = save_matches(*conn, forms, names, posted);
  conn->commit();

  EXPECT_EQ(skipped, (std::set<std::string>{"kept"}));
  EXPECT_EQ(pick("tiger-10").str(), "TIG-10/1") << "as the Catalog spells it; an empty kit field is a kit";
  EXPECT_EQ(pick("kept").str(), "TIG-10/1") << "left out keeps the pick it had";
  EXPECT_EQ(pick("single thing").str(), "TIG-10/0") << "no kit field: the proposed flag";
  EXPECT_TRUE(pick("nobody").is_none()) << "a key that isn't a row";
  // The two are LAB, added above, and the TESTING product already in the fresh database.
  EXPECT_EQ(one("SELECT COUNT(*) FROM products WHERE product_type = 'Testing service'").as_int(), 2)
      << "the Catalog's own Testing service product is used, none made";
  EXPECT_EQ(pick("lab work").str(), "TESTING/0") << "the Testing service is never a kit";
  EXPECT_EQ(pick("odd").str(), "LAB/0");

  // A new product's SKU is built from the name, with a dash for the blank, so apple and apple pie
  // don't collide.
  EXPECT_EQ(pick("apple").str(), "JF-APPLE/0") << "each key keeps its own flag";
  EXPECT_EQ(pick("apple pie").str(), "JF-APPLE-PIE/1");
  // The SKU comes from the catalogue's product name, "Semax", not from the option labels. Built
  // from the labels, the Single and the 10 Pack would become two products.
  EXPECT_EQ(pick("ez-option:1").str(), "JF-SEMAX/0") << "a Single and its 10 Pack share the product's own name";
  EXPECT_EQ(pick("ez-option:2").str(), "JF-SEMAX/1");
  EXPECT_EQ(one("SELECT product_name || ' / ' || notes FROM products WHERE sku = 'JF-SEMAX'").str(),
            "Semax / Added from an EZFormz export");
  EXPECT_EQ(one("SELECT kind FROM ezformz_forms WHERE form_id = '5'").str(), "batch");
  // The test added no row for form 5, so saving the kind made it, with watched set.
  EXPECT_EQ(one("SELECT watched FROM ezformz_forms WHERE form_id = '5'").as_int(), 1);

  // Names differing only in letter case share one new product; the last key
  // field for a key wins; a kind that isn't one changes nothing.
  const std::vector<forms::ExportForm> cased{
      jot("Cased", {sub({{"Rho", 1, 5}, {"NFT rho", 1, 5}, {"RHO (2 kits)", 1, 5}})})};
  // The list isn't const because a row is added to it by hand.
  Names two = names_on_forms(cased);
  // This gives a second key whose label, RHO, differs from Rho in capitals alone, so the two rows
  // ask for the same new product.
  two.push_back({"rho!", NameEntry{"RHO", 1, {"Cased"}, "", {}, false}});
  // The key "rho" is posted twice, first with TIG-10 and then as a new product. The earlier
  // EZFormz forms are passed, not the cased one, so form 5 is known and "warehouse" is turned down
  // for its value, not for its form.
  save_matches(*conn, forms, two,
               Posted{{"key_0", "rho"},
                      {"map_0", "TIG-10"},
                      {"key_1", "rho"},
                      {"map_1", "__new__"},
                      {"key_2", "rho!"},
                      {"map_2", "__new__"},
                      {"kind_ez:5", "warehouse"}});
  // Neither row has a kit field, so both take the proposed flag, which is a kit for a name that
  // doesn't say single.
  EXPECT_EQ(pick("rho").str(), "JF-RHO/1");
  EXPECT_EQ(pick("rho!").str(), "JF-RHO/1");
  // The pattern would also count a numbered second SKU such as JF-RHO-1, so 1 means the product
  // really is shared.
  EXPECT_EQ(one("SELECT COUNT(*) FROM products WHERE sku LIKE 'JF-RHO%'").as_int(), 1);
  EXPECT_EQ(one("SELECT kind FROM ezformz_forms WHERE form_id = '5'").str(), "batch");
}

TEST_F(Matching, TheTestingChoiceMakesTheProductOnce) {
  // The fresh database already has a Testing service product. Removing it makes the save create
  // one.
  conn->execute("DELETE FROM products");
  const std::vector<forms::ExportForm> forms{jot("F", {sub({{"Alpha", 1, 5}, {"Beta", 1, 5}})})};
  const Names names = names_on_forms(forms);
  // Both rows ask for testing in one save, so the second has to find the product the first one
  // made. Alpha's kit field is 1 and Beta has none, yet both must end as 0.
  save_matches(*conn, forms, names,
               Posted{{"key_0", "alpha"},
                      {"map_0", std::string(forms::TESTING_CHOICE)},
                      {"kit_0", "1"},
                      {"key_1", "beta"},
                      {"map_1", std::string(forms::TESTING_CHOICE)}});
  EXPECT_EQ(one("SELECT COUNT(*) FROM products WHERE product_type = 'Testing service'").as_int(), 1);
  // The count of 1 above makes this SKU the only candidate. It is read back, so the test doesn't
  // depend on how a new testing product is numbered.
  const std::string sku = one("SELECT sku FROM products WHERE product_type = 'Testing service'").str();
  EXPECT_EQ(pick("alpha").str(), sku + "/0");
  EXPECT_EQ(pick("beta").str(), sku + "/0");
}

}  // namespace
}  // namespace kr::jotform
