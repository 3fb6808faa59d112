/*
 * Reads a certificate's text in four passes and proposes amounts and verdicts through a callback,
 * each with a confidence and the text it was read from. The text is split into lines once; the
 * label rows of each test come first, then endotoxin tables, metals listed by element and other
 * sterility wordings. Passes share keys, and some later ones hold back when the record already has
 * a result, so their order matters. One helper tells a measured amount from a limit beside it,
 * another reduces a lab's wording to three verdicts.
 */
#include "coa/test_results.h"

#include <algorithm>
#include <vector>

#include "coa/internal/re_flags.h"
#include "coa/internal/safe_re.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa {
namespace {

using internal::pat;

bool found_in(std::string_view pattern, std::string_view s, unsigned flags = I) {
  return internal::search(pat(pattern, flags), s).has_value();
}
bool starts_with_match(std::string_view pattern, std::string_view s, unsigned flags = I) {
  return internal::match(pat(pattern, flags), s).has_value();
}

// The non-capturing group keeps both word boundaries around the whole label; without it they would
// bind only to the first and last alternatives.
std::string label_pattern(const QualityTest& t) { return std::string(R"(\b(?:)") + std::string(t.label) + R"()\b)"; }

// True for an amount that opens with ≤, ≥, <= or >=. A bare < or > does not count, so "<0.5 EU/mg"
// still passes as a plain result.
bool signed_amount(std::string_view amount) { return starts_with_match("[\u2264\u2265]|[<>]=", amount, re::NONE); }

size_t words(std::string_view line) { return text::split(line).size(); }

FieldValue str(std::string s) { return FieldValue{std::move(s)}; }

// A null record counts as having nothing proposed yet.
bool has(const FieldRecord* fields, std::string_view key) { return fields && fields->has(key); }

// The text's lines and where each begins: starts has one entry more than
// there are lines.
struct Lines {
  std::vector<std::string> lines;
  std::vector<size_t> starts;

  explicit Lines(std::string_view text) : lines(text::split(text, "\n")) {
    // Each line adds its byte length plus one for the newline: "ab\ncd" gives 0, 3, 6.
    starts.push_back(0);
    for (const auto& l : lines) starts.push_back(starts.back() + l.size() + 1);
  }
  size_t line_of(size_t offset) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin()) - 1;
  }
};

// Step A: the label rows of one test, with their verdicts, amounts and
// limit comparisons.
void label_rows(const QualityTest& t, std::string_view text, const Lines& L, const Put& put) {
  const std::string key(t.key);
  std::vector<std::pair<size_t, re::Match>> rows;  // (line, label match)
  for (auto& m : internal::finditer(pat(label_pattern(t), I), text)) {
    const size_t k = L.line_of(m.start());
    // A line naming the test twice is kept once, with its first match. Matches come in text order,
    // so comparing with the last row is enough.
    if (rows.empty() || rows.back().first != k) rows.emplace_back(k, std::move(m));
  }
  for (const auto& [k, label] : rows) {
    const std::string& row = L.lines[k];
    if (found_in(R"(media\s*(?:only|\+))", row)) continue;
    // Long rows and explanatory wording are taken for prose about the test, not a result.
    if (words(row) > 18 || found_in("about this result|testing purpose|determines|quantifies", row)) continue;
    // The \s+ in a label can cross a newline, so a match may end beyond the line it began on. The
    // text after it is then empty; without that check the length subtraction would wrap around.
    const size_t line_end = L.starts[k] + row.size();
    const std::string after =
        label.end() > line_end ? std::string() : std::string(text.substr(label.end(), line_end - label.end()));
    const std::string trimmed_row = text::strip(row);

    std::optional<Amount> r;
    if (!t.amount.empty()) {
      // This does not set r, so "< LOQ" without a verdict or an amount lets the loop go on to
      // later rows.
      if (found_in(R"(<\s*LOQ\b)", after, re::NONE)) put(key + "_value", str("< LOQ"), 0.65, trimmed_row);
      r = amount_result(t.amount, after);
      if (r) {
        const std::string before = after.substr(0, r->start);
        // An amount directly after "NMT" is a bound, so it is shown with a sign: "NMT 5 EU/mg"
        // becomes "≤ 5 EU/mg".
        std::string shown = tidy_amount(r->amount);
        if (found_in(R"((nmt|not\s+more\s+than)\s*$)", before) && !shown.starts_with("<") &&
            !shown.starts_with("\u2264"))
          shown = "\u2264 " + shown;
        put(key + "_value", str(shown), 0.65, trimmed_row);
        // With no verdict printed, one is worked out from a limit standing before the result: "<10
        // EU/mg 2.5 EU/mg" compares 2.5 with 10 and gives Pass. Both units must agree, blanks and
        // case aside, and contain a slash, so ppm and ppb are not compared. A result carrying a
        // sign fails the full match and is not judged.
        auto lim = internal::search(
            pat("(?:<=|\u2264|<|nmt\\s*)\\s*(\\d+(?:\\.\\d+)?)\\s*([A-Za-z\u00b5]+\\s*/\\s*[A-Za-z\u00b5]+)", I),
            before);
        auto res = internal::fullmatch(pat("(\\d+(?:\\.\\d+)?)\\s*([A-Za-z\u00b5]+\\s*/\\s*[A-Za-z\u00b5]+)", re::NONE),
                                       shown);
        auto unit = [](const std::string& u) { return text::lower(text::replace(u, " ", "")); };
        if (lim && res && !found_in(VERDICT, after) && unit(lim->group(2)) == unit(res->group(2))) {
          const bool within = *num::parse_number(res->group(1)) <= *num::parse_number(lim->group(1));
          put(key + "_result", str(within ? "Pass" : "Fail"), 0.6,
              trimmed_row + " (result " + (within ? "within" : "OVER") + " the limit)");
        }
      }
    }

    bool verdict = false;
    if (auto v = internal::search(pat(VERDICT, I), after)) {
      put(key + "_result", str(verdict_word(v->group(1))), 0.7, trimmed_row);
      verdict = true;
    } else {
      // With no verdict on the label's own row, up to nine following lines are read as its
      // sub-rows. Specification headings are passed over, and the first line of another kind ends
      // the block. One "Fail" outweighs the rest; otherwise the first sub-row's word stands.
      std::vector<std::pair<std::string, std::string>> pairs;
      for (size_t s = k + 1; s < L.lines.size() && s <= k + 9; ++s) {
        const std::string& sub = L.lines[s];
        if (starts_with_match(R"(\s*(test|analyte|element)\s+specification)", sub)) continue;
        if (!starts_with_match(
                R"(\s*((replicate|rep\.?|sample|vial|run|test)\s*\d+\b|(arsenic|cadmium|chromium|mercury|lead|nickel|copper|cobalt|vanadium)\b))",
                sub))
          break;
        if (auto v = internal::search(pat(VERDICT, I), sub))
          pairs.emplace_back(verdict_word(v->group(1)), text::strip(sub));
      }
      if (!pairs.empty()) {
        std::string result = pairs.front().first;
        std::string evidence = trimmed_row;
        for (const auto& [word, sub] : pairs) {
          if (word == "Fail") result = "Fail";
          evidence += " / " + sub;
        }
        put(key + "_result", str(result), 0.65, evidence);
        verdict = true;
      }
    }
    // The first row that yields a verdict or an amount settles the test; rows that yield neither
    // let the next one try.
    if (verdict || r) break;
  }
}

// Step B: endotoxin amounts from a header table, or from replicates that
// all read the same.
void endotoxin_tables(std::string_view text, const Lines& L, const Put& put) {
  // Relies on endotoxin being the first entry of TESTS.
  const QualityTest& e = TESTS[0];
  const re::Pattern& label = pat(label_pattern(e), I);
  const re::Pattern& amount = pat(e.amount, I);
  bool done = false;
  for (size_t h = 0; h < L.lines.size() && !done; ++h) {
    if (!internal::search(label, L.lines[h])) continue;
    for (size_t k = h + 1; k < L.lines.size() && k <= h + 6; ++k) {
      const std::string& line = L.lines[k];
      if (found_in("range|detection|standard|control|spike", line)) continue;
      // A lone amount is passed over; only a line with two or more is read as a table row, and
      // amount_result picks among them.
      if (internal::finditer(amount, line).size() < 2) continue;
      if (auto r = amount_result(e.amount, line)) {
        put("endotoxin_value", str(tidy_amount(r->amount)), 0.6, text::strip(line));
        done = true;
        break;
      }
    }
  }
  // Replicate lines do not name the test themselves, so they count only when the label occurs
  // somewhere in the text.
  if (!internal::search(label, text)) return;
  std::vector<std::string> values;
  for (const auto& line : L.lines) {
    if (!starts_with_match(R"(\s*replicate\s*\d)", line)) continue;
    if (auto m = internal::search(amount, line)) values.push_back(tidy_amount(m->group(1)));
  }
  // Values are compared as tidied text, so "0.1EU/mg" equals "0.1 EU/mg" but not "0.10 EU/mg". Any
  // disagreement means no proposal.
  if (values.empty() || std::any_of(values.begin(), values.end(), [&](const auto& v) { return v != values[0]; }))
    return;
  put("endotoxin_value", str(values[0]), 0.6, "Replicates: " + text::join(values, ", "));
}

// Step C: heavy metals listed element by element.
void per_element(std::string_view text, const Put& put, const FieldRecord* fields) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Symbols match in their exact case only, so a line starting with the word "as" is not read as
  // arsenic; the full names match in any case.
  for (
      const auto& m : internal::finditer(
          pat(R"(^\s*((?-i:As|Cd|Pb|Hg|Cr|Ni|Cu|Co|V)|(?i:arsenic|cadmium|lead|mercury))\s*:?[ \t]+([^\n]{2,80}?)\s*$)",
              re::MULTILINE),
          text)) {
    std::string value = m.group(2);
    if (!found_in(R"(\d\s*%)", value, re::NONE)) pairs.emplace_back(m.group(1), std::move(value));
  }
  // A single element line is too little evidence, and a result already in the record takes
  // precedence.
  if (pairs.size() < 2 || has(fields, "heavy_metals_result")) return;
  std::vector<std::string> items;
  // One failing element makes the whole a Fail, but Pass needs passing words for every element.
  // "As ND" with "Pb 0.2 ppm" meets neither, so nothing is proposed.
  bool fail = false, pass = true;
  for (const auto& [element, value] : pairs) {
    items.push_back(element + " " + text::rstrip(value, "."));
    fail = fail || found_in("\\bfail|exceed|above|[\u2717\u2718]", value);
    pass = pass && found_in("not\\s+detected|\\bnd\\b|below|<\\s*loq|pass|conforms?|[\u2713\u2714]", value);
  }
  const std::string evidence = text::join(items, "; ");
  if (fail)
    put("heavy_metals_result", str("Fail"), 0.75, evidence);
  else if (pass)
    put("heavy_metals_result", str("Pass"), 0.75, evidence);
}

// Step D: sterility in other wordings.
void sterility_wordings(std::string_view text, const Lines& L, const Put& put, const FieldRecord* fields) {
  if (auto m = internal::search(
          pat(R"(microbial\s+(?:analysis|screen\w*|detection)\s*\(pcr\)[^\n]*?\b(pass|fail(?:ed)?)\b)", I), text);
      m && !has(fields, "sterility_result"))
    put("sterility_result", str(verdict_word(m->group(1))), 0.65, text::strip(m->group(0)));

  std::vector<std::string> counts;
  bool failed = false;
  for (const auto& m : internal::finditer(pat(R"(^\s*(T[AY]MC)\b[^\n]*?\b(pass|fail(?:ed)?|conforms?)\b)", IM), text)) {
    counts.push_back(text::upper(m.group(1)) + " " + text::upper(m.group(2)));
    failed = failed || verdict_word(m.group(2)) == "Fail";
  }
  // Put without looking at the record first, unlike the steps around it that check for an earlier
  // result. One failing count outweighs the others.
  if (!counts.empty()) put("sterility_result", str(failed ? "Fail" : "Pass"), 0.8, text::join(counts, "; "));

  // Only lines of up to eight words are searched for growth wording, so that sentences describing
  // the method do not pass for a result.
  std::vector<std::string> short_lines;
  for (const auto& line : L.lines)
    if (words(line) <= 8) short_lines.push_back(line);
  const std::string short_text = text::join(short_lines, "\n");
  // The lookbehinds keep "no growth detected" from being read as growth. A "positive" or "fail" in
  // any short line blocks the Pass, even if it concerns another test.
  if (!has(fields, "sterility_result") && found_in(R"(sterility|microbial\s+growth)", text) &&
      found_in(R"(\bno\s+(?:microbial\s+)?growth\b)", short_text) &&
      !found_in(R"((?<!no )(?<!no microbial )\bgrowth\s+(?:was\s+|is\s+)?(?:detected|observed)\b)", short_text) &&
      !found_in(R"(\b(?:positive|fail(?:ed)?)\b)", short_text)) {
    auto m = internal::search(pat(R"([^\n]*\bno\s+(?:microbial\s+)?growth\b[^\n]*)", I), short_text);
    put("sterility_result", str("Pass"), 0.65, text::strip(m->group(0)));
  }

  if (!counts.empty()) return;
  // The first line that mentions growth, but not media, and has a pass or fail word decides.
  for (const auto& line : L.lines) {
    const std::string lowered = text::lower(line);
    if (!text::contains(lowered, "growth") || text::contains(lowered, "media")) continue;
    if (auto m = internal::search(pat(R"(\b(pass|fail(?:ed)?)\b)", I), line)) {
      put("sterility_result", str(verdict_word(m->group(1))), 0.75, text::strip(line));
      return;
    }
  }
}

}  // namespace

// Whatever is not recognised as untested or failing becomes "Pass", so callers must hand over only
// text their verdict patterns matched. "negative" and "no growth" rely on this; "not tested" is
// settled before the failing prefixes.
std::string verdict_word(std::string_view word) {
  const std::string w = pat(R"(\s+)").sub(" ", text::lower(word));
  if (w == "not tested" || w == "nt" || w == "n/t") return "Not tested";
  for (std::string_view fail : {"does not", "not confirmed", "non", "fail", "positive"})
    if (w.starts_with(fail)) return "Fail";
  return "Pass";
}

std::string tidy_amount(std::string_view v) {
  const std::string spaced = pat(R"(\s+)").sub(" ", v);
  return text::strip(pat("(\\d)\\s*(EU|IU|ppm|ppb|mg|\u00b5g|ug)\\b").sub(R"(\1 \2)", spaced));
}

// Occurrences with limit wording close by are set aside, and the last of the others is normally
// the result; the end of the function handles the exceptions.
std::optional<Amount> amount_result(std::string_view amount, std::string_view row) {
  std::optional<Amount> found, plain;
  std::vector<Amount> nmts;
  std::optional<Amount> last;
  size_t prev_end_cp = 0;
  for (const auto& m : internal::finditer(pat(amount, I), row)) {
    Amount occ{m.group(0), m.group(1), m.start(), m.end()};
    const size_t start_cp = text::length(row.substr(0, occ.start));
    const size_t end_cp = start_cp + text::length(occ.text);
    // The window before an amount is at most 18 code points and stops at the previous amount. In
    // "Max 5 EU/mg Found 0.2 EU/mg" the second amount sees only " found "; without the stop, "max"
    // would make it a limit too. Match offsets are bytes, hence the conversion.
    const size_t from_cp = std::max(prev_end_cp, start_cp >= 18 ? start_cp - 18 : 0);
    const std::string before = text::lower(text::substr(row, from_cp, start_cp - from_cp));
    const std::string after = text::lower(text::substr(row, end_cp, 14));
    prev_end_cp = end_cp;
    last = occ;

    const bool limit = found_in("limit|spec|nmt|not more|\u2264|<=|max|threshold|acceptab|criteri", before, re::NONE) ||
                       starts_with_match(R"(\s*(reconstituted|limit|max))", after, re::NONE) ||
                       (text::rstrip(before).ends_with("(") && text::lstrip(after).starts_with(")"));
    if (limit) {
      if (text::contains(before, "nmt") || text::contains(before, "not more")) nmts.push_back(occ);
      continue;
    }
    // Catches an amount in brackets along with other words, as in "(ref 5 EU/mg)": a bracket still
    // open before it and closed just after.
    const size_t open = before.rfind('(');
    if (open != std::string::npos && before.find(')', open) == std::string::npos &&
        text::contains(text::cut(after, 4), ")"))
      continue;
    found = occ;
    if (!signed_amount(occ.amount)) plain = occ;
  }
  // A signed amount after a plain one is taken for the limit: "0.2 EU/mg ≤ 5 EU/mg" gives 0.2.
  // When everything was set aside, the last of two or more NMT amounts is used, or the last
  // occurrence if the row says "report result" or "report only".
  if (plain && found && plain->start != found->start && signed_amount(found->amount)) return plain;
  if (!found && nmts.size() >= 2) found = nmts.back();
  if (!found && found_in(R"(report\s+(?:result|only))", row)) found = last;
  return found;
}

void extract_tests(std::string_view text, const Put& put, const FieldRecord* fields) {
  const Lines L(text);
  for (const auto& t : TESTS) label_rows(t, text, L, put);
  endotoxin_tables(text, L, put);
  per_element(text, put, fields);
  sterility_wordings(text, L, put, fields);
}

// The record is both the target and the one consulted, so later passes see what earlier ones put.
void extract_tests(std::string_view text, FieldRecord& record) {
  extract_tests(
      text,
      [&](std::string_view name, const std::optional<FieldValue>& value, double conf, std::string evidence) {
        record.put(name, value, conf, std::move(evidence));
      },
      &record);
}

}  // namespace kr::coa
