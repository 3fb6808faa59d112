/*
 * Picks single values out of text laid out in columns and normalises dates and numbers. The
 * positional lookups cut lines into cells at wide gaps, match a label against a whole cell and
 * take the value from a neighbouring cell, while the pattern lookup runs over the text as a whole.
 * Each lookup stops at its first acceptable match, so scan order and pattern order decide between
 * candidates. Date reading tidies the spelling first, then tries fixed formats, then a looser
 * numeric form.
 */
#include "coa/values.h"

#include <array>
#include <cstdio>

#include "coa/error.h"
#include "coa/internal/re_flags.h"
#include "coa/internal/safe_re.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::coa {
namespace {

using internal::pat;

// strptime's pieces, as its own patterns read them.
constexpr std::string_view Y4 = R"((\d\d\d\d))";
constexpr std::string_view Y2 = R"((\d\d))";
constexpr std::string_view MON = R"((1[0-2]|0[1-9]|[1-9]))";
// The last alternative takes a blank-padded day; number() strips the blank.
constexpr std::string_view DAY = R"((3[01]|[12]\d|0[1-9]|[1-9]| [1-9]))";
constexpr std::string_view ABBR = "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)";
constexpr std::string_view FULL =
    "(january|february|march|april|may|june|july|august|september|october|november|december)";

enum Part { Y, YY, M, D, B };

struct Format {
  std::string pattern;
  std::array<Part, 3> parts;  // what groups 1, 2 and 3 hold
};

std::string cat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (auto p : pieces) out += p;
  return out;
}

// Order matters, because iso_date stops at the first format that matches whole. Month-first stands
// before day-first, so "05/08/2024" is May 8, while "25/12/2024" cannot have month 25 and falls
// through to day-first. Each pattern must have exactly three groups, in the order its parts list
// them.
const std::vector<Format>& formats() {
  static const std::vector<Format> all = {
      {cat({Y4, "-", MON, "-", DAY}), {Y, M, D}},
      {cat({MON, "/", DAY, "/", Y4}), {M, D, Y}},
      {cat({MON, "/", DAY, "/", Y2}), {M, D, YY}},
      {cat({DAY, "/", MON, "/", Y4}), {D, M, Y}},
      {cat({Y4, "/", MON, "/", DAY}), {Y, M, D}},
      {cat({Y4, R"(\.)", MON, R"(\.)", DAY}), {Y, M, D}},
      {cat({DAY, "-", ABBR, "-", Y4}), {D, B, Y}},
      {cat({ABBR, R"(\s+)", DAY, R"(,\s+)", Y4}), {B, D, Y}},
      {cat({FULL, R"(\s+)", DAY, R"(,\s+)", Y4}), {B, D, Y}},
      {cat({DAY, R"(\s+)", ABBR, R"(\s+)", Y4}), {D, B, Y}},
      {cat({DAY, R"(\s+)", FULL, R"(\s+)", Y4}), {D, B, Y}},
  };
  return all;
}

// A month name's number, by its first three letters (the patterns have
// already checked the whole name).
int month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> abbr = {"jan", "feb", "mar", "apr", "may", "jun",
                                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lowered = text::ascii_lower(name.substr(0, 3));
  for (size_t i = 0; i < abbr.size(); ++i)
    if (abbr[i] == lowered) return static_cast<int>(i) + 1;
  return 0;
}

std::optional<int> number(std::string_view digits) {
  auto n = num::parse_int(text::strip(digits));
  // \d can match digits of other scripts; this check turns them away.
  if (!n || !text::is_ascii(digits)) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<std::string> iso(int y, int m, int d) {
  if (!clock::valid_day(y, m, d)) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return std::string(buf);
}

std::optional<std::string> read_format(const Format& f, std::string_view s) {
  auto m = internal::fullmatch(pat(f.pattern, I), s);
  if (!m) return std::nullopt;
  int y = 0, mo = 0, d = 0;
  for (size_t i = 0; i < 3; ++i) {
    const std::string g = m->group(i + 1);
    if (f.parts[i] == B) {
      mo = month_number(g);
      continue;
    }
    auto n = number(g);
    if (!n) return std::nullopt;
    switch (f.parts[i]) {
      case Y:
        y = *n;
        break;
      case YY:
        // Two-digit years split as in strptime: 68 becomes 2068 and 69 becomes 1969.
        y = *n <= 68 ? 2000 + *n : 1900 + *n;
        break;
      case M:
        mo = *n;
        break;
      case D:
        d = *n;
        break;
      case B:
        break;
    }
  }
  return iso(y, mo, d);
}

// For example, ": AB - 12" becomes "AB-12".
std::string tidy(std::string_view cell) { return pat(R"(\s*-\s*)").sub("-", text::strip(text::lstrip(cell, ": "))); }

std::vector<std::string> lines_of(std::string_view text) { return text::split(text, "\n"); }

bool full(std::string_view pattern, std::string_view s, unsigned flags) {
  return internal::fullmatch(pat(pattern, flags), s).has_value();
}
bool starts(std::string_view pattern, std::string_view s, unsigned flags) {
  return internal::match(pat(pattern, flags), s).has_value();
}

const std::string& heading_cell() {
  static const std::string p = std::string(HEADING_WORDS) + ":?";
  return p;
}

// A cell holding a label together with its value, such as "Lot: A1", also counts, so it is not
// taken as the value of the cell to its left.
bool looks_like_label(const std::string& cell) {
  return text::ends_with(cell, ":") || starts(R"([A-Za-z][A-Za-z .#/]{1,25}:)", cell, re::NONE) ||
         starts(R"((?:published|received|reported|issued)\b)", cell, I);
}

}  // namespace

std::optional<std::string> iso_date(std::string_view raw) {
  std::string s = text::strip(raw);
  // These three rewrites bring loose spellings to the spacing and punctuation the formats expect:
  // "5 Aug '24" and "5Aug2024" become "5 Aug 2024", and "Aug.5 2024" becomes "Aug 5, 2024".
  if (auto m = internal::fullmatch(pat(R"((\d{1,2})\s+([A-Za-z]{3,9})\.?\s+'(\d{2}))"), s))
    s = m->group(1) + " " + m->group(2) + " 20" + m->group(3);
  if (auto m = internal::fullmatch(pat(R"((\d{1,2})\s*([A-Za-z]{3,9})\.?\s*(\d{4}))"), s))
    s = m->group(1) + " " + m->group(2) + " " + m->group(3);
  if (auto m = internal::fullmatch(pat(R"(([A-Za-z]{3,9})\.?\s*(\d{1,2}),?\s*(\d{4}))"), s))
    s = m->group(1) + " " + m->group(2) + ", " + m->group(3);
  // The first matching format is final even when the day does not exist: "02/30/2024" gives
  // nullopt and no other reading is tried.
  for (const auto& f : formats())
    if (internal::fullmatch(pat(f.pattern, I), s)) return read_format(f, s);
  // Only the beginning has to match here, so text after the date is tolerated. "25-12-2024 10:30"
  // gives 25 and 12; since 25 cannot be a month the two are swapped, giving "2024-12-25".
  auto m = internal::match(pat(R"((\d{1,2})[/-](\d{1,2})[/-](\d{2,4}))"), s);
  if (!m) return std::nullopt;
  auto a = number(m->group(1)), b = number(m->group(2)), y = number(m->group(3));
  if (!a || !b || !y) return std::nullopt;
  if (*y < 100) *y += 2000;
  if (*a > 12 && *b <= 12) std::swap(*a, *b);
  return iso(*y, *a, *b);
}

std::optional<double> avg(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : values) sum += v;
  return num::round(sum / static_cast<double>(values.size()), 3);
}

std::optional<double> avg(const std::vector<std::string>& values) {
  std::vector<double> numbers;
  numbers.reserve(values.size());
  for (const auto& v : values) {
    auto n = num::parse_float(v);  // digits of any script, as \d matches them
    if (!n) throw Error("not a number: " + v);
    numbers.push_back(*n);
  }
  return avg(numbers);
}

std::vector<std::string> cells(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& piece : pat(R"(\s{3,})").split(text::strip(line))) {
    std::string cell = text::strip(piece.value_or(""));
    if (!cell.empty()) out.push_back(std::move(cell));
  }
  return out;
}

std::optional<Found> cell_value(std::string_view text, std::string_view label) {
  const auto lines = lines_of(text);
  const re::Pattern& label_pattern = pat(label, I);
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto row = cells(lines[i]);
    std::optional<bool> heading_row;  // worked out when first needed
    // A heading row has nothing but uppercase cells of three or more characters. Its values are
    // expected on the line below, not beside the label.
    auto is_heading_row = [&] {
      if (!heading_row) {
        heading_row = true;
        for (const auto& c : row)
          if (!full(R"([A-Z][A-Z ]{2,}:?)", c, re::NONE)) heading_row = false;
      }
      return *heading_row;
    };
    for (size_t j = 0; j < row.size(); ++j) {
      if (!internal::fullmatch(label_pattern, text::strip(text::rstrip(row[j], ":")))) continue;
      const bool has_next = j + 1 < row.size();
      const bool next_is_label = has_next && looks_like_label(row[j + 1]);
      // The neighbour is the value unless it reads as a label or a heading itself. In "LOT NUMBER
      // PURITY" over "A123   99.1%", the cell after "LOT NUMBER" is a heading, so the value comes
      // from below: "A123".
      if (has_next && !next_is_label && !full(R"([A-Z]{2,}(?:[ &][A-Z]{2,})+:?)", row[j + 1], re::NONE) &&
          !full(heading_cell(), row[j + 1], I))
        return Found{tidy(row[j + 1]), text::strip(lines[i])};
      // A neighbour rejected as a heading leads to the line below only in a heading row; in other
      // rows this label is given up.
      if (has_next && !next_is_label && !is_heading_row()) continue;
      if (i + 1 >= lines.size()) continue;
      const auto below = cells(lines[i + 1]);
      // Equal cell counts mean the columns line up. A heading row may differ in count as long as
      // the column exists below; either way j stays in range.
      if (!(below.size() == row.size() || (is_heading_row() && j < below.size()))) continue;
      const std::string& cell = below[j];
      if (full(heading_cell(), cell, I) || starts(R"([A-Za-z][A-Za-z .#/()]{1,25}:)", cell, re::NONE)) continue;
      return Found{tidy(cell), text::strip(lines[i]) + " / " + text::strip(lines[i + 1])};
    }
  }
  return std::nullopt;
}

std::optional<Found> two_line_cell(std::string_view text, std::string_view top, std::string_view bottom) {
  const auto lines = lines_of(text);
  const re::Pattern& top_pattern = pat(top, I);
  const re::Pattern& bottom_pattern = pat(bottom, I);
  // Both loops stop one short, because the label needs a line below it and a value column to its
  // right.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const auto upper = cells(lines[i]);
    const auto lower = cells(lines[i + 1]);
    if (upper.size() != lower.size()) continue;
    for (size_t j = 0; j + 1 < upper.size(); ++j) {
      if (!internal::fullmatch(top_pattern, upper[j]) || !internal::fullmatch(bottom_pattern, lower[j])) continue;
      std::string first = upper[j + 1];
      bool was_cut = false;
      // "5 Aug" over "2024" joins to "5 Aug 2024". If the upper cell reads "05/08/2024 Reported",
      // the extra word is cut off and the lower cell is dropped, since it then continues that word
      // and not the value.
      if (auto m = internal::search(pat(R"(\s+(?:published|received|reported|date)\b)", I), first)) {
        first = first.substr(0, m->start());
        was_cut = true;
      }
      std::string second = lower[j + 1];
      if (was_cut || full(R"(\d{1,2}:\d{2}(?::\d{2})?)", second, re::NONE)) second.clear();
      return Found{text::strip(first + " " + second), text::strip(lines[i]) + " / " + text::strip(lines[i + 1])};
    }
  }
  return std::nullopt;
}

// An earlier pattern wins even where a later one would match nearer the start of the text, so the
// more specific ones belong first. Each pattern needs a group numbered `group`.
std::optional<Found> search(std::string_view text, const std::vector<std::string>& patterns, size_t group,
                            unsigned flags) {
  for (const auto& p : patterns)
    if (auto m = internal::search(pat(p, flags), text))
      return Found{text::strip(m->group(group)), text::strip(m->group(0))};
  return std::nullopt;
}

}  // namespace kr::coa
