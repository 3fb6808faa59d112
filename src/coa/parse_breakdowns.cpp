// What a certificate's tables say about each peptide of a blend, about
// substances not detected, and about a failed identity.
#include <algorithm>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "coa/values.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// Every member must be a re::Pattern, because fresh_breakdown_patterns counts them by dividing
// sizes.
struct BreakdownPatterns {
  const re::Pattern net_content{R"(net\s+content\s*:?[ \t]*([^\n]*)\n([^\n]*))", I};
  // The name grows only as far as it must: in "AB-12 - 10 mg" the first dash fails because no "mg"
  // follows 12, so the name becomes "AB-12" and the amount 10.
  const re::Pattern dash_pair{R"(([A-Za-z][\w\-]*?)\s*[-–]\s*(\d+(?:\.\d+)?)\s*mg)"};
  const re::Pattern blanks{R"(\s+)"};
  const re::Pattern quantification{
      R"(^\s*quantification[^\n(]*\(([^)]{2,20})\)[^\n]*?(\d+(?:\.\d+)?)\s*mg\s+(?:pass|fail))", IM};
  // Needs at least two amounts separated by commas; a row with a single amount is no breakdown and
  // doesn't match.
  const re::Pattern content_row{R"(^\s*content\s{2,}(\d+(?:\.\d+)?(?:\s*,\s*\d+(?:\.\d+)?)+)\s*mg)", IM};
  const re::Pattern amount{R"(\d+(?:\.\d+)?)"};
  const re::Pattern identity_names{
      R"(^\s*identity\b[^\n]*?\s{2,}([A-Za-z][\w\- ]*?(?:\s*,\s*[A-Za-z][\w\- ]*?)+)(?=\s{2,}|\s*$))", IM};
  // The first amount is the specified one and isn't captured; group 3 is the measured one. With
  // columns two spaces apart, "Assay  10 mg of AB-12  10.4 mg  Pass" gives "AB-12" and 10.4.
  const re::Pattern assay_row{
      R"(^\s*(.+?)\s{2,}\d+(?:\.\d+)?\s*mg(?:\s+of\s+([\w\-]+))?\s{2,}(\d+(?:\.\d+)?)\s*mg\s{2,}(?:pass|fail|conforms?)\s*$)",
      IM};
  const re::Pattern aside{R"(\s*\(.*$)"};
  const re::Pattern generic_name{R"(assay|quantity|content|net\s+peptide\s+content:?)", I};
  const re::Pattern npc_heading{R"(net\s+peptide\s+content)", I};
  // The separating dash must be followed by a space, which keeps the dash inside "AB-12- 5.2 mg"
  // as part of the name.
  const re::Pattern npc_line{R"(\s*([A-Za-z][\w\- ]{1,30}?)-\s+(\d+(?:\.\d+)?)\s*(?:mg)?\s*$)"};
  const re::Pattern quantitative{
      R"(^\s*(?:([A-Z][\w\-]{1,15})\s+)?quantitative\s*assay\w?\b[^\n]*?(\d+(?:\.\d+)?)\s*mg\W*(?:pass|fail))", IM};
  const re::Pattern analyte_header{R"(^\s*analyte\s+result\s+(?:units|loq)\b)", IM};
  const re::Pattern analyte_row{
      R"(^\s*([A-Za-z][\w\-+ ]{1,30}?)\s{2,}(\d+(?:\.\d+)?)\s{2,}(?:\.?\d+(?:\.\d+)?\s{2,})?mg\b(?:\s{2,}\.?\d+(?:\.\d+)?)?(?:\s{2,}(\d+(?:\.\d+)?))?)",
      re::MULTILINE};
  const re::Pattern not_analyte{R"(total|mass|purity)", I};
  const re::Pattern one_analyte_header{R"(analyte\s+result\s+loq\s+units)", I};
  const re::Pattern one_analyte{R"(^\s*[A-Za-z][\w\-+ ]{1,40}?\s{2,}(\d+(?:\.\d+)?)\s{2,}\.?\d+(?:\.\d+)?\s{2,}mg\b)",
                                re::MULTILINE};
  const re::Pattern purity_nd{R"(^[^\n]*\bpurity\s{2,}(?:ND|not\s+detected)\b[^\n]*$)", IM};
  const re::Pattern content_nd{R"(^\s*[A-Za-z][\w\-+ ]{1,30}?\s{2,}ND\s{2,}mg\b[^\n]*$)", IM};
  const re::Pattern identity_failed{
      R"(^\s*(?:mass\s+spectral\s+match|identity|[A-Za-z][\w\-+ ]{1,30}?)\s{2,}(incorrect|no\s+match|not\s+confirmed)\b[^\n]*$)",
      IM};
  // The optional letters let misspellings such as "contan" and "faled" match too.
  const re::Pattern failing_wording{
      R"([^\n]*(?:does\s+not\s+conta?i?n\b|\bfai?led\s+ident\w*|wrong\s+(?:compound|peptide))[^\n]*)", I};
  const re::Pattern results_to_comments{R"(results\s*>?\s*\n((?:[^\n]*\n){1,6}?)\s*comments)", I};
  const re::Pattern not_detected{R"(\s*([A-Za-z][\w\-\(\) ]{2,40}?)\s{2,}not\s+detected\b)", I};
  // Used with fullmatch, so a short symbol such as "Co" exempts only a row named exactly that, not
  // a longer name that begins with it.
  const re::Pattern metal_or_contaminant{
      R"((?:As|Cd|Pb|Hg|Cr|Ni|Cu|Co|V|arsenic|cadmium|lead|mercury|[\w ]*(?:endotoxin|contamina\w*|bacteria|fungi|yeast|mold|mould)[\w ]*))",
      I};
};

// Built on the first call and shared by later ones; the language makes that first construction
// safe between threads, and the patterns are const afterwards.
const BreakdownPatterns& breakdown_pats() {
  static const BreakdownPatterns p;
  return p;
}

// Most of the breakdown steps ask this before storing, so among them the earliest to find a
// breakdown keeps its place.
bool has_detail(const ParseState& s) { return s.fields.has("net_content_detail"); }

// A breakdown replaces the single tested amount it was summed into.
void drop_tested(ParseState& s) { s.fields.erase("tested_mg"); }

// Each row needs two groups, name then amount; at() throws on a shorter one.
Amounts pairs_of(const std::vector<std::vector<std::string>>& rows) {
  Amounts out;
  for (const auto& r : rows) out.emplace_back(r.at(0), r.at(1));
  return out;
}

void client_sid(ParseState& s) {
  auto f = two_line_cell(s.text, "client", "sid");
  if (f && !s.fields.has("cdmo_lot_number")) s.put("cdmo_lot_number", f->value, 0.6, f->evidence);
}

// Reads the rest of the heading line and the line below it as one text, so the pairs may be spread
// over both. Fewer than two pairs is not a blend.
void net_content_pairs(ParseState& s) {
  const auto& p = breakdown_pats();
  auto m = p.net_content.search(s.text);
  const std::string joined = m ? m->group(1) + "\n" + m->group(2) : "";
  const Amounts pairs = pairs_of(p.dash_pair.findall_groups(joined));
  if (pairs.size() <= 1 || has_detail(s)) return;
  // Dereferencing m is sound here: without a match the joined text is empty and the size check has
  // already returned.
  s.put("net_content_detail", items(pairs), 0.8, text::strip(p.blanks.sub(" ", m->group(0))));
  const FieldEntry* tested = s.fields.find("tested_mg");
  const double* value = tested ? std::get_if<double>(&tested->value) : nullptr;
  // The tested amount goes only if it equals one peptide's amount. With pairs of 5 and 10, a
  // tested 5 is dropped as a mere part, while a tested 15 stays.
  if (value && std::any_of(pairs.begin(), pairs.end(), [&](const auto& pr) { return number(pr.second) == *value; }))
    drop_tested(s);
}

void quantification_rows(ParseState& s) {
  auto rows = breakdown_pats().quantification.findall_groups(s.text);
  // Returning before drop_tested matters: a lone row must leave the single tested amount in place.
  if (rows.size() <= 1 || has_detail(s)) return;
  drop_tested(s);
  Amounts pairs;
  for (const auto& r : rows) pairs.emplace_back(text::strip(r[0]), r[1]);
  s.put("net_content_detail", items(pairs), 0.8, std::to_string(rows.size()) + " quantification rows");
}

// Amounts and names come from two different rows and are joined by position. "5.1, 4.9" with the
// names "AB-12, CD-5" gives "AB-12 5.1 mg; CD-5 4.9 mg"; if the counts differ, the amounts are
// listed without names rather than with the wrong ones.
void content_list(ParseState& s) {
  const auto& p = breakdown_pats();
  auto m = p.content_row.search(s.text);
  if (!m || has_detail(s)) return;
  const auto vals = p.amount.findall(m->group(1));
  std::vector<std::string> names;
  if (auto id = p.identity_names.search(s.text))
    for (const auto& piece : text::split(id->group(1), ",")) names.push_back(text::strip(piece));
  drop_tested(s);
  std::vector<std::string> parts;
  for (size_t k = 0; k < vals.size(); ++k)
    parts.push_back(names.size() == vals.size() ? names[k] + " " + vals[k] + " mg" : vals[k] + " mg");
  s.put("net_content_detail", text::join(parts, "; "), 0.8, text::strip(m->group(0)));
}

void specified_assay_rows(ParseState& s) {
  const auto& p = breakdown_pats();
  Amounts rows;
  for (const auto& m : p.assay_row.finditer(s.text)) {
    // A name after "of" wins; otherwise the first column is used, cut at its first opening
    // bracket.
    const std::string name = m.matched(2) ? m.group(2) : text::strip(p.aside.sub("", m.group(1)));
    // A row labelled just "Assay" or "Content" names no peptide, so it can't be part of a
    // breakdown.
    if (p.generic_name.fullmatch(name)) continue;
    rows.emplace_back(name, m.group(3));
  }
  if (rows.size() <= 1 || !distinct_names(names_of(rows)) || has_detail(s)) return;
  drop_tested(s);
  s.put("net_content_detail", items(rows), 0.8, std::to_string(rows.size()) + " assay rows");
}

void near_npc_heading(ParseState& s) {
  const auto& p = breakdown_pats();
  const auto lines = text::split(s.text, "\n");
  auto head = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return p.npc_heading.contains(l); });
  if (head == lines.end() || has_detail(s)) return;
  const size_t at = static_cast<size_t>(head - lines.begin());
  Amounts pairs;
  // Covers three lines either side of the first heading: a heading at index 10 gives 7 to 13. The
  // test on at avoids an unsigned wrap near the top of the text.
  for (size_t k = at >= 3 ? at - 3 : 0; k < std::min(lines.size(), at + 4); ++k)
    if (auto m = p.npc_line.match(lines[k])) pairs.emplace_back(m->group(1), m->group(2));
  if (pairs.size() <= 1) return;
  drop_tested(s);
  s.put("net_content_detail", items(pairs), 0.8, "net peptide content per peptide");
}

// Gathers repeated assays per label and reports their average. A row without a label belongs to
// the last one seen, and rows before the first label are skipped. "AB-12" with 5.1, then an
// unlabelled 5.3, is stored as 5.2, with "5.1/5.3" in the evidence.
void quantitative_assays(ParseState& s) {
  std::vector<std::pair<std::string, std::vector<double>>> labels;
  std::optional<std::string> current;
  for (const auto& r : breakdown_pats().quantitative.findall_groups(s.text)) {
    if (!r[0].empty()) current = r[0];
    if (!current) continue;
    // A linear search over a vector keeps the labels in the order the certificate lists them.
    auto it = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.first == *current; });
    if (it == labels.end()) it = labels.insert(labels.end(), {*current, {}});
    it->second.push_back(number(r[1]));
  }
  if (labels.size() <= 1 || has_detail(s)) return;
  drop_tested(s);
  std::vector<std::string> value, shown;
  size_t most = 0;
  for (const auto& [label, amounts] : labels) {
    double sum = 0;
    std::vector<std::string> each;
    for (double a : amounts) sum += a, each.push_back(num::repr(a));
    // The divisor can't be zero, since a label is given an amount as soon as it is inserted.
    value.push_back(label + " " + num::repr(num::round(sum / static_cast<double>(amounts.size()), 2)) + " mg");
    shown.push_back(label + " " + text::join(each, "/"));
    // Keeps the largest count, so the evidence names the highest number when labels have unequal
    // numbers of amounts.
    most = std::max(most, amounts.size());
  }
  s.put("net_content_detail", text::join(value, "; "), 0.75,
        "average of " + std::to_string(most) + " vials: " + text::join(shown, "; "));
}

// Unlike its neighbours, this doesn't ask has_detail: it puts its result, at the higher confidence
// of 0.85, even after an earlier step has stored one.
void analyte_table(ParseState& s) {
  const auto& p = breakdown_pats();
  if (!p.analyte_header.contains(s.text)) return;
  std::vector<std::string> names, parts;
  for (const auto& r : p.analyte_row.findall_groups(s.text)) {
    // Summary rows are left out, or a total would be listed as one more peptide.
    if (p.not_analyte.contains(r[0])) continue;
    names.push_back(r[0]);
    // The percentage is added only when the row gave one: "AB-12  10.2  mg  0.05  102" becomes
    // "AB-12 10.2 mg (102% of label)".
    parts.push_back(r[0] + " " + r[1] + " mg" + (r[2].empty() ? "" : " (" + r[2] + "% of label)"));
  }
  if (names.size() <= 1 || !distinct_names(names)) return;
  drop_tested(s);
  s.put("net_content_detail", text::join(parts, "; "), 0.85, std::to_string(names.size()) + " analytes");
}

void one_analyte(ParseState& s) {
  const auto& p = breakdown_pats();
  // The has_detail check keeps one row of a blend from being put back as the whole tested amount.
  if (!p.one_analyte_header.contains(s.text) || has_detail(s)) return;
  if (auto m = p.one_analyte.search(s.text)) s.put("tested_mg", number(m->group(1)), 0.95, text::strip(m->group(0)));
}

// Stores a real zero, not a missing value, and only where no figure exists yet. It therefore has
// to run after the steps that can supply a measured amount.
void not_detected_rows(ParseState& s) {
  const auto& p = breakdown_pats();
  if (auto m = p.purity_nd.search(s.text); m && !s.fields.has("purity_pct"))
    s.put("purity_pct", 0.0, 0.85, text::strip(m->group(0)) + " (ND = none detected)");
  if (auto m = p.content_nd.search(s.text); m && !s.fields.has("tested_mg"))
    s.put("tested_mg", 0.0, 0.85, text::strip(m->group(0)) + " (ND = none detected)");
}

void failed_identity(ParseState& s) {
  const auto& p = breakdown_pats();
  if (auto m = p.identity_failed.search(s.text)) s.put("identity_result", "Fail", 0.85, text::strip(m->group(0)));
  if (auto m = p.failing_wording.search(s.text)) s.put("identity_result", "Fail", 0.85, text::strip(m->group(0)));
  // The named rows between "results" and "comments" are a weaker sign of failure, hence 0.75. A
  // "Lead  not detected" row is good news and is skipped, while the first other name not detected
  // stores "Fail" and ends the search.
  auto block = p.results_to_comments.search(s.text);
  if (!block) return;
  for (const auto& line : text::split(block->group(1), "\n")) {
    auto m = p.not_detected.match(line);
    if (!m || p.metal_or_contaminant.fullmatch(text::strip(m->group(1)))) continue;
    s.put("identity_result", "Fail", 0.75, text::strip(line) + " -- the named peptide wasn't found");
    return;
  }
}

}  // namespace

// Builds a new set apart from the shared one and returns how many patterns it holds.
size_t fresh_breakdown_patterns() {
  BreakdownPatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

// The order is part of the result: breakdown steps that respect has_detail yield to earlier ones,
// one_analyte needs to know whether a breakdown was found, and not_detected_rows fills only what
// is still empty.
void breakdowns(ParseState& s) {
  client_sid(s);
  net_content_pairs(s);
  quantification_rows(s);
  content_list(s);
  specified_assay_rows(s);
  near_npc_heading(s);
  quantitative_assays(s);
  analyte_table(s);
  one_analyte(s);
  not_detected_rows(s);
  failed_identity(s);
}

}  // namespace kr::coa::internal
