// The COA read of a certificate the program's own PDF writer made, through
// the developer tool: the read's fields are the parser's whole record.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "coa/parse.h"
#include "core/json.h"
#include "integration/coa_certificate_pdf.h"
#include "support/testing.h"

namespace coa_read_test {

namespace coa = kr::coa;
namespace t = kr::testing;

namespace {

const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";
std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// A certificate written by the PDF writer: the read's `fields` are the
// parser's whole record of the text the read took from it.
TEST(CoaRead, ATextPdfGivesTheParsersWholeRecord) {
  t::TempDir dir;
  t::write_file(dir / "coa.pdf", kr::integration::coa_certificate_pdf());
  auto r = t::run(DEV + " coa read " + sh_quote((dir / "coa.pdf").string()) + " application/pdf");
  ASSERT_EQ(r.status, 0) << r.out;
  auto got = kr::json::parse(r.out);
  ASSERT_TRUE(got) << r.out;
  EXPECT_EQ((*got)["method"], "text");
  EXPECT_TRUE((*got)["is_coa"]);
  ASSERT_LT((*got)["char_count"].get<int>(), 2000);
  const std::string text = (*got)["text_excerpt"];
  EXPECT_EQ((*got)["fields"], coa::parse(text).to_json()) << text;
  std::map<std::string, nlohmann::ordered_json> values;
  for (const auto& [key, entry] : (*got)["fields"].items()) values[key] = entry["value"];
  const std::map<std::string, nlohmann::ordered_json> want = {
      {"purity_pct", 99.31},          {"cdmo_lot_number", "2404-117B"},  {"coa_number", "QA-240117"},
      {"sample_name", "BPC-157 5mg"}, {"coa_date", "2025-03-04"},        {"expiration_date", "2027-01-15"},
      {"overall_result", "PASS"},     {"endotoxin_value", "0.42 EU/mg"}, {"endotoxin_result", "Pass"},
      {"reviewed_by", "Jane Smith"},  {"lab_name", "Acme Testing Labs"}, {"labeled_content_mg", 5.0},
  };
  EXPECT_EQ(values, want) << text;
}

}  // namespace coa_read_test
