// The weekly summary's subject, text and HTML for a pinned week, through
// `kestrum-dev summary build`, against hand-written expected files.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/clock.h"
#include "core/text.h"
#include "support/fixture.h"

namespace kr::summary {
namespace {

namespace t = kr::testing;

std::string tool() { return std::string(KR_BINARY_DIR) + "/kestrum-dev"; }

std::string expected(const std::string& name, const std::string& expires = "") {
  std::ifstream in(std::string(KR_SOURCE_RESOURCES) + "/../tests/documents/summary/expected/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return text::replace(s.str(), "{expires}", expires);
}

class SummaryContent : public t::FreshDb {
 protected:
  // The summary of 1..7 December 2025 as the tool builds it on the 8th.
  nlohmann::json build() {
    conn->commit();
    const auto r = t::run(tool() + " summary build '" + paths::db_path().string() +
                          "' 2025-12-01 2025-12-07 --today 2025-12-08 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
  void expect(const nlohmann::json& got, const std::string& name, const std::string& expires = "") {
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(got["subject"].get<std::string>() + "\n", expected(name + ".subject"));
    EXPECT_EQ(got["text"].get<std::string>(), expected(name + ".txt", expires));
    EXPECT_EQ(got["html"].get<std::string>() + "\n", expected(name + ".html", expires));
  }
};

// One order under a company name whose product, SKU and lot names need
// escaping, a line without a product among its lines, eleven products
// below their reorder point and a lot that expires in ten days.
TEST_F(SummaryContent, OneOrderWeekUnderACompanyName) {
  meta("company_name", "Acme & Sons");
  add("products", {{"sku", Value("A&1")}, {"product_name", Value("Alpha <\"best\"> & 'co'")}, {"retail_price", 10}});
  for (int i = 1; i <= 11; ++i) {
    char sku[8];
    std::snprintf(sku, sizeof sku, "P%02d", i);
    add("products", {{"sku", Value(sku)},
                     {"product_name", Value(std::string("Low ") + sku)},
                     {"retail_price", 5},
                     {"reorder_point_vials", 5}});
  }
  const std::string expires = clock::iso(clock::add_days(clock::today_day(), 10));
  add("lots", {{"lot_id", Value("L<1>")},
               {"sku", Value("A&1")},
               {"vials_received", 20},
               {"status", Value("Available")},
               {"expiration_date", Value(expires)}});
  add("customers", {{"customer_id", Value("C-1")}, {"name", Value("Buyer")}});
  add("orders", {{"order_id", Value("O-1")},
                 {"order_date", Value("2025-12-03")},
                 {"customer_id", Value("C-1")},
                 {"status", Value("Pending")}});
  add("order_lines",
      {{"order_id", Value("O-1")}, {"seq", 1}, {"sku", Value("A&1")}, {"lot_id", Value("L<1>")}, {"quantity", 2}});
  add("order_lines", {{"order_id", Value("O-1")}, {"seq", 2}, {"quantity", 1}, {"price_override", 5}});
  add("payments",
      {{"order_id", Value("O-1")}, {"date", Value("2025-12-04")}, {"amount", 25}, {"method", Value("Wire")}});
  expect(build(), "one_order", expires);
}

// A business that counts in units: a week without orders after one with
// five, and more money handed back than came in.
TEST_F(SummaryContent, NoOrdersAfterFiveAndNegativeCashInUnits) {
  meta("count_word", "unit");
  add("products", {{"sku", Value("B1")}, {"product_name", Value("Beta")}, {"retail_price", 10}});
  add("lots", {{"lot_id", Value("LB")}, {"sku", Value("B1")}, {"vials_received", 100}, {"status", Value("Available")}});
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "O-" + std::to_string(i);
    add("orders", {{"order_id", Value(id)}, {"order_date", Value("2025-11-25")}, {"status", Value("Pending")}});
    add("order_lines",
        {{"order_id", Value(id)}, {"seq", 1}, {"sku", Value("B1")}, {"lot_id", Value("LB")}, {"quantity", 1}});
    add("payments",
        {{"order_id", Value(id)}, {"date", Value("2025-11-25")}, {"amount", 10}, {"method", Value("Card")}});
  }
  add("refunds", {{"order_id", Value("O-1")},
                  {"date", Value("2025-12-02")},
                  {"amount", 20},
                  {"kind", Value("money")},
                  {"excess", 0}});
  expect(build(), "units");
}

}  // namespace
}  // namespace kr::summary
