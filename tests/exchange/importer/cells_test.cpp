// The cell readers, reader by reader, on tables of cell values; and the
// layout's rules that need no workbook.
#include "exchange/importer/cells.h"

#include <gtest/gtest.h>

#include <cmath>

#include "exchange/importer/layout.h"

namespace kr::importer {
namespace cells_test {

using Text = std::optional<std::string>;
using Num = std::optional<double>;

const CellValue NOTHING = std::monostate{};
// The std::string is spelled out because a bare const char* also converts to bool, which a cell
// value can hold as well.
CellValue T(const char* s) { return std::string(s); }
// Whole numbers and doubles are kept apart because the readers treat them differently: txt gives
// "80202" for one and "80202.0" for the other.
CellValue I(int64_t i) { return i; }
CellValue R(double d) { return d; }
CellValue F(const char* f, bool array = false) { return Formula{f, array}; }
const CellValue DAY = clock::Day{2024, 3, 5};
// The same day as DAY with a time added. The txt and iso tables expect the time to be dropped.
const CellValue MOMENT = sheet::DateTime{clock::Day{2024, 3, 5}, 10, 30, 0};

template <typename Out>
void check(const char* reader, Out (*fn)(const CellValue&), const std::vector<std::pair<CellValue, Out>>& cases) {
  // A failure is reported by the reader's name and the case's place in its table, counted from 0.
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(fn(cases[i].first), cases[i].second) << reader << " case " << i;
}

// Only the first character of a text counts, so a space before "=" makes it ordinary text. An
// array formula is a formula even without the "=".
TEST(CellReaders, IsFormula) {
  check<bool>("_is_formula", _is_formula,
              {{F("=A1"), true},
               {F("A1:A2*2", true), true},
               {T("=typed"), true},
               {T(" =A1"), false},
               {T("A=1"), false},
               {I(5), false},
               {NOTHING, false}});
}

// Text is trimmed, non-breaking spaces included, and blank text is the same as no text. Numbers
// keep the form of their type, so a double shows its ".0" and very large or small ones use an
// exponent. Both real formulas and text typed with "=" give nothing.
TEST(CellReaders, Txt) {
  check<Text>("txt", txt,
              {{NOTHING, std::nullopt},
               {T("   "), std::nullopt},
               {T("\u00a0ABC  "), "ABC"},
               {F("=A1"), std::nullopt},
               {F("=SUM(A1:A2)", true), std::nullopt},
               {T("=not a formula, typed as text"), std::nullopt},
               {MOMENT, "2024-03-05"},
               {I(80202), "80202"},
               {R(80202.0), "80202.0"},
               {R(2.5), "2.5"},
               {R(1e16), "1e+16"},
               {R(0.00001), "1e-05"},
               {true, "True"},
               {T("10:30:00"), "10:30:00"}});
}

// Whole numbers from 0 to 99999 are padded to five digits, which brings back a leading zero lost
// when the cell became a number: 2134 gives "02134". The double 80202.0 loses its ".0" here,
// unlike in txt. Anything outside that range, or with a fraction, stays as it is.
TEST(CellReaders, ZipText) {
  check<Text>("zip_text", zip_text,
              {{I(2134), "02134"},
               {R(80202.0), "80202"},
               {I(0), "00000"},
               {I(99999), "99999"},
               {I(100000), "100000"},
               {R(2134.5), "2134.5"},
               {I(-5), "-5"},
               {T("02134-1234"), "02134-1234"},
               {true, "True"},
               {false, "False"},
               {F("=A1"), std::nullopt}});
}

// Dollar signs and commas are simply removed, so "1,5" is 15 and not one and a half. Brackets as a
// minus sign, percent signs and inner spaces are refused, not guessed at. A formula is worked out
// only if it is pure arithmetic: one cell reference or function and the result is nothing.
TEST(CellReaders, Num) {
  // The limit is 60 characters after the "=": 29 digits, a plus and 30 digits. The next formula
  // has one digit more and must give nothing.
  const std::string sixty = "=" + std::string(29, '1') + "+" + std::string(30, '1');  // 60 after "="
  const std::string sixty_one = "=" + std::string(30, '1') + "+" + std::string(30, '1');
  // 61 because the "=" is counted here but not towards the limit.
  ASSERT_EQ(sixty.size(), 61u);
  const CellValue at_limit = Formula{sixty};
  const CellValue past_limit = Formula{sixty_one};
  check<Num>("num", num,
             {{T("$1,234.50"), 1234.5},
              {T("-$5"), -5.0},
              {T("1,5"), 15.0},
              {T("(5.00)"), std::nullopt},
              {T("12%"), std::nullopt},
              {T("1 000"), std::nullopt},
              {T("inf"), std::nullopt},
              {T("NaN"), std::nullopt},
              {T("1_000"), 1000.0},
              {T(" 2.5e1 "), 25.0},
              {T("0x10"), std::nullopt},
              {F("=200/10"), 20.0},
              {T("=200/10"), 20.0},
              {F("=(3+4)*2"), 14.0},
              {F("=2*-3"), -6.0},
              {F("=--5"), 5.0},
              {F("= 200 / 10"), 20.0},
              {F("=1/0"), std::nullopt},
              {F("=(1+2"), std::nullopt},
              {F("=3-"), std::nullopt},
              {F("=1 2"), std::nullopt},
              {F("=2^3"), std::nullopt},
              {F("="), std::nullopt},
              {F("=SUM(A1:A3)"), std::nullopt},
              {F("=A1*2"), std::nullopt},
              {F("=1e999"), std::nullopt},
              {F("=1e308*10"), std::nullopt},
              {F("=4*2", true), 8.0},
              {at_limit, std::stod(std::string(29, '1')) + std::stod(std::string(30, '1'))},
              {past_limit, std::nullopt},
              {true, 1.0},
              {false, 0.0},
              {I(7), 7.0},
              {DAY, std::nullopt},
              {NOTHING, std::nullopt}});
}

// The expression comes without its "=". Equal operators group from the left: 8/4/2 is 1, not 4,
// and 10-4-3 is 3, not 9. Multiplication binds tighter than addition unless brackets say
// otherwise. Anything left over, as in "3)" or "1e", makes the whole expression nothing, not a
// partial result.
TEST(CellReaders, ArithReadsOnlyNumbersSignsOperatorsAndBrackets) {
  const std::vector<std::pair<std::string, Num>> cases = {{"1+2*3", 7.0},
                                                          {"(1+2)*3", 9.0},
                                                          {"8/4/2", 1.0},
                                                          {"10-4-3", 3.0},
                                                          {"-2*3", -6.0},
                                                          {"-(2+3)", -5.0},
                                                          {"1.e5", 1e5},
                                                          {".5+.5", 1.0},
                                                          {"2E+2", 200.0},
                                                          {"1e", std::nullopt},
                                                          {"3)", std::nullopt},
                                                          {"()", std::nullopt},
                                                          {"1,2", std::nullopt},
                                                          {"x", std::nullopt},
                                                          {"1 % 2", std::nullopt},
                                                          {"", std::nullopt},
                                                          {"((((((((((1))))))))))", 1.0}};
  for (const auto& [expr, want] : cases) EXPECT_EQ(_arith(expr), want) << expr;
  // Too big for a double is infinite here, and nothing through num.
  auto huge = _arith("1e308*10");
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(*huge));
  // _finite is the step that turns infinity and NaN into nothing. A caller that uses _arith
  // without it can get an infinite number.
  EXPECT_EQ(_finite(huge), std::nullopt);
  EXPECT_EQ(_finite(std::nan("")), std::nullopt);
  EXPECT_EQ(_finite(-2.5), -2.5);
  EXPECT_EQ(_finite(std::nullopt), std::nullopt);
}

// Whole numbers count as day serials only from 32874 to 73050, which are 1990-01-01 and
// 2099-12-31, both included; one step outside either end stays a number. Slashed dates are read
// month first, so "05/03/2024" is May 3. "13/05/2024" has no such month and is returned as it was,
// not swapped round. Two-digit years split: 24 is 2024 but 69 is 1969.
TEST(CellReaders, Iso) {
  check<Text>("iso", iso,
              {{I(45000), "2023-03-15"},
               {T("45000.00"), "2023-03-15"},
               {R(45000.0), "2023-03-15"},
               {I(32874), "1990-01-01"},
               {I(73050), "2099-12-31"},
               {I(32873), "32873"},
               {I(73051), "73051"},
               {R(45000.5), "45000.5"},
               {T("05/03/2024"), "2024-05-03"},
               {T("2024-3-5"), "2024-03-05"},
               {T("3/5/24"), "2024-03-05"},
               {T("3/5/69"), "1969-03-05"},
               {T("2024/03/05"), "2024-03-05"},
               {T("5-mar-2024"), "2024-03-05"},
               {T("5-March-2024"), "5-March-2024"},
               {T("02/30/2024"), "02/30/2024"},
               {T("2024-03-05 10:00"), "2024-03-05 10:00"},
               {T("13/05/2024"), "13/05/2024"},
               {T(" TBD "), "TBD"},
               {MOMENT, "2024-03-05"},
               {NOTHING, std::nullopt},
               {T("  "), std::nullopt},
               {F("=TODAY()"), std::nullopt}});
}

// Stricter than num: the text "12" is no stored result, and error texts such as "#DIV/0!" fall
// under the same rule. Booleans still count as 1 and 0.
TEST(CellReaders, Cached) {
  check<Num>("cached", cached,
             {{I(12), 12.0},
              {R(2.5), 2.5},
              {T("12"), std::nullopt},
              {T("  "), std::nullopt},
              {T("#DIV/0!"), std::nullopt},
              {DAY, std::nullopt},
              {true, 1.0},
              {false, 0.0},
              {NOTHING, std::nullopt}});
}

// A word starts after anything that is not a letter, digit or underscore. So "re-test" and a
// non-breaking space before "test" match, while "my_test", "2test" and an accented letter before
// it don't. What follows "test" doesn't matter, so "Testing" matches.
TEST(Layout, TestingNoteFindsTestAtAWordStart) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Lab test fee", true}, {"Testing", true},     {"re-test", true},        {"TEST", true},
      {"(test)", true},       {"retest", false},     {"Contest prize", false}, {"my_test", false},
      {"2test", false},       {"\u00e9test", false}, {"\u00a0test", true},     {"", false}};
  for (const auto& [note, want] : cases) EXPECT_EQ(TESTING_NOTE.search(note), want) << note;
}

TEST(Layout, RequiredTabsAndTheirOrder) {
  // The size is asserted first because index 11 below is the last valid one.
  ASSERT_EQ(REQUIRED_SHEETS.size(), 12u);
  EXPECT_EQ(REQUIRED_SHEETS[5], "Vendor _ CDMO");
  EXPECT_EQ(REQUIRED_SHEETS[10], "P&L");
  EXPECT_EQ(REQUIRED_SHEETS[11], "Dashboard");
  // The short keys lead to the tab names as they stand in the workbook.
  EXPECT_EQ(sheet_name("qc"), "QC & Write-Offs");
  // A kind of bad value carrying its message as it is.
  try {
    // Catching it as db::BadValue shows that code handling bad values in general also handles this
    // error, with nothing added to the message.
    throw WorkbookError("Exactly this.");
  } catch (const db::BadValue& e) {
    EXPECT_STREQ(e.what(), "Exactly this.");
  }
}

}  // namespace cells_test
}  // namespace kr::importer
