// The last steps of a parse: a labelled amount read from the product name,
// one amount per batch when a certificate for several batches averaged
// them, and failures the certificate words in prose that the result keys
// would otherwise read as clean.
#include <string>
#include <vector>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// Wording that says a result failed; searched in lower-cased lines.
constexpr std::string_view FAIL_WORDS =
    R"(does\s+not\s+(?:conform|comply|meet)|non[-\s]?conform|out\s+of\s+spec|not\s+acceptable|\brejected\b|\bfails?\s+(?:to\s+meet|spec))";

struct FinalPatterns {
  const re::Pattern name_amount{R"((?<![\w\-.])(\d+(?:\.\d+)?)\s*mg\b)", I};
  const re::Pattern batch_gap{R"(\s*[/,;]\s*)"};
  const re::Pattern batch{R"([A-Za-z0-9][A-Za-z0-9\-]{3,})"};
  const re::Pattern digit{R"(\d)"};
  const re::Pattern amount{R"((\d{1,4}(?:\.\d+)?)\s*mg\b)"};
  // The failing-wording checks, on lower-cased lines.
  const re::Pattern conclusion{R"(\b(?:result|conclusion|verdict|disposition|status|overall|compliance|assessment)\b)"};
  const re::Pattern fail_words{FAIL_WORDS};
  const re::Pattern identity{R"(\bidentit)"};
  const re::Pattern identity_failed{
      R"(not\s+consistent|inconsistent|does\s+not\s+match|not\s+identified|not\s+confirmed|does\s+not\s+conform)"};
  const re::Pattern sterility{R"(\bsteril)"};
  const re::Pattern no_growth{R"(\bno\s+(?:microbial\s+)?growth\b)"};
  const re::Pattern growth{
      R"(growth\s+(?:was\s+)?(?:detected|observed|present)|not\s+sterile|non[-\s]?sterile|\bpositive\b)"};
  const re::Pattern passed{R"(\bpass(?:ed)?\b|\bconforms?\b)"};
  const re::Pattern endotoxin_limit{
      R"(endotoxin[^\n]*?(\d+(?:\.\d+)?)\s*eu\s*/\s*(mg|ml|vial)[^\n]*?\blimit\b\s*[:=]?\s*(?:≤|<=|<|nmt)?\s*(\d+(?:\.\d+)?)(?:\s*eu\s*/\s*(mg|ml|vial))?)"};
};

const FinalPatterns& final_pats() {
  static const FinalPatterns p;
  return p;
}

void content_from_name(ParseState& s) {
  if (s.fields.has("labeled_content_mg")) return;
  const std::string name = s.fields.text("sample_name");
  const auto amounts = final_pats().name_amount.findall(name);
  if (amounts.size() != 1 || text::contains(name, "/") || text::contains(name, "+")) return;
  const double mg = number(amounts[0]);
  if (mg > 0 && mg <= 5000) s.put("labeled_content_mg", mg, 0.5, "from the product name: " + name);
}

// A certificate for several batches whose tested content is their average:
// the amounts become one item per batch. The single amount goes even when a
// breakdown was proposed before.
void one_amount_per_batch(ParseState& s) {
  const auto& p = final_pats();
  std::vector<std::string> batches;
  for (const auto& piece : p.batch_gap.split(s.fields.text("cdmo_lot_number"))) batches.push_back(piece.value_or(""));
  for (const auto& b : batches)
    if (!p.batch.fullmatch(b) || !p.digit.contains(b)) return;
  const FieldEntry* tested = s.fields.find("tested_mg");
  if (batches.size() < 2 || !tested ||
      !text::contains(tested->evidence, "average of " + std::to_string(batches.size())))
    return;
  const std::string evidence = tested->evidence;
  const auto amounts = p.amount.findall(evidence);
  if (amounts.size() != batches.size()) return;
  std::vector<std::string> items;
  for (size_t i = 0; i < batches.size(); ++i) items.push_back(batches[i] + ": " + amounts[i] + " mg");
  s.fields.erase("tested_mg");
  s.put("net_content_detail", text::join(items, "; "), 0.8, evidence + " -- one amount per batch");
}

}  // namespace

size_t fresh_final_patterns() {
  FinalPatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

void adjustments(ParseState& s) {
  content_from_name(s);
  one_amount_per_batch(s);
}

void verdicts(std::string_view text, const Put& put) {
  const auto& p = final_pats();
  const std::string fail = "Fail";
  for (const auto& line : text::split(text, "\n")) {
    const std::string low = text::lower(line);
    const std::string evidence = text::strip(line);
    if (p.conclusion.contains(low) && p.fail_words.contains(low))
      put("overall_result", std::string("FAIL"), 0.85, evidence);
    if (p.identity.contains(low) && p.identity_failed.contains(low)) put("identity_result", fail, 0.85, evidence);
    if (p.sterility.contains(low) && !p.no_growth.contains(low) && p.growth.contains(low))
      put("sterility_result", fail, 0.85, evidence);
    if (p.passed.contains(low)) continue;
    auto m = p.endotoxin_limit.search(low);
    if (!m) continue;
    // Compared only in the same unit, and only a result above its limit.
    const bool same_unit = !m->matched(4) || m->group(4) == m->group(2);
    if (same_unit && number(m->group(1)) > number(m->group(3))) put("endotoxin_result", fail, 0.85, evidence);
  }
}

}  // namespace kr::coa::internal
