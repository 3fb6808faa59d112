/*
 * Turns the raw cells of one tab into keyed rows and reads stored rows under the same key, so the
 * two can be matched. _read_rows maps header names to columns, indexes the hidden copy by
 * row_identity and cuts a row found there down to its changed cells, with the whole row kept in
 * `full`; _whole later brings that whole row back. key_code turns keys into text for the maps and
 * sets. _read_rows also leaves "_empty:" markers among the notes, which _tidy_notes gathers
 * afterwards.
 */
#include "exchange/roundtrip/rows.h"

#include <algorithm>
#include <unordered_map>

#include "core/crypto.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/roundtrip/layout.h"
#include "exchange/roundtrip/tables.h"

namespace kr::roundtrip {

// The pointer goes into `cells`, so a set() that appends a column can leave it dangling.
const Cell* SheetRow::find(std::string_view column) const {
  for (const auto& [name, cell] : cells)
    if (name == column) return &cell;
  return nullptr;
}

Cell SheetRow::get(std::string_view column) const {
  const Cell* c = find(column);
  return c ? *c : Cell{};
}

void SheetRow::set(std::string_view column, Cell value) {
  for (auto& [name, cell] : cells)
    if (name == column) {
      cell = std::move(value);
      return;
    }
  cells.emplace_back(std::string(column), std::move(value));
}

// Each cell gives its kind as a digit, its text and a closing \x1f, so the pairs ("a", "bc") and
// ("ab", "c") stay apart.
std::string key_code(const RowKey& key) {
  std::string out;
  for (const Cell& c : key) {
    out += static_cast<char>('0' + c.index());
    if (const auto* s = std::get_if<std::string>(&c))
      out += *s;
    else if (const auto* d = std::get_if<double>(&c))
      out += num::repr(*d);
    else
      out += sheet::cell_text(c);
    out += '\x1f';
  }
  return out;
}

const Rows* UploadData::find(std::string_view tab) const {
  for (const auto& [name, rows] : tabs)
    if (name == tab) return &rows;
  return nullptr;
}

// The reference goes into the `tabs` vector, so asking for another new tab may invalidate it.
Rows& UploadData::rows(std::string_view tab) {
  for (auto& [name, rows] : tabs)
    if (name == tab) return rows;
  return tabs.emplace_back(std::string(tab), Rows{}).second;
}

// Null means either that the upload had no hidden copies at all or that this tab had none.
const std::vector<RowKey>* UploadData::downloaded_keys(std::string_view tab) const {
  if (!downloaded) return nullptr;
  for (const auto& [name, keys] : *downloaded)
    if (name == tab) return &keys;
  return nullptr;
}

namespace {

// Reads a column of a sheet row or a database row alike.
template <class Lookup>
RowKey rowkey_by(const std::string& tab, Lookup&& lookup) {
  const Columns& key = key_of(tab);
  if (key.size() == 2) {
    auto a = lookup(key[0]), b = lookup(key[1]);
    if (!a || !b) throw Error("A price list price row has no '" + key[!a ? 0 : 1] + "' column.");
    return {_key(*a), _key(*b)};
  }
  auto v = lookup(key[0]);
  // Unlike the pair above, a missing single key column is no error: it gives the key of an empty
  // cell.
  return {_key(v ? *v : Cell{})};
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string header_name(const Cell& c) { return text::lower(text::strip(sheet::cell_text(c))); }

// A row shorter than the header gives empty cells past its end. The cell is moved out, so each
// position can be read once.
Cell take_at(std::vector<Cell>& cells, size_t i) { return i < cells.size() ? std::move(cells[i]) : Cell{}; }

}  // namespace

RowKey _rowkey(const std::string& tab, const SheetRow& row) {
  return rowkey_by(tab, [&](const std::string& col) -> std::optional<Cell> {
    const Cell* c = row.find(col);
    return c ? std::optional<Cell>(*c) : std::nullopt;
  });
}

RowKey _rowkey(const std::string& tab, const db::Row& row) {
  return rowkey_by(tab, [&](const std::string& col) -> std::optional<Cell> {
    if (!row.has(col)) return std::nullopt;
    return sheet::cell_of(row[col]);
  });
}

RowKey row_identity(const std::string& tab, const SheetRow& row) {
  if (SURROGATE.count(tab)) return {_id(row.get("id"))};
  return _rowkey(tab, row);
}

std::vector<db::Row> _existing(db::Connection& conn, const std::string& tab) {
  key_of(tab);
  if (tab == "price_list_prices") return conn.execute(PRICE_LIST_SQL).fetchall();
  if (tab == "returned_items") return conn.execute(RETURN_SQL).fetchall();
  std::string sql = "SELECT * FROM " + db::quote_ident(tab);
  // The filter is put into the statement as it stands, so an entry of ROW_FILTER must be a
  // complete SQL condition.
  if (auto f = ROW_FILTER.find(tab); f != ROW_FILTER.end()) sql += " WHERE " + f->second;
  return conn.execute(sql).fetchall();
}

// Works in four steps: find the columns, index the hidden copy, build and compare the rows, append
// them with their notes. A tab turned away for a missing key column leaves before the copy is
// indexed, so it adds no downloaded keys either.
void _read_rows(const std::string& tab, RawRows raw, UploadData& data, Notes& notes,
                const std::optional<std::string>& source, const LeaveOut& leave_out, std::optional<RawRows> hidden) {
  const Columns all = sheet_columns(tab);
  const std::string where = quoted(source ? *source : tab);
  if (raw.empty()) return;

  // The header is the sheet's first row; a sheet whose first row is empty
  // has an empty header.
  std::vector<std::string> header;
  if (raw.front().index == 0)
    for (const Cell& c : raw.front().cells) header.push_back(header_name(c));

  // The tab's columns the sheet has, each at its leftmost position.
  std::vector<std::pair<std::string, size_t>> columns;
  // Walking the tab's own list instead of the header puts `columns` in the tab's order, whatever
  // the sheet's, and passes over headers the tab doesn't know. The comparison further down relies
  // on that order.
  for (const auto& col : all)
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == col) {
        columns.emplace_back(col, i);
        break;
      }
  auto has_column = [&](const std::string& col) {
    for (const auto& [name, pos] : columns)
      if (name == col) return true;
    return false;
  };

  const Columns& key = key_of(tab);
  const bool surrogate = SURROGATE.count(tab) > 0;
  if (!surrogate) {
    for (const auto& k : key)
      if (!has_column(k)) {
        notes.push_back(where + " has no '" + text::join(key, "' and '") + "' column and was skipped.");
        return;
      }
  }

  // Columns a matched row carries even when they are unchanged, so it can still be found and tied
  // to its parent.
  std::set<std::string> kept(key.begin(), key.end());
  kept.insert("id");
  if (auto p = PARENT.find(tab); p != PARENT.end()) kept.insert(p->second);

  // The hidden copy, indexed by key once; a later row with the same key
  // wins. Its rows are kept as cells in the order of its named columns (a
  // name given twice takes its later position).
  std::vector<std::string> copy_cols;
  std::vector<size_t> copy_pos;
  std::unordered_map<std::string, std::vector<Cell>> copy;
  bool has_copy_rows = false;
  if (hidden && !hidden->empty()) {
    if (hidden->front().index == 0) {
      const auto& head = hidden->front().cells;
      for (size_t i = 0; i < head.size(); ++i) {
        const std::string name = header_name(head[i]);
        if (name.empty()) continue;
        auto at = std::find(copy_cols.begin(), copy_cols.end(), name);
        if (at == copy_cols.end()) {
          copy_cols.push_back(name);
          copy_pos.push_back(i);
        } else {
          copy_pos[static_cast<size_t>(at - copy_cols.begin())] = i;
        }
      }
    }
    std::vector<RowKey> keys;
    std::set<std::string> seen;
    for (auto& r : *hidden) {
      if (r.index == 0) continue;
      SheetRow row;
      row.cells.reserve(copy_cols.size());
      for (size_t i = 0; i < copy_cols.size(); ++i) row.cells.emplace_back(copy_cols[i], take_at(r.cells, copy_pos[i]));
      RowKey k = row_identity(tab, row);
      std::string code = key_code(k);
      // A repeated key is listed once, at its first place, although its cells come from the later
      // row.
      if (seen.insert(code).second) keys.push_back(std::move(k));
      std::vector<Cell> cells;
      cells.reserve(row.cells.size());
      for (auto& [name, cell] : row.cells) cells.push_back(std::move(cell));
      copy[std::move(code)] = std::move(cells);
      has_copy_rows = true;
    }
    // Also done for a copy with a header and no rows: its empty key list says that nothing was
    // downloaded on this tab, which differs from having no copy.
    if (!data.downloaded) data.downloaded.emplace();
    data.downloaded->emplace_back(tab, std::move(keys));
  }
  // Where each of the tab's columns sits in a copy row, if the copy has it.
  std::vector<std::optional<size_t>> in_copy;
  std::optional<size_t> copy_country;
  for (const auto& [col, pos] : columns) {
    auto at = std::find(copy_cols.begin(), copy_cols.end(), col);
    in_copy.push_back(at == copy_cols.end() ? std::nullopt
                                            : std::optional<size_t>(static_cast<size_t>(at - copy_cols.begin())));
  }
  if (auto at = std::find(copy_cols.begin(), copy_cols.end(), "country"); at != copy_cols.end())
    copy_country = static_cast<size_t>(at - copy_cols.begin());

  Rows out;
  int64_t formulas = 0;
  for (auto& r : raw) {
    if (r.index == 0) continue;
    SheetRow row;
    row.cells.reserve(columns.size());
    for (const auto& [col, pos] : columns) {
      // The cell is dropped from the row, not made blank, so the comparison below doesn't take it
      // for a value the user cleared.
      if (!leave_out.empty() && leave_out.count({r.index, static_cast<int64_t>(pos)})) {
        ++formulas;
        continue;
      }
      // Each column has a position of its own, so its cell can be moved.
      row.cells.emplace_back(col, take_at(r.cells, pos));
    }
    // Done before the comparison, where the copy's postal code goes through _zip as well, with the
    // country of the copy.
    if (const Cell* z = row.find("postal_code")) row.set("postal_code", _zip(*z, row.get("country")));
    bool all_blank = true;
    for (const auto& [col, cell] : row.cells)
      if (!is_blank(cell)) {
        all_blank = false;
        break;
      }
    // Blank rows go without a note, and ahead of the key test, which would otherwise report each
    // of them.
    if (all_blank) continue;
    if (!surrogate) {
      bool keyless = false;
      // A key cell dropped above as a formula counts as missing too.
      for (const auto& k : key)
        if (!row.has(k) || is_blank(row.get(k))) keyless = true;
      if (keyless) {
        notes.push_back("A row on " + where + " had no " + text::join(key, " / ") + " and was skipped.");
        continue;
      }
    }
    if (has_copy_rows) {
      auto found = copy.find(key_code(row_identity(tab, row)));
      if (found != copy.end()) {
        const std::vector<Cell>& was = found->second;
        // A column the copy lacks is compared with an empty cell.
        auto copy_cell = [&](std::optional<size_t> at) { return at ? was[*at] : Cell{}; };
        SheetRow d;
        d.kind = RowKind::Downloaded;
        bool changed = false;
        // The row map holds the tab's columns in their order, some left out.
        size_t c = 0;
        // `c` steps over dropped columns to keep in_copy[c] on the column of `cell`. It stays in
        // range because row.cells was filled from `columns` in order. For example, id 7 and
        // quantity 2 against a copy of 7 and 3 leave both cells in `d`: id because it is kept,
        // quantity because it differs.
        for (const auto& [col, cell] : row.cells) {
          while (columns[c].first != col) ++c;
          Cell before = copy_cell(in_copy[c]);
          if (col == "postal_code") before = _zip(before, copy_cell(copy_country));
          const bool differs = !_equal(cell, before);
          changed = changed || differs;
          if (differs || kept.count(col)) d.cells.emplace_back(col, cell);
        }
        d.same = !changed;
        // Moved only now, since the loop above still copies cells out of `row`.
        d.full = std::make_shared<SheetRow>(std::move(row));
        out.push_back(std::move(d));
        continue;
      }
    }
    out.push_back(std::move(row));
  }

  if (formulas > 0) {
    // One cell on the orders tab starts the note with "1 cell on 'orders' is", three with "3 cells
    // on 'orders' are".
    const bool many = formulas > 1;
    notes.push_back(std::to_string(formulas) + " cell" + (many ? "s" : "") + " on " + where + " " +
                    (many ? "are" : "is") +
                    " a formula with no saved result (the file was saved by a program other than Excel), so " +
                    (many ? "they were" : "it was") + " left as " + (many ? "they are" : "it is") +
                    ". Open the file in Excel and save it, or type the values.");
  }
  // data.rows() makes the tab's entry, so it is called only when there is something to put in it;
  // several files can add to one tab.
  if (!out.empty()) {
    Rows& list = data.rows(tab);
    for (auto& row : out) list.push_back(std::move(row));
  } else {
    notes.push_back("_empty:" + (source ? where : label(tab)));
  }
}

// "_empty:Lots", "A", "_empty:Orders" becomes "A" and then "Empty tabs left as they are: Lots,
// Orders."
Notes _tidy_notes(const Notes& notes) {
  Notes out;
  std::vector<std::string> empty;
  for (const auto& n : notes) {
    if (n.rfind("_empty:", 0) == 0)
      empty.push_back(n.substr(7));
    else
      out.push_back(n);
  }
  if (!empty.empty()) out.push_back("Empty tabs left as they are: " + text::join(empty, ", ") + ".");
  return out;
}

std::vector<std::pair<std::string, Rows>> _whole(const UploadData& data, bool as_was) {
  std::vector<std::pair<std::string, Rows>> out;
  for (const auto& [tab, rows] : data.tabs) {
    Rows list;
    list.reserve(rows.size());
    for (const auto& row : rows) {
      if (row.kind != RowKind::Downloaded) {
        list.push_back(row);
        continue;
      }
      // A copy, so `data` stays as it was. Every Downloaded row must have `full` set, as
      // _read_rows does.
      SheetRow whole = *row.full;
      whole.kind = as_was && row.same ? RowKind::AsWas : RowKind::Plain;
      list.push_back(std::move(whole));
    }
    out.emplace_back(tab, std::move(list));
  }
  return out;
}

bool _empty(db::Connection& conn) {
  for (const auto& t : HAS_DATA)
    if (conn.execute("SELECT 1 FROM " + db::quote_ident(t) + " LIMIT 1").fetchone()) return false;
  return true;
}

std::optional<std::string> data_id(db::Connection& conn, bool make) {
  const Value v = db::get_meta(conn, "data_id");
  // A stored mark that is empty or isn't text counts as none.
  if (v.is_text() && !v.str().empty()) return v.str();
  if (!make) return std::nullopt;
  std::string b = crypto::random_bytes(16);
  // Sets the version and variant bits of a random (version 4) UUID: a byte 6 of 0xA7 becomes 0x47,
  // a byte 8 of 0xF1 becomes 0xB1.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  const std::string mark = crypto::hex(b);
  db::set_meta(conn, "data_id", Value(mark));
  // This also commits whatever the caller has open on the connection.
  conn.commit();
  return mark;
}

}  // namespace kr::roundtrip
