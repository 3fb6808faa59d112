// The product form rules on their own: the boxes and sell unit, the retail
// price worked out from a kit, the automatic name and the number checks,
// with the count word of a business that counts units.
#include "pages/catalog/rules.h"

#include <gtest/gtest.h>

#include "support/fixture.h"
#include "web/http.h"
#include "wording/wording.h"

namespace kr::pages::catalog {
namespace {

using kr::testing::FreshDb;

// A field left out of the list is absent from the form, and the rules tell that apart from one
// posted blank. In the naming cases, for example, a blank product_name is refused while a form
// holding only a sku passes.
web::MultiDict form_of(const std::vector<std::pair<std::string, std::string>>& fields) {
  web::MultiDict f;
  for (const auto& [k, v] : fields) f.add(k, v);
  return f;
}

// The projected values of a form: every posted product column, trimmed, blank as none.
Map values_of(const web::MultiDict& f) { return db::clean("products", f.to_map()); }

// The price worked out is kit_price divided by kit_size, to six places, so 600 over 12 gives 50
// and 100 over 3 gives 33.333333. The size is cut to a whole number before dividing: 10.9 divides
// as 10, and 0.5 becomes 0 and leaves the price empty. A blank, missing or plain 0 size counts as
// 10 instead. A retail price that holds anything, even letters, is never overwritten.
TEST(NotForSale, WorksOutTheRetailPriceOnlyForKitsWithABlankPrice) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    Value retail;  // what retail_price holds afterwards
    const char* why;
  } cases[] = {
      {{{"sell_unit", "kit"}, {"kit_price", "600"}, {"kit_size", ""}, {"retail_price", ""}},
       Value(60.0),
       "blank size: 10"},
      {{{"sell_unit", "kit"}, {"kit_price", "600"}, {"kit_size", "12"}, {"retail_price", ""}}, Value(50.0), "size 12"},
      {{{"sell_unit", "kit"}, {"kit_price", "100"}, {"kit_size", "3"}, {"retail_price", ""}},
       Value(33.333333),
       "6 places"},
      {{{"sell_unit", "kit"}, {"kit_price", "100"}, {"kit_size", "10.9"}, {"retail_price", ""}},
       Value(10.0),
       "cut to 10"},
      {{{"sell_unit", "kit"}, {"kit_price", "100"}, {"kit_size", "0"}, {"retail_price", ""}},
       Value(10.0),
       "0 reads 10"},
      {{{"sell_unit", "kit"}, {"kit_price", "100"}, {"kit_size", "0.5"}, {"retail_price", ""}},
       Value(),
       "cuts to 0: none"},
      {{{"sell_unit", "either"}, {"kit_price", "100"}, {"retail_price", "12"}}, Value(12.0), "a typed price stays"},
      {{{"sell_unit", "vial"}, {"kit_price", "100"}, {"retail_price", ""}}, Value(), "vials stay unpriced"},
      {{{"sell_unit", "Kit"}, {"kit_price", "100"}, {"retail_price", ""}}, Value(), "Kit is not kit"},
      {{{"sell_unit", "kit"}, {"kit_price", "100"}, {"retail_price", "abc"}},
       Value("abc"),
       "letters stay, to be refused"},
      {{{"sell_unit", "kit"}, {"kit_price", "$1,000"}, {"retail_price", ""}}, Value(100.0), "a typed kit price"},
      {{{"sell_unit", "kit"}, {"kit_price", "-50"}, {"retail_price", ""}}, Value(-5.0), "a negative kit price"},
  };
  for (const auto& c : cases) {
    auto f = form_of(c.fields);
    Map v = values_of(f);
    // _typed_amounts has to run first, so that a kit price typed as "$1,000" is the number 1000 by
    // the time it is divided by 10. The check below reads v itself, so both steps have to change
    // that map and not a copy of it.
    _not_for_sale(_typed_amounts(v), f);
    EXPECT_EQ(v.get("retail_price"), c.retail) << c.why;
  }
  // Without a sell_unit field the rule has nothing to decide on. A kit price of 100 with a blank
  // retail price would otherwise look like a kit to be priced at 10.
  auto f = form_of({{"kit_price", "100"}, {"retail_price", ""}});
  Map v = values_of(f);
  _not_for_sale(v, f);
  EXPECT_FALSE(v.contains("sell_unit")) << "no sell-unit box changes neither the unit nor the price";
  EXPECT_TRUE(v.get("retail_price").is_none());
}

// A browser posts nothing for an unticked box, so the not_for_sale_shown marker is what separates
// "unticked" from "not on this form". With the marker, the missing not_for_sale becomes 0. The
// sell unit is settled in the same call, and the unknown word "pack" falls back to "vial".
TEST(NotForSale, TheBoxesCountOnlyWhenTheFormShowedThem) {
  auto shown = form_of({{"not_for_sale_shown", "1"}, {"no_reorder", "yes"}, {"sell_unit", "pack"}});
  Map v = values_of(shown);
  _not_for_sale(v, shown);
  EXPECT_EQ(v.get("not_for_sale"), Value(int64_t(0)));
  EXPECT_EQ(v.get("no_reorder"), Value(int64_t(0))) << "anything but 1 is unticked";
  EXPECT_EQ(v.get("sell_unit"), Value("vial"));
  // Here a ticked box arrives without the marker, and the rule must not add a no_reorder value
  // that the form never offered.
  auto hidden = form_of({{"not_for_sale", "1"}});
  Map w = values_of(hidden);
  _not_for_sale(w, hidden);
  EXPECT_FALSE(w.contains("no_reorder"));
}

// An automatic name is the compound with its runs of spaces closed up, then the strength without
// idle decimals: " BPC   157 " and "5.0" give "BPC 157 5 mg", replacing the typed "x". A strength
// that is zero or no number is dropped from the name instead of being refused.
TEST(AutoName, NamesFromCompoundAndStrengthOrInsistsOnAName) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::optional<std::string> problem;
    Value name;
  } cases[] = {
      {{{"auto_name", "1"},
        {"peptide_compound", " BPC   157 "},
        {"strength_mg_per_vial", "5.0"},
        {"product_name", "x"}},
       std::nullopt,
       Value("BPC 157 5 mg")},
      {{{"auto_name", "1"}, {"peptide_compound", "Gly"}, {"strength_mg_per_vial", "abc"}}, std::nullopt, Value("Gly")},
      {{{"auto_name", "1"}, {"peptide_compound", "Gly"}, {"strength_mg_per_vial", "0"}}, std::nullopt, Value("Gly")},
      {{{"auto_name", "1"}, {"peptide_compound", "  "}, {"product_name", "Typed"}},
       "Enter the peptide / compound, or untick the automatic name and type one.",
       Value("Typed")},
      {{{"product_name", "   "}}, "Enter a product name.", Value()},
      {{{"sku", "X"}}, std::nullopt, Value()},
  };
  for (const auto& c : cases) {
    auto f = form_of(c.fields);
    Map v = values_of(f);
    // _auto_name returns the problem and writes the name into v, so both are checked. When the
    // compound is blank the typed name stays in place next to the message. A form that posts
    // neither auto_name nor product_name is left alone.
    EXPECT_EQ(_auto_name(v, f), c.problem);
    EXPECT_EQ(v.get("product_name"), c.name);
  }
}

// _product_problem takes only the values, but its messages use the count word kept in the
// settings, so these cases need a database.
class ProductProblem : public FreshDb {};

// Only one problem is reported, and the prices come before the kit size: -5.0 with a size of "0"
// gives the retail message. Typed money is understood, so "$1,250.50" passes and "-$5" is refused
// as negative, not as unreadable. A kit size in letters gets the same "at least 1" message as one
// that is too small, and an empty price is no problem.
TEST_F(ProductProblem, PricesFirstThenTheKitSizeInTheCountWord) {
  struct Case {
    Map values;
    std::optional<std::string> problem;
  } cases[] = {
      {Map{{"retail_price", Value("0")}, {"kit_size", Value("1")}}, std::nullopt},
      {Map{{"retail_price", Value("-0.01")}}, "The retail price can't be less than zero."},
      {Map{{"retail_price", Value("inf")}}, "The retail price must be a number."},
      {Map{{"retail_price", Value("forty five")}}, "The retail price must be a number."},
      {Map{{"retail_price", Value("$1,250.50")}}, std::nullopt},
      {Map{{"retail_price", Value("-$5")}}, "The retail price can't be less than zero."},
      {Map{{"kit_price", Value("abc")}}, "The kit price must be a number."},
      {Map{{"est_vial_cost", Value("-1")}}, "The cost per vial can't be less than zero."},
      {Map{{"kit_size", Value("0.5")}}, "Vials in a kit must be at least 1."},
      {Map{{"kit_size", Value("letters")}}, "Vials in a kit must be at least 1."},
      {Map{{"retail_price", Value(-5.0)}, {"kit_size", Value("0")}}, "The retail price can't be less than zero."},
      {Map{{"retail_price", Value()}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_product_problem(c.values), c.problem);
  meta(wording::META_KEY, "unit");
  // _product_problem is not handed this connection, so the new word is committed before the
  // messages are asked for again. The word then shows up both inside a message, "per unit", and as
  // the capitalised plural "Units" that opens one.
  conn->commit();
  EXPECT_EQ(_product_problem(Map{{"est_vial_cost", Value("-1")}}), "The cost per unit can't be less than zero.");
  EXPECT_EQ(_product_problem(Map{{"kit_size", Value("0")}}), "Units in a kit must be at least 1.");
}

}  // namespace
}  // namespace kr::pages::catalog
