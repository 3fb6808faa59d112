// Catalogue rows from an export file and from the API's answer, and the
// paid test of an EZFormz order.
#include "exchange/ezforms/catalog.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "exchange/ezforms/document.h"
#include "exchange/ezforms/records.h"
#include "ez_export.h"

namespace {

using kr::Value;
namespace ez = kr::ezforms;

using kr::testing::ez_json;

// Comparing text covers the order of the rows as well as the fields json_of writes, and a failed
// check prints both lists in full.
std::string rows_text(const std::vector<kr::forms::CatalogRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(ez::json_of(r));
  return kr::json::dumps(out);
}

TEST(EzCatalog, AFileAndTheApiGiveOneFormTheSameRows) {
  // The form's id is the number 101 here, while the API calls below take it once as the text
  // "ez:101" and once as the bare number. All three must give the same rows.
  const auto rows = ez::catalog_rows(ez_json(kr::testing::ez_export()), Value(101));
  const auto api = ez::catalog_from_api(ez_json(R"({"id": "ez:101"})"), ez_json(kr::testing::EZ_PRODUCTS_101));
  EXPECT_EQ(rows_text(rows), rows_text(api));
  EXPECT_EQ(rows_text(ez::catalog_from_api(Value(101), ez_json(kr::testing::EZ_PRODUCTS_101))), rows_text(rows));

  // Products by sort_order (p2 has none: 0), each product's options the same
  // way; the option without an id leaves no gap.
  std::vector<std::string> keys;
  // The sort value is a row's place in the finished order, not the sort_order of the source, so it
  // has to run 0, 1, 2, 3 across products.
  for (const auto& r : rows) keys.push_back(r.key + "#" + std::to_string(r.sort));
  EXPECT_EQ(keys, (std::vector<std::string>{"ez-option:21#0", "ez-option:31#1", "ez-option:12#2", "ez-option:11#3"}));
  // An unknown price, cost or low-stock level is null, while a stock of 0 stays 0. The two must
  // not be merged, since one means no figure and the other means none left.
  EXPECT_EQ(kr::json::dumps(ez::json_of(rows[0])),
            R"j({"key": "ez-option:21", "option_id": "21", "product_id": "p2", "name": "Semax (5mg)", )j"
            R"("product_name": "Semax", "label": "5mg", "price": null, "stock": 0, "unit_cost": null, )"
            R"("low_stock": null, "hidden": true, "category": "", "description": "", "size_label": "", "sort": 0})");
  EXPECT_EQ(rows[1].name, "BPC");
  EXPECT_TRUE(rows[1].hidden);
  EXPECT_EQ(rows[1].size_label, "5 mg");
  EXPECT_EQ(kr::json::dumps(ez::json_of(rows[2])),
            R"j({"key": "ez-option:12", "option_id": "12", "product_id": "p1", "name": "Reta 20 (10 Pack)", )j"
            R"("product_name": "Reta 20", "label": "10 Pack", "price": 400.0, "stock": 3, "unit_cost": 12.5, )"
            R"("low_stock": 1, "hidden": false, "category": "GLP", "description": "A peptide", "size_label": "", )"
            R"("sort": 2})");
  EXPECT_EQ(rows[3].price, 45.0);
  EXPECT_FALSE(rows[3].stock);      // blank: EZFormz doesn't count it
  EXPECT_FALSE(rows[3].unit_cost);  // the placeholder cent
}

// Products 2 and 4 have no sort_order and count as 0, so they precede 1 and 3, where the text "1"
// ties with the number 1. Ties keep list order, giving products 2, 4, 1, 3 and so options b, d, a,
// c. Option d also shows that a product_id of "4" finds the product whose id is the number 4.
TEST(EzCatalog, TiesKeepListOrderAndCostsOfACentOrLessAreUnknown) {
  const Value data = ez_json(R"({"products": [{"id": 1, "form_id": "f", "sort_order": "1"}, {"id": 2, "form_id": "f"},
      {"id": 3, "form_id": "f", "sort_order": 1}, {"id": 4, "form_id": "f"}],
    "product_options": [{"id": "a", "product_id": 1, "unit_cost": "0.01"}, {"id": "b", "product_id": 2, "unit_cost": 0},
      {"id": "c", "product_id": 3, "unit_cost": 0.02}, {"id": "d", "product_id": "4", "is_unpublished": "yes"}]})");
  const auto rows = ez::catalog_rows(data, Value("f"));
  std::string order;
  for (const auto& r : rows) order += r.option_id;
  EXPECT_EQ(order, "bdac");
  // Row 0 is option b with a cost of 0 and row 2 is option a with "0.01"; both count as unknown.
  // Option c, at 0.02, is the first cost above the cut and is kept.
  EXPECT_FALSE(rows[0].unit_cost);
  EXPECT_FALSE(rows[2].unit_cost);
  EXPECT_EQ(rows[3].unit_cost, 0.02);
  // Row 1 is option d: an is_unpublished of "yes" does not hide it.
  EXPECT_FALSE(rows[1].hidden);
  // A form nobody lists, a null product list and an empty API answer each give no rows instead of
  // an error.
  EXPECT_TRUE(ez::catalog_rows(data, Value("other")).empty());
  EXPECT_TRUE(ez::catalog_rows(ez_json(R"({"products": null})"), Value("f")).empty());
  EXPECT_TRUE(ez::catalog_from_api(Value("f"), Value()).empty());
  // A file's entry that isn't a record is an error, not a refusal the
  // owner reads.
  EXPECT_THROW(ez::catalog_rows(ez_json(R"({"products": [1]})"), Value("f")), ez::Error);
  // Handlers are tried in order, so an ExportError lands in the first one even if it also counts
  // as an ez::Error, which EXPECT_THROW above would accept.
  try {
    ez::catalog_rows(ez_json(R"({"product_options": ["x"]})"), Value("f"));
  } catch (const kr::forms::ExportError&) {
    ADD_FAILURE() << "an ExportError";
  } catch (const ez::Error&) {
  }
}

TEST(EzPaid, APaymentTimeDecidesWhenTheOrderHasTheKey) {
  // A filled paid_at makes even a pending order paid. A paid_at of "0", 0.0, false or blank text
  // is no payment time, yet the status still has a say: completed and return_refunded are paid,
  // confirmed is not. Without the key, confirmed is enough. Status is matched without regard to
  // case or outer spaces, as " RETURN_REFUNDED " shows.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"status": "Shipped"})", true},
      {R"({"status": "confirmed"})", true},
      {R"({"status": "pending"})", false},
      {R"({"status": "on_hold"})", false},
      {R"({"status": "delivered"})", false},
      {R"({})", false},
      {R"({"status": "packing", "paid_at": null})", false},
      {R"({"status": "shipped", "paid_at": null})", true},
      {R"({"status": "pending", "paid_at": "2026-01-02"})", true},
      {R"({"status": "pending", "paid_at": 1700000000})", true},
      {R"({"status": "completed", "paid_at": "0"})", true},
      {R"({"status": "confirmed", "paid_at": "0"})", false},
      {R"({"status": "confirmed", "paid_at": 0.0})", false},
      {R"({"status": "confirmed", "paid_at": false})", false},
      {R"({"status": "delivered", "paid_at": ""})", false},
      {R"({"status": " RETURN_REFUNDED ", "paid_at": ""})", true},
  };
  for (const auto& [order, paid] : cases) EXPECT_EQ(ez::is_paid(ez_json(order)), paid) << order;
}

TEST(EzPaid, YesNoValues) {
  // Outer spaces and case are forgiven for the word true but not for the digit: " TRUE " gives "1"
  // and " 1 " gives "0". Other numbers, such as 2, are not yes.
  const std::vector<std::pair<Value, const char*>> cases = {
      {Value(true), "1"},     {Value(1), "1"},     {Value(1.0), "1"}, {Value("1"), "1"},
      {Value(" TRUE "), "1"}, {Value(false), "0"}, {Value(0), "0"},   {Value("yes"), "0"},
      {Value(" 1 "), "0"},    {Value(), "0"},      {Value(2), "0"},
  };
  for (const auto& [v, flag] : cases) EXPECT_EQ(ez::_flag01(v), flag) << v.repr();
}

}  // namespace
