// The certificate wording score, the score from the fields read, and the
// test of a verify link for one result.
#include "coa/score.h"

#include <gtest/gtest.h>

#include "coa/reader.h"

namespace coa = kr::coa;
using Hits = std::vector<std::string>;

// Scores are compared with plain EXPECT_EQ, so they must match to the last bit. Two rows whose
// weights add up to 0.5 on paper expect 0.49999999999999994 and 0.5000000000000001, so adding the
// same weights in another order can fail here.
TEST(LooksLikeCoa, SumsInOrderInDoublePrecision) {
  struct Case {
    const char* text;
    double score;
    Hits hits;
  };
  // The sum is held between 0 and 1: the row with nine hits would pass 1 and gives exactly 1, and
  // the row with nothing but a shipping hit gives 0, not a negative score. Shipping words cost
  // about 0.2 in the net peptide row (0.5 down to 0.3), but in the first row, which names a
  // certificate of analysis, they cost nothing and leave no hit.
  const std::vector<Case> cases = {
      {"Certificate of Analysis. Result: Pass. Free shipping!", 0.5, {"certificate of analysis", "result verdicts"}},
      {"net peptide content; sample received; reviewed by; pass",
       0.49999999999999994,
       {"analyte table", "lab report sections", "lab sign-off", "result verdicts"}},
      {"net peptide content; sample received; reviewed by; pass; shipping",
       0.29999999999999993,
       {"analyte table", "lab report sections", "lab sign-off", "result verdicts", "(shipping/price document)"}},
      {"HPLC, lot number, labeled content", 0.5, {"HPLC/purity", "lot/batch label", "analyte table"}},
      {"batch no, labeled content, tests requested, confirmed",
       0.5000000000000001,
       {"lot/batch label", "analyte table", "lab report sections", "result verdicts"}},
      {"CERTIFICATE OF ANALYSIS test report COA: 1 HPLC Lot# net peptide content sample received approved by FAIL",
       1,
       {"certificate of analysis", "lab test report", "COA marker", "HPLC/purity", "lot/batch label", "analyte table",
        "lab report sections", "lab sign-off", "result verdicts"}},
      {"purity 99%, free shipping on every order", 0, {"(shipping/price document)"}},
      {"Certificate of\nAnalysis", 0.45, {"certificate of analysis"}},
      {"C e r t i f i c a t e  o f  A n a l y s i s", 0.45, {"certificate of analysis"}},
      {"nothing at all", 0, {}},
  };
  for (const auto& c : cases) {
    auto [score, hits] = coa::looks_like_coa(c.text);
    EXPECT_EQ(score, c.score) << c.text;
    EXPECT_EQ(hits, c.hits) << c.text;
  }
}

TEST(LooksLikeCoa, PatternEdges) {
  struct Case {
    const char* text;
    const char* hit;
    // The false rows are near misses that fix where a pattern ends: "coas" and "COA-1234" are no
    // marker, while "slot no" does count, because the lot pattern may start inside a word.
    bool found;
  };
  const std::vector<Case> cases = {
      {"COA: 1234", "COA marker", true},
      {"coa #12", "COA marker", true},
      {"C.O.A # 7", "COA marker", true},
      {"the coa\nnext", "COA marker", true},
      {"COA-1234", "COA marker", false},
      {"coas", "COA marker", false},
      {"C.O.A.", "COA marker", false},
      {"slot no", "lot/batch label", true},
      {"batch/lot", "lot/batch label", true},
      {"Batch Lot", "lot/batch label", true},
      {"lotnumber", "lot/batch label", true},
      {"passed", "result verdicts", false},
      {"not  detected", "result verdicts", false},
      {"Not detected", "result verdicts", true},
      {"Janoshik", "lab test report", true},
      {"janoshiks", "lab test report", false},
      {"Task Number #42", "lab test report", true},
      {"certificate no.", "lab test report", true},
  };
  for (const auto& c : cases) {
    const auto hits = coa::looks_like_coa(c.text).second;
    // Only the named hit is looked for, so a row may set off other patterns without failing.
    EXPECT_EQ(std::find(hits.begin(), hits.end(), c.hit) != hits.end(), c.found) << c.text;
  }
}

TEST(CoaConfidence, FieldsRaiseTheWordingScore) {
  // Each key gets the same filler value and confidence, so the expected scores can depend only on
  // which keys are present.
  auto record = [](std::vector<std::string> keys) {
    coa::FieldRecord r;
    for (const auto& k : keys) r.put(k, coa::FieldValue{std::string("x")}, 0.9, "e");
    return r;
  };
  const std::string weak = "HPLC, lot number";  // 0.30000000000000004
  const std::string strong = "Certificate of Analysis test report";
  struct Case {
    std::string text;
    std::vector<std::string> keys;
    double score;
    Hits hits;
  };
  // Fields lift the score instead of adding a fixed amount. Purity with a lot number takes the
  // weak text from 0.3 to 0.8 and appends a hit, while the strong text ends at 0.45 + 0.4. Without
  // wording, one measured field or an overall result gives 0.6 and no hit, and a lot number alone
  // gives 0.
  const std::vector<Case> cases = {
      {weak,
       {"purity_pct", "cdmo_lot_number"},
       0.8,
       {"HPLC/purity", "lot/batch label", "extracted purity + content/lot"}},
      {strong,
       {"purity_pct", "tested_mg"},
       0.45 + 0.4,
       {"certificate of analysis", "lab test report", "extracted purity + content/lot"}},
      {"", {"purity_pct"}, 0.6, {}},
      {"", {"tested_mg"}, 0.6, {}},
      {"", {"overall_result"}, 0.6, {}},
      {"", {"endotoxin_value"}, 0.6, {}},
      {"", {"cdmo_lot_number"}, 0, {}},
      {weak, {}, 0.30000000000000004, {"HPLC/purity", "lot/batch label"}},
  };
  for (const auto& c : cases) {
    auto [score, hits] = coa::coa_confidence(c.text, record(c.keys));
    EXPECT_EQ(score, c.score) << c.text << " " << c.keys.size();
    EXPECT_EQ(hits, c.hits) << c.text;
  }
}

TEST(SpecificLink, OnlyDigitsAfterTheHostCount) {
  struct Case {
    std::string link;
    bool specific;
  };
  // The last link has its digit after 22 + 1197 = 1219 characters, past the 1000 that a read
  // keeps, so a link has to be judged before it is cut.
  const std::vector<Case> cases = {
      {"https://lab.example/r/4411", true},
      {"https://lab2.example:8443/search", false},
      {"https://lab.example/search?id=7", true},
      {"https://lab.example/search#r9", true},
      {"https://lab.example", false},
      {"lab.example/report/12", true},
      {"https://lab.example/\xD9\xA3", true},  // an Arabic-Indic digit
      {"https://lab.example/q?" + std::string(1197, 'a') + "5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(coa::specific_link(c.link), c.specific) << c.link;
}

TEST(FieldRecord, PutKeepsTheFirstAmongEqualConfidences) {
  coa::FieldRecord r;
  r.put("purity_pct", coa::FieldValue{99.1}, 0.8, "first");
  r.put("purity_pct", coa::FieldValue{98.0}, 0.8, "same");
  // An empty string and an absent value are both dropped, even at 0.9 for a key that has no entry
  // yet.
  r.put("tested_mg", coa::FieldValue{std::string("")}, 0.9, "empty");
  r.put("tested_mg", std::nullopt, 0.9, "absent");
  EXPECT_EQ(r.find("purity_pct")->evidence, "first");
  EXPECT_FALSE(r.has("tested_mg"));
  // Only a strictly higher confidence replaces an entry, and it brings its own value and evidence:
  // 98.0 at 0.81 displaces 99.1 at 0.8.
  r.put("purity_pct", coa::FieldValue{98.0}, 0.81, "higher");
  EXPECT_EQ(r.to_json().dump(), R"({"purity_pct":{"value":98.0,"confidence":0.81,"evidence":"higher"}})");
}
