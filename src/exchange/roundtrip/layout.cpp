/*
 * Turns a tab name into its column list and into the SELECT that fills the tab. sheet_cursor asks
 * the open database which columns the table has and hands them to sheet_rows_sql, which takes its
 * select list from sheet_columns, so header and rows share one column order. sheet_rows only
 * drains that cursor. price_list_prices and returned_items bypass the shared steps with fixed
 * columns and fixed SQL.
 */
#include "exchange/roundtrip/layout.h"

#include <algorithm>
#include <cassert>

#include "core/text.h"
#include "db/db.h"

namespace kr::roundtrip {

namespace {

// Each order ends in id, so rows that tie on the earlier columns, such as two payments on one
// order and date, still list in a fixed order. The text goes into ORDER BY as written.
const std::map<std::string, std::string> SORT_ORDER = {
    {"order_lines", "order_id, seq, id"},
    {"payments", "order_id, date, id"},
    {"expenses", "date, id"},
    {"qc_entries", "date, id"},
    {"commission_payouts", "date, id"},
    {"ruo_agreements", "customer_id, id"},
    {"refunds", "order_id, date, id"},
    {"store_credit", "customer_id, date, id"},
    {"stock_moves", "date, id"},
    {"sales_payments", "order_id, id"},
    {"own_sale_lines", "sale_id, id"},
    {"inbound_lines", "shipment_id, id"},
};

}  // namespace

Columns sheet_columns(const std::string& table) {
  if (table == "price_list_prices") return {"price_list", "sku", "price"};
  if (table == "returned_items") return RETURN_COLUMNS;
  Columns cols;
  if (auto own = OWN_COLUMNS.find(table); own != OWN_COLUMNS.end() && !own->second.empty())
    cols = own->second;
  else if (db::is_writable_table(table))
    cols = db::writable_columns(table);
  else
    throw Error("'" + table + "' is not a tab of the editable workbook.");
  if (auto extra = SHEET_EXTRA.find(table); extra != SHEET_EXTRA.end())
    cols.insert(cols.end(), extra->second.begin(), extra->second.end());
  // Runs after the extras are added, so it can take one of those out too; the leading id goes in
  // afterwards and is not subject to it.
  if (auto ex = EXCLUDE.find(table); ex != EXCLUDE.end())
    std::erase_if(cols, [&](const std::string& c) {
      return std::find(ex->second.begin(), ex->second.end(), c) != ex->second.end();
    });
  if (SURROGATE.count(table)) cols.insert(cols.begin(), "id");
  return cols;
}

std::string sheet_rows_sql(const std::string& table, const std::set<std::string>& stored) {
  if (table == "price_list_prices") return std::string(PRICE_LIST_SQL) + " ORDER BY pl.name, i.sku";
  if (table == "returned_items") return std::string(RETURN_SQL) + " ORDER BY ri.refund_id, ri.id";
  const Columns cols = sheet_columns(table);
  std::vector<std::string> quoted;
  quoted.reserve(cols.size());
  // A column the table doesn't store (an older file) comes out empty: a
  // double-quoted name SQLite can't find would be read as its own text.
  for (const auto& c : cols) quoted.push_back(stored.count(c) ? db::quote_ident(c) : "NULL AS " + db::quote_ident(c));
  std::string sql = "SELECT " + text::join(quoted, ", ") + " FROM " + db::quote_ident(table);
  if (auto f = ROW_FILTER.find(table); f != ROW_FILTER.end()) sql += " WHERE " + f->second;
  std::string order;
  if (auto s = SORT_ORDER.find(table); s != SORT_ORDER.end()) {
    order = s->second;
  } else {
    const Columns& key = key_of(table);
    // This branch sorts by a single column, so a tab with a key of several columns needs its own
    // entry in SORT_ORDER.
    assert(key.size() == 1 && std::find(cols.begin(), cols.end(), key[0]) != cols.end());
    order = db::quote_ident(key[0]);
  }
  return sql + " ORDER BY " + order;
}

std::set<std::string> stored_columns(db::Connection& conn, const std::string& table) {
  std::set<std::string> out;
  for (const auto& r : conn.execute("SELECT name FROM pragma_table_info(?)", {Value(table)}).fetchall())
    out.insert(r[0].str());
  return out;
}

db::Cursor sheet_cursor(db::Connection& conn, const std::string& table) {
  // The result is dropped: the call is here to throw for a name that is no tab, since
  // sheet_columns alone would accept other writable tables.
  key_of(table);
  return conn.execute(sheet_rows_sql(table, stored_columns(conn, table)));
}

std::vector<db::Row> sheet_rows(db::Connection& conn, const std::string& table) {
  return sheet_cursor(conn, table).fetchall();
}

}  // namespace kr::roundtrip
