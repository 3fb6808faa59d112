// What was tested and when: the product name, the report, expiry and
// manufacture dates, the labelled strength, a passing identity, the
// identity's wording and the certificate's overall verdict.
#include <string>
#include <vector>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "coa/values.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// These patterns are compiled once and shared through name_pats(). fresh_name_patterns() counts
// them by dividing the size of the struct by that of one pattern, so a member of another type
// would falsify the count.
struct NamePatterns {
  const re::Pattern lot_note{R"(\s*\((?:lot|batch)[^)]*\)\s*$)", I};
  const re::Pattern client_part{R"(\s+client(?:\s+sid)?\b.*$)", I};
  const re::Pattern not_a_name{R"(incubation|method|result|specification|volume|remarks|information)", I};
  // Tested only at the start of a loose name. The closing word boundary keeps real names that
  // merely begin with these letters: "in" rejects "in water" but not "Insulin".
  const re::Pattern loose_opening{
      R"((description|received|id|matrix|type|identification|or|and|the|of|is|was|were|in|to)\b)", I};
  const re::Pattern loose_not_a_name{R"(incubation|method|result|specification|volume|remarks|information|details?\b)",
                                     I};
  const re::Pattern strength{R"((\d+(?:\.\d+)?)\s*mg)"};
  // Tried in order until one matches. The second asks for the same name in two cells of an
  // identity row, expected and found, as in "Identity   BPC-157   BPC-157"; the back-reference
  // fails when they differ.
  const re::Pattern confirming[3] = {
      re::Pattern{R"(\bconfirms\s+the\s+presence\s+of\b|spectrum\s+confirms\b|\bID\s+confirmed\b)", I},
      re::Pattern{R"(^\s*(?:identity|compound\s+test)\b[^\n]*?\s{3,}([A-Za-z][\w\- ]{2,40}?)\s{3,}\1\s*$)", IM},
      re::Pattern{R"(\bidentity\s*confirmed\b|molecular\s+weight\s+confirmed)", I},
  };
  const re::Pattern identity_line{R"(^\s*identity\s*:\s*([A-Za-z][\w\-]{2,})\s*$)", IM};
  // An ordinary string, not a raw one, so that the compiler turns the two escapes into check
  // marks; the backslashes of the pattern are doubled for that reason.
  const re::Pattern ticked{"^[^\\n]*\\bidenti(?:fication|ty)\\b[^\\n]*[\u2713\u2714]\\s*$", IM};
};

const NamePatterns& name_pats() {
  static const NamePatterns p;
  return p;
}

constexpr std::string_view NAME_CELL =
    R"((?:sample\s+name|product\s+name|compound(?:\s+tested)?|testing\s+material|product|sample|product\s+tested|sample\s+tested))";

// The lazy captures end at a gap of three spaces or at the line's end, so "Compound: BPC-157
// Lot 12" yields "BPC-157" without the next cell.
const std::vector<std::string> FIRM_NAMES = {
    R"(^\s*compound\s+([A-Za-z][\w\-+ ]{1,40}?)(?:\s{3,}|\s*$))",
    R"(^\s*test\s+product\s*:\s*([^\n]{2,40}?)(?:\s{3,}|\s*$))",
    R"(^\s*(?:product\s+name|sample\s+name|finished\s*product)\s*:\s*([^\n]{2,40}?)(?:\s{3,}|\s*$))",
    R"(\bcompound\s*:\s*([A-Za-z][\w\-+ ]{1,40}?)(?:\s{3,}|\s*$))",
};
// Apart from the peptide pattern, these run to the end of the line and can swallow neighbouring
// cells. That is why product_name() screens what they capture.
const std::vector<std::string> LOOSE_NAMES = {
    R"(^\s*testing\s+material\s*:\s*([^\n]{3,60}?)\s*$)",
    R"(^\s*product\s*:\s*([^\n]{3,60}?)\s*$)",
    R"(^\s*peptide\s*:\s*([A-Za-z][^\n]{2,40}?)(?:\s{3,}|\s*$))",
    R"(^\s*sample\s*[:\-]?[ \t]+([^\n>]{3,60}?)\s*$)",
};

// The labels use non-capturing groups only, so a group inside DATE keeps its number once a label
// is put in front of it.
std::vector<std::string> dated(std::initializer_list<std::string_view> labels) {
  std::vector<std::string> out;
  for (auto label : labels) out.push_back(std::string(label) + std::string(DATE));
  return out;
}

const std::vector<std::string>& report_dates() {
  // The first pattern takes an l for a t, so a misread "Dale reporled" still counts as a label.
  static const std::vector<std::string> p = dated({
      R"(\bda[tl]e\s+repor[tl]ed\s*[:\->]?\s*)",
      R"(\breported\s*:\s*)",
      R"(\bdate\s+released\s*:\s*)",
      R"(\banalysis\s*date\s*[:\->]?\s*)",
      R"((?:analysis\s+date|date\s+of\s+analysis|date\s+tested|\btest(?:ed)?\s+date|reported\s+date|report\s+date|date\s+reported|issued|analysis\s*conducted|analyzed|published(?:\s+date)?|certified(?:\s+date)?)\s*[:\->]?\s*)",
  });
  return p;
}
// All three parts of a date are required: "Expiry: 03/2026" gives nothing rather than a guessed
// day.
const std::vector<std::string> EXPIRY = {
    R"((?:expiry|expiration|expires?|best\s+before)\s*(?:date)?\s*[:\-]?\s*([0-9]{1,2}[/-][0-9]{1,2}[/-][0-9]{2,4}|\d{4}-\d{2}-\d{2}))"};
const std::vector<std::string> MADE = {
    R"((?:manufactur\w*|mfg|production)\s*(?:date)?\s*[:\-]?\s*([0-9]{1,2}[/-][0-9]{1,2}[/-][0-9]{2,4}|\d{4}-\d{2}-\d{2}))"};
const std::vector<std::string> LABELED_CONTENT = {R"(labeled\s+content\s*[:\-]?\s*(\d+(?:\.\d+)?)\s*mg)"};
// The lazy gap stops at the earliest wording, so "Identity: not confirmed" captures "not
// confirmed" and not just its last word.
const std::vector<std::string> IDENTITY_WORDING = {R"(identity[^\n]*?\b(confirmed|not\s+confirmed|inconclusive)\b)"};
const std::vector<std::string> OVERALL = {R"(\b(pass|fail)\b\s*$)", R"(-\s*(pass|fail)\b)", R"(\b(pass|fail)ed?\b)"};

// Cuts from the word "client" to the end, then trims what is left hanging: "BPC-157, Client SID
// 42" becomes "BPC-157".
std::string without_client(std::string_view name) { return text::strip(name_pats().client_part.sub("", name), " ,"); }

// All four sources are tried and none ends the search. Their confidences rank them: the two-line
// cell and the firm patterns at 0.8, the labelled cell at 0.75, the loose patterns at 0.7.
void product_name(ParseState& s) {
  const auto& p = name_pats();
  if (auto f = cell_value(s.text, NAME_CELL)) {
    const std::string name = without_client(p.lot_note.sub("", f->value));
    // A colon suggests that the capture ran into another label, as in "BPC-157   Lot: 12", so such
    // a value is dropped whole.
    if (!text::contains(name, ":") && !p.not_a_name.contains(name)) s.put("sample_name", name, 0.75, f->evidence);
  }
  if (auto f = two_line_cell(s.text, "sample", "name"))
    s.put("sample_name", without_client(f->value), 0.8, f->evidence);
  if (auto f = search(s.text, FIRM_NAMES, 1, IM)) s.put("sample_name", f->value, 0.8, f->evidence);
  if (auto f = search(s.text, LOOSE_NAMES, 1, IM)) {
    if (!text::contains(f->value, ":") && !p.loose_opening.match(f->value) && !p.loose_not_a_name.contains(f->value))
      s.put("sample_name", f->value, 0.7, f->evidence);
  }
}

void one_date(ParseState& s, std::string_view key, const std::vector<std::string>& patterns, double conf) {
  // Only the first match is tried: if iso_date() can't read it, no later pattern is consulted and
  // nothing is put.
  if (auto f = search(s.text, patterns))
    if (auto iso = iso_date(f->value)) s.put(key, *iso, conf, f->evidence);
}

void strength(ParseState& s) {
  if (!s.fields.has("labeled_content_mg")) {
    if (auto f = cell_value(s.text, "strength"))
      if (auto m = name_pats().strength.fullmatch(f->value))
        s.put("labeled_content_mg", number(m->group(1)), 0.75, f->evidence);
  }
  if (auto f = search(s.text, LABELED_CONTENT)) s.put("labeled_content_mg", number(f->value), 0.8, f->evidence);
}

// "Pass" only from wording that confirms the identity; never over an
// earlier failure, which stands at a higher confidence.
void identity_pass(ParseState& s) {
  const auto& p = name_pats();
  for (const auto& confirming : p.confirming)
    if (auto m = confirming.search(s.text)) {
      s.put("identity_result", std::string("Pass"), 0.6, collapse(m->group(0)));
      break;
    }
  const std::string named = s.fields.text("sample_name");
  // A bare "Identity: Semaglutide" confirms something only if the sample name has that whole word,
  // as in "Semaglutide 5 mg". Without a sample name the line proves nothing and is skipped.
  if (auto m = p.identity_line.search(s.text); m && !named.empty()) {
    // The printed name goes into the pattern as literal text.
    const re::Pattern word("\\b" + re::escape(m->group(1)) + "\\b", I);
    if (word.contains(named))
      s.put("identity_result", std::string("Pass"), 0.6, text::strip(m->group(0)) + " (sample: " + named + ")");
  }
  if (auto m = p.ticked.search(s.text)) s.put("identity_result", std::string("Pass"), 0.6, text::strip(m->group(0)));
}

void identity_and_overall(ParseState& s) {
  if (auto f = search(s.text, IDENTITY_WORDING)) s.put("identity", text::title(f->value), 0.75, f->evidence);
  if (auto f = search(s.text, OVERALL)) s.put("overall_result", text::upper(f->value), 0.6, f->evidence);
}

}  // namespace

size_t fresh_name_patterns() {
  NamePatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

// product_name() must run before identity_pass(), which compares the identity line with the
// sample_name field.
void names_and_dates(ParseState& s) {
  product_name(s);
  one_date(s, "coa_date", report_dates(), 0.85);
  one_date(s, "expiration_date", EXPIRY, 0.8);
  one_date(s, "mfg_date", MADE, 0.8);
  strength(s);
  identity_pass(s);
  identity_and_overall(s);
}

}  // namespace kr::coa::internal
