/*
 * Turns parsed sheets into one suggested cost per SKU and merges such a list into the prices kept
 * so far. In each sheet the top rows are searched for a header naming both a SKU and a price
 * column, and the rows below it are read. Date cells holding text go through read_date_text, which
 * tries a fixed list of patterns with a small backtracking matcher. Dates are kept as ISO text, so
 * comparing strings compares days, and the empty date sorts before every real one.
 */
#include "calc/costs.h"

#include <array>
#include <functional>

#include "calc/base.h"
#include "calc/money.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::calc {

namespace {

const std::vector<std::string_view> COST_SKU{"my sku", "sku", "product sku", "item sku"};
// Order matters: find_column takes the names in turn, so a sheet with both "price per vial" and
// "price" gives the first.
const std::vector<std::string_view> COST_PRICE{
    "price per vial",        "cost per vial",  "vial cost",     "price/vial", "latest price/vial",
    "latest price per vial", "price per unit", "cost per unit", "price/unit", "latest price/unit",
    "latest price per unit", "unit cost",      "unit price",    "price",      "cost"};
// Keeps prices for larger amounts out: "price per kit" would otherwise match "price" as a prefix.
const std::vector<std::string_view> NOT_PER_VIAL{"kit", "box", "pack", "case", "total", "line", "amount", "subtotal"};
const std::vector<std::string_view> COST_DATE{"date", "latest purchase date", "purchase date", "order date", "bought"};

// Brings a header cell to the form of the name lists: " Price_Per  Vial" becomes "price per vial".
std::string header_form(const sheet::Cell& c) {
  std::string t = text::lower(text::strip(sheet::cell_text(c)));
  for (auto& ch : t)
    if (ch == '_') ch = ' ';
  return text::squeeze_spaces(t);
}

// Compares whole words, with brackets read as blanks: "price (kit)" is avoided for "kit", while
// "price kitchen" is not.
bool avoided(const std::string& cell, const std::vector<std::string_view>& avoid) {
  if (avoid.empty()) return false;
  std::string t = cell;
  for (auto& ch : t)
    if (ch == '(' || ch == ')') ch = ' ';
  for (const auto& w : text::split(t))
    for (auto a : avoid)
      if (w == a) return true;
  return false;
}

// The column of the first name found: every exact match of every name
// before any "name " prefix match; cells holding an avoided word are passed over.
int find_column(const std::vector<std::string>& header, const std::vector<std::string_view>& names,
                const std::vector<std::string_view>& avoid) {
  // With the headers "price list" and "cost", the first pass already returns "cost", although
  // "price" stands earlier in the names; "price list" could only match in the second pass.
  for (int pass = 0; pass < 2; ++pass)
    for (auto name : names)
      for (size_t i = 0; i < header.size(); ++i) {
        if (avoided(header[i], avoid)) continue;
        bool hit = pass == 0 ? header[i] == name : text::starts_with(header[i], std::string(name) + " ");
        if (hit) return static_cast<int>(i);
      }
  return -1;
}

// --- dates typed as text -------------------------------------------------

struct Parsed {
  int year = 1900, month = 1, day = 1;
};

bool digit(char c) { return c >= '0' && c <= '9'; }

// Matches `fmt` against the whole of `s` the way strptime's patterns do,
// trying the longer choice of each field first and backing off.
bool match(std::string_view fmt, std::string_view s, Parsed p, Parsed& out) {
  // Pattern and text must end together, so left-over text fails this try. `out` is written only
  // here, on success.
  if (fmt.empty()) {
    if (!s.empty()) return false;
    out = p;
    return true;
  }
  // One blank in the pattern takes a run of one or more blanks in the text.
  if (fmt[0] == ' ') {
    size_t n = 0;
    while (n < s.size() && text::is_space(static_cast<unsigned char>(s[n]))) ++n;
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
  // Reads the longest run of digits allowed, then shorter ones, until the rest of the pattern
  // fits. For a day, "45" is out of range, so 4 is tried and the rest must then match from "5".
  // Each try sets its field on a copy, so a failed one leaves `p` as it was.
  auto number = [&](size_t min_len, size_t max_len, int lo, int hi, const std::function<void(Parsed&, int)>& set) {
    size_t avail = 0;
    while (avail < s.size() && avail < max_len && digit(s[avail])) ++avail;
    for (size_t n = avail; n >= min_len && n > 0; --n) {
      int v = std::stoi(std::string(s.substr(0, n)));
      if (v < lo || v > hi) continue;
      Parsed q = p;
      set(q, v);
      if (match(rest, s.substr(n), q, out)) return true;
    }
    return false;
  };
  switch (f) {
    case 'Y':
      return number(4, 4, 0, 9999, [](Parsed& q, int v) { q.year = v; });
    case 'y':
      // Two-digit years split at 69: 68 gives 2068 and 69 gives 1969.
      return number(2, 2, 0, 99, [](Parsed& q, int v) { q.year = v < 69 ? 2000 + v : 1900 + v; });
    case 'm':
      return number(1, 2, 1, 12, [](Parsed& q, int v) { q.month = v; });
    case 'd':
      return number(1, 2, 1, 31, [](Parsed& q, int v) { q.day = v; });
    case 'H':
      // Times of day are checked for range and then dropped, since only the day is returned.
      return number(1, 2, 0, 23, [](Parsed&, int) {});
    case 'I':
      return number(1, 2, 1, 12, [](Parsed&, int) {});
    case 'M':
      return number(1, 2, 0, 59, [](Parsed&, int) {});
    case 'S':
      return number(1, 2, 0, 61, [](Parsed&, int) {});
    case 'p':
      for (std::string_view ap : {"am", "pm"})
        if (s.size() >= 2 && text::ascii_lower(s.substr(0, 2)) == ap) return match(rest, s.substr(2), p, out);
      return false;
    case 'b':
    case 'B':
      for (size_t m = 0; m < clock::MONTH_NAMES.size(); ++m) {
        // For "March 5, 2024" the short form takes "Mar" and then fails on "ch", where the pattern
        // wants a blank; the later form with full month names reads it.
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

// The m/d/y date at the start of a text followed by blanks and a time.
std::optional<std::string_view> leading_mdy_with_time(std::string_view s) {
  size_t i = 0;
  auto run = [&](size_t lo, size_t hi) {
    size_t n = 0;
    while (i + n < s.size() && digit(s[i + n]) && n < hi) ++n;
    if (n < lo) return false;
    i += n;
    return true;
  };
  if (!run(1, 2) || i >= s.size() || s[i++] != '/' || !run(1, 2) || i >= s.size() || s[i++] != '/' || !run(2, 4))
    return std::nullopt;
  size_t end = i;
  size_t blanks = 0;
  while (i < s.size() && text::is_space(static_cast<unsigned char>(s[i]))) ++i, ++blanks;
  // A digit after the blanks is enough to count as a time. What follows it is not looked at, so
  // "3/5/2024 7:30 approx" still gives "3/5/2024".
  if (blanks == 0 || i >= s.size() || !digit(s[i])) return std::nullopt;
  return s.substr(0, end);
}

}  // namespace

std::optional<std::string> read_date_text(std::string_view typed) {
  std::string t = text::strip(typed);
  if (t.empty()) return std::nullopt;
  std::string_view s = t;
  // A timestamp such as "2024-03-05T10:00:00Z" is cut to its day, because no form below reads the
  // "T".
  if (s.size() > 10 && clock::iso_day_shape(s.substr(0, 10)) && s[10] == 'T') s = s.substr(0, 10);
  if (auto d = leading_mdy_with_time(s)) s = *d;
  // Slashed dates are read month first: "03/05/2024" is March 5. "3/5/24" fails the four-digit
  // year form and is taken by the two-digit one after it.
  static const std::array<std::string_view, 12> forms{
      "%Y-%m-%d", "%m/%d/%Y",       "%m/%d/%y",          "%Y/%m/%d",          "%b %d, %Y",         "%B %d, %Y",
      "%d-%b-%Y", "%m/%d/%Y %H:%M", "%m/%d/%Y %I:%M %p", "%m/%d/%Y %H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"};
  for (auto form : forms) {
    Parsed p;
    // The matcher allows day 31 in any month, so the calendar check is what turns away 2/30.
    if (match(form, s, Parsed{}, p) && clock::valid_day(p.year, p.month, p.day))
      return clock::iso({p.year, p.month, p.day});
  }
  return std::nullopt;
}

Value read_cost_list(const std::vector<Sheet>& rows_by_sheet) {
  Map result;
  for (const auto& sheet : rows_by_sheet) {
    int sku_col = -1, price_col = -1, date_col = -1;
    size_t header_row = 0;
    bool found = false;
    // Titles and notes may stand above the header: the first of the top 15 rows with both columns
    // is taken. A sheet without such a row is skipped and the others are still read.
    for (size_t r = 0; r < sheet.size() && r < 15 && !found; ++r) {
      std::vector<std::string> header;
      for (const auto& c : sheet[r]) header.push_back(header_form(c));
      sku_col = find_column(header, COST_SKU, {});
      price_col = find_column(header, COST_PRICE, NOT_PER_VIAL);
      if (sku_col >= 0 && price_col >= 0) {
        date_col = find_column(header, COST_DATE, {});
        header_row = r;
        found = true;
      }
    }
    if (!found) continue;
    for (size_t r = header_row + 1; r < sheet.size(); ++r) {
      const auto& row = sheet[r];
      // Rows may be shorter than the header, so both columns are checked before indexing. The date
      // column is checked on its own below, since a row without a date still counts.
      if (row.size() <= static_cast<size_t>(std::max(sku_col, price_col))) continue;
      std::string sku = text::strip(sheet::cell_text(row[sku_col]));
      std::string price_text = sheet::cell_text(row[price_col]);
      // "$1,250.00 *" becomes "1250.00 *"; the ending marks it unsure, and with the star and blank
      // removed it parses as 1250.
      price_text = text::strip(text::replace(text::replace(price_text, "$", ""), ",", ""));
      bool unsure = text::ends_with(price_text, "*") || text::ends_with(price_text, "?");
      auto price = num::parse_number(text::strip(text::rstrip(price_text, "*?")));
      if (!price) continue;
      // Rounding comes before the test for zero, so 0.00004 becomes 0 and the row is dropped.
      double p = num::round(*price, 4);
      if (sku.empty() || p <= 0) continue;
      std::string date;
      if (date_col >= 0 && static_cast<size_t>(date_col) < row.size()) {
        const sheet::Cell& dc = row[date_col];
        if (auto* d = std::get_if<clock::Day>(&dc))
          date = clock::iso(*d);
        else if (auto* dt = std::get_if<sheet::DateTime>(&dc))
          date = clock::iso(dt->day);
        else
          date = read_date_text(sheet::cell_text(dc)).value_or("");
      }
      std::string key = text::lower(sku);
      const Value* kept = result.find(key);
      // Rows of all sheets compete under the lower-case SKU. On equal dates the later row wins; an
      // undated row never replaces a dated one, since "" sorts first.
      if (kept && date < kept->get("date").str()) continue;
      result.set(
          key, Value(Map{{"price", Value(p)}, {"date", Value(date)}, {"sku", Value(sku)}, {"unsure", Value(unsure)}}));
    }
  }
  return Value(std::move(result));
}

// Keys are compared as they stand, so `prices` must already use lower-case SKUs for a new entry to
// meet its old one.
Value merge_cost_lists(const Value& prices, const Value& new_list, const std::string& name) {
  Map merged;
  if (prices.is_map()) {
    for (const auto& [k, v] : prices.as_map()) {
      List entry;
      if (v.is_list()) entry = List(std::vector<Value>(v.as_list().begin(), v.as_list().end()));
      // Gives every entry its five places, so the date at place 1 can be read below even when the
      // kept value was short or no list at all.
      entry.resize(5);
      merged.set(k, Value(std::move(entry)));
    }
  }
  if (new_list.is_map()) {
    for (const auto& [k, v] : new_list.as_map()) {
      std::string new_date = text_or(v.get("date"));
      const Value* kept = merged.find(k);
      // An equal date lets the new list win. A new entry without a date gives way to a dated one,
      // but replaces one whose date is blank.
      bool take = !kept || is_blank(kept->at(1)) || new_date >= text_or(kept->at(1));
      if (!take) continue;
      merged.set(
          k, Value(List{v.get("price"), v.get("date"), v.get("sku"), Value(v.get("unsure").truthy()), Value(name)}));
    }
  }
  return Value(std::move(merged));
}

}  // namespace kr::calc
