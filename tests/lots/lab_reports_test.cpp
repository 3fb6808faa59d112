// The lab report form's reading, case by case: what each field becomes and
// the problem text it gives, and the typing of a review form's ticked
// values with their refusals.
#include "lots/lab_reports.h"

#include <gtest/gtest.h>

#include "lots/coa_review.h"
#include "support/fixture.h"
#include "wording/wording.h"

namespace kr::lots {
namespace {

// One form and what it should give. `strength` is the milligrams on the lot's label, if known. An
// empty `problem` means the form is accepted, and `expect` lists only the columns the case cares
// about, so it may be empty when the problem text is the point.
struct FormCase {
  const char* name;
  Map form;
  std::optional<double> strength;
  const char* problem;
  std::vector<std::pair<const char*, Value>> expect;  // column -> value
};

// report_form_values takes no connection, yet its wording follows a setting kept in the database,
// so these tests run on a fresh one.
class ReportForm : public kr::testing::FreshDb {};

// The limits show in pairs of cases. A purity of 1 or 100 is accepted, while 0.996 is taken for a
// fraction and answered with 99.6, and 0 or 100.5 gets the general message. The kit's-total check
// needs a strength: 20 mg is more than three times 5 mg, but passes when no strength is given.
TEST_F(ReportForm, EachFieldIsCheckedAndTyped) {
  // Masses 10.2 and 25 are refused because 25 is more than twice 10.2, which is 20.4. Three masses
  // are averaged: 22.891, 23.24 and 23.11 add up to 69.241, a third of which rounds to 23.08. A
  // test is listed in `tests` when its box is ticked, as with test_mass, or when its figure is
  // filled in, as with purity_pct.
  const std::vector<FormCase> cases = {
      {"purity below one",
       Map{{"purity_pct", Value("0.996")}},
       std::nullopt,
       "purity is a percentage: 0.996 would be 0.996%. For 99.6% type 99.6",
       {}},
      {"purity with a decimal comma",
       Map{{"purity_pct", Value("99,6")}},
       std::nullopt,
       "",
       {{"purity_pct", Value(99.6)}}},
      {"purity with a spaced percent sign",
       Map{{"purity_pct", Value("99.6 %")}},
       std::nullopt,
       "",
       {{"purity_pct", Value(99.6)}, {"tests", Value("purity")}}},
      {"purity of 100", Map{{"purity_pct", Value("100")}}, std::nullopt, "", {{"purity_pct", Value(100.0)}}},
      {"purity of 1", Map{{"purity_pct", Value("1")}}, std::nullopt, "", {{"purity_pct", Value(1.0)}}},
      {"purity of 0", Map{{"purity_pct", Value("0")}}, std::nullopt, "purity is a percentage, e.g. 99.6", {}},
      {"purity over 100", Map{{"purity_pct", Value("100.5")}}, std::nullopt, "purity is a percentage, e.g. 99.6", {}},
      {"masses apart by more than double",
       Map{{"mass_values", Value("10.2; 25")}},
       std::nullopt,
       "the masses differ by more than double (10.2 mg, 25 mg): check they're all in the same unit",
       {}},
      {"a kit's total on a 5 mg lot",
       Map{{"mass_values", Value("20")}},
       5.0,
       "the mass reads 20 mg, more than three times the 5 mg on the label: likely a kit's total. Type one vial's",
       {}},
      {"the same mass with no strength",
       Map{{"mass_values", Value("20")}},
       std::nullopt,
       "",
       {{"tested_mg", Value(20.0)}}},
      {"three masses",
       Map{{"mass_values", Value("22.891; 23.24; 23.11")}},
       25.0,
       "",
       {{"mass_values", Value("22.891; 23.24; 23.11")}, {"tested_mg", Value(23.08)}, {"tests", Value("mass")}}},
      {"a tiny mass in %g form",
       Map{{"mass_values", Value("0.00005 mg")}},
       std::nullopt,
       "",
       {{"mass_values", Value("5e-05")}}},
      {"a mass that is no number", Map{{"mass_values", Value("lots")}}, std::nullopt, "the mass isn't a number", {}},
      {"a compact date", Map{{"test_date", Value("20261004")}}, std::nullopt, "the test date isn't a date", {}},
      {"a real date",
       Map{{"test_date", Value(" 2026-10-04 ")}},
       std::nullopt,
       "",
       {{"test_date", Value("2026-10-04")}}},
      {"a link without its scheme",
       Map{{"verify_url", Value("lab.example.org/v/1")}},
       std::nullopt,
       "",
       {{"verify_url", Value("https://lab.example.org/v/1")}}},
      {"results and untick tests",
       Map{{"identity_result", Value("Not tested")},
           {"sterility_result", Value("pass")},
           {"endotoxin_value", Value(" <0.5 ")},
           {"test_mass", Value("1")},
           {"retest", Value("on")}},
       std::nullopt,
       "",
       {{"identity_result", Value("Not tested")},
        {"sterility_result", Value()},
        {"endotoxin_value", Value("<0.5")},
        {"tests", Value("mass, endotoxin, identity")},
        {"retest", Value(int64_t{1})}}},
      {"a long lab name is cut",
       Map{{"lab", Value(std::string(600, 'x'))}},
       std::nullopt,
       "",
       {{"lab", Value(std::string(500, 'x'))}}},
      {"every problem in order",
       Map{{"purity_pct", Value("0")},
           {"mass_values", Value("lots")},
           {"verify_url", Value("no link")},
           {"test_date", Value("soon")}},
       std::nullopt,
       "the test date isn't a date; the lab verify link needs to be a web address, e.g. "
       "https://lab.example.com/verify/ABC123; the mass isn't a number; purity is a percentage, e.g. 99.6",
       {}},
  };
  for (const auto& c : cases) {
    const auto [values, problem] = report_form_values(c.form, c.strength);
    // The whole text is compared, so when several fields are wrong the order matters too: date,
    // link, mass, then purity, joined by semicolons, whatever the order of the form.
    EXPECT_EQ(problem, c.problem) << c.name;
    // Both sides are compared as repr text, so a failure prints the two values along with the case
    // and the column.
    for (const auto& [col, want] : c.expect) EXPECT_EQ(values.get(col).repr(), want.repr()) << c.name << ": " << col;
  }
  // An empty form still gives every column, in this fixed order. A column added to the reader has
  // to be added to the list below as well.
  const auto [values, problem] = report_form_values(Map{}, std::nullopt);
  std::vector<std::string> columns;
  for (const auto& [k, v] : values) columns.push_back(k);
  EXPECT_EQ(columns,
            (std::vector<std::string>{"lab", "test_date", "tests", "batch", "mass_values", "tested_mg", "purity_pct",
                                      "endotoxin_value", "identity_value", "sterility_value", "heavy_metals_value",
                                      "endotoxin_result", "identity_result", "sterility_result", "heavy_metals_result",
                                      "verify_url", "retest", "notes"}));
  // An unticked retest box is stored as 0, not as null.
  EXPECT_EQ(values.get("retest").repr(), "0");
}

TEST_F(ReportForm, AKitsTotalIsWordedForUnitsWhenTheBusinessCountsThem) {
  // The count word is a setting in the meta table. It is committed before the form is read.
  db::set_meta(*conn, wording::META_KEY, Value("unit"));
  conn->commit();
  // The same 20 mg on a 5 mg lot as in the table of cases, so the kit's-total message is sure to
  // be given.
  const auto [values, problem] = report_form_values(Map{{"mass_values", Value("20")}}, 5.0);
  EXPECT_NE(problem.find("Type one unit's"), std::string::npos) << problem;
  // Only the kit's-total message follows the count word.
  const auto [v2, p2] = report_form_values(Map{{"purity_pct", Value("0.5")}}, std::nullopt);
  // The suggestion is the typed figure times a hundred, with no trailing zeros: 0.5 becomes 50.
  EXPECT_EQ(p2, "purity is a percentage: 0.5 would be 0.5%. For 50% type 50");
}

// clean_link gives a pair, the link and the problem. At most one of them is set in these cases,
// and a blank field sets neither, since the link is optional.
TEST(CleanLink, BlankGoodAndBad) {
  EXPECT_EQ(clean_link(Value()), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_EQ(clean_link(Value("  ")).first, std::nullopt);
  EXPECT_EQ(clean_link(Value("  ")).second, std::nullopt);
  EXPECT_EQ(clean_link(Value(" lab.example.org/x ")).first, "https://lab.example.org/x");
  // Each one breaks a different rule: a space in the address, a host without a dot, and a scheme
  // other than the web's.
  for (const char* bad : {"a b.example/x", "localhost/x", "ftp://lab.example.org/x"}) {
    const auto [link, problem] = clean_link(Value(bad));
    EXPECT_FALSE(link) << bad;
    EXPECT_EQ(problem, "the lab verify link needs to be a web address, e.g. https://lab.example.com/verify/ABC123")
        << bad;
  }
}

}  // namespace
}  // namespace kr::lots
