/*
 * Adds up weighted pattern hits over a lowercased text and returns the sum, clamped to 0 to 1,
 * with the names of what matched. The title is tested first, then the table in its order, then the
 * penalty, which depends on the sum so far. A test counts once, however often its pattern occurs.
 */
#include "coa/score.h"

#include <algorithm>

#include "core/re.h"
#include "core/text.h"

namespace kr::coa {

namespace {

struct ScoreTest {
  const char* pattern;
  double weight;
  const char* hit;
};

// Tests 2 to 9; the title test comes first and the penalty last.
const ScoreTest SCORE_TESTS[] = {
    {R"(test\s+report|\bjanoshik\b|verify this test|analytical report|report\s+of\s+analysis|analysis\s+report|)"
     R"(task\s*number\s*#\s*\d+|summary\s*report|report\s+of\s+testing|(?:heavy\s+metals|endotoxin)\s+analysis|)"
     R"(elemental\s+impurities|certificate\s+no\b|sterility\s+screen|sterility\s+report)",
     0.4, "lab test report"},
    {R"(\b(coa|c\.o\.a)[\s#:])", 0.1, "COA marker"},
    {R"(peptide purity|purity\s*\(hplc\)|hplc)", 0.2, "HPLC/purity"},
    {R"(lot\s*(number|no|#)|batch\s*(number|no|#)|batch\s*/?\s*lot)", 0.1, "lot/batch label"},
    {R"(net peptide content|labeled content|analyte\s+specification|chromatographic purity)", 0.2, "analyte table"},
    {R"(analysis\s+conducted|tests?\s+requested|sample\s+received)", 0.15, "lab report sections"},
    {R"(reviewed\s+by|approved\s+by|certified\s+by)", 0.1, "lab sign-off"},
    {R"(\b(pass|fail|not detected|confirmed)\b)", 0.05, "result verdicts"},
};
constexpr const char* PENALTY = "shipping|free tax|payment methods|order amount";
constexpr double PENALTY_WEIGHT = 0.2;
constexpr double TITLE_WEIGHT = 0.45;

// A search the pattern engine gives up on (its match limit) counts as no
// match: the text is merely strange, not a certificate.
bool found(const char* pattern, const std::string& t) {
  try {
    return re::compiled(pattern).contains(t);
  } catch (const re::Error&) {
    return false;
  }
}

}  // namespace

std::pair<double, std::vector<std::string>> looks_like_coa(std::string_view text) {
  const std::string t = text::lower(text);
  // A copy without whitespace, so that a title printed with spaced-out letters or broken over two
  // lines is still found. Whole code points are copied, which keeps multibyte characters intact.
  std::string squeezed;
  for (size_t i = 0; i < t.size();) {
    const size_t start = i;
    if (!text::is_space(text::next_cp(t, i))) squeezed.append(t, start, i - start);
  }

  double score = 0;
  std::vector<std::string> hits;
  if (text::contains(t, "certificate of analysis") || text::contains(squeezed, "certificateofanalysis")) {
    score += TITLE_WEIGHT;
    hits.emplace_back("certificate of analysis");
  }
  for (const auto& test : SCORE_TESTS) {
    if (!found(test.pattern, t)) continue;
    score += test.weight;
    hits.emplace_back(test.hit);
  }
  // Only a weak sum is lowered: an HPLC mention and a lot label (0.2 + 0.1) drop to about 0.1,
  // while a title and a lot label (0.55) keep their score. A sum pushed below zero is returned as
  // 0.
  if (found(PENALTY, t) && score < 0.5) {
    score -= PENALTY_WEIGHT;
    hits.emplace_back("(shipping/price document)");
  }
  return {std::max(0.0, std::min(1.0, score)), hits};
}

}  // namespace kr::coa
