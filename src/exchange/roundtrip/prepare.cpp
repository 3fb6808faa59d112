/*
 * Reads what a table's definition says about its columns and brings uploaded cells into line with
 * it. _prepare gathers one ColumnRule per column from the date kinds and the lists found by
 * _allowed, then prepare_row applies them to each row and its whole-row copy. _allowed parses the
 * stored CREATE TABLE text and keeps its answer for later calls. _required_defaults stands apart
 * and asks the database afresh each time.
 */
#include "exchange/roundtrip/prepare.h"

#include <optional>
#include <unordered_map>

#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"

namespace kr::roundtrip {

namespace {

// A column followed by IN and a list made only of quoted texts.
const re::Pattern& in_list() {
  // Group 1 is the column and group 2 the inside of the parentheses, quotes included; quoted_item
  // then takes the texts out of group 2.
  static const re::Pattern p(R"((\w+)\s+IN\s*\(((?:\s*'[^']*'\s*,?)+)\))", re::IGNORECASE);
  return p;
}

const re::Pattern& quoted_item() {
  static const re::Pattern p(R"('([^']*)')");
  return p;
}

// The cell as the day-number reader takes it; yes/no and dates are never
// day numbers.
std::optional<Value> day_number_value(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return Value(*i);
  if (const auto* d = std::get_if<double>(&c)) return Value(*d);
  if (const auto* s = std::get_if<std::string>(&c)) return Value(*s);
  return std::nullopt;
}

// What preparation does to one column's cells.
struct ColumnRule {
  bool date = false;
  const std::vector<std::string>* allowed = nullptr;
};

void prepare_row(SheetRow& row, const std::unordered_map<std::string, ColumnRule>& rules) {
  for (auto& [col, cell] : row.cells) {
    auto rule = rules.find(col);
    if (rule == rules.end()) continue;
    if (rule->second.date) {
      // With the usual spreadsheet day count, 45000 becomes 2023-03-15. A cell that yields no date
      // keeps what it holds.
      if (auto v = day_number_value(cell))
        if (auto day = db::excel_serial_date(*v)) cell = *day;
    }
    if (const auto* allowed = rule->second.allowed) {
      const auto* s = std::get_if<std::string>(&cell);
      if (!s) continue;
      const std::string typed = text::strip(*s);
      // The whole list is searched for the exact spelling before case is ignored, so with both 'A'
      // and 'a' allowed, the one typed stays.
      bool exact = false;
      for (const auto& a : *allowed)
        if (a == typed) exact = true;
      if (exact) continue;
      const std::string low = text::lower(typed);
      for (const auto& a : *allowed)
        if (text::lower(a) == low) {
          cell = a;
          break;
        }
    }
  }
}

}  // namespace

AllowedLists _allowed(db::Connection& conn, const std::string& table) {
  if (auto kept = allowed_cached(table)) return *kept;
  const Value sql =
      conn.execute("SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = ?", {Value(table)}).scalar();
  // A table that isn't there gives no text; the empty definition then matches nothing, and an
  // empty answer is stored.
  const std::string definition = sql.is_text() ? sql.str() : std::string();
  AllowedLists lists;
  for (const auto& m : in_list().finditer(definition)) {
    const std::string col = m.group(1);
    bool known = false;
    for (const auto& [name, values] : lists)
      if (name == col) known = true;
    if (known) continue;
    lists.emplace_back(col, quoted_item().findall(m.group(2)));
  }
  return allowed_store(table, std::move(lists));
}

void _prepare(db::Connection& conn, UploadData& data) {
  for (auto& [tab, rows] : data.tabs) {
    if (!KEY.count(tab) || tab == "price_list_prices") continue;
    std::unordered_map<std::string, ColumnRule> rules;
    for (const auto& [col, kind] : db::column_kinds(conn, tab))
      if (kind == "date") rules[col].date = true;
    // Must live until the rows are done, because the rules hold pointers into these lists.
    const AllowedLists allowed = _allowed(conn, tab);
    for (const auto& [col, values] : allowed) rules[col].allowed = &values;
    if (rules.empty()) continue;
    for (auto& row : rows) {
      prepare_row(row, rules);
      if (row.full) prepare_row(*row.full, rules);
    }
  }
}

RequiredDefaults _required_defaults(db::Connection& conn, const std::string& table) {
  RequiredDefaults out;
  for (const auto& col : conn.execute("PRAGMA table_info(" + db::quote_ident(table) + ")").fetchall()) {
    if (col["notnull"].is_none() || col["notnull"].as_int() == 0 || col["dflt_value"].is_none()) continue;
    const std::string t = text::strip(col["dflt_value"].text_or_empty());
    RequiredDefault d;
    // Quotes are tested before numbers, so a default written '0' stays text while a bare 0 becomes
    // an integer. A bare 0.5 fails the whole-number test and is read as a real, and an expression
    // such as CURRENT_TIMESTAMP is kept as written.
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
      d = {t.substr(1, t.size() - 2), DefaultForm::Quoted};
    } else if (auto i = num::parse_int(t)) {
      d = {*i, DefaultForm::Integer};
    } else if (auto x = num::parse_number(t)) {
      d = {*x, DefaultForm::Real};
    } else {
      d = {t, DefaultForm::Text};
    }
    out[col["name"].text_or_empty()] = std::move(d);
  }
  return out;
}

}  // namespace kr::roundtrip
