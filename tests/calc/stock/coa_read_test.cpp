// Certificate numbers, column values, kit totals and masses.
#include "calc/stock/coa_read.h"

#include <gtest/gtest.h>

#include <cmath>

namespace calc = kr::calc;
using kr::Value;

namespace {

// Feeds the certificate readers raw texts and compares what comes back. coa_number settles what a
// comma means, coa_value fits a text to the kind of its column, masses pulls several figures out
// of one text, and kit_total weighs a figure against the label. All but kit_total can take an
// expected size that decides between two readings of the same digits. NONE is a NaN, which equals
// nothing, itself included, so it has to be tested with isnan.
constexpr double NONE = NAN;  // "gives no value" in the tables below

// *got is read only when it holds a value: the first message is built only on failure, and
// ASSERT_TRUE leaves this helper before the comparison. It leaves just the helper, so the caller's
// loop goes on to its next case.
void expect_reads(const std::optional<double>& got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_FALSE(got.has_value()) << what << " read " << *got;
  } else {
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_DOUBLE_EQ(*got, want) << what;
  }
}

// Without a hint, a comma before exactly three digits groups thousands, so "10,120" is 10120 while
// "99,49" and "12,3456" are decimals. "0,500" is 0.5, as no thousands group starts with 0.
// decimal_comma turns "5,125" into 5.125 but leaves "1,234,567" and "1,005.3" as grouped numbers.
TEST(CoaNumber, ReadsThousandsAndDecimalCommas) {
  struct Case {
    const char* text;
    bool decimal_comma;
    // The size the figure should have: "5,125" reads as 5.125 near 5.0 and as 5125 near 5000.0. A
    // negative size has no effect, so -5.0 gives 5125.
    std::optional<double> near;
    double want;
  } cases[] = {
      {"1,005.3", false, {}, 1005.3},
      {"1,005.3", true, {}, 1005.3},
      {"10,120", false, {}, 10120},
      {"99,49", false, {}, 99.49},
      {"0,500", false, {}, 0.5},
      {"5,125", false, {}, 5125},
      {"5,125", true, {}, 5.125},
      {"5,125", false, 5.0, 5.125},
      {"5,125", false, 5000.0, 5125},
      {"10,120", false, 10000.0, 10120},
      {"1,234,567", true, {}, 1234567},
      {"12,3456", false, {}, 12.3456},
      {" 42 ", false, {}, 42},
      {"-1.5e3", false, {}, -1500},
      {"5,125", false, -5.0, 5125},
      {"1.234,5", false, {}, NONE},
      {"1,2,3", false, {}, NONE},
      {"abc", false, {}, NONE},
      {"", false, {}, NONE},
  };
  for (const auto& c : cases) expect_reads(calc::coa_number(Value(c.text), c.decimal_comma, c.near), c.want, c.text);
  expect_reads(calc::coa_number(Value()), NONE, "none");
}

// A number that does not fit its column becomes null and is not clipped: purity_pct takes 100 but
// neither 0 nor 100.5, and tested_mg turns down "10120 mcg" without converting it. A result has to
// match as a whole, in any case, so " PASS " becomes "Pass" but "passed" becomes null.
TEST(CoaValue, FitsEachColumnKind) {
  struct Case {
    const char* kind;
    const char* raw;
    const char* key;
    std::optional<double> strength;
    Value want;
  } cases[] = {
      {"number", "100", "purity_pct", {}, Value(100.0)},
      {"number", "0", "purity_pct", {}, Value()},
      {"number", "100.5", "purity_pct", {}, Value()},
      {"number", "99,49", "purity_pct", {}, Value(99.49)},
      {"number", " 99,5 % ", "purity_pct", {}, Value(99.5)},
      {"number", "10,120 mg", "tested_mg", 10.0, Value(10.12)},
      {"number", "10,120 mg", "tested_mg", {}, Value(10120.0)},
      {"number", "10120 mcg", "tested_mg", {}, Value()},
      {"number", "  ", "tested_mg", {}, Value()},
      {"result", "not tested", "", {}, Value("Not tested")},
      {"result", " PASS ", "", {}, Value("Pass")},
      {"result", "passed", "", {}, Value()},
      {"text", "  Lab 7 ", "", {}, Value("Lab 7")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(calc::coa_value(c.kind, Value(c.raw), c.key, c.strength), c.want) << c.kind << " " << c.raw;
  EXPECT_TRUE(calc::coa_value("number", Value(), "purity_pct").is_null());
}

// Exactly three times is not more: 30.0 against 10.0 gives false, 30.1 gives true. A missing
// figure, or a missing or zero label, gives false.
TEST(KitTotal, MoreThanThreeTimesTheLabel) {
  EXPECT_TRUE(calc::kit_total(30.1, 10.0));
  EXPECT_FALSE(calc::kit_total(30.0, 10.0));
  EXPECT_FALSE(calc::kit_total(30.1, std::nullopt));
  EXPECT_FALSE(calc::kit_total(30.1, 0.0));
  EXPECT_FALSE(calc::kit_total(std::nullopt, 10.0));
}

// Results are in mg. In "10120; 9980 mcg" the bare number takes its neighbour's unit and becomes
// 10.12. Percentages, vial numbers, counts such as "2 x" and the tolerance after ± are left out. 0
// and 100000 are dropped while 99999 is kept. The table spells the microgram with two different
// characters, the micro sign and the Greek mu, and both count.
TEST(Masses, ReadsEveryVialOfAMassText) {
  struct Case {
    const char* text;
    std::optional<double> near;
    std::vector<double> want;
  } cases[] = {
      {"22.89 mg; 23.24 mg; 23.11", {}, {22.89, 23.24, 23.11}},
      {"Vial 1: 10.2 mg, Vial 2: 9.8 mg", {}, {10.2, 9.8}},
      {"10,2; 9,8", {}, {10.2, 9.8}},
      {"10120; 9980 mcg", {}, {10.12, 9.98}},
      {"10.1 mg (101%)", {}, {10.1}},
      {"5,125", 5.0, {5.125}},
      {"5,125", {}, {5125}},
      {"10,120 mcg", {}, {10.12}},
      {"10,120 mcg", 10.0, {10.12}},
      {"9800 µg, 10.1 μg", {}, {9.8, 0.0101}},
      {"2 x 10.1 mg ± 0.3", {}, {10.1}},
      {"sample #2 = 9.9mg\n Cap 3) 10 mg", {}, {9.9, 10}},
      {"10; 9800 mcg; 10.2 mg", {}, {10, 9.8, 10.2}},  // mg written: the bare number is mg
      {"100000 mg; 0; 99999", {}, {99999}},
      {"", {}, {}},
      // A number followed by letters that are not a mass unit gives nothing,
      // and a number is never cut short to make a match.
      {"10.5mL", {}, {}},
      {"10.5 mL", {}, {}},
      {"10.5 mL; 9.9 mg", {}, {9.9}},
      {"5mL, 10mgx", {}, {}},
  };
  for (const auto& c : cases) {
    auto got = calc::masses(Value(c.text), c.near);
    // Ends the test on a wrong count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << c.text;
  }
  EXPECT_TRUE(calc::masses(Value()).empty());
}

}  // namespace
