// Purity, the labelled content and the measured content per vial: the
// passes that read one figure each and hand the pending amount on from one
// to the next.
#include <algorithm>
#include <cstdio>

#include "coa/internal/parse_state.h"
#include "coa/internal/re_flags.h"
#include "coa/test_results.h"
#include "coa/values.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa::internal {
namespace {

// Reads purity, labelled content and measured content out of the certificate text, by patterns run
// over one shared ParseState. The three entry functions at the end run in the order they stand in,
// each relying on state left by the one before. The labelled claim is cut from text_nc first, so
// that it can't pass for a measurement. A measured figure then waits in v with its evidence in ev,
// while named or per-vial figures go to amounts. A pass that settles the matter clears v or fills
// amounts, which makes later passes stand back, and pending_amount finally records what is still
// waiting.
struct ContentPatterns {
  // Purity and labelled content.
  const re::Pattern purity_more{R"(^[^\n]*\bpurity\s{2,}>\s*(\d{2}(?:\.\d+)?)\s*%?)", IM};
  // The figure must close its line with a percent sign and stand two or more blanks after the
  // word, so a purity limit quoted in running prose doesn't match.
  const re::Pattern purity_low{R"(^\s*(?:[A-Za-z ]{0,25})?\bpurity\s*:?\s{2,}(\d{1,2}(?:\.\d+)?)\s*%\s*$)", IM};
  // Tried in array order by labelled_content, and the first wording that matches wins wherever it
  // stands in the text. Moving an entry therefore changes which claim is taken.
  const re::Pattern labeled[6] = {
      re::Pattern{R"(label(?:l)?ed\s+peptide\s*\n?[^\n]*?content\s*/?\s*potency\s*:?\s*(\d+(?:\.\d+)?)\s*mg)", I},
      re::Pattern{R"(label(?:l)?ed\s+(?:qty|quantity|content)\s*:?\s*(\d+(?:\.\d+)?)\s*mg)", I},
      re::Pattern{R"(sample\s+size\s*:?\s*(\d+(?:\.\d+)?)\s*mg)", I},
      re::Pattern{R"(label\s+claim\s*:?\s*(\d+(?:\.\d+)?)\s*mg)", I},
      re::Pattern{R"(vial\s+size\s*:?\s*(\d+(?:\.\d+)?)\s*mg)", I},
      re::Pattern{R"(\bamount\s*:\s*(\d+(?:\.\d+)?)\s*mg)", I},
  };
  // The amount counts only when a bracket opening with a digit follows, as in "10.2 mg (102%)".
  // potency_next accepts the same figure one line below the word.
  const re::Pattern potency_line{R"(potency(?:\s+assay)?[^\n]*?(\d+(?:\.\d+)?)\s*mg\s*\(\s*\d)", I};
  const re::Pattern potency_next{R"(potency(?:\s+assay)?[^\n]*\n[^\n]*?(\d+(?:\.\d+)?)\s*mg\s*\(\s*\d)", I};
  const re::Pattern aside{R"(\d+(?:\.\d+)?\s*mg\s*±\s*\d+(?:\.\d+)?\s*%?|\(\s*[~≈]?[^)]*\))"};
  const re::Pattern two_amounts{R"((\d+(?:\.\d+)?)\s*mg\b\s{2,}(\d+(?:\.\d+)?)\s*mg\b)"};
  const re::Pattern amount_mg{R"((\d+(?:\.\d+)?)\s*mg\b)"};
  const re::Pattern quantity_line{R"(^\s*(?:quantity|assay)\s*:?[ \t]+([^\n]*?\d[^\n]*)$)", IM};
  const re::Pattern target{R"(\d+(?:\.\d+)?\s*mg\s*±\s*\d+(?:\.\d+)?\s*%?)"};
  const re::Pattern tolerance{R"([+±]\s*\d+\s*%)"};
  const re::Pattern average_net{R"(([^\n]*\n)?([^\n]*average\s+net\s+peptide[^\n]*)(\n[^\n]*)?)", I};
  const re::Pattern average_phrase{R"(average\s+net\s+peptide)", I};
  const re::Pattern name_amount{R"(([A-Za-z][\w\- ]{1,30}?)\s*[-–:]\s*(\d+(?:\.\d+)?)\s*mg)"};
  const re::Pattern gap{R"(\s{2,})"};
  const re::Pattern average_words{R"(^(average\s+net\s+peptide\s*))", I};

  // Tested content: blends, result rows, potency.
  const re::Pattern results_block{R"(\bresults?\b[^\n]*\n((?:[^\n]*\n){0,4}))", I};
  const re::Pattern component_row{
      R"(\s*([A-Za-z][\w\-]*(?:\s\([^)\n]{1,14}\))?)\s{2,}((?:\d{1,4}(?:\.\d+)?\s*mg(?:\s*[;,]\s*|\s+)?)+)\.?\s*$)"};
  const re::Pattern not_content{R"(purity|endotoxin|metal)", I};
  const re::Pattern row_values{R"((\d{1,4}(?:\.\d+)?)\s*mg)"};
  const re::Pattern first_number{R"([\d.]+)"};
  const re::Pattern vial_number{R"(^\s*#\d+\s+\d+(?:\.\d+)?\s*mg\b)"};
  const re::Pattern approximate{R"(\(\s*~[^)]*\))"};
  const re::Pattern not_result{R"(identit|not\s+found|\bfail)", I};
  const re::Pattern mg_values{R"((\d{1,4}(?:\.\d+)?)\s*mg\b)"};
  const re::Pattern microgram_row{
      R"(\s*[^\n]*?\((?:mcg|µg|ug)\)\s+(\d+(?:\.\d+)?(?:(?:\s*[;,]\s*|\s+)\d+(?:\.\d+)?)*)[\s;,]*\.?\s*$)", I};
  const re::Pattern numbers{R"(\d+(?:\.\d+)?)"};
  const re::Pattern endotoxin_unit{R"(\bEU\b)"};
  const re::Pattern microgram_values{R"((\d{1,6}(?:\.\d+)?)\s*(?:mcg|µg|ug)\b)", I};
  const re::Pattern avg_net{R"(^[^\n]*\bavg\.?\s+net\b[^\n]*?\s(\d+(?:\.\d+)?)\s*(?:mg)?\s*[✓✔]?\s*$)", IM};
  const re::Pattern component_table{R"(^\s*component\s+labell?ed\s+measured\s*\n((?:[^\n]*\n?){1,8}))", IM};
  const re::Pattern table_row{R"(\s*([A-Za-z][\w\-]*)\s{2,}\d+(?:\.\d+)?\s*mg\s{2,}(\d+(?:\.\d+)?)\s*mg\s*$)"};
  const re::Pattern potency_assay{R"(potency\s+assay)", I};
  const re::Pattern potency{R"(potency)", I};
  // The lookbehind makes the name start at a real word start; without it the tail of a longer
  // hyphenated name could be captured as the name.
  const re::Pattern potency_figure{R"((?<![\w-])([A-Za-z][\w\-]{1,15})\s+(\d+(?:\.\d+)?)\s*mg\s*\(\s*\d)"};
  const re::Pattern excipient{R"(excipient)", I};
  const re::Pattern verdict{VERDICT, I};

  // Tested content from vials, IU and table rows.
  const re::Pattern vial_cell{R"((?:^|[\s>])(\d+(?:\.\d+)?)\s*mg\s*\(\s*(\d+(?:\.\d+)?)\s*%\s*\)\s*$)"};
  const re::Pattern time_or_ratio{R"(\d\s*:\s*\d)"};
  const re::Pattern iu{R"((\d+(?:\.\d+)?)\s*iu\b[^\n=]{0,20}=\s*(\d+(?:\.\d+)?)\s*mg)", I};
  const re::Pattern value_cell{R"((\d+(?:\.\d+)?)\s*mg)"};
  const re::Pattern measured_head{R"(mass|measured(?:\s+(?:content|amount))?|total\s+content)", I};
  const re::Pattern labelled_head{R"(expected\s+content|label(?:l?ed)?\s+(?:content|amount))", I};
  const re::Pattern assay_cell{R"(\bassay$)", I};
  const re::Pattern assay_name_noise{R"(^\s*(?:TM-\d+\s+)?|\s+assay$)", I};
  const re::Pattern purity_cell{R"(\bpurity$)", I};
  const re::Pattern endotoxin_cell{R"(bacterial\s+endotoxins?$)", I};
  const re::Pattern bare_figure{R"([<>≤]?\s*\d+(?:\.\d+)?)"};
  const re::Pattern sample_line{R"(^\s*sample\s+name\s+(.+?)\s+client\s+sid\s+(\S+))", IM};
  const re::Pattern not_an_id{R"(published|received)", I};
};

// The table is compiled on the first call and shared from then on, so the passes don't pay for
// compiling it again.
const ContentPatterns& content_pats() {
  static const ContentPatterns p;
  return p;
}

// The fallback layouts of a measured amount when none is pending.
const std::vector<std::string>& fallback_layouts() {
  static const std::vector<std::string> p = {R"((\d{1,4}(?:\.\d+)?)\s*mg\s*\n\s*(?:comments|purity))",
                                             R"(results?\s*>?\s*\n[^\n]*\n\s*(\d{1,4}(?:\.\d+)?)\s*mg)"};
  return p;
}
const std::vector<std::string>& net_content_wordings() {
  // No digit may stand between the words and the captured figure, so it is the first number after
  // them. The second wording also refuses a slash in that gap and a preceding "labeled ", and the
  // fourth refuses a tilde, which keeps label claims and approximate amounts out.
  static const std::vector<std::string> p = {
      R"(net\s+peptide\s+content[^0-9]{0,20}(\d+(?:\.\d+)?)\s*mg)",
      R"((?<!labeled )peptide\s+content[^0-9/]{0,20}(\d+(?:\.\d+)?)\s*mg)",
      R"(\b(?:npc|tested\s+content)[^0-9]{0,10}(\d+(?:\.\d+)?)\s*mg)",
      R"(\bnet\s+content[^0-9\n~]{0,25}(\d+(?:\.\d+)?)\s*mg)",
  };
  return p;
}

// The format must consume exactly one size_t, as %zu does. Output beyond 63 characters is cut off,
// so keep the wordings short.
std::string format(const char* f, size_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, n);
  return buf;
}

// The list must not be empty, since the division by its size would give NaN. Callers here check
// for two or more values first.
double mean(const std::vector<double>& xs) {
  double sum = 0;
  for (double x : xs) sum += x;
  return sum / static_cast<double>(xs.size());
}

// Pass only texts captured by a number pattern: number() throws on anything it can't parse.
std::vector<double> numbers_of(const std::vector<std::string>& texts) {
  std::vector<double> out;
  for (const auto& t : texts) out.push_back(number(t));
  return out;
}

// A microgram figure in mg, rounded to 4 places and written with %g.
std::string micrograms_as_mg(std::string_view digits) { return num::general(num::round(number(digits) / 1000, 4)); }

std::string suffix_count(const char* f, size_t n, size_t from) { return n >= from ? format(f, n) : ""; }

std::vector<std::string> lines_of(std::string_view s) { return text::split(s, "\n"); }

// ---- Purity and labelled content ----

void purity(ParseState& s) {
  const auto& p = content_pats();
  // The purity service has the first word. The two patterns below are tried only when it finds
  // nothing, and they carry lower confidence because one figure is a mere lower bound and the
  // other is unusually small.
  if (auto found = s.services.purity(s.text)) {
    s.put("purity_pct", found->value, found->confidence, found->evidence);
    return;
  }
  if (auto m = p.purity_more.search(s.text)) {
    s.put("purity_pct", number(m->group(1)), 0.7, text::strip(m->group(0)) + " (reported as more than this)");
    return;
  }
  if (auto m = p.purity_low.search(s.text))
    s.put("purity_pct", number(m->group(1)), 0.8, text::strip(m->group(0)) + " (very low -- check the report)");
}

void labelled_content(ParseState& s) {
  // Set before the search, so that text_nc is the full text when no claim is found. Later passes
  // read it either way.
  s.text_nc = s.text;
  for (const auto& pattern : content_pats().labeled) {
    auto claim = pattern.search(s.text);
    if (!claim) continue;
    s.put("labeled_content_mg", number(claim->group(1)), 0.8, collapse(claim->group(0)));
    // Cutting the claim shifts everything behind it, and may remove a line break too. Offsets and
    // line indexes taken from text_nc are therefore not valid in s.text.
    s.text_nc = s.text.substr(0, claim->start()) + s.text.substr(claim->end());
    return;
  }
}

// Takes the first figure after a net-content wording, then looks at the rest of that line again,
// because the first figure may be a target or a label amount with the result further right.
void net_content_candidate(ParseState& s) {
  const auto& p = content_pats();
  auto found = search(s.text_nc, net_content_wordings());
  if (!found) return;
  s.v = found->value;
  s.ev = found->evidence;
  const std::string first = s.ev.substr(0, s.ev.find('\n'));
  std::string line;
  for (const auto& l : lines_of(s.text_nc))
    if (l.find(first) != std::string::npos) {
      line = l;
      break;
    }
  // If no line holds the evidence, line stays empty, neither check below finds an amount, and the
  // first reading stands.
  const size_t at = line.find(first);
  const std::string rem = p.aside.sub(" ", at == std::string::npos ? line : line.substr(at));
  // Two amounts set apart by two or more blanks are read as columns, label first and result
  // second: "net peptide content  10 mg  9.87 mg" first gives 10 and is corrected to 9.87 here.
  if (auto two = p.two_amounts.search(rem)) {
    s.v = two->group(2);
    s.ev = text::strip(line);
    return;
  }
  auto amounts = p.amount_mg.findall(rem);
  // Reached when the first figure was part of an aside that has been blanked out. "net peptide
  // content 10 mg ± 5%  9.8 mg" first gives 10; with "10 mg ± 5%" gone, the first amount left is
  // 9.8.
  if (!amounts.empty() && amounts[0] != *s.v) {
    s.v = amounts[0];
    s.ev = text::strip(line);
  }
}

// The last quantity or assay line wins, and on it the last amount. It sets a pending amount only,
// and purity_and_labels calls it just when neither a net-content figure nor a potency line was
// found.
void quantity_line(ParseState& s) {
  const auto& p = content_pats();
  auto all = p.quantity_line.finditer(s.text_nc);
  if (all.empty()) return;
  const re::Match& last = all.back();
  const std::string line = p.target.sub(" ", last.group(1));
  auto amounts = p.amount_mg.findall(line);
  // A lone amount with a tolerance is a target and not a result. In "Quantity: 10 mg (±10%)" the
  // bracket keeps the target pattern from removing the amount, so it is dropped here.
  if (amounts.size() == 1 && p.tolerance.contains(line)) amounts.clear();
  if (amounts.empty()) return;
  s.v = amounts.back();
  s.ev = text::strip(last.group(0));
}

// The search of the average-net-peptide passage, without trying it from
// every position of every line (which takes seconds on long text): every
// match holds the words, so none begins before the line above their first
// occurrence, and one begins at that line's start.
std::optional<re::Match> average_net_passage(std::string_view text) {
  const auto& p = content_pats();
  auto words = p.average_phrase.search(text);
  if (!words) return std::nullopt;
  // The newline is sought strictly before pos, so a pos that is itself a newline belongs to the
  // line it ends. This is what lets line_start(here - 1) find the line above.
  auto line_start = [&](size_t pos) -> size_t {  // the start of the line holding pos
    const size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  const size_t here = line_start(words->start());
  // With the words at offset 4 in "abc\naverage net peptide", here is 4 and from is 0, the start
  // of the line above. When the words are on the first line there is no line above, and here - 1
  // would wrap around.
  const size_t from = here == 0 ? 0 : line_start(here - 1);
  if (auto m = p.average_net.match(text, from)) return m;
  return p.average_net.search(text, from);
}

void blend_amounts(ParseState& s) {
  const auto& p = content_pats();
  s.blend = average_net_passage(s.text);
  if (!s.blend) return;
  std::vector<std::string> seen;
  // The line holding the words is read first, then the one above, then the one below. As a
  // repeated name is skipped, the amount on the words' own line takes precedence.
  for (const std::string& part : {s.blend->group(2), s.blend->group(1), s.blend->group(3)}) {
    for (const auto& m : p.name_amount.finditer(part)) {
      // The name pattern allows blanks, so it can swallow a column to the left. Only the piece
      // after the last wide gap is kept: "Lot 12  Alpha: 5.1 mg" gives "Alpha".
      auto pieces = p.gap.split(text::strip(m.group(1)));
      const std::string name = p.average_words.sub("", text::strip(pieces.back().value_or("")));
      const std::string key = text::lower(name);
      // The key is empty when the phrase itself stood in the name's place, as in "Average net
      // peptide: 5.1 mg". Names starting with "vial" mark single vials, not components.
      if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end() || text::starts_with(key, "vial"))
        continue;
      seen.push_back(key);
      s.amounts.emplace_back(name, m.group(2));
    }
  }
}

// ---- Tested content: blends, result rows, potency ----

void blend_passage(ParseState& s) {
  // Two or more names make a breakdown, a single one makes the tested amount. Both clear v, so
  // that pending_amount doesn't record a rival figure. The amounts here come from s.blend, which
  // is why it can be dereferenced.
  if (s.amounts.size() >= 2) {
    s.put("net_content_detail", items(s.amounts), 0.8, collapse(s.blend->group(0), 120));
    s.v.reset();
  } else if (s.amounts.size() == 1) {
    s.put("tested_mg", number(s.amounts[0].second), 0.85, collapse(s.blend->group(0), 80));
    s.v.reset();
  }
}

// Per-component rows under a results heading; gives back the rows left for
// the single-product reading.
std::vector<std::string> component_rows(ParseState& s) {
  const auto& p = content_pats();
  std::vector<std::string> rows;
  if (auto m = p.results_block.search(s.text_nc)) rows = lines_of(m->group(1));
  Amounts found;
  for (const auto& row : rows) {
    // Reading stops at the first row that doesn't fit, so found holds the leading rows without
    // gaps and found[i] belongs to rows[i]. The evidence below depends on that.
    auto m = p.component_row.match(text::cut(row, LINE_MAX_CHARS));
    if (!m || p.not_content.contains(row)) break;
    const std::string amounts = m->group(2);
    const auto values = p.row_values.findall(amounts);
    // Several amounts in one row are averaged: "Alpha  5.1 mg, 5.3 mg" gives "5.20". A single
    // amount keeps its digits as printed, and the search can't fail there because component_row
    // requires a digit.
    const std::string amount =
        values.size() >= 2 ? num::fixed(mean(numbers_of(values)), 2) : p.first_number.search(amounts)->group(0);
    found.emplace_back(m->group(1), amount);
    s.max_vials = std::max(s.max_vials, values.size());
  }
  // With one component, or a name that occurs twice, nothing is recorded and the rows go back to
  // the caller for the single-product reading.
  if (found.size() >= 2 && distinct_names(names_of(found))) {
    std::vector<std::string> shown;
    for (size_t i = 0; i < found.size(); ++i) shown.push_back(text::strip(rows[i]));
    std::string evidence = text::join(shown, " / ");
    if (s.max_vials > 1) evidence += format(" (average of %zu vials)", s.max_vials);
    s.put("net_content_detail", items(found), 0.8, evidence);
    s.amounts = std::move(found);
    // Emptying the rows keeps single_result_rows from reading the first component as the result of
    // the whole product.
    rows.clear();
  }
  return rows;
}

void single_result_rows(ParseState& s, const std::vector<std::string>& rows) {
  const auto& p = content_pats();
  for (std::string row : rows) {
    // Vial numbers with their label amount, approximate amounts in brackets and toleranced targets
    // are blanked out before values are collected; otherwise they would enter the average.
    row = p.vial_number.sub(" ", row);
    row = p.approximate.sub(" ", row);
    row = p.target.sub(" ", row);
    if (p.not_result.contains(row)) continue;
    std::vector<std::string> values = p.mg_values.findall(row);
    if (values.empty()) {
      // Here the unit stands once, in brackets after the row's name, and the figures follow bare:
      // "Content (mcg)  5100, 5200" gives 5.1 and 5.2.
      if (auto m = p.microgram_row.match(text::cut(row, LINE_MAX_CHARS))) {
        for (const auto& n : p.numbers.findall(m->group(1))) values.push_back(micrograms_as_mg(n));
        row += " (micrograms, shown in mg)";
      }
    }
    // Now each figure must carry its own microgram unit. Rows in EU are left out, since a
    // microgram figure there belongs to an endotoxin result.
    if (values.empty() && !p.endotoxin_unit.contains(row)) {
      for (const auto& n : p.microgram_values.findall(row)) values.push_back(micrograms_as_mg(n));
      if (!values.empty()) row += " (micrograms, shown in mg)";
    }
    // A label amount then the result, closed by a verdict.
    if (values.size() == 2 && p.verdict.contains(row)) values.erase(values.begin());
    if (values.empty() || p.not_content.contains(row)) continue;
    s.put("tested_mg", avg(values), 0.75, text::strip(row) + suffix_count(" (average of %zu)", values.size(), 2));
    // The values are kept without names. Having amounts filled is also what stops potency_window,
    // the IU reading and the fallback layouts from proposing another figure.
    s.amounts.clear();
    for (const auto& v : values) s.amounts.emplace_back("", v);
    return;
  }
}

// Keeps the measured column and ignores the labelled one: "Alpha  10 mg  9.7 mg" gives 9.7. The
// rows end at the first line of another shape. Neither v nor amounts changes, so a pending amount
// is still recorded later.
void component_table(ParseState& s) {
  const auto& p = content_pats();
  auto m = p.component_table.search(s.text_nc);
  if (!m) return;
  Amounts pairs;
  for (const auto& line : lines_of(m->group(1))) {
    auto row = p.table_row.match(line);
    if (!row) break;
    pairs.emplace_back(row->group(1), row->group(2));
  }
  if (pairs.size() >= 2) s.put("net_content_detail", items(pairs), 0.8, collapse(m->group(0), 150));
}

void potency_window(ParseState& s) {
  const auto& p = content_pats();
  auto head = p.potency_assay.search(s.text_nc);
  if (!head) head = p.potency.search(s.text_nc);
  if (!head || !s.amounts.empty()) return;
  auto before = lines_of(std::string_view(s.text_nc).substr(0, head->start()));
  auto after = lines_of(std::string_view(s.text_nc).substr(head->start()));
  std::vector<std::string> window(before.end() - static_cast<long>(std::min<size_t>(3, before.size())), before.end());
  window.insert(window.end(), after.begin(), after.begin() + static_cast<long>(std::min<size_t>(5, after.size())));
  const std::string joined = text::join(window, "\n");
  Amounts pairs;
  for (const auto& f : p.potency_figure.finditer(joined)) pairs.emplace_back(f.group(1), f.group(2));
  // With fewer than two named figures the state is left untouched, so potency_fallback can still
  // use the potency match.
  if (pairs.size() < 2) return;
  s.put("net_content_detail", items(pairs), 0.8, collapse(joined, 150));
  s.amounts = std::move(pairs);
  // The breakdown replaces the single figure. Left set, potency or v would lead to a tested amount
  // for one component only.
  s.potency.reset();
  s.v.reset();
}

void potency_fallback(ParseState& s) {
  const auto& p = content_pats();
  s.v = s.potency->group(1);
  s.ev = collapse(s.potency->group(0));
  s.lines_ = lines_of(s.text_nc);
  // Counting the newlines before the match gives its index in lines_, which holds only because
  // both come from text_nc.
  s.at = static_cast<size_t>(
      std::count(s.text_nc.begin(), s.text_nc.begin() + static_cast<long>(s.potency->start()), '\n'));
  s.vial_pairs.clear();
  s.window_walked = true;
  const size_t from = s.at > 0 ? s.at - 1 : 0;
  const size_t to = std::min(s.at + 3, s.lines_.size());
  for (size_t i = from; i < to; ++i) {
    if (p.excipient.contains(s.lines_[i])) break;
    for (const auto& cell : cells(s.lines_[i])) {
      auto m = p.vial_cell.search(cell);
      if (m && !p.time_or_ratio.contains(cell)) s.vial_pairs.emplace_back(m->group(1), m->group(2));
    }
  }
}

// ---- Tested content from vials, IU and table rows ----

void vial_average(ParseState& s) {
  // Two or more vials replace the pending potency figure by their mean: 10.2 and 10.4 give
  // "10.30". Only the breakdown is recorded here; the mean waits in v for pending_amount.
  if (!s.window_walked || s.vial_pairs.size() < 2) return;
  std::vector<double> amounts;
  std::vector<std::string> shown, detail;
  for (const auto& [mg, pct] : s.vial_pairs) {
    amounts.push_back(number(mg));
    shown.push_back(mg + " mg (" + pct + "%)");
    detail.push_back(mg + " mg (" + pct + "% of label)");
  }
  const size_t n = s.vial_pairs.size();
  s.v = num::fixed(mean(amounts), 2);
  s.ev = std::to_string(n) + " vials: " + text::join(shown, ", ") + " (average)";
  s.put("net_content_detail", std::to_string(n) + " vials: " + text::join(detail, "; "), 0.8, s.ev);
}

// The IU statement, when one was found.
bool international_units(ParseState& s) {
  auto iu = content_pats().iu.search(s.text_nc);
  if (iu && s.amounts.empty()) {
    const std::string evidence = text::strip(iu->group(0));
    s.put("tested_mg", number(iu->group(2)), 0.85, evidence);
    s.put("net_content_detail", iu->group(1) + " IU = " + iu->group(2) + " mg", 0.8, evidence);
    s.v.reset();
  }
  // True even when amounts already existed and nothing was recorded, because the statement alone
  // is enough to rule out the fallback layouts.
  return iu.has_value();
}

void pending_amount(ParseState& s, bool found_iu) {
  if (s.v) {
    s.put("tested_mg", number(*s.v), 0.9, s.ev);
    return;
  }
  // The fallback layouts are loose, so they are tried only when no earlier pass left named or
  // per-vial amounts and there is no IU statement.
  if (!s.amounts.empty() || found_iu) return;
  if (auto f = search(s.text, fallback_layouts())) {
    s.v = f->value;
    s.ev = f->evidence;
    s.put("tested_mg", number(f->value), 0.75, f->evidence);
  }
}

using Cells = std::vector<std::vector<std::string>>;

void two_row_table(ParseState& s, const std::vector<std::string>& lines, const Cells& cells_of) {
  const auto& p = content_pats();
  if (s.fields.has("net_content_detail")) return;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto& heads = cells_of[i];
    const auto& vals = cells_of[i + 1];
    // Two neighbouring lines count as headings and values only with the same number of cells.
    // "Expected content  Total content" above "10 mg  9.8 mg" gives a label of 10 and a result of
    // 9.8.
    if (heads.size() < 2 || vals.size() != heads.size()) continue;
    const std::string evidence = text::strip(lines[i]) + " / " + text::strip(lines[i + 1]);
    for (size_t j = 0; j < heads.size(); ++j) {
      const std::string head = text::strip(heads[j], ": ");
      auto value = p.value_cell.fullmatch(vals[j]);
      if (!value) continue;
      if (p.measured_head.fullmatch(head))
        s.put("tested_mg", number(value->group(1)), 0.85, evidence);
      else if (p.labelled_head.fullmatch(head))
        s.put("labeled_content_mg", number(value->group(1)), 0.8, evidence);
    }
  }
}

// The numbers of a row whose cells after the first are all plain numbers.
std::optional<std::vector<double>> numeric_row(const std::vector<std::string>& c) {
  // A result always holds at least one number, so callers may read c[0] and take the average
  // without further checks. One cell that isn't a plain number rejects the whole row.
  if (c.size() < 2) return std::nullopt;
  std::vector<double> nums;
  for (size_t k = 1; k < c.size(); ++k) {
    if (!content_pats().numbers.fullmatch(c[k])) return std::nullopt;
    nums.push_back(number(c[k]));
  }
  return nums;
}

size_t assay_rows(ParseState& s, const Cells& cells_of) {
  const auto& p = content_pats();
  std::vector<std::pair<std::string, std::vector<double>>> assays;
  for (const auto& c : cells_of) {
    auto nums = numeric_row(c);
    if (!nums || !p.assay_cell.contains(c[0])) continue;
    // Strips the method number and the closing word, so "TM-12 Alpha assay" becomes "Alpha" before
    // names are compared.
    assays.emplace_back(text::strip(p.assay_name_noise.sub("", c[0])), std::move(*nums));
  }
  std::vector<std::string> names;
  for (const auto& a : assays) names.push_back(a.first);
  if (assays.size() >= 2 && distinct_names(names)) {
    std::vector<std::string> parts;
    for (const auto& [name, nums] : assays) parts.push_back(name + " " + num::repr(*avg(nums)) + " mg");
    char buf[96];
    std::snprintf(buf, sizeof buf, "%zu assay rows (average of %zu samples each)", assays.size(),
                  assays[0].second.size());
    s.put("net_content_detail", text::join(parts, "; "), 0.85, buf);
  }
  // The count is returned even when repeated names prevented a breakdown; numeric_rows needs it to
  // avoid taking one of several assay rows as the tested amount.
  return assays.size();
}

void numeric_rows(ParseState& s, const std::vector<std::string>& lines, const Cells& cells_of, size_t assays) {
  const auto& p = content_pats();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cells_of[i];
    auto nums = numeric_row(c);
    if (!nums) continue;
    auto all = [&](auto ok) { return std::all_of(nums->begin(), nums->end(), ok); };
    const bool percentages = all([](double x) { return x >= 50 && x <= 100; });
    // A purity row is accepted only if every figure lies between 50 and 100, so one stray column
    // discards it.
    if (p.purity_cell.contains(c[0]) && percentages) {
      s.put("purity_pct", *avg(*nums), 0.9, text::strip(lines[i]) + suffix_count(" (average of %zu)", nums->size(), 2));
    } else if (p.assay_cell.contains(c[0]) && !s.fields.has("tested_mg") && assays < 2 &&
               all([](double x) { return x > 0 && x < 5000; }) &&
               !(percentages && !text::contains(text::lower(lines[i]), "mg"))) {
      // No unit was given, hence the low confidence. "Alpha assay  10.1  10.3" gives 10.2, while
      // "Alpha assay  98.1  99.2" could be percentages and is read only if the line mentions mg.
      s.put("tested_mg", *avg(*nums), 0.6,
            text::strip(lines[i]) + format(" (mg assumed; average of %zu)", nums->size()));
    }
  }
}

void unitless_endotoxin(ParseState& s, const std::vector<std::string>& lines, const Cells& cells_of) {
  const auto& p = content_pats();
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cells_of[i];
    if (c.size() == 2 && p.endotoxin_cell.contains(c[0]) && p.bare_figure.fullmatch(c[1]))
      s.put("endotoxin_value", c[1] + " (unit not stated)", 0.55, text::strip(lines[i]));
  }
}

void sample_line(ParseState& s) {
  const auto& p = content_pats();
  auto sn = p.sample_line.search(s.text);
  if (!sn) return;
  const std::string evidence = text::strip(sn->group(0));
  s.put("sample_name", text::strip(sn->group(1), " ,"), 0.8, evidence);
  // When the id column is blank the capture falls on the next word of the text, which may be a
  // date label. Such a word must not become the lot number.
  if (!p.not_an_id.match(sn->group(2))) s.put("cdmo_lot_number", sn->group(2), 0.75, evidence);
}

}  // namespace

// Compiles a separate table and leaves the shared one alone. The count holds only while
// ContentPatterns consists of nothing but patterns.
size_t fresh_content_patterns() {
  ContentPatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

void purity_and_labels(ParseState& s) {
  purity(s);
  labelled_content(s);
  // Must follow labelled_content, which fills text_nc. A figure on the potency line itself is
  // preferred to one on the next line.
  s.potency = content_pats().potency_line.search(s.text_nc);
  if (!s.potency) s.potency = content_pats().potency_next.search(s.text_nc);
  net_content_candidate(s);
  if (!s.v && !s.potency) quantity_line(s);
  blend_amounts(s);
}

void tested_content(ParseState& s) {
  blend_passage(s);
  // component_rows runs first, as the argument. If it records a breakdown it returns no rows, and
  // the single-product reading does nothing.
  if (!s.v && s.amounts.empty() && !s.potency) single_result_rows(s, component_rows(s));
  if (!s.v) {
    if (auto m = content_pats().avg_net.search(s.text_nc)) {
      s.v = m->group(1);
      s.ev = text::strip(m->group(0));
    }
  }
  component_table(s);
  potency_window(s);
  if (!s.v && s.potency) potency_fallback(s);
}

void tested_from_vials(ParseState& s) {
  vial_average(s);
  // The IU reading is evaluated before pending_amount begins, so a v it has cleared is no longer
  // pending there.
  pending_amount(s, international_units(s));
  // The table passes use the full text, because two_row_table also wants the labelled column.
  // cells_of runs parallel to lines, and the passes index both with the same i.
  const auto lines = lines_of(s.text);
  Cells cells_of;
  cells_of.reserve(lines.size());
  for (const auto& l : lines) cells_of.push_back(cells(l));
  two_row_table(s, lines, cells_of);
  numeric_rows(s, lines, cells_of, assay_rows(s, cells_of));
  unitless_endotoxin(s, lines, cells_of);
  sample_line(s);
}

}  // namespace kr::coa::internal
