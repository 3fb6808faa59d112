// Who and where: the test results (the reader's extractor, then an
// endotoxin line it may have missed), the person who reviewed or approved
// the certificate, and the laboratory that issued it.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "coa/test_results.h"
#include "coa/values.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// A person's name: optional Dr and initial, a capitalised word, optional
// middle initial and second word; capitals required even in a
// case-insensitive search.
constexpr std::string_view NAME =
    R"(((?-i:(?:Dr\.?\s+)?(?:[A-Z]\.\s*)?[A-Z][a-z]+(?:\s+[A-Z]\.)?(?:\s+[A-Z][a-z]+)?)))";
// The same for searches over the whole text: a name ends with its line, so
// no proposed name ever holds a line feed.
constexpr std::string_view LINE_NAME =
    R"(((?-i:(?:Dr\.?[^\S\n]+)?(?:[A-Z]\.[^\S\n]*)?[A-Z][a-z]+(?:[^\S\n]+[A-Z]\.)?(?:[^\S\n]+[A-Z][a-z]+)?)))";
// Degrees after a name, then an optional short note in brackets.
constexpr std::string_view DEGREE =
    R"((?:,?\s*(?:Ph\.?\s?D\.?|M\.?\s?D\.?|M\.?\s?Sc?\.?|B\.?\s?Sc?\.?|A\.?\s?S\.?)(?![A-Za-z]))*(?:\s*\([^)]{1,12}\))?)";

std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto p : pieces) out += p;
  return out;
}

// The word lists joined to NOT_NAME end in a bar, so that its words become further alternatives;
// without the bar the last word and the first of NOT_NAME would fuse. As fresh_people_patterns()
// divides by the size of one pattern, only patterns belong here.
struct PeoplePatterns {
  const re::Pattern endotoxin{R"(endotoxin)", I};
  const re::Pattern not_a_result{R"(control|spike|standard|range|threshold|limit|specification)", I};
  const re::Pattern endotoxin_line{R"(([<≤]=?\s*\d+(?:\.\d+)?|\d+(?:\.\d+)?)\s*EU\s*/\s*m[lL]\s+(pass|fail)\b)", I};
  const re::Pattern reviewer_label{R"((?:results\s+)?(?:reviewed|released|approved)\s+by:?)", I};
  const re::Pattern name_cell{cat({NAME, DEGREE, R"(\s*$)"})};
  const re::Pattern not_reviewer_cell{cat({"director|manager|president|", NOT_NAME}), I};
  // At least one line feed must lie between label and name, so this finds names printed below the
  // label. The word boundary and the lookahead together refuse a web address: in "Examplelabs.com"
  // the match can't end before ".com", nor back off to a shorter piece of the word.
  const re::Pattern reviewed_by{
      cat({R"(reviewed\s+by[ \t]*:?[ \t]*(?:[^\n]*\n){1,3}?\s*)", LINE_NAME, R"(\b(?!\.com))"}), I};
  const re::Pattern not_reviewed_by{cat({R"(reviewed|certified|labs?\.com|director|manager|president|)", NOT_NAME}), I};
  const re::Pattern not_name{NOT_NAME, I};
  const re::Pattern title_line{
      R"(\s*(?:principal\s+|senior\s+)?(?:chemist|analyst|scientist|qa\s+manager|quality\s+manager)\b)", I};
  const re::Pattern short_title{R"(\s*[A-Za-z&/\- ]{0,40}\b(?:chemist|scientist)\s*)", I};
  // The lookahead refuses two words that run into "Version", such as "Acrobat Reader Version".
  const re::Pattern signature{R"(\s*((?:Dr\.?\s+)?[A-Z][a-z]+\s+[A-Z][a-z]+)\b(?!\s*Version))"};
  const re::Pattern not_signature{
      cat({"confirmation|chromatogram|analysis|report|summary|results?|method|sample|spectrum|", NOT_NAME}), I};
  const re::Pattern first_cell_name{cat({R"(\s*)", NAME, DEGREE, R"(\s*(?:\s{3,}|$))"})};
  const re::Pattern last_cell_name{cat({R"(\s{3,})", NAME, R"(\s*$)"})};
  const re::Pattern not_over_name{cat({"reviewed|certified|director|manager|", NOT_NAME}), I};
  // Case-sensitive on purpose of the match: both lines must be in capitals, as in "ACME" above
  // "LABS". The lookahead refuses lines that begin with a common heading word.
  const re::Pattern logo{
      R"(^(?!PARTIES|CLIENT|SAMPLE|PRODUCT)([A-Z]{3,})\s*\n\s*(DIAGNOSTICS|LABORATORIES|LABORATORY|LABS|ANALYTICAL)\b)",
      re::MULTILINE};
};

const PeoplePatterns& people_pats() {
  static const PeoplePatterns p;
  return p;
}

const std::vector<std::string> QC_DIRECTOR = {R"(\b(?:qc|qa)\s+director\s*:\s*([A-Z][a-z]+[^\S\n]+[A-Z][a-z]+))"};
const std::vector<std::string>& approved_by() {
  // The second pattern takes letters, dots and blanks up to anything else, so "Lab Director: Jane
  // Doe, PhD" gives "Jane Doe". A trailing blank may remain, which reviewer() strips.
  static const std::vector<std::string> p = {cat({R"((?:report(?:ed)?|approved)\s+by\s*:\s*)", LINE_NAME}),
                                             R"(lab\s+director\s*[:\-]\s*([A-Z](?:[A-Za-z.]|[^\S\n])+))"};
  return p;
}
const std::vector<std::string> FIRST_WORDS_LAB = {
    R"((Janoshik|ILS\s+Laboratories|Anresco|Colmaric))",
    R"(^([A-Z][A-Za-z& \t]+(?:Laborator(?:y|ies)|Labs?|Analytical|Testing|Diagnostics)))"};

// Laboratories known by their wording, searched in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> LABS = {{
    {R"(BT\s?Labs(?![a-z]))", "BTLabs"},
    {"Janoshik", "Janoshik"},
    {R"(ILS\s+Laborator)", "ILS Laboratories"},
    {R"(Vanguard\s+Laborator)", "Vanguard Laboratory"},
    {R"(a?ccumark\s*labs)", "Accumark Labs"},
    {"SteriGenix", "SteriGenix"},
    {R"(Amino\s+Metrics)", "Amino Metrics"},
    {"Uzorak", "Uzorak"},
    {"Kovera", "Kovera Labs"},
    {"Testides", "Testides"},
    {"TrustPointe", "TrustPointe Analytics"},
    {R"(Freedom\s*Diagnostics)", "Freedom Diagnostics"},
    {R"(Krause\s+Analytical)", "Krause Analytical"},
    {R"(Analytical\s*Formulations)", "Analytical Formulations (AFI)"},
    {R"(horizon\s*analytical)", "Horizon Analytical"},
    {"bioregen", "BioRegen"},
    {"bioviridian", "Bioviridian"},
    {"qalitex", "Qalitex"},
    {R"(pacific\s+coast\s+biologics)", "Pacific Coast Biologics"},
    {"instamed", "InstaMed"},
    {R"(mz\s*biolabs)", "MZ Biolabs"},
    {"weipu", "Weipu"},
    {R"(mdx\s*biolabs|mdx\s*n?\s*\n?\s*certificate)", "MDx BioAnalytical"},
    {R"(acslabtest|acs\s*peptide)", "ACS Peptide Testing Labs"},
    {"peptidetestcanada", "Peptide Test Canada"},
    {R"(analiza\s+biatek)", "Analiza Biatek"},
    {R"(\bKVR-\d{4}-)", "Kovera Labs"},
    {R"(task\s*number\s*#\s*\d+[^\n]*testing\s*ordered)", "Janoshik"},
    {"Anresco", "Anresco"},
    {"Colmaric", "Colmaric"},
    {"Chromate", "Chromate"},
}};

// ---- Test results ----

void endotoxin_line(ParseState& s) {
  const auto& p = people_pats();
  // Both fields must be present to skip the search; if either is missing, a matching line offers
  // both again.
  if (s.fields.has("endotoxin_result") && s.fields.has("endotoxin_value")) return;
  if (!p.endotoxin.contains(s.text)) return;
  for (const auto& line : text::split(s.text, "\n")) {
    // Lines about controls, spikes or limits can carry an amount and a verdict too, but they don't
    // state the sample's result.
    if (p.not_a_result.contains(line)) continue;
    auto m = p.endotoxin_line.search(line);
    if (!m) continue;
    auto amount = amount_result(TESTS[0].amount, line);
    // The shared amount reader goes first. If it finds nothing, the number captured beside the
    // verdict is used, so "<0.5 EU/mL  Pass" still gives a value, with the unit added here.
    const std::string value = amount ? tidy_amount(amount->amount) : tidy_amount(m->group(1)) + " EU/mL";
    const std::string evidence = text::strip(line);
    s.put("endotoxin_value", value, 0.7, evidence);
    s.put("endotoxin_result", verdict_word(m->group(2)), 0.7, evidence);
    return;
  }
}

// ---- Reviewer ----

using Lines = std::vector<std::string>;

// Reads a table in which the label heads a column. The label's cell index is looked up in each of
// the next two lines, so a label in the second cell is paired with the second cell below it.
std::optional<Found> reviewer_cell(const Lines& lines) {
  const auto& p = people_pats();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto row = cells(lines[i]);
    size_t col = 0;
    while (col < row.size() && !p.reviewer_label.fullmatch(row[col])) ++col;
    if (col == row.size()) continue;
    for (size_t k = i + 1; k <= i + 2 && k < lines.size(); ++k) {
      const auto below = cells(lines[k]);
      // A row with fewer cells has nothing in this column; the next row may still have.
      if (col >= below.size()) continue;
      auto m = p.name_cell.match(below[col]);
      if (m && !p.not_reviewer_cell.contains(m->group(1)))
        return Found{m->group(1), text::strip(lines[i]) + " / " + text::strip(lines[k])};
    }
  }
  return std::nullopt;
}

std::optional<Found> reviewer_label(std::string_view text) {
  const auto& p = people_pats();
  auto m = p.reviewed_by.search(text);
  // Only the first match is judged. If it holds a word that rules out a name, the function gives
  // up and reviewer() moves on to its next source.
  if (!m || p.not_reviewed_by.contains(m->group(1))) return std::nullopt;
  return Found{m->group(1), text::strip(m->group(0))};
}

// The first name in a signature block above a line carrying `title` (an
// alternation of job titles): the name as the first cell of one of the two
// lines above, degrees allowed, or as the last cell.
std::optional<Found> name_over(const Lines& lines, std::string_view title) {
  const auto& p = people_pats();
  // The title may contain bars of its own, so it is wrapped in a group; otherwise the blanks
  // before it and the boundary after it would bind only to its outer alternatives.
  const re::Pattern& at_start = re::compiled(cat({R"(\s*(?:)", title, R"()\b)"}), I);
  const re::Pattern& last_cell = re::compiled(cat({R"(\s{3,}(?:)", title, R"()\s*$)"}), I);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!at_start.match(lines[i]) && !last_cell.contains(lines[i])) continue;
    // Walks upwards from the line just above the title. For i = 5 it visits 4 and 3, for i = 1
    // only 0, and for i = 0 nothing; the test comes before the decrement, so the unsigned index
    // never wraps inside the body.
    for (size_t k = i; k-- > (i >= 2 ? i - 2 : 0);) {
      auto m = p.first_cell_name.match(lines[k]);
      if (!m) m = p.last_cell_name.search(lines[k]);
      // A line without a usable name doesn't end the search: the line above it is tried next, then
      // later title lines.
      if (!m || p.not_over_name.contains(m->group(1))) continue;
      return Found{m->group(1), text::strip(lines[k]) + " / " + text::strip(lines[i])};
    }
  }
  return std::nullopt;
}

// Looks for a two-word name up to three lines above a chemist's or similar title. Unlike
// name_over() it doesn't check where the cell ends, so more words are screened out, among them
// report headings and the text of digital signature stamps.
std::optional<Found> signed_by_chemist(const Lines& lines) {
  const auto& p = people_pats();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!p.title_line.match(lines[i]) && !p.short_title.fullmatch(lines[i])) continue;
    for (size_t k = i; k-- > (i >= 3 ? i - 3 : 0);) {
      auto m = p.signature.match(lines[k]);
      if (!m) continue;
      const std::string name = m->group(1);
      const std::string lowered = text::lower(name);
      if (lowered == "reader version" || lowered == "digitally signed" || p.not_signature.contains(name)) continue;
      return Found{name, text::strip(lines[k]) + " / " + text::strip(lines[i])};
    }
  }
  return std::nullopt;
}

// The sources are tried in a fixed order and the first non-empty name wins. All share one
// confidence of 0.6, so this order alone decides who is named; moving a step changes results.
void reviewer(ParseState& s) {
  const auto& p = people_pats();
  const Lines lines = text::split(s.text, "\n");
  std::optional<Found> who;
  auto none = [&] { return !who || who->value.empty(); };
  who = reviewer_cell(lines);
  if (none()) who = reviewer_label(s.text);
  if (none()) who = search(s.text, QC_DIRECTOR);
  if (none()) who = name_over(lines, R"(qc\s+reviewer|reviewer)");
  if (none()) who = name_over(lines, R"(qa\s+director|quality\s+director)");
  if (none()) {
    who = search(s.text, approved_by());
    // These patterns are not screened while searching. Clearing a false name here lets the
    // director and chemist steps below still run.
    if (who && p.not_name.contains(who->value)) who.reset();
  }
  if (none()) who = name_over(lines, R"((?:lab(?:oratory)?\s+)?director)");
  if (none()) who = signed_by_chemist(lines);
  if (!none()) s.put("reviewed_by", text::strip(who->value), 0.6, who->evidence);
}

// ---- Laboratory ----

void laboratory(ParseState& s) {
  // The order of the table decides, not the position in the text: if two laboratories are
  // mentioned, the entry listed first is put and the loop ends.
  for (const auto& [pattern, name] : LABS)
    if (auto m = re::compiled(pattern, I).search(s.text)) {
      s.put("lab_name", std::string(name), 0.7, m->group(0));
      break;
    }
  // Read from the text itself; these count only where the table found nothing.
  std::optional<Found> found = search(s.text, FIRST_WORDS_LAB);
  // Brings "BT Labs" to the spelling used in the table, so both ways of finding this laboratory
  // give the same name.
  if (found && text::lower(text::replace(found->value, " ", "")) == "btlabs") found->value = "BTLabs";
  if (!found || found->value.empty()) {
    found.reset();
    // Last resort, a logo set on two lines: "ACME" over "LABS" is joined with a space and put in
    // title case.
    if (auto m = people_pats().logo.search(s.text))
      found = Found{text::title(m->group(1) + " " + m->group(2)), m->group(0)};
  }
  if (found) s.put("lab_name", text::strip(found->value), 0.55, found->evidence);
}

}  // namespace

size_t fresh_people_patterns() {
  PeoplePatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

// The extractor must run before endotoxin_line(), which checks the fields already filled to decide
// whether its own search is needed. The reviewer and laboratory steps don't read those results.
void tests_and_people(ParseState& s) {
  s.services.tests(s.text, s.putter(), &s.fields);
  endotoxin_line(s);
  reviewer(s);
  laboratory(s);
}

}  // namespace kr::coa::internal
