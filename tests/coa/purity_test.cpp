// The purity extractor: each strategy reached, the specification test, the
// rewritten decimal comma and the averaged run; also through
// `kestrum-dev coa purity`.
#include "coa/purity.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;

TEST(PctIsSpec, LooksBackToTheLineStartOrTheLastPercent) {
  const std::string row = ">= 95.0% 99.66%";
  EXPECT_TRUE(coa::pct_is_spec(row, row.find("95.0")));
  EXPECT_FALSE(coa::pct_is_spec(row, row.find("99.66")));
  // Offset 12 is the first character of the second line, so the limit on the line above doesn't
  // count.
  EXPECT_FALSE(coa::pct_is_spec("Limit >= 80\n99.1%", 12));
  EXPECT_FALSE(coa::pct_is_spec("99.1%", 0));
  // A word that merely begins with "Spec" is enough to mark the number after it.
  EXPECT_TRUE(coa::pct_is_spec("Spectrometry 99.1%", 13));
  // The sign takes three bytes in UTF-8 and the space one, hence 4.
  EXPECT_TRUE(coa::pct_is_spec("\u2265 98%", 4));
}

TEST(ExtractPurity, EachStrategyWithItsConfidenceAndEvidence) {
  struct Case {
    const char* text;
    std::optional<double> value;
    double confidence;
    const char* evidence;
  };
  // Grouped by the strategy expected to answer, in the order they are numbered; a text must slip
  // past the earlier ones to reach a later one. In a run, 42.0 is left out of the average but
  // stays in the evidence: 99.5 and 99.7 give 99.6, "average of 2". A mean of 99.125 keeps its
  // third decimal. Evidence may differ from the input: a decimal comma shows as a point, and the
  // average purity row has its line break turned into a space.
  const std::vector<Case> cases = {
      // 1 average purity
      {"Average Purity\nSample 1 ... 99.31 %", 99.31, 0.9, "Average Purity Sample 1 ... 99.31 %"},
      {"Average purity: 79.5%\nPurity: 99.0%", 79.5, 0.8, "Average purity: 79.5%"},
      // 2 labelled HPLC purity
      {"Peptide Purity: 99.12%", 99.12, 0.9, "Peptide Purity: 99.12%"},
      {"Purity (HPLC) 99.3%", 99.3, 0.9, "Purity (HPLC) 99.3%"},
      {"Purity (HPLC-UV) 99.30 %", 99.3, 0.9, "Purity (HPLC-UV) 99.30 %"},
      {"Chromatographic purity: 5.2%", 5.2, 0.9, "Chromatographic purity: 5.2%"},
      {"Peptide Purity: 49.0%", 49.0, 0.9, "Peptide Purity: 49.0%"},
      {"Peptide Purity (HPLC) 45.5% 97.2%", 45.5, 0.9, "Purity (HPLC) 45.5%"},
      // 3 a run of purities
      {"HPLC Purity: 99.5%, 99.7%", 99.6, 0.85, "Purity: 99.5%, 99.7% (average of 2)"},
      {"Purity 99.5%, 42.0%, 99.7%", 99.6, 0.85, "Purity 99.5%, 42.0%, 99.7% (average of 2)"},
      {"Purity 99.12%, 99.13%", 99.125, 0.85, "Purity 99.12%, 99.13% (average of 2)"},
      {"Purity (HPLC): 99,45 %", 99.45, 0.85, "Purity (HPLC): 99.45 %"},
      // 4 peptide purity across a line break
      {"Peptide Purity\n98%", 98.0, 0.9, "Peptide Purity\n98%"},
      // 5 the peptide purity (HPLC) row
      {"Peptide Purity (HPLC)   NMT 2.0%   \u226598.0%   99.2%", 99.2, 0.9,
       "Peptide Purity (HPLC)   NMT 2.0%   \u226598.0%   99.2%"},
      // 6 any purity line
      {"Purity: \u226595.0% 99.66%", 99.66, 0.8, "Purity: \u226595.0% 99.66%"},
      // 7 purity near a percentage (inside a longer word)
      {"Impurity-free 97%\nimpurities listed", 97.0, 0.75, "purity-free 97%"},
      // 8 a bare number
      {"Purity 99.5", 99.5, 0.75, "Purity 99.5"},
      // 9 any percentage
      {"Assay result 99.0%", 99.0, 0.45, "99.0%"},
      {"Result 85.5%   Limit >= 80%", 85.5, 0.45, "85.5%"},
      {"HPLC purity \u2265 98% 99.1% impurities < 1%", 99.1, 0.45, "99.1%"},
      {"1234,5% assay 99,5 %", 99.5, 0.45, "99.5 %"},  // only the second comma is rewritten
      // no value
      {"Purity (HPLC) \u2265 98.0%", std::nullopt, 0, ""},
      {"Purity > 99%", std::nullopt, 0, ""},
      {"Purity: Report only 99.0%", std::nullopt, 0, ""},
      {"Purity: 100.5%", std::nullopt, 0, ""},
      {"Purity by mass spectrometry: 99.1%", std::nullopt, 0, ""},
      {"Peptide purity determination: 99.2%", std::nullopt, 0, ""},
      {"", std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    auto got = coa::extract_purity(c.text);
    // Where no purity is expected, the row's confidence and evidence are fillers, and the loop
    // moves on before they would be compared with an empty result.
    if (!c.value) {
      EXPECT_FALSE(got) << c.text << " gave " << got->value;
      continue;
    }
    // Stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(got) << c.text;
    // Exact equality of doubles, so an average has to be rounded to the very number written in the
    // table.
    EXPECT_EQ(got->value, *c.value) << c.text;
    EXPECT_EQ(got->confidence, c.confidence) << c.text;
    EXPECT_EQ(got->evidence, c.evidence) << c.text;
  }
}

// The label is 67 characters and each of the twelve entries 8, together 163, well over the cut at
// 80. The count is added after the cut, so it survives whole: 80 characters and the 16 of "
// (average of 12)".
TEST(ExtractPurity, EvidenceIsCutByCharactersBeforeTheCount) {
  const std::string label = "Purity " + std::string(60, ' ');
  std::string run;
  // The no-break space is one character but two bytes. A cut at 80 bytes would keep only 79
  // characters, and the length check would notice.
  for (int i = 0; i < 12; ++i) run += "99.5\u00a0%, ";
  auto got = coa::extract_purity(label + run);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, 99.5);
  EXPECT_TRUE(got->evidence.ends_with(" (average of 12)")) << got->evidence;
  EXPECT_EQ(kr::text::length(got->evidence), 80 + 16);
}

// The comma in the file must come out as a point in both the value and the evidence, and the lot
// line above must stay out of the evidence.
TEST(ExtractPurity, TheDevToolPrintsValueConfidenceAndEvidence) {
  t::TempDir dir;
  t::write_file(dir.path() / "coa.txt", "Lot 7\nPurity (HPLC): 99,45 %\n");
  auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev coa purity " + (dir.path() / "coa.txt").string());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(kr::json::loads(r.out)->dump(), R"({"value":99.45,"confidence":0.85,"evidence":"Purity (HPLC): 99.45 %"})");
}
