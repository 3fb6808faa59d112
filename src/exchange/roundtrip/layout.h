// What each tab of the editable workbook holds: its columns, and its rows in
// an order that ends with the row number or the key, so unchanged data lists
// its rows alike on every download.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

// The tab's column names in order: the key first (`id` on the tabs keyed by
// row number). Throws Error for a name that is neither a tab nor a table
// with writable columns.
Columns sheet_columns(const std::string& table);

// Every stored record that belongs on the tab, in the tab's order, fetched
// at once; columns as sheet_columns gives them.
std::vector<db::Row> sheet_rows(db::Connection& conn, const std::string& table);

// The same rows stepped one at a time, for a writer that streams them (the
// cursor must not outlive the connection).
db::Cursor sheet_cursor(db::Connection& conn, const std::string& table);

// The statement sheet_rows runs, built only from the fixed tables: columns
// not in `stored` (the table's stored columns) are selected as NULL.
std::string sheet_rows_sql(const std::string& table, const std::set<std::string>& stored);
// The table's stored column names.
std::set<std::string> stored_columns(db::Connection& conn, const std::string& table);

}  // namespace kr::roundtrip
