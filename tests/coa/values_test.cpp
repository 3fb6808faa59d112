// The shared readers: printed dates, the mean, table cells, the value beside
// or below a label, two-line labels and the first matching pattern; the
// dates also as `kestrum-dev coa date` prints them.
#include "coa/values.h"

#include <gtest/gtest.h>

#include "coa/error.h"
#include "core/json.h"
#include "support/testing.h"

namespace values_test {

namespace coa = kr::coa;
namespace t = kr::testing;
using Strings = std::vector<std::string>;

namespace {
const std::string DEV = std::string(KR_BINARY_DIR) + "/kestrum-dev";
const std::optional<std::string> NONE;
}  // namespace

TEST(IsoDate, ReadsEveryShapeMonthFirst) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"05/08/2024", "2024-05-08"},
      {"25/08/2024", "2024-08-25"},
      {"13/25/2024", NONE},
      {"08/05/24", "2024-08-05"},
      {"08/05/70", "1970-08-05"},  // format 3 alone reads 69-99 as 19xx
      {"08/05/68", "2068-08-05"},
      {"08-05-70", "2070-08-05"},
      {"25-08-70", "2070-08-25"},
      {"25/08/70", "2070-08-25"},
      {"08-05-2024", "2024-08-05"},
      {"02/29/2024", "2024-02-29"},
      {"02/29/2023", NONE},
      {"02/30/2024", NONE},
      {"2024-8-5", "2024-08-05"},
      {"2024/08/05", "2024-08-05"},
      {"2024.08.05", "2024-08-05"},
      {"05.08.2024", NONE},
      {"5 Aug '24", "2024-08-05"},
      {"5Aug2024", "2024-08-05"},
      {"05 Aug. 2024", "2024-08-05"},
      {"Aug. 5 2024", "2024-08-05"},
      {"August5,2024", "2024-08-05"},
      {"05-Aug-2024", "2024-08-05"},
      {"05-aug-2024", "2024-08-05"},
      {"5 AUGUST 2024", "2024-08-05"},
      {"aUg 5, 2024", "2024-08-05"},
      {"May 5, 2024", "2024-05-05"},
      {"Sept 5, 2024", NONE},
      {"5-August-2024", NONE},
      {"5 Aug, 2024", NONE},
      {"12/05/2024 10:30", "2024-12-05"},
      {"2024-08-05T10:00", NONE},
      {"  \t05/08/2024\u00a0 ", "2024-05-08"},
      {"\u0660\u0665/08/2024", NONE},  // Arabic-Indic digits give no date
      {"", NONE},
      {"no date", NONE},
  };
  for (const auto& [raw, iso] : cases) EXPECT_EQ(coa::iso_date(raw), iso) << raw;
}

TEST(IsoDate, TheDevToolPrintsTheSameAnswers) {
  auto r = t::run(DEV + " coa date '05/08/2024' '08/05/70' 'Sept 5, 2024'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(kr::json::loads(r.out)->dump(), R"(["2024-05-08","1970-08-05",null])");
}

TEST(Avg, RoundsTheMeanHalfEven) {
  EXPECT_EQ(coa::avg(Strings{"99.1", "99.3"}), 99.2);
  EXPECT_EQ(coa::avg(Strings{"99.12345"}), 99.123);
  EXPECT_EQ(coa::avg(std::vector<double>{0.0625, 0.0625}), 0.062);  // the exact tie goes to even
  EXPECT_EQ(coa::avg(std::vector<double>{1.0005}), 1.0);            // 1.0005 is just below the half
  EXPECT_EQ(coa::avg(Strings{}), std::nullopt);
  EXPECT_THROW(coa::avg(Strings{"99.1", "n/a"}), coa::Error);
}

TEST(Cells, CutAtThreeBlanks) {
  EXPECT_EQ(coa::cells("  Lot   RED/BLUE  "), (Strings{"Lot", "RED/BLUE"}));
  EXPECT_EQ(coa::cells("Lot  Code"), (Strings{"Lot  Code"}));
  EXPECT_EQ(coa::cells("A \t B      C"), (Strings{"A", "B", "C"}));
  EXPECT_EQ(coa::cells("   "), Strings{});
}

TEST(CellValue, SameRowRowBelowAndWhatGivesNothing) {
  struct Case {
    const char* text;
    const char* label;
    std::optional<std::string> value, evidence;
  };
  const std::vector<Case> cases = {
      {"Lot   RED/BLUE", "lot", "RED/BLUE", "Lot   RED/BLUE"},
      {"  Lot :   : 12345678 - GREEN  ", "lot", "12345678-GREEN", "Lot :   : 12345678 - GREEN"},
      {"Lot No.   X1", "lot", NONE, NONE},
      {"DATE TESTED   LOT\n2026-08-02   X1", "date tested", "2026-08-02", "DATE TESTED   LOT / 2026-08-02   X1"},
      {"Lot   Date:\nA7   2026-01-02", "lot", "A7", "Lot   Date: / A7   2026-01-02"},
      // Next cell a value-like heading word: not the value, and the row is not a heading row.
      {"Lot   Status\nA7   ok", "lot", NONE, NONE},
      // Two capitalised words are a heading, not a value: the heading row's
      // values come from below, even from a shorter row.
      {"LOT   NET CONTENT   PURITY\nB9   10 mg", "lot", "B9", "LOT   NET CONTENT   PURITY / B9   10 mg"},
      {"Lot:\n\nA7", "lot", NONE, NONE},                        // the blank line gives nothing
      {"Lot   Date:\nA7   B   C", "lot", NONE, NONE},           // a different count of cells
      {"Lot:\nBatch:", "lot", NONE, NONE},                      // a label below is refused
      {"Lot:\nResult", "lot", NONE, NONE},                      // so is a heading word
      {"Lot:", "lot", NONE, NONE},                              // the last line
      {"Lot:\n\nLot   Q5\nLot   Z9", "lot", "Q5", "Lot   Q5"},  // goes on, first found wins
      {"Lot   Reported 08/02", "lot", NONE, NONE},
  };
  for (const auto& c : cases) {
    auto got = coa::cell_value(c.text, c.label);
    EXPECT_EQ(got ? std::optional(got->value) : NONE, c.value) << c.text;
    EXPECT_EQ(got ? std::optional(got->evidence) : NONE, c.evidence) << c.text;
  }
}

TEST(TwoLineCell, JoinsTheHalvesAndDropsDatesAndTimes) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {"Client   12345678 - GREEN\nSID   CAP", "12345678 - GREEN CAP"},
      {"Client   12345678 Reported 08/02\nSID   2026", "12345678"},
      {"Client   12345678\nSID   10:42", "12345678"},
      {"Client   12345678\nSID   10:42:07", "12345678"},
      {"Client:   12345678\nSID   CAP", NONE},  // the colon stays on the cell
      {"X   Client\nY   SID", NONE},            // the last column is never a label
      {"Client   1234   Z\nSID   CAP", NONE},   // different cell counts
  };
  for (const auto& c : cases) {
    auto got = coa::two_line_cell(c.text, "client", "sid");
    EXPECT_EQ(got ? std::optional(got->value) : NONE, c.value) << c.text;
  }
  auto got = coa::two_line_cell("Client   A1\nSID   B2", "client", "sid");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->evidence, "Client   A1 / SID   B2");
}

TEST(Search, TheFirstPatternWinsAndFlagsReplaceTheDefault) {
  const std::string text = "Reported: 08/02/2026\n...\nCOA date: 07/01/2026";
  auto got = coa::search(text, {std::string(R"(\bcoa date\s*:\s*)") + std::string(coa::DATE), R"(reported:\s*(\S+))"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "07/01/2026");
  EXPECT_EQ(got->evidence, "COA date: 07/01/2026");
  EXPECT_FALSE(coa::search(text, {R"(^coa date: (.*)$)"}, 1, kr::re::MULTILINE));
  EXPECT_EQ(coa::search(text, {R"(^COA date: (.*)$)"}, 1, kr::re::MULTILINE)->value, "07/01/2026");
  EXPECT_EQ(coa::search(text, {R"((\d\d)/(\d\d))"}, 2)->value, "02");
  EXPECT_FALSE(coa::search(text, {"nothing"}));
}

TEST(SharedPatterns, NotNameAndHeadingWords) {
  EXPECT_TRUE(kr::re::search(coa::NOT_NAME, "Date of signature", kr::re::IGNORECASE));
  EXPECT_FALSE(kr::re::search(coa::NOT_NAME, "Dr. Jane Testa", kr::re::IGNORECASE));
  for (const char* cell : {"Test Details", "detls", "Identfer", "Product  Code:", "results"})
    EXPECT_TRUE(kr::re::fullmatch(std::string(coa::HEADING_WORDS) + ":?", cell, kr::re::IGNORECASE)) << cell;
}

}  // namespace values_test
