// The frame of the commercial rules: the program's day and moment, the two
// query helpers every money, dashboard, stock and tax figure builds its SQL
// with, and the SQL-fragment type that keeps spliced SQL to the program's own
// text.
//
// Every function that reads the database takes the caller's open connection
// first and never commits unless its header says so.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/value.h"
#include "db/connection.h"

// clang before 16 destroys the temporaries of an expression that calls an
// immediate function at the wrong time (a fragment built inside a static's
// initialiser was freed twice), so there the literal-only rule is left to
// the other compilers, which hold every build of the program to it.
#if defined(__clang__) && __clang_major__ < 16
#define KR_SQL_LITERAL constexpr
#else
#define KR_SQL_LITERAL consteval
#endif

namespace kr::calc {

// A piece of SQL text that is spliced verbatim into a statement. It can only
// be made from a string literal or from other fragments, so nothing a person
// typed can ever become SQL text; values always travel as ? parameters.
class SqlFragment {
 public:
  SqlFragment() = default;
  KR_SQL_LITERAL SqlFragment(const char* literal) : lit_(literal) {}  // NOLINT: implicit on purpose
  std::string_view str() const { return own_ ? std::string_view(*own_) : lit_; }
  std::string text() const { return std::string(str()); }
  bool empty() const { return str().empty(); }
  friend SqlFragment operator+(const SqlFragment& a, const SqlFragment& b) {
    return own(std::string(a.str()) + std::string(b.str()));
  }
  SqlFragment& operator+=(const SqlFragment& b) { return *this = *this + b; }
  // Fills each "%s" of `tmpl`, in order, with the next fragment.
  static SqlFragment format(const SqlFragment& tmpl, std::initializer_list<SqlFragment> parts);
  // Joins fragments with `sep`.
  static SqlFragment join(const std::vector<SqlFragment>& parts, const SqlFragment& sep);
  // Replaces every "{name}" of `sql` with `with`.
  static SqlFragment fill(const SqlFragment& sql, std::string_view name, const SqlFragment& with);

 private:
  static SqlFragment own(std::string s) {
    SqlFragment f;
    f.own_ = std::make_shared<const std::string>(std::move(s));
    return f;
  }
  std::string_view lit_;
  std::shared_ptr<const std::string> own_;  // text built at run time from fragments
};

// One figure: the first column of the query's first row, or the number 0
// when there is no row or that column is NULL. Database errors pass through.
Value _one(db::Connection& conn, std::string_view sql, const db::Params& args = {});

// A date window for a WHERE clause that already holds a condition:
// " AND col >= ?" when start is given, " AND col <= ?" when end is given,
// with the given bounds as the arguments (a fresh list the caller may
// extend). Both ends are inclusive text comparisons of ISO days. An empty
// text counts as no bound.
struct Range {
  std::string sql;
  db::Params args;
};
Range _range(const SqlFragment& col, const std::optional<std::string>& start, const std::optional<std::string>& end);

// An SQL condition, true when `col` is not blank and does not begin with a
// real YYYY-MM-DD day.
SqlFragment _not_a_date(const SqlFragment& col);

// The day after tomorrow or later, for a text of exactly the YYYY-MM-DD
// shape naming a real day; anything else (blank, other shapes, 2026-02-30,
// non-text values) is not in the future.
bool in_future(const Value& day);

// The same day a year earlier; 29 February becomes 28 February.
clock::Day _year_ago(clock::Day day);

// Reads the first ten characters of a text as a real day.
std::optional<clock::Day> day_of(std::string_view s);

// The truth of a stored value: NULL, 0, 0.0 and "" are false, all else true.
inline bool truthy(const Value& v) { return v.truthy(); }
// A stored number, with NULL, "" and unreadable text as `fallback`.
double num_or(const Value& v, double fallback = 0.0);
// Text of a stored value; NULL as "".
std::string text_or(const Value& v, std::string fallback = "");
// NULL, undefined or empty text.
bool is_blank(const Value& v);
// Figures compare by value (100000 == 100000.0); None equals only None.
bool same_figure(const Value& a, const Value& b);

}  // namespace kr::calc
