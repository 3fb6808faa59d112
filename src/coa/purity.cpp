/*
 * Finds one purity percentage in free text by trying patterns from closely labelled to unlabelled.
 * `extract_purity` first turns decimal commas into points, then hands the same text to each
 * strategy until one answers, so a later strategy sees only what the earlier ones passed over. A
 * strategy checks its number with `within` and, apart from `average_line`, with `pct_is_spec`,
 * then returns it with a fixed confidence and the matched text as evidence.
 */
#include "coa/purity.h"

#include <vector>

#include "coa/internal/re_flags.h"
#include "coa/internal/safe_re.h"
#include "coa/values.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa {
namespace {

using internal::pat;

std::optional<double> number(const std::string& digits) { return num::parse_number(digits); }

// False for an absent number too, so a caller may read `*v` once this has passed.
bool within(const std::optional<double>& v, double low, double high) { return v && *v >= low && *v <= high; }

// Every run of white space made one space, trimmed, cut to 80 characters.
std::string collapsed(std::string_view s) { return text::cut(text::strip(pat(R"(\s+)").sub(" ", s)), 80); }
std::string trimmed_cut(std::string_view s) { return text::cut(text::strip(s), 80); }

// The last percentage of a line or row that is no specification and lies in
// 50 to 100.
std::optional<double> last_result(std::string_view row) {
  // In "≥ 98.0% 99.3% 99.1%" the first is a specification, and of the other two 99.1 is kept.
  std::optional<double> last;
  for (const auto& m : internal::finditer(pat(R"((\d{2,3}(?:\.\d+)?)\s*%)"), row)) {
    auto v = number(m.group(1));
    if (!pct_is_spec(row, m.start(1)) && within(v, 50, 100)) last = v;
  }
  return last;
}

// No "%" may stand between the words and the number, which may be on the next line. Only the first
// match counts; outside 80 to 100 the strategy gives up.
std::optional<Purity> average_line(const std::string& t) {
  auto m = internal::search(pat(R"(average\s+purity[^\n%]*\n?[^\n%]{0,60}?(\d{2,3}\.\d+)\s*%)", I), t);
  if (!m) return std::nullopt;
  auto v = number(m->group(1));
  if (!within(v, 80, 100)) return std::nullopt;
  return Purity{*v, 0.9, collapsed(m->group(0))};
}

// Each wording is tried on its first match only; a specification or a number out of range moves on
// to the next. The range starts at 1, so a poor 45.3 is proposed here, though the later strategies
// would refuse it.
std::optional<Purity> labelled_hplc(const std::string& t) {
  static constexpr std::array<std::string_view, 3> patterns = {
      R"(chromatographic\s+purity\s*[:\-]?\s*(\d{1,3}\.\d+)\s*%?)",
      R"((?:hplc\s+)?peptide\s+purity\s*[:\-]?\s*(\d{1,3}\.\d+)\s*%?)",
      R"(\bpurity\s*\(hplc(?:-uv)?\)\s+(\d{1,3}\.\d+)\s*%)",
  };
  for (auto p : patterns) {
    auto m = internal::search(pat(p, I), t);
    if (!m) continue;
    auto v = number(m->group(1));
    if (!pct_is_spec(t, m->start(1)) && within(v, 1, 100)) return Purity{*v, 0.9, trimmed_cut(m->group(0))};
  }
  return std::nullopt;
}

std::optional<Purity> run_of_purities(const std::string& t) {
  auto m = internal::search(pat(R"(\bpurity\s*(?:\(hplc\))?\s*[:\-]?\s*((?:\d{2,3}\.\d+\s*%\s*[;,/]?\s*)+))", I), t);
  // Testing the first number is enough: only separators can stand between the others, so no marker
  // can.
  if (!m || pct_is_spec(t, m->start(1))) return std::nullopt;
  std::vector<double> kept;
  for (const auto& each : internal::finditer(pat(R"((\d{2,3}\.\d+)\s*%)"), m->group(1))) {
    auto v = number(each.group(1));
    if (within(v, 80, 100)) kept.push_back(*v);
  }
  if (kept.empty()) return std::nullopt;
  std::string evidence = collapsed(m->group(0));
  if (kept.size() > 1) evidence += " (average of " + std::to_string(kept.size()) + ")";
  // 99.1%, 98.7% and 99.3% give 99.033.
  return Purity{num::round(*avg(kept), 3), 0.85, evidence};
}

// `labelled_hplc` needs a decimal point; this also takes a whole "99%", on the label's line or the
// next.
std::optional<Purity> across_line_break(const std::string& t) {
  auto m = internal::search(pat(R"(peptide\s+purity\s*[:\-]?\s*\n?\s*(\d{2,3}(?:\.\d+)?)\s*%)", I), t);
  if (!m) return std::nullopt;
  auto v = number(m->group(1));
  if (pct_is_spec(t, m->start(1)) || !within(v, 50, 100)) return std::nullopt;
  return Purity{*v, 0.9, text::strip(m->group(0))};
}

// Serves a row with the specification between label and result, which `labelled_hplc` can't step
// over.
std::optional<Purity> hplc_row(const std::string& t) {
  auto m = internal::search(pat(R"(peptide\s+purity\s*\(hplc\)[^\n]*)", I), t);
  if (!m) return std::nullopt;
  const std::string row = m->group(0);
  auto v = last_result(row);
  if (!v) return std::nullopt;
  return Purity{*v, 0.9, trimmed_cut(row)};
}

std::optional<Purity> any_purity_line(const std::string& t) {
  for (const auto& m : internal::finditer(pat(R"(^[^\n]*\bpurity\b[^\n]*$)", IM), t)) {
    const std::string line = m.group(0);
    // The percentage on such a line may be that of the impurities.
    if (internal::search(pat("impurit", I), line)) continue;
    if (auto v = last_result(line)) return Purity{*v, 0.8, trimmed_cut(line)};
  }
  return std::nullopt;
}

// Also reaches lines skipped above for naming impurities: "Purity by area 99%, impurities 1%"
// gives 99.
std::optional<Purity> near_percentage(const std::string& t) {
  for (const auto& m : internal::finditer(pat(R"(purity[^%\d\n]{0,20}(\d{2,3}(?:\.\d+)?)\s*%)", I), t)) {
    auto v = number(m.group(1));
    if (!pct_is_spec(t, m.start(1)) && within(v, 50, 100)) return Purity{*v, 0.75, text::strip(m.group(0))};
  }
  return std::nullopt;
}

// Serves rows such as "Purity (%) 99.21", where no sign follows the number; it must have decimals
// and end the line.
std::optional<Purity> bare_number(const std::string& t) {
  for (const auto& m : internal::finditer(pat(R"(^[^\n]*\bpurity\b[^\n]*?(\d{2,3}\.\d+)\s*$)", IM), t)) {
    auto v = number(m.group(1));
    if (within(v, 80, 100) && !pct_is_spec(t, m.start(1))) return Purity{*v, 0.75, trimmed_cut(m.group(0))};
  }
  return std::nullopt;
}

// Needs no purity wording at all, hence the low confidence.
std::optional<Purity> any_percentage(const std::string& t) {
  for (const auto& m : internal::finditer(pat(R"(\b(\d{2,3}\.\d+)\s*%)"), t)) {
    auto v = number(m.group(1));
    if (!pct_is_spec(t, m.start(1)) && within(v, 80, 100)) return Purity{*v, 0.45, text::strip(m.group(0))};
  }
  return std::nullopt;
}

}  // namespace

bool pct_is_spec(std::string_view text, size_t pos) {
  pos = std::min(pos, text.size());
  // At position 0, `pos - 1` would wrap round.
  const size_t nl = text.rfind('\n', pos == 0 ? std::string_view::npos : pos - 1);
  const size_t line_start = (pos == 0 || nl == std::string_view::npos) ? 0 : nl + 1;
  size_t gap_start = line_start;
  if (pos > line_start) {
    // Starting after the previous "%" keeps one column's marker off the next: in "≥ 98.0% 99.2%"
    // the "≥" counts against 98.0 only.
    const size_t pct = text.substr(line_start, pos - line_start).rfind('%');
    if (pct != std::string_view::npos) gap_start = line_start + pct + 1;
  }
  const std::string gap = text::lower(text.substr(gap_start, pos - gap_start));
  for (auto marker : SPEC_MARKERS)
    if (gap.find(marker) != std::string::npos) return true;
  return false;
}

std::optional<Purity> extract_purity(std::string_view text) {
  // "99,25 %" becomes "99.25 %", and evidence quotes the changed text. The look-behind leaves
  // groupings such as "1,234,567 %" alone.
  const std::string t = pat(R"((?<![\d,.])(\d{1,3}),(\d{1,4})(?=\s*%))").sub(R"(\1.\2)", text);
  for (auto strategy : {average_line, labelled_hplc, run_of_purities, across_line_break, hplc_row, any_purity_line,
                        near_percentage, bare_number, any_percentage})
    if (auto got = strategy(t)) return got;
  return std::nullopt;
}

}  // namespace kr::coa
