// The typed write path: whitelist, value kinds, insert and update.
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "core/url.h"
#include "db/db.h"

namespace kr::db {

namespace {

// What one PRAGMA table_info read tells the write path about a table.
struct TableFacts {
  ColumnKinds kinds;
  // NOT NULL columns with a default: a blank leaves them to the default on
  // insert and is refused on update.
  std::vector<std::string> need_value;
};

// Process-wide cache of table facts, filled on first use and never emptied.
// A table without a typed column is not kept and is read again next time.
struct FactsCache {
  std::mutex mu;
  std::unordered_map<std::string, TableFacts> tables;
};
FactsCache& facts_cache() {
  static FactsCache c;
  return c;
}

// Hands back a copy, so the caller works on it without holding the lock. The key is the table name
// alone, so facts read through one connection serve the others too.
TableFacts table_facts(Connection& conn, std::string_view table) {
  auto& c = facts_cache();
  std::string key(table);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.tables.find(key);
    if (it != c.tables.end()) return it->second;
  }
  TableFacts facts;
  auto rows = conn.execute_plain("PRAGMA table_info(" + quote_ident(table) + ")").fetchall();
  for (const auto& r : rows) {
    std::string name = r[1].str();
    std::string type = text::ascii_upper(r[2].text_or_empty());
    // The declared type is tested before the name: BIGINT gives "integer" and NUMERIC "number",
    // while "ship_date" becomes "date" only when its type matches neither. A column that fits no
    // branch gets no kind, and typed_value passes it through unless it is a web link column.
    if (type.find("INT") != std::string::npos) {
      facts.kinds[name] = "integer";
    } else if (type.find("REAL") != std::string::npos || type.find("NUM") != std::string::npos) {
      facts.kinds[name] = "number";
    } else if (name == "date" || text::ends_with(name, "_date") || text::starts_with(name, "date_")) {
      facts.kinds[name] = "date";
    }
    if (r[3].is_int() && r[3].as_int() != 0 && !r[4].is_none()) facts.need_value.push_back(name);
  }
  if (!facts.kinds.empty()) {
    std::lock_guard<std::mutex> lock(c.mu);
    // Two threads may both miss and both read the table; emplace keeps whichever entry came first.
    c.tables.emplace(key, facts);
  }
  return facts;
}

bool contains(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& s : list)
    if (s == name) return true;
  return false;
}

// "vial_cost" -> "Vial cost".
std::string column_words(const std::string& column) {
  // Only ASCII letters change case; other bytes pass through, so UTF-8 text stays whole.
  std::string s = text::replace(column, "_", " ");
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (i == 0 && ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 'a' + 'A');
    else if (i > 0 && ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
    out.push_back(ch);
  }
  return out;
}

// Turns the want code of a BadValue into words. A code not listed here reads as a date, so a new
// one needs its own line.
std::string want_words(const std::string& want) {
  if (want == "number") return "a number";
  if (want == "whole number") return "a whole number";
  if (want == "web address") return "a web address like https://lab.example.com/verify/ABC123";
  if (want == "value") return "a value";
  return "a date like 2026-09-24";
}

std::string shown_value(const Value& v) {
  std::string s = v.text_or_empty();
  // A text of length 30 is shown whole; one of 31 is cut to 30 and ends in an ellipsis.
  if (text::length(s) > 30) return text::cut(s, 30) + "\xE2\x80\xA6";
  return s;
}

// A blank: null, or text of nothing but white space.
bool is_blank_value(const Value& v) { return v.is_none() || (v.is_string() && text::strip(v.str()).empty()); }

// The typed value of one column, or BadValue.
Value typed_value(const std::string& column, const Value& value, const ColumnKinds& kinds) {
  // Link columns are checked whatever their declared type. Null and "" skip this test, but text of
  // only white space is refused, since web_link finds nothing in it.
  if (contains(WEB_LINK_COLUMNS, column) && !value.is_none() && !(value.is_string() && value.str().empty())) {
    auto link = web_link(value);
    if (!link) throw BadValue(column, value, "web address");
    return Value(*link);
  }
  auto kind = kinds.find(column);
  if (kind == kinds.end() || value.is_none()) return value;
  Value v = value;
  if (v.is_string()) {
    std::string t = text::strip(v.str());
    // A blank in a column with a kind becomes null, which insert and update then weigh against
    // need_value.
    if (t.empty()) return Value();
    v = Value(t);
  }
  if (kind->second == "date") {
    std::string t = v.str();
    auto day = clock::parse_day(t);
    // Four-digit years sort as text just as they do as numbers. Both ends count: 2100-12-31
    // passes, 1899-12-31 doesn't.
    if (!day || t.substr(0, 4) < "1900" || t.substr(0, 4) > "2100") throw BadValue(column, v, "date");
    return Value(t);
  }
  double x = 0;
  try {
    // Both errors of parse_number become BadValue, so that the message names the column.
    x = parse_number(v);
  } catch (const ValueError&) {
    throw BadValue(column, v, "number");
  } catch (const TypeError&) {
    throw BadValue(column, v, "number");
  }
  if (kind->second == "number") return Value(x);
  // 3.0 is stored as 3; 3.5 is refused, not rounded.
  if (x != std::floor(x)) throw BadValue(column, v, "whole number");
  // 2^63 itself is out of range; every double below it converts exactly.
  if (x >= 9223372036854775808.0 || x < -9223372036854775808.0) throw BadValue(column, v, "whole number");
  return Value(static_cast<int64_t>(x));
}

// Drops columns off the table's whitelist and the one named by skip; of a repeated name the first
// wins. insert and update paste the names that remain into their SQL, so this filter has to come
// first. Throws for a table without a whitelist.
Map keep_writable(std::string_view table, const Map& data, std::string_view skip = {}) {
  const ColumnList& cols = writable_columns(table);
  Map out;
  for (const auto& [k, v] : data)
    if (k != skip && contains(cols, k) && !out.contains(k)) out.set(k, v);
  return out;
}

}  // namespace

// For "vial_cost", "abc" and "number" the message is: Vial cost needs a number, not "abc". The
// base class is built before the members, so column and want are still whole when the message
// reads them.
BadValue::BadValue(std::string column, Value value, std::string want)
    : ValueError(column_words(column) + " needs " + want_words(want) + ", not \"" + shown_value(value) + "\".", value),
      column_(std::move(column)),
      want_(std::move(want)) {}

const std::vector<std::string> WEB_LINK_COLUMNS = {"verify_url", "source_url"};

// The reference points into WRITABLE_COLUMNS itself, not at a copy. An unlisted table throws;
// is_writable_table asks the same without throwing.
const ColumnList& writable_columns(std::string_view table) {
  for (const auto& [t, cols] : WRITABLE_COLUMNS)
    if (t == table) return cols;
  throw kr::Error("No writable columns for table " + std::string(table));
}

bool is_writable_table(std::string_view table) {
  for (const auto& entry : WRITABLE_COLUMNS)
    if (entry.first == table) return true;
  return false;
}

// Follows the whitelist's order, not the form's. A field missing from the form stays missing,
// while a blank one becomes null: update leaves the first alone and writes or refuses the second.
Map clean(std::string_view table, const Map& form) {
  Map out;
  for (const auto& col : writable_columns(table)) {
    const Value* v = form.find(col);
    if (!v) continue;
    if (v->is_string()) {
      std::string t = text::strip(v->str());
      out.set(col, t.empty() ? Value() : Value(t));
    } else {
      out.set(col, *v);
    }
  }
  return out;
}

ColumnKinds column_kinds(Connection& conn, std::string_view table) { return table_facts(conn, table).kinds; }

// Doesn't filter: columns off the whitelist stay in. The first bad value throws, so the caller
// gets the whole row or nothing.
Map typed(Connection& conn, std::string_view table, const Map& data) {
  ColumnKinds kinds = column_kinds(conn, table);
  Map out;
  for (const auto& [col, value] : data) out.set(col, typed_value(col, value, kinds));
  return out;
}

// With check false the values go in as given, but a blank still gives way to a column's default.
// Returns the new row's id.
int64_t insert(Connection& conn, std::string_view table, const Map& data, bool check) {
  TableFacts facts = table_facts(conn, table);
  Map row;
  for (const auto& [col, value] : keep_writable(table, data)) {
    Value v = check ? typed_value(col, value, facts.kinds) : value;
    // A blank for a column that must hold something lets its default apply.
    if (is_blank_value(v) && contains(facts.need_value, col)) continue;
    row.set(col, std::move(v));
  }
  // Names and params are gathered in one pass, so each placeholder meets its own value.
  std::string cols;
  Params params;
  for (const auto& [col, value] : row) {
    if (!cols.empty()) cols += ", ";
    cols += col;
    params.push_back(value);
  }
  std::string sql =
      "INSERT INTO " + std::string(table) + " (" + cols + ") VALUES (" + placeholders(params.size()) + ")";
  return conn.execute(sql, params).lastrowid();
}

// Unlike insert, this types the values every time. where_val is bound as given, without typing; a
// null one matches no row, because "= NULL" is never true in SQL.
int64_t update(Connection& conn, std::string_view table, const Map& data, std::string_view where_col,
               const Value& where_val) {
  const ColumnList& cols = writable_columns(table);
  // where_col is pasted into the SQL, so it must be a whitelisted column or "id".
  if (!contains(cols, where_col) && where_col != "id")
    throw kr::Error("Rows of " + std::string(table) + " are not picked by " + std::string(where_col));
  // The column that picks the rows is not itself set. If nothing else is left, the result is 0 and
  // no statement runs.
  Map row = keep_writable(table, data, where_col);
  if (row.empty()) return 0;
  TableFacts facts = table_facts(conn, table);
  std::string sets;
  Params params;
  for (const auto& [col, value] : row) {
    Value v = typed_value(col, value, facts.kinds);
    // Reports the value as given, because typed_value may have turned it into null.
    if (is_blank_value(v) && contains(facts.need_value, col)) throw BadValue(col, value, "value");
    if (!sets.empty()) sets += ", ";
    sets += col + " = ?";
    params.push_back(std::move(v));
  }
  // Goes last, to match the final placeholder, the one in WHERE.
  params.push_back(where_val);
  std::string sql = "UPDATE " + std::string(table) + " SET " + sets + " WHERE " + std::string(where_col) + " = ?";
  return conn.execute(sql, params).rowcount();
}

// Throws ValueError for text that is no number and for an infinite or NaN real, TypeError for null
// and the remaining kinds. A bool counts as 1 or 0.
double parse_number(const Value& val) {
  if (val.is_bool()) return val.as_bool() ? 1.0 : 0.0;
  if (val.is_int()) return static_cast<double>(val.as_int());
  if (val.is_real()) {
    double x = val.as_real();
    if (!std::isfinite(x)) throw ValueError("could not convert to a finite number: " + val.repr(), val);
    return x;
  }
  if (!val.is_string())
    throw TypeError("a number must be given as a number or text, not " +
                    std::string(val.is_none() ? "None" : val.repr()));
  std::string s = val.str();
  auto x = num::parse_number(s);
  if (!x) throw ValueError("could not convert string to float: " + text::repr(s), val);
  return *x;
}

namespace {

// The host of an http(s) address as the program's one splitter reads it:
// lower case, without user information, brackets or port; "" without a
// host; nullopt when the address can't be split (a "[" without its "]").
std::optional<std::string> url_host(const std::string& url) {
  try {
    return url::split(url).hostname().value_or("");
  } catch (const url::BadUrl&) {
    return std::nullopt;
  }
}

// next_cp moves i on by a whole character, so multi-byte white space is judged as one character
// and not byte by byte.
bool has_blank(const std::string& s) {
  size_t i = 0;
  while (i < s.size())
    if (text::is_space(text::next_cp(s, i))) return true;
  return false;
}

}  // namespace

std::optional<std::string> web_link(const Value& value) {
  std::string s = value.text_or_empty();
  s = text::strip(s);
  if (s.empty()) return std::nullopt;
  std::string head = text::ascii_lower(s.substr(0, 8));
  if (!text::starts_with(head, "http://") && !text::starts_with(head, "https://")) s = "https://" + s;
  auto host = url_host(s);
  if (!host) return std::nullopt;
  if (has_blank(s)) return std::nullopt;
  if (host->find('.') == std::string::npos) return std::nullopt;
  return text::cut(s, 1000);
}

std::optional<std::string> excel_serial_date(const Value& v) {
  if (v.is_none() || v.is_bool()) return std::nullopt;
  int64_t n = 0;
  if (v.is_int()) {
    n = v.as_int();
  } else if (v.is_real()) {
    double x = v.as_real();
    // The bound keeps the cast to int64_t defined; converting a double outside the type's range is
    // not.
    if (!std::isfinite(x) || x != std::floor(x) || std::fabs(x) > 1e15) return std::nullopt;
    n = static_cast<int64_t>(x);
  } else {
    std::string t = text::strip(v.str());
    // Text must be five digits, with at most a point and zeros after them: "45000" and "45000.00"
    // pass; "45000.5", "45000." and "450001" don't.
    if (t.size() < 5 || !text::is_ascii_digits(t.substr(0, 5))) return std::nullopt;
    if (t.size() > 5) {
      if (t[5] != '.' || t.size() == 6) return std::nullopt;
      for (size_t i = 6; i < t.size(); ++i)
        if (t[i] != '0') return std::nullopt;
    }
    n = std::stoll(t.substr(0, 5));
  }
  if (n < EXCEL_SERIAL_MIN || n > EXCEL_SERIAL_MAX) return std::nullopt;
  // Excel counts a 29 February 1900 that never was, so day zero is 1899-12-30 for dates from March
  // 1900 on: 45000 gives 2023-03-15.
  return clock::iso(clock::add_days(clock::Day{1899, 12, 30}, n));
}

}  // namespace kr::db
