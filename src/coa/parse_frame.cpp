// The parse itself: the text prepared once, then the passes in their fixed
// order, each proposing through the record's one rule.
#include <algorithm>

#include "coa/error.h"
#include "coa/internal/parse_state.h"
#include "coa/parse.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa {

namespace internal {
namespace {

// Turns raw certificate text into a FieldRecord. The text is first normalised, mainly its number
// spellings, and split into lines of bounded length; the passes then run over one ParseState that
// proposes fields into the record. Their order matters, as later passes read fields and pending
// values left by earlier ones. The file also holds small helpers the passes share for numbers,
// evidence and component lists, and a way to compile all the pattern tables at once.
struct FramePatterns {
  const re::Pattern brackets{R"(\[([^\[\]\n]{3,30})\])"};
  const re::Pattern decimal_comma_mg{R"((\d),(\d{1,2})\s*mg\b)"};
  const re::Pattern thousands_mg{R"(\b([1-9]\d{0,2}),(\d{3})(\s*mg\b))"};
  const re::Pattern zero_comma{R"(\b0,(\d{3})\b)"};
  const re::Pattern thousands{R"(\b(\d{1,3}),(\d{3})\b(?!,\d))"};
  const re::Pattern broken_pct{R"((\d)\.\s(\d{1,3})\s*%)"};
  const re::Pattern blanks{R"(\s+)"};
};

const FramePatterns& frame_pats() {
  static const FramePatterns p;
  return p;
}

}  // namespace

size_t fresh_frame_patterns() {
  FramePatterns fresh;
  return sizeof fresh / sizeof(re::Pattern);
}

size_t compile_pattern_table() {
  return fresh_frame_patterns() + fresh_content_patterns() + fresh_breakdown_patterns() + fresh_id_patterns() +
         fresh_name_patterns() + fresh_people_patterns() + fresh_final_patterns();
}

// Throws rather than returning a default, so callers should pass only text that a number pattern
// has captured.
double number(std::string_view digits) {
  auto n = num::parse_float(digits);
  if (!n) throw Error("not a number: " + std::string(digits));
  return *n;
}

// Blanks are folded and trimmed before the cut, so the limit counts the characters of the cleaned
// text; npos means no limit.
std::string collapse(std::string_view s, size_t chars) {
  std::string out = text::strip(frame_pats().blanks.sub(" ", s));
  return chars == std::string::npos ? out : text::cut(out, chars);
}

std::string items(const Amounts& pairs) {
  std::vector<std::string> parts;
  parts.reserve(pairs.size());
  for (const auto& [name, amount] : pairs) parts.push_back(name + " " + amount + " mg");
  return text::join(parts, "; ");
}

std::vector<std::string> names_of(const Amounts& pairs) {
  std::vector<std::string> out;
  for (const auto& p : pairs) out.push_back(p.first);
  return out;
}

// Ignores case. Sorting brings equal names together, so comparing neighbours is enough. An empty
// list counts as distinct, which is why callers also check the size.
bool distinct_names(const std::vector<std::string>& names) {
  std::vector<std::string> lowered;
  for (const auto& n : names) lowered.push_back(text::lower(n));
  std::sort(lowered.begin(), lowered.end());
  return std::adjacent_find(lowered.begin(), lowered.end()) == lowered.end();
}

}  // namespace internal

// Both services can be called but find nothing, so only the built-in patterns supply fields.
ParseServices ParseServices::none() {
  ParseServices s;
  s.purity = [](std::string_view) -> std::optional<Purity> { return std::nullopt; };
  s.tests = [](std::string_view, const Put&, const FieldRecord*) {};
  return s;
}

std::string preclean(std::string_view text) {
  const auto& p = internal::frame_pats();
  std::string t = p.brackets.sub(R"(\1)", text);
  // Runs before the thousands rules and needs one or two digits after the comma: "10,5 mg" becomes
  // "10.5 mg".
  t = p.decimal_comma_mg.sub(R"(\1.\2 mg)", t);
  t = p.thousands_mg.sub(
      [](const re::Match& m) {
        // "2,500 mg" is a decimal comma (no vial holds 2500 mg), "1,500 mg"
        // and "5,000 mg" thousands.
        const std::string whole = m.group(1) + m.group(2);
        const bool decimal = internal::number(whole) > 2000 && m.group(2) != "000";
        return m.group(1) + (decimal ? "." : "") + m.group(2) + m.group(3);
      },
      t);
  // Must come before the general thousands rule, which would turn "0,125" into "0125" instead of
  // "0.125".
  t = p.zero_comma.sub(R"(0.\1)", t);
  t = p.thousands.sub(R"(\1\2)", t);
  // Closes a gap after the decimal point: "99. 5 %" becomes "99.5%".
  return p.broken_pct.sub(R"(\1.\2%)", t);
}

std::string short_lines(std::string_view text, size_t n) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t from = 0;
  bool first = true;
  auto emit = [&](std::string_view piece) {
    if (!first) out += '\n';
    out.append(piece);
    first = false;
  };
  while (true) {
    const size_t nl = text.find('\n', from);
    const std::string_view line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    // The limit counts code points. A line never has more of them than bytes, so the cheap byte
    // test settles most short lines without counting.
    if (line.size() <= n || text::length(line) <= n) {
      emit(line);
    } else {
      const std::u32string cps = text::to_u32(line);
      size_t start = 0;
      while (cps.size() - start > n) {
        size_t cut = n;
        // Looks for the last space in the second half of the piece, with n = 10 at positions 9
        // down to 5, and cuts hard at n if there is none. Each cut is thus at least n / 2 long,
        // which needs n of 2 or more to guarantee progress.
        for (size_t k = n; k-- > n / 2;)
          if (cps[start + k] == U' ') {
            cut = k;
            break;
          }
        emit(text::from_u32(std::u32string_view(cps).substr(start, cut)));
        start += cut;
        while (start < cps.size() && cps[start] == U' ') ++start;
      }
      emit(text::from_u32(std::u32string_view(cps).substr(start)));
    }
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  return out;
}

FieldRecord parse(std::string_view text) { return parse(text, ParseServices{}); }

FieldRecord parse(std::string_view text, const ParseServices& services) {
  FieldRecord fields;
  internal::ParseState s(short_lines(preclean(text)), fields, services);
  internal::content_passes(s);
  internal::lot_numbers(s);
  internal::names_and_dates(s);
  internal::tests_and_people(s);
  // Needs the sample name, lot number and tested amount already in the record, so it can't move
  // ahead of the passes that propose them.
  internal::adjustments(s);
  internal::verdicts(s.text, s.putter());
  return fields;
}

namespace internal {

// The first three share text_nc, v and amounts, and each continues from what the previous one left
// there.
void content_passes(ParseState& s) {
  purity_and_labels(s);
  tested_content(s);
  tested_from_vials(s);
  breakdowns(s);
}

// Prepares the text exactly as parse does but stops after the content passes, so no adjustments or
// verdicts are applied.
FieldRecord parse_content_only(std::string_view text, const ParseServices& services) {
  FieldRecord fields;
  ParseState s(short_lines(preclean(text)), fields, services);
  content_passes(s);
  return fields;
}

}  // namespace internal

}  // namespace kr::coa
