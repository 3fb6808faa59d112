#include "calc/base/base.h"

#include "core/num.h"

namespace kr::calc {

SqlFragment SqlFragment::format(const SqlFragment& tmpl, std::initializer_list<SqlFragment> parts) {
  std::string out;
  std::string_view t = tmpl.str();
  auto it = parts.begin();
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == 's' && it != parts.end()) {
      out += it->str();
      ++it;
      ++i;
    } else {
      out += t[i];
    }
  }
  return own(std::move(out));
}

SqlFragment SqlFragment::join(const std::vector<SqlFragment>& parts, const SqlFragment& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep.str();
    out += parts[i].str();
  }
  return own(std::move(out));
}

SqlFragment SqlFragment::fill(const SqlFragment& sql, std::string_view name, const SqlFragment& with) {
  std::string key = "{" + std::string(name) + "}";
  std::string out;
  std::string_view s = sql.str();
  size_t pos = 0;
  while (true) {
    size_t at = s.find(key, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos));
    out += with.str();
    pos = at + key.size();
  }
  out.append(s.substr(pos));
  return own(std::move(out));
}

Value _one(db::Connection& conn, std::string_view sql, const db::Params& args) {
  auto cur = conn.execute(sql, args);
  auto row = cur.fetchone();
  if (!row || row->size() == 0 || (*row)[0].is_null()) return Value(0);
  return (*row)[0];
}

Range _range(const SqlFragment& col, const std::optional<std::string>& start, const std::optional<std::string>& end) {
  Range r;
  bool has_start = start && !start->empty();
  bool has_end = end && !end->empty();
  if (has_start) {
    r.sql += " AND " + col.text() + " >= ?";
    r.args.emplace_back(*start);
  }
  if (has_end) {
    r.sql += " AND " + col.text() + " <= ?";
    r.args.emplace_back(*end);
  }
  return r;
}

SqlFragment _not_a_date(const SqlFragment& col) {
  // The shape first: date() reads a bare number (a spreadsheet day such as
  // 46300) as a day count. "+0 days" makes date() work the day out, so
  // 2026-02-30 moves on to March instead of coming back as written, and a
  // month 13 gives NULL, which COALESCE keeps a mismatch rather than unknown.
  // Days 01 to 28 of months 01 to 12 are in every month and need no date():
  // asking it of every row of a big table costs more than the rest.
  return SqlFragment::format(
      "(COALESCE(%s, '') <> '' AND NOT (%s GLOB '[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]*' "
      "AND ((substr(%s, 6, 2) BETWEEN '01' AND '12' AND substr(%s, 9, 2) BETWEEN '01' AND '28') "
      "OR COALESCE(date(substr(%s, 1, 10), '+0 days'), '') = substr(%s, 1, 10))))",
      {col, col, col, col, col, col});
}

std::optional<clock::Day> day_of(std::string_view s) { return clock::parse_day(s.substr(0, 10)); }

bool in_future(const Value& day) {
  if (!day.is_string()) return false;
  auto d = clock::parse_day(day.str());
  return d && *d > clock::add_days(clock::today_day(), 1);
}

clock::Day _year_ago(clock::Day day) {
  clock::Day d{day.year - 1, day.month, day.day};
  if (!clock::valid_day(d.year, d.month, d.day)) d.day = 28;
  return d;
}

double num_or(const Value& v, double fallback) {
  if (v.is_number()) return v.as_real();
  if (v.is_string()) {
    auto n = num::parse_number(v.str());
    if (n) return *n;
  }
  return fallback;
}

std::string text_or(const Value& v, std::string fallback) {
  if (v.is_none()) return fallback;
  return v.str();
}

bool is_blank(const Value& v) { return v.is_none() || (v.is_string() && v.str().empty()); }

bool same_figure(const Value& a, const Value& b) {
  if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
  return a == b;
}

}  // namespace kr::calc
