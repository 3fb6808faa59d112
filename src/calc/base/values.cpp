/*
 * Reads dates, amounts and postal codes out of loosely written text and gives none, or an empty
 * string for a postal code, when nothing can be read. parse_date trims and shortens its text, then
 * passes it with a fixed list of patterns to first_form; parse_date_as goes there directly with
 * the caller's patterns. first_form returns the first real day, relying on match, a recursive
 * reader that must use up both pattern and text. Amounts and postal codes are filtered character
 * by character instead.
 */
#include "calc/base/values.h"

#include <array>
#include <functional>

#include "core/clock.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"

namespace kr::calc {

namespace {

// The bytes of white space at the start of `s` (Unicode blanks included).
size_t blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    // next_cp moves j past a whole character and i follows only when it was blank, so the count
    // ends on a character boundary.
    if (!text::is_space(text::next_cp(s, j))) break;
    i = j;
  }
  return i;
}

struct Parsed {
  // A field the pattern doesn't name keeps its default, so "%Y-%m" on "2026-03" gives 2026-03-01.
  int year = 1900, month = 1, day = 1;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Matches `fmt` against the whole of `s` the way strptime's patterns do,
// trying the longer choice of each field first and backing off.
bool match(std::string_view fmt, std::string_view s, Parsed p, Parsed& out) {
  if (fmt.empty()) {
    if (!s.empty()) return false;
    // Written only once pattern and text are both used up, so a failed try leaves out untouched.
    out = p;
    return true;
  }
  if (fmt[0] == ' ') {
    // One blank in the pattern takes a whole run of blanks in the text, but needs at least one.
    size_t n = blanks(s);
    if (n == 0) return false;
    return match(fmt.substr(1), s.substr(n), p, out);
  }
  if (fmt[0] != '%') {
    if (s.empty() || std::tolower(static_cast<unsigned char>(s[0])) != std::tolower(static_cast<unsigned char>(fmt[0])))
      return false;
    return match(fmt.substr(1), s.substr(1), p, out);
  }
  char f = fmt[1];
  std::string_view rest = fmt.substr(2);
  auto number = [&](size_t min_len, size_t max_len, int lo, int hi, const std::function<void(Parsed&, int)>& set) {
    size_t avail = 0;
    while (avail < s.size() && avail < max_len && digit(s[avail])) ++avail;
    // The longest run of digits goes first and a shorter one follows if the range or the rest
    // fails: "%m%d" on "13" refuses month 13, then reads month 1, day 3.
    for (size_t n = avail; n >= min_len && n > 0; --n) {
      int v = std::stoi(std::string(s.substr(0, n)));
      if (v < lo || v > hi) continue;
      // Each try works on its own copy, so a failed one leaves nothing behind for the next.
      Parsed q = p;
      set(q, v);
      if (match(rest, s.substr(n), q, out)) return true;
    }
    return false;
  };
  switch (f) {
    case 'Y':
      // Exactly four digits, so "1/2/26" fails "%m/%d/%Y" and is left to "%m/%d/%y".
      return number(4, 4, 0, 9999, [](Parsed& q, int v) { q.year = v; });
    case 'y':
      return number(2, 2, 0, 99, [](Parsed& q, int v) { q.year = v < 69 ? 2000 + v : 1900 + v; });
    case 'm':
      return number(1, 2, 1, 12, [](Parsed& q, int v) { q.month = v; });
    case 'd':
      return number(1, 2, 1, 31, [](Parsed& q, int v) { q.day = v; });
    case 'H':
      // Times are checked for range but not kept, since only the day is returned.
      return number(1, 2, 0, 23, [](Parsed&, int) {});
    case 'I':
      return number(1, 2, 1, 12, [](Parsed&, int) {});
    case 'M':
      return number(1, 2, 0, 59, [](Parsed&, int) {});
    case 'S':
      return number(1, 2, 0, 59, [](Parsed&, int) {});
    case 'p':
      for (std::string_view ap : {"am", "pm"})
        if (s.size() >= 2 && text::ascii_lower(s.substr(0, 2)) == ap) return match(rest, s.substr(2), p, out);
      return false;
    case 'b':
    case 'B':
      for (size_t m = 0; m < clock::MONTH_NAMES.size(); ++m) {
        // The short form takes three letters only: "October" leaves "ober", which fails "%b %d,
        // %Y" and is read by the %B pattern.
        std::string_view name = f == 'b' ? clock::MONTH_NAMES[m].substr(0, 3) : clock::MONTH_NAMES[m];
        if (s.size() >= name.size() && text::ascii_lower(s.substr(0, name.size())) == text::ascii_lower(name)) {
          Parsed q = p;
          q.month = static_cast<int>(m) + 1;
          if (match(rest, s.substr(name.size()), q, out)) return true;
        }
      }
      return false;
    default:
      return false;
  }
}

// The day the first of the patterns that reads the whole of `s` gives.
std::optional<std::string> first_form(std::string_view s, const std::string_view* form, const std::string_view* end) {
  for (; form != end; ++form) {
    Parsed p;
    // match accepts any day up to 31, so valid_day is what refuses 02/30; the next pattern is then
    // tried.
    if (match(*form, s, Parsed{}, p) && clock::valid_day(p.year, p.month, p.day))
      return clock::iso({p.year, p.month, p.day});
  }
  return std::nullopt;
}

// The m/d/y date at the start of a text followed by blanks and a time.
std::optional<std::string_view> leading_mdy_with_time(std::string_view s) {
  // The pattern isn't anchored at the end, so whatever follows the minutes is dropped too:
  // "10/23/26 9:05 PM EST" keeps "10/23/26".
  static const re::Pattern p(R"(^(\d{1,2}/\d{1,2}/\d{2,4})\s+\d{1,2}:\d{2})", re::ASCII);
  auto m = p.search(s);
  if (!m) return std::nullopt;
  return s.substr(0, m->end(1));
}
}  // namespace

std::optional<std::string> parse_date(std::string_view typed) {
  std::string t = text::strip(typed);
  if (t.empty()) return std::nullopt;
  std::string_view s = t;
  std::string cut;
  if (s.size() > 10 && clock::iso_day_shape(s.substr(0, 10)) && s[10] == 'T') {
    cut = text::strip(s.substr(0, s.find('T')));
    // s is only a view, which is why cut is declared outside this block and lives as long as s is
    // read.
    s = cut;
  }
  if (auto d = leading_mdy_with_time(s)) s = *d;
  // The order decides between readings, and slashed dates ending in the year are month first:
  // 03/04/2026 is 4 March, while 23/10/2026 fits no form.
  static const std::array<std::string_view, 12> forms{
      "%Y-%m-%d", "%m/%d/%Y",       "%m/%d/%y",          "%Y/%m/%d",          "%b %d, %Y",         "%B %d, %Y",
      "%d-%b-%Y", "%m/%d/%Y %H:%M", "%m/%d/%Y %I:%M %p", "%m/%d/%Y %H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"};
  return first_form(s, forms.data(), forms.data() + forms.size());
}

std::optional<std::string> parse_date_as(std::string_view text, std::initializer_list<std::string_view> formats) {
  return first_form(text, formats.begin(), formats.end());
}

std::optional<double> parse_money(std::string_view typed) {
  std::string t = text::strip(typed);
  static const re::Pattern decimal_comma(R"([0-9],[0-9]{1,2}\s*[A-Za-z]*\s*$)");
  const size_t comma = t.rfind(','), period = t.rfind('.');
  // "1.234,56 EUR" loses its period and becomes "1234.56 EUR"; "1,234" has three digits after the
  // comma, so it stays a thousands comma and gives 1234.
  if (decimal_comma.contains(t) && (period == std::string::npos || comma > period)) {
    t = text::replace(t, ".", "");
    for (auto& c : t)
      if (c == ',') c = '.';
  }
  std::string kept;
  for (char c : t)
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') kept.push_back(c);
  if (kept.empty() || kept == "-" || kept == ".") return std::nullopt;
  static const re::Pattern number(R"(-?(?:[0-9]+\.?[0-9]*|\.[0-9]+))");
  // The filter keeps hyphens and periods wherever they stand, so this refuses leftovers such as
  // "5-10" or "1.2.3", while "-$5.00" passes as -5.00.
  if (!number.fullmatch(kept)) return std::nullopt;
  auto v = num::parse_float(kept);
  if (!v) return std::nullopt;
  return num::round(*v, 2);
}

std::string _zip5(std::string_view z) {
  std::string digits;
  // Digits are gathered across anything between them: "12345-6789" gives "12345" and "K1A 0B1"
  // gives "101".
  for (char c : z)
    if (c >= '0' && c <= '9' && digits.size() < 5) digits.push_back(c);
  return digits;
}

}  // namespace kr::calc
