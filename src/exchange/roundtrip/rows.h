// Rows read from a tab or a CSV file, the upload data they are gathered
// into, and the match key that finds a row's record.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/roundtrip/cells.h"

namespace kr::roundtrip {

// Plain: a row as read. Downloaded: a row of the app's own download matched
// to its hidden copy, holding its key, `id`, its parent and the changed
// cells, with the whole row in `full`. AsWas: a whole row exactly as
// downloaded going into empty data. Copied: a row copied onto another order.
enum class RowKind { Plain, Downloaded, AsWas, Copied };

// Column name to cell, in the tab's column order. A row's identity is its
// position in its tab's list, never its content.
struct SheetRow {
  std::vector<std::pair<std::string, Cell>> cells;
  RowKind kind = RowKind::Plain;
  std::shared_ptr<SheetRow> full;  // Downloaded only
  bool same = false;               // Downloaded only: no cell changed

  const Cell* find(std::string_view column) const;
  bool has(std::string_view column) const { return find(column) != nullptr; }
  // The cell, or nothing when the row has no such column.
  Cell get(std::string_view column) const;
  // Replaces the column's cell, or appends the column.
  void set(std::string_view column, Cell value);
};

using Rows = std::vector<SheetRow>;

// A row's key: one cell, or two for price_list_prices.
using RowKey = std::vector<Cell>;
// The key as text, for indexing (kinds kept apart: 1 and "1" differ).
std::string key_code(const RowKey& key);

// What an upload was read into: per tab (in reading order) the rows it gave;
// for a file with hidden copies, per tab the keys of the copy's rows
// (`downloaded`); for a file with the mark sheet, its mark (`from`).
struct UploadData {
  std::vector<std::pair<std::string, Rows>> tabs;
  std::optional<std::vector<std::pair<std::string, std::vector<RowKey>>>> downloaded;
  std::optional<std::string> from;

  const Rows* find(std::string_view tab) const;
  // The tab's list, made empty at the end when there is none.
  Rows& rows(std::string_view tab);
  const std::vector<RowKey>* downloaded_keys(std::string_view tab) const;
};

using Notes = std::vector<std::string>;

// The match key of the row on the tab: `_key` of its key column (nothing
// when the row lacks it), or for price_list_prices the pair of `price_list`
// and `sku`, which the row must have (Error otherwise).
RowKey _rowkey(const std::string& tab, const SheetRow& row);
RowKey _rowkey(const std::string& tab, const db::Row& row);
// The key a row is found by: `_id` of `id` on tabs keyed by row number,
// else `_rowkey`.
RowKey row_identity(const std::string& tab, const SheetRow& row);

// The tab's stored rows, in the database's order: price-list items with
// their list's name, returned vials with their line's product and lot,
// hand-added credit and sales people's payments not yet approved, and every
// row of the other tables.
std::vector<db::Row> _existing(db::Connection& conn, const std::string& tab);

// One raw row of a sheet: its position (0 the header) and its cells.
struct RawRow {
  int64_t index = 0;
  std::vector<Cell> cells;
};
using RawRows = std::vector<RawRow>;
// Cells left out of their rows: (row index, column index).
using LeaveOut = std::set<std::pair<int64_t, int64_t>>;

// Turns one tab's raw rows into rows of `data` (appended to those already
// there) and adds its downloaded keys and its notes. `source` is the CSV
// file's name (nothing for a workbook tab); `hidden` the tab's very hidden
// copy, header first. The raw rows are taken, their cells moved into the rows.
void _read_rows(const std::string& tab, RawRows raw, UploadData& data, Notes& notes,
                const std::optional<std::string>& source = std::nullopt, const LeaveOut& leave_out = {},
                std::optional<RawRows> hidden = std::nullopt);

// The notes with the "_empty:" markers gathered into one last note naming
// the empty tabs.
Notes _tidy_notes(const Notes& notes);

// The upload data's rows with every cell counting: a downloaded row becomes
// its full row, or with `as_was` an unchanged one an AsWas row; the marks
// are left behind.
std::vector<std::pair<std::string, Rows>> _whole(const UploadData& data, bool as_was);

// True when none of the tables that make data the business's own has a row.
bool _empty(db::Connection& conn);

// The database's data mark (32 lower-case hex digits). Without one: with
// `make`, a new one is stored and committed; else nullopt.
std::optional<std::string> data_id(db::Connection& conn, bool make = false);

}  // namespace kr::roundtrip
