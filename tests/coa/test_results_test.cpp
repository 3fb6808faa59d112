// The test results extractor: label rows with their amounts, limits and
// verdicts, sub-rows, the endotoxin header table and replicates, heavy
// metals per element and the sterility wordings; also through
// `kestrum-dev coa tests`.
#include "coa/test_results.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/num.h"
#include "support/testing.h"

namespace coa = kr::coa;
namespace t = kr::testing;

namespace {

// The record as "key=value@confidence|evidence" lines, in key order.
std::string record_of(const std::string& text) {
  // The record starts empty, so what is printed comes from this text alone, and a text that
  // proposes nothing gives an empty string.
  coa::FieldRecord r;
  coa::extract_tests(text, r);
  std::string out;
  // The loop follows the record's own key order, not the order in which the rows proposed their
  // fields, so expected strings list endotoxin before identity wherever they stand in the text.
  for (const auto& [key, e] : r) {
    // The extractor's values are expected to be strings. Another type prints as "?", which shows
    // up as a mismatch instead of throwing.
    const auto* s = std::get_if<std::string>(&e.value);
    out += key + "=" + (s ? *s : "?") + "@" + kr::num::general(e.confidence) + "|" + e.evidence + "\n";
  }
  return out;
}

// A text and the record it gives, as record_of prints it.
struct Case {
  const char* text;
  // Empty where the text must propose nothing at all.
  const char* record;
};

}  // namespace

TEST(VerdictWord, PassFailAndNotTested) {
  for (const char* w : {"Conforms", "Complies", "Confirmed", "Negative", "No growth", "Sterile", "Passed",
                        "All below limits", "Within limits"})
    EXPECT_EQ(coa::verdict_word(w), "Pass") << w;
  // Several of these contain a passing word: "Not confirmed" holds "confirmed" and "Non-sterile"
  // holds "sterile". The negated forms have to win over the plain ones, or a failed test would
  // read as a pass.
  for (const char* w : {"Does not conform", "Not confirmed", "Non-sterile", "Fail", "Failed", "Fails", "Positive"})
    EXPECT_EQ(coa::verdict_word(w), "Fail") << w;
  // Spelling, case and doubled blanks are folded into the one form "Not tested".
  for (const char* w : {"Not  Tested", "N/T", "NT"}) EXPECT_EQ(coa::verdict_word(w), "Not tested") << w;
}

TEST(TidyAmount, OneSpaceBeforeTheUnit) {
  EXPECT_EQ(coa::tidy_amount("12.3EU/vial"), "12.3 EU/vial");
  EXPECT_EQ(coa::tidy_amount(" <0.5EU/mg "), "<0.5 EU/mg");
  EXPECT_EQ(coa::tidy_amount("0.3\u00b5g/g"), "0.3 \u00b5g/g");
  // Blanks already around the slash stay as they are; only the gap between number and unit is put
  // right.
  EXPECT_EQ(coa::tidy_amount("5 EU / mg"), "5 EU / mg");
  // The unit is matched by case, so a lower-case "eu" gets no blank.
  EXPECT_EQ(coa::tidy_amount("5eu/mg"), "5eu/mg");
}

TEST(AmountResult, TheLastAmountThatIsNoLimit) {
  // The rows below are all in EU, so this relies on the first entry of TESTS being one that reads
  // EU amounts.
  const std::string_view amount = coa::TESTS[0].amount;
  struct Case {
    const char* row;
    // Empty when the row holds nothing but a limit.
    std::optional<std::string> amount;
  };
  // The last amount wins unless it is marked as a limit, so "0.8 EU/mg ≤ 5 EU/mg" gives 0.8. When
  // two NMT amounts stand in a row, the first is the limit and the second is taken as the result.
  // An amount per mL is passed over in favour of the one per mg. The rows of µ signs fix how far
  // back a limit word reaches: "limit" two signs before the amount marks it, fourteen signs before
  // it does not.
  const std::vector<Case> cases = {
      {"   0.8 EU/mg   \u2264 5 EU/mg", "0.8 EU/mg"},
      {"   <0.5 EU/mg   \u226410 EU/mg", "<0.5 EU/mg"},
      {"   Specification: 10 EU/mg   Result: 0.3 EU/mg", "0.3 EU/mg"},
      {"   NMT 5 EU/mg   NMT 0.5 EU/mg", "0.5 EU/mg"},
      {"   NMT 5 EU/mg", std::nullopt},
      {"   Report only   Max 12 EU/mg", "12 EU/mg"},
      {"   0.5 EU/mg (10 EU/mL reconstituted)", "0.5 EU/mg"},
      {"   0.5 EU/mg (10 EU/mL)", "0.5 EU/mg"},
      {"   \u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5 limit\u00b5\u00b5 12 EU/mg", std::nullopt},
      {"   \u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5"
       "\u00b5\u00b5\u00b5 limit  12 EU/mg",
       std::nullopt},
      {"   limit\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5\u00b5 12 EU/mg",
       "12 EU/mg"},
  };
  for (const auto& c : cases) {
    auto r = coa::amount_result(amount, c.row);
    // The result is reduced to its amount text, so a missing result and a wrong amount fail in the
    // same comparison.
    EXPECT_EQ(r ? std::optional(r->amount) : std::nullopt, c.amount) << c.row;
  }
}

TEST(ExtractTests, LabelRows) {
  // A verdict is worked out only where the limit stands before the result: "NMT 10 EU/mg 0.25
  // EU/mg" passes and "≤ 5 EU/mg 12.4 EU/mg" fails, but "0.8 EU/mg ≤ 5 EU/mg" gives the value
  // alone. Under a bare label the sub-rows are combined, and one Fail or Not tested outweighs a
  // Pass. Gathering stops at a row that is no sub-row, so "Conclusion" keeps Sample 3 out of the
  // evidence.
  const std::vector<Case> cases = {
      {"Endotoxin   <0.5 EU/mg   \u226410 EU/mg   Pass",
       "endotoxin_value=<0.5 EU/mg@0.65|Endotoxin   <0.5 EU/mg   \u226410 EU/mg   Pass\n"
       "endotoxin_result=Pass@0.7|Endotoxin   <0.5 EU/mg   \u226410 EU/mg   Pass\n"},
      {"Bacterial Endotoxin   NMT 10 EU/mg   0.25EU/mg",
       "endotoxin_value=0.25 EU/mg@0.65|Bacterial Endotoxin   NMT 10 EU/mg   0.25EU/mg\n"
       "endotoxin_result=Pass@0.6|Bacterial Endotoxin   NMT 10 EU/mg   0.25EU/mg (result within the limit)\n"},
      {"Endotoxin   \u2264 5 EU/mg   12.4 EU/mg",
       "endotoxin_value=12.4 EU/mg@0.65|Endotoxin   \u2264 5 EU/mg   12.4 EU/mg\n"
       "endotoxin_result=Fail@0.6|Endotoxin   \u2264 5 EU/mg   12.4 EU/mg (result OVER the limit)\n"},
      {"Endotoxin   0.8 EU/mg   \u2264 5 EU/mg",
       "endotoxin_value=0.8 EU/mg@0.65|Endotoxin   0.8 EU/mg   \u2264 5 EU/mg\n"},
      {"Endotoxin   NMT 5 EU/mg   NMT 0.5 EU/mg",
       "endotoxin_value=\u2264 0.5 EU/mg@0.65|Endotoxin   NMT 5 EU/mg   NMT 0.5 EU/mg\n"},
      {"Endotoxin   < LOQ", "endotoxin_value=< LOQ@0.65|Endotoxin   < LOQ\n"},
      {"Endotoxin   < loq", ""},
      {"Endotoxin   < 5 EU/mL   2 EU/mg", "endotoxin_value=2 EU/mg@0.65|Endotoxin   < 5 EU/mL   2 EU/mg\n"},
      {"Endotoxin   < LOQ   NMT 5 EU/mg   0.1 EU/mg",
       "endotoxin_value=< LOQ@0.65|Endotoxin   < LOQ   NMT 5 EU/mg   0.1 EU/mg\n"
       "endotoxin_result=Pass@0.6|Endotoxin   < LOQ   NMT 5 EU/mg   0.1 EU/mg (result within the limit)\n"},
      {"Endotoxin   Not  Tested", "endotoxin_result=Not tested@0.7|Endotoxin   Not  Tested\n"},
      {"Endotoxin   N/T", "endotoxin_result=Not tested@0.7|Endotoxin   N/T\n"},
      {"Sterility (14 days)\nSample 1   Negative\nSample 2   Positive\nConclusion   see above\nSample 3   Pass",
       "sterility_result=Fail@0.65|Sterility (14 days) / Sample 1   Negative / Sample 2   Positive\n"},
      {"Endotoxin\nSample 1   Not tested\nSample 2   Pass",
       "endotoxin_result=Not tested@0.65|Endotoxin / Sample 1   Not tested / Sample 2   Pass\n"},
      {"Heavy Metals\nTest Specification\nArsenic   <0.1 ppm   Pass\nLead   <0.1 ppm   Pass\nSummary",
       "heavy_metals_result=Pass@0.65|Heavy Metals / Arsenic   <0.1 ppm   Pass / Lead   <0.1 ppm   Pass\n"},
      {"Endotoxin, identity and sterility report\nEndotoxin (LAL)   0.2 EU/mg   Complies\nIdentity (HPLC)   Confirmed",
       "endotoxin_value=0.2 EU/mg@0.65|Endotoxin (LAL)   0.2 EU/mg   Complies\n"
       "endotoxin_result=Pass@0.7|Endotoxin (LAL)   0.2 EU/mg   Complies\n"
       "identity_result=Pass@0.7|Identity (HPLC)   Confirmed\n"},
      {"Sterility - media only control   Pass\nSterility   Pass", "sterility_result=Pass@0.7|Sterility   Pass\n"},
      {"Sterility a b c d e f g h i j k l m n o p q Pass", ""},
      {"Bacterial   0.5 EU/mg   Pass\nEndotoxins",
       "endotoxin_value=0.5 EU/mg@0.65|Bacterial   0.5 EU/mg   Pass\n"
       "endotoxin_result=Pass@0.7|Bacterial   0.5 EU/mg   Pass\n"},
      {"Heavy metals   NMT 10 \u00b5g/g   1.2\u00b5g/g",
       "heavy_metals_value=1.2 \u00b5g/g@0.65|Heavy metals   NMT 10 \u00b5g/g   1.2\u00b5g/g\n"
       "heavy_metals_result=Pass@0.6|Heavy metals   NMT 10 \u00b5g/g   1.2\u00b5g/g (result within the limit)\n"},
      {"Heavy metals   < 0.5 ppm   Pass",
       "heavy_metals_value=< 0.5 ppm@0.65|Heavy metals   < 0.5 ppm   Pass\n"
       "heavy_metals_result=Pass@0.7|Heavy metals   < 0.5 ppm   Pass\n"},
      {"Heavy metals   NMT 10 ppm   0.2 ppm", "heavy_metals_value=0.2 ppm@0.65|Heavy metals   NMT 10 ppm   0.2 ppm\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_of(c.text), c.record) << c.text;
}

TEST(ExtractTests, EndotoxinTablesMetalsAndSterilityWordings) {
  // Replicates give a value only under an endotoxin heading and only when they agree once tidied,
  // so "0.5 EU/mg" and "0.5EU/mg" count as equal while 0.5 and 0.6 give nothing. Metals need
  // verdicts for at least two elements, and one that exceeds its limit fails them all. Microbial
  // counts at 0.8 override a sterility row at 0.7, whereas the microbial screen at 0.65 does not.
  // Growth wordings that contradict each other give no result.
  const std::vector<Case> cases = {
      {"Endotoxin (LAL)\nStandard   0.05 EU/mL   0.05 EU/mL\nSample   \u2264 5 EU/mg   0.9 EU/mg",
       "endotoxin_value=0.9 EU/mg@0.6|Sample   \u2264 5 EU/mg   0.9 EU/mg\n"},
      {"LAL endotoxin assay\nReplicate 1   0.5 EU/mg\nReplicate 2   0.5EU/mg",
       "endotoxin_value=0.5 EU/mg@0.6|Replicates: 0.5 EU/mg, 0.5 EU/mg\n"},
      {"LAL endotoxin assay\nReplicate 1   0.5 EU/mg\nReplicate 2   0.6 EU/mg", ""},
      {"Replicate 1   0.5 EU/mg\nReplicate 2   0.5 EU/mg", ""},
      {"As   Not detected\nCd   ND\nPb   <LOQ\nHg   Not detected.",
       "heavy_metals_result=Pass@0.75|As Not detected; Cd ND; Pb <LOQ; Hg Not detected\n"},
      {"As   Not detected\nPb   Exceeds limit", "heavy_metals_result=Fail@0.75|As Not detected; Pb Exceeds limit\n"},
      {"As   0.02 ppm\nPb   Not detected", ""},
      {"As   Not detected", ""},
      {"as   Not detected\nPb   \u2713", ""},
      // A one-character value takes a blank with it (values are 2 to 80 characters).
      {"ARSENIC   Not detected\nPb   \u2713", "heavy_metals_result=Pass@0.75|ARSENIC Not detected; Pb  \u2713\n"},
      {"Co   98.2%\nAs   ND\nPb   ND", "heavy_metals_result=Pass@0.75|As ND; Pb ND\n"},
      {"Sterility   Pass\nTAMC   <10 CFU/g   Pass\nTYMC   >100 CFU/g   Failed",
       "sterility_result=Fail@0.8|TAMC PASS; TYMC FAILED\n"},
      {"Sterility test\nNo growth observed after 14 days",
       "sterility_result=Pass@0.65|No growth observed after 14 days\n"},
      {"Sterility test\nNo growth observed after 14 days\nGrowth detected in sample 2", ""},
      {"Growth promotion test   Pass", "sterility_result=Pass@0.75|Growth promotion test   Pass\n"},
      {"Media growth control   Pass", ""},
      {"TAMC   conforms\nGrowth promotion test   Fail", "sterility_result=Pass@0.8|TAMC CONFORMS\n"},
      {"Microbial Screen (PCR)   E. coli   Pass",
       "sterility_result=Pass@0.65|Microbial Screen (PCR)   E. coli   Pass\n"},
      {"Sterility   Fail\nMicrobial Screen (PCR)   E. coli   Pass", "sterility_result=Fail@0.7|Sterility   Fail\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_of(c.text), c.record) << c.text;
}

// Ties are settled by the order of the rows, whatever the verdicts say, so scanning the text in
// another order would change these records.
TEST(ExtractTests, AnEqualProposalNeverReplacesAnEarlierOne) {
  // Both rows give a result at 0.7: the first stays.
  EXPECT_EQ(record_of("Identity   Confirmed\nIdentity (MS)   Does not conform"),
            "identity_result=Pass@0.7|Identity   Confirmed\n");
  // A sub-row verdict (0.65) on a later row does not replace the first row's 0.7.
  EXPECT_EQ(record_of("Sterility   Pass\nSterility\nSample 1   Positive"),
            "sterility_result=Pass@0.7|Sterility   Pass\n");
}

TEST(ExtractTests, TheDevToolPrintsTheRecordInKeyOrder) {
  t::TempDir dir;
  // Identity is written first on purpose: the expected order below can then come only from the
  // record's keys, not from the text.
  t::write_file(dir / "coa.txt", "Identity   Confirmed\nEndotoxin   <0.5 EU/mg   Pass\n");
  auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev coa tests " + (dir / "coa.txt").string());
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = kr::json::loads(r.out);
  // An assertion and not an expectation, because the lines below dereference the parsed value.
  ASSERT_TRUE(j) << r.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endotoxin_value", "endotoxin_result", "identity_result"}));
  EXPECT_EQ((*j)["endotoxin_value"]["confidence"], 0.65);
}
