/*
 * Adds, changes and removes single records from the rows of an upload. Adding and changing follow
 * much the same path: rules on the values come first, then missing cells are filled and the
 * figures of the lot concerned are read, the statement is built from the cells that remain, and
 * the earlier figures are handed to the checks after the write. Tables such as refunds and
 * price_list_prices leave that path early with handling of their own. The run context carries new
 * record numbers from one call to the next, so a record has to be added before the rows that point
 * at it.
 */
#include "exchange/roundtrip/writes.h"

#include <algorithm>

#include "access/access.h"
#include "calc/customers/credit.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "exchange/privacy/requests.h"
#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/layout.h"
#include "exchange/roundtrip/names.h"
#include "exchange/roundtrip/prepare.h"
#include "exchange/roundtrip/refunds.h"
#include "exchange/roundtrip/stock.h"
#include "exchange/roundtrip/tables.h"
#include "exchange/roundtrip/whose.h"
#include "vocab/vocab.h"

namespace kr::roundtrip {

namespace {

// Only a cell already holding an integer counts. Text such as "12" gives none, which is why sheet
// numbers are passed through _id first.
std::optional<int64_t> whole(const Cell& c) {
  if (const auto* i = std::get_if<int64_t>(&c)) return *i;
  return std::nullopt;
}

Value bound(const SheetRow& row, std::string_view column) { return value_of(_store(row.get(column))); }

void drop(SheetRow& row, std::string_view column) {
  std::erase_if(row.cells, [&](const auto& c) { return c.first == column; });
}

// The table quoted for SQL text, held to the fixed list of tabs first.
std::string table_sql(const std::string& table) {
  if (!is_tab(table)) throw Error("not a round-trip tab: " + table);
  return db::quote_ident(table);
}

// A column quoted for SQL text, held to the tab's own columns (and the one
// a new agreement is stamped with) first.
std::string column_sql(const std::string& table, const std::string& column) {
  const Columns cols = sheet_columns(table);
  const bool stamped = table == "ruo_agreements" && column == "recorded_at";
  if (!stamped && std::find(cols.begin(), cols.end(), column) == cols.end())
    throw Error("not a column of " + table + ": " + column);
  return db::quote_ident(column);
}

// A blank cell of a tab column the table itself doesn't have (an older
// file, or a column the sheet carries for reading only) has nothing to
// write: it is left out rather than refusing the row.
bool nothing_to_write(const std::vector<std::string>& stored, const std::string& column, const Cell& cell) {
  return is_blank(cell) && std::find(stored.begin(), stored.end(), column) == stored.end();
}

bool in(const vocab::Words& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// The table's default of a blank NOT NULL cell, when it is one that can be
// written as a value: a quoted text or a number. An expression default is
// the table's to work out, so it is never written as text.
bool literal_default(const RequiredDefault& d) { return d.form != DefaultForm::Text; }

}  // namespace

void _insert(db::Connection& conn, const std::string& table, const SheetRow& given, RunContext& ctx) {
  const bool as_was = given.kind == RowKind::AsWas;
  const bool copied = given.kind == RowKind::Copied;
  // Taken from the row as given, because id may be dropped from the working copy below. The
  // sheet's number is still needed to decide on the list price and to fill ctx.ids at the end.
  const Cell sheet_id = given.has("id") ? _id(given.get("id")) : Cell{};
  const std::optional<int64_t> sheet_no = whole(sheet_id);

  SheetRow row = given;
  // Points references at the numbers given out in this run. If the sheet's record 12 was stored as
  // 40, a cell naming 12 becomes 40 here; a number with no entry stays as it is. This comes before
  // the checks and the write so that they work with the stored number.
  for (const auto& ref : ID_REFS) {
    if (ref.tab != table) continue;
    const auto n = whole(_id(row.get(ref.column)));
    if (!n) continue;
    const auto t = ctx.ids.find(ref.target);
    if (t == ctx.ids.end()) continue;
    if (const auto it = t->second.find(*n); it != t->second.end()) row.set(ref.column, Cell(it->second));
  }

  _whose_new(row, table);
  _rep_code(conn, table, key_of(table).at(0), row);
  if (!as_was) {
    _rules(table, row);
    _page_rules(conn, table, row);
  }
  if (table == "stock_moves") {
    if (!ctx.into_empty) refuse(MOVES_WHERE);
    _move_ok(conn, row);
  }
  // The refund branch gets the run context because it returns here and never reaches the code at
  // the end that fills ctx.ids.
  if (table == "refunds") {
    _save_refund(conn, row, std::nullopt, ctx);
    return;
  }
  if (table == "returned_items") {
    const Map vals = _return_values(conn, row, ctx);
    conn.execute("INSERT INTO returned_items (refund_id, order_line_id, quantity, restock, lot_id) VALUES (?,?,?,?,?)",
                 {vals.get("refund_id"), vals.get("order_line_id"), vals.get("quantity"), vals.get("restock"),
                  vals.get("lot_id")});
    return;
  }
  _check_refs(conn, table, row, false);
  if (table == "price_list_prices") {
    // The tab names the list while the table stores its id, so the name is looked up inside the
    // statement. OR REPLACE lets a row that collides with a stored one on a unique key take its
    // place instead of failing.
    conn.execute(
        "INSERT OR REPLACE INTO price_list_items (price_list_id, sku, price) "
        "VALUES ((SELECT id FROM price_lists WHERE name = ?), ?, ?)",
        {bound(row, "price_list"), bound(row, "sku"), Value(_number(row.get("price"), "price"))});
    return;
  }
  if (OWN_RECORDS.count(table)) _own_ok(conn, table, row);

  std::optional<int64_t> keep;
  if (KEEP_ID.count(table)) keep = whole(_id(row.get("id")));
  const std::string tsql = table_sql(table);
  // A sheet number is kept only on the KEEP_ID tables, and only when it is positive and free. If 7
  // is already taken, id is dropped, the database picks the number, and lastrowid tells which one
  // it was.
  const bool kept =
      keep && *keep > 0 && !conn.execute("SELECT 1 FROM " + tsql + " WHERE id = ?", {Value(*keep)}).fetchone();
  if (!kept) drop(row, "id");

  if (table == "payments") _positive(row);

  if (table == "order_lines" && !is_blank(row.get("sku"))) {
    const bool no_column = !row.has("price_list_price");
    // A missing column is filled on every kind of row, since the sheet had no way to show a price.
    // A blank cell is filled only on a typed row without a sheet number or on a copied one. A
    // downloaded line whose price was blank therefore stays blank, as does any other row that
    // carries a number and isn't a copy.
    const bool fill = no_column || (is_blank(row.get("price_list_price")) && !as_was && (!sheet_no || copied));
    if (fill) {
      auto order =
          conn.execute("SELECT price_list_id FROM orders WHERE order_id = ?", {bound(row, "order_id")}).fetchone();
      // An order without a price list leaves the cell as it was. With a list, a sku that yields no
      // price gives a blank cell.
      if (order && (*order)[0].truthy()) {
        const Cell kit = _store(row.get("kit_size"));
        const auto price = calc::line_list_price(conn, (*order)[0], bound(row, "sku"), whole(kit));
        row.set("price_list_price", price ? Cell(*price) : Cell{});
      }
    }
  }

  // The lot's state has to be read before the INSERT, because afterwards it could already reflect
  // this row. It is handed to _line_stock or _own_stock once the row is in.
  std::optional<LineStock> stock;
  if (table == "order_lines" || table == "own_sale_lines") stock = _lot_now(conn, row.get("lot_id"));
  std::optional<LotFigures> lot_was;
  if (table == "qc_entries" && !as_was) lot_was = _lot_figures(conn, row.get("lot_id"));

  // A line without a position goes after the order's last one: with 0, 1 and 2 stored it gets 3.
  // For an order with no lines MAX is null, so -1 + 1 gives 0.
  if (table == "order_lines" && is_blank(row.get("seq")))
    row.set("seq", sheet::cell_of(conn.execute("SELECT COALESCE(MAX(seq), -1) + 1 FROM order_lines WHERE order_id = ?",
                                               {bound(row, "order_id")})
                                      .scalar()));
  if (table == "ruo_agreements" && is_blank(row.get("recorded_at"))) row.set("recorded_at", Cell(clock::now_iso()));

  std::optional<Value> link;
  // The order is copied out before its cell is blanked. It is paired with the new row's number
  // only at the end, when that number is known.
  if (table == "stock_moves" && !is_blank(row.get("order_id"))) {
    link = bound(row, "order_id");
    row.set("order_id", Cell{});
  }

  const RequiredDefaults defaults = _required_defaults(conn, table);
  const std::vector<std::string> stored = db::table_columns(conn, table);
  Columns cols;
  // A blank cell with a required default is left out of the column list so that the table fills it
  // in, expression defaults included. Naming the column with a null would bypass the default and
  // break NOT NULL.
  for (const auto& [c, v] : row.cells)
    if (!(is_blank(v) && defaults.count(c)) && !nothing_to_write(stored, c, v)) cols.push_back(c);
  const Map checked = _checked(conn, table, row, cols);
  std::string names, marks;
  db::Params params;
  for (const auto& c : cols) {
    if (!names.empty()) {
      names += ",";
      marks += ",";
    }
    names += column_sql(table, c);
    marks += "?";
    params.push_back(checked.get(c));
  }
  const int64_t new_id =
      conn.execute("INSERT INTO " + tsql + " (" + names + ") VALUES (" + marks + ")", params).lastrowid();

  if (table == "stock_moves" && !as_was) {
    // Read after the INSERT so that the view takes the move into account. A balance below zero but
    // within VIAL_TOLERANCE passes as rounding, and a from_lot that isn't in the view isn't
    // checked.
    auto lot = conn.execute("SELECT vials_available FROM v_lot WHERE lot_id = ?", {bound(row, "from_lot")}).fetchone();
    if (lot) {
      const Value v = (*lot)[0];
      const double left = v.is_number() ? v.as_real() : 0.0;
      if (left < -VIAL_TOLERANCE)
        refuse("lot %s doesn't have enough vials: this would leave it at %g", {bound(row, "from_lot"), Value(left)});
    }
  }
  if (table == "payments") _payment_credit(conn, new_id);
  if (table == "order_lines") _line_stock(conn, new_id, stock, true, false, as_was);
  if (table == "own_sale_lines") _own_stock(conn, new_id, stock, as_was);
  if (table == "qc_entries" && !as_was) _lot_after(conn, lot_was, row.get("lot_id"));
  // A lot just added has no earlier figures, so none are passed.
  if (table == "lots" && !as_was) _lot_after(conn, std::nullopt, row.get("lot_id"));

  // Only now that nothing after the write can refuse the row: a number
  // entered earlier could point a later row at one that was rolled back.
  if (sheet_no && SURROGATE.count(table)) {
    auto& map = ctx.ids[table];
    const auto it = map.find(*sheet_no);
    // The first row to use a sheet number keeps the entry, unless a later one is stored under that
    // very number. If two rows say 7 and are stored as 40 and 41, references to 7 lead to 40.
    if (it == map.end() || new_id == *sheet_no) map[*sheet_no] = new_id;
  }
  // Added last for the same reason as the number above: a row refused by a check leaves no link
  // behind.
  if (link) ctx.links.emplace_back(new_id, *link);
}

std::optional<Value> one_lot(db::Connection& conn, const Value& qc_id) {
  auto r = conn.execute("SELECT lot_id FROM qc_entries WHERE id = ?", {qc_id}).fetchone();
  if (!r) return std::nullopt;
  return (*r)[0];
}

void _not_back(db::Connection& conn, const SheetRow& row) {
  auto was = conn.execute("SELECT * FROM customers WHERE customer_id = ?", {bound(row, "customer_id")}).fetchone();
  if (!was || was->get("removed_at").text_or_empty().empty()) return;
  const SheetRow stored = sheet_row_of(*was);
  std::vector<std::string> columns = {"name", "blocked_reason"};
  columns.insert(columns.end(), privacy::WIPED.begin(), privacy::WIPED.end());
  std::string back;
  for (const auto& c : columns) {
    // A column the sheet lacks or a value equal to the stored one passes, so a row carrying the
    // record as it now stands can still be saved. The other columns are gathered so that one
    // refusal names them all.
    if (!row.has(c) || _equal(row.get(c), stored.get(c))) continue;
    if (!back.empty()) back += ", ";
    back += c;
  }
  if (!back.empty())
    refuse("their personal details were removed on %s, so %s can't be put back",
           {Value(was->get("removed_at").text_or_empty().substr(0, 10)), Value(back)});
}

void _update(db::Connection& conn, const std::string& table, const std::string& key, const SheetRow& given,
             const RowKey& match, RunContext& ctx, const ChangedCols& changed) {
  if (OWN_RECORDS.count(table)) refuse(OWN_WHERE.at(table) + ", not in the workbook");
  const Cell& m = match.at(0);
  // Only these two calls are narrowed to the changed cells. The checks further down get the whole
  // row, because the whole row is written back.
  _rules(table, given, changed);
  _page_rules(conn, table, given, changed, m);
  if (table == "refunds") {
    _save_refund(conn, given, m, ctx);
    return;
  }
  if (table == "returned_items") {
    const Value id = value_of(m);
    // The UPDATE below sets all five columns, so the stored record is laid down first and the
    // sheet's cells go over it. A column the sheet doesn't carry keeps its stored value this way.
    SheetRow over;
    if (auto stored = conn.execute(std::string(RETURN_SQL) + " WHERE ri.id = ?", {id}).fetchone())
      over = sheet_row_of(*stored);
    for (const auto& [c, v] : given.cells) over.set(c, v);
    const auto own = whole(m);
    const Map vals = _return_values(conn, over, ctx, own);
    conn.execute(
        "UPDATE returned_items SET refund_id = ?, order_line_id = ?, quantity = ?, restock = ?, lot_id = ? "
        "WHERE id = ?",
        {vals.get("refund_id"), vals.get("order_line_id"), vals.get("quantity"), vals.get("restock"),
         vals.get("lot_id"), id});
    return;
  }
  if (table == "stock_moves") {
    // Having a cell in any column but id and order_id is enough for a refusal. A row with only
    // those two returns without a write.
    for (const auto& [c, v] : given.cells)
      if (c != "id" && c != "order_id") refuse(MOVES_WHERE);
    return;
  }
  _check_refs(conn, table, given, true);
  if (table == "price_list_prices") {
    const Value price = Value(_number(given.get("price"), "price"));
    conn.execute(
        "UPDATE price_list_items SET price = ? WHERE price_list_id = (SELECT id FROM price_lists WHERE name = ?) "
        "AND sku = ?",
        {price, bound(given, "price_list"), bound(given, "sku")});
    return;
  }
  if (table == "customers") _not_back(conn, given);
  if (table == "payments") _positive(given);
  _whose_kept(conn, table, key, given);
  if (table == "sales_payments" && given.has("status")) _whose_new(given, table);
  _rep_code(conn, table, key, given);

  SheetRow row = given;
  if (const auto it = NEW_ROWS_ONLY.find(table); it != NEW_ROWS_ONLY.end())
    for (const auto& c : it->second) drop(row, c);

  const Value key_value = bound(row, key);
  // Set only when the status cell is filled and differs from the stored one. Unchanged statuses
  // come back with the row too, and must not count as someone choosing a status.
  std::optional<std::string> hand_status;
  if (table == "lots" && row.has("status")) {
    auto was = conn.execute("SELECT status FROM lots WHERE lot_id = ?", {key_value}).fetchone();
    const Cell st = _norm(row.get("status"));
    if (was && !is_blank(st) && value_of(st).text_or_empty() != (*was)[0].text_or_empty())
      hand_status = value_of(st).text_or_empty();
    if (hand_status) {
      auto batch = conn.execute(
                           "SELECT b.lot_id, b.status FROM lots l JOIN lots b ON b.lot_id = l.parent_lot_id "
                           "WHERE l.lot_id = ?",
                           {key_value})
                       .fetchone();
      // A share can't leave the blocking statuses while its batch is in one. Going from one
      // blocking status to another is allowed, and so is any change when the lot has no parent.
      if (batch && in(vocab::BLOCKING_STATUSES, (*batch)[1].text_or_empty()) &&
          !in(vocab::BLOCKING_STATUSES, *hand_status))
        refuse("lot %s is a sales person's share of batch %s, which is %s. Clear the batch first: their lot follows it",
               {key_value, (*batch)[0], (*batch)[1]});
    }
  }

  std::optional<LineStock> stock;
  Value old_lot;
  if (table == "order_lines") {
    auto was = conn.execute("SELECT lot_id, price_list_price FROM order_lines WHERE id = ?", {value_of(m)}).fetchone();
    if (was) old_lot = (*was)[0];
    // Only emptying a stored price is refused; a blank over a null changes nothing and passes.
    if (was && row.has("price_list_price") && is_blank(row.get("price_list_price")) && !(*was)[1].is_none())
      refuse(
          "its price_list_price ($%.2f) can't be emptied: blank would price it at retail. To charge another price, "
          "type it in price_override; to change the list's price, change it on the price_list_prices tab or the "
          "Price lists page",
          {(*was)[1]});
    // The lot read is the one the line will have after the write: the sheet's if it has the
    // column, otherwise the stored one.
    stock = _lot_now(conn, row.has("lot_id") ? row.get("lot_id") : sheet::cell_of(old_lot));
  }

  // The lot whose figures this change can move. A QC entry without a lot_id column falls back to
  // its stored lot, and a blank lot turns the later check off.
  std::optional<Cell> lot_of;
  if (table == "lots") {
    lot_of = _store(row.get(key));
  } else if (table == "qc_entries") {
    if (row.has("lot_id"))
      lot_of = row.get("lot_id");
    else if (auto l = one_lot(conn, value_of(m)))
      lot_of = sheet::cell_of(*l);
  }
  if (lot_of && is_blank(*lot_of)) lot_of.reset();
  std::optional<LotFigures> lot_was;
  if (lot_of) lot_was = _lot_figures(conn, *lot_of);

  Columns keys = key_of(table);
  const std::vector<std::string> stored = db::table_columns(conn, table);
  Columns setcols;
  for (const auto& [c, v] : row.cells)
    if (std::find(keys.begin(), keys.end(), c) == keys.end() && !nothing_to_write(stored, c, v)) setcols.push_back(c);
  Map checked = _checked(conn, table, row, setcols);
  const RequiredDefaults defaults = _required_defaults(conn, table);
  Columns written;
  for (const auto& c : setcols) {
    const auto d = defaults.find(c);
    // An UPDATE doesn't apply column defaults on its own, so a literal one is written as the
    // value: a blank over a NOT NULL column with default 0 stores 0. Skipping the column is what
    // keeps the stored value where the default is an expression.
    if (checked.get(c).is_none() && d != defaults.end()) {
      if (!literal_default(d->second)) continue;
      checked.set(c, value_of(d->second.value));
    }
    written.push_back(c);
  }
  if (!written.empty()) {
    const std::string tsql = table_sql(table);
    std::string sets;
    db::Params params;
    for (const auto& c : written) {
      if (!sets.empty()) sets += ", ";
      sets += column_sql(table, c) + "=?";
      params.push_back(checked.get(c));
    }
    const bool by_id = SURROGATE.count(table) > 0;
    // Pushed last because its placeholder comes after those of the SET list.
    params.push_back(by_id ? value_of(m) : key_value);
    conn.execute("UPDATE " + tsql + " SET " + sets + " WHERE " + (by_id ? "id" : column_sql(table, key)) + " = ?",
                 params);
  }

  if (hand_status) {
    // Has to follow the main UPDATE, since it matches on the status just written.
    conn.execute("UPDATE lots SET status_auto = NULL WHERE lot_id = ? AND status = ?",
                 {key_value, Value(*hand_status)});
    db::clear_split_pair(conn, key_value.text_or_empty(), *hand_status);
  }
  if (table == "payments") _payment_credit(conn, value_of(m).as_int());
  if (table == "order_lines") {
    // The lot keys are compared in normal form, so a mere difference in writing doesn't count as a
    // move. Going from lot A to B sets only `moved`; going from A to blank sets `cleared` as well.
    const bool moved = row.has("lot_id") && _key(row.get("lot_id")) != _key(sheet::cell_of(old_lot));
    const bool cleared = moved && is_blank(row.get("lot_id"));
    _line_stock(conn, value_of(m).as_int(), stock, moved, cleared);
  }
  if (lot_of) {
    std::optional<LotFigures> before;
    // Earlier figures are passed on only when they belong to this same lot. Otherwise _lot_after
    // gets none, just as for a new lot.
    if (lot_was && _key(sheet::cell_of(lot_was->lot_id)) == _key(*lot_of)) before = lot_was;
    _lot_after(conn, before, *lot_of);
  }
}

void _delete(db::Connection& conn, const std::string& table, const std::string& key, const RowKey& match) {
  // Each path that should keep its work must call release, including the early return for
  // price_list_prices. A refusal leaves by exception before reaching it.
  db::Savepoint sp(conn);
  const Value m = value_of(match.at(0));
  const std::string tsql = table_sql(table);
  if (OWN_RECORDS.count(table)) refuse(OWN_WHERE.at(table) + ", not in the workbook");
  if (table == "stock_moves") refuse(MOVES_WHERE);
  if (table == "order_lines") {
    _line_removal_refused(conn, match.at(0));
  } else if (table == "sales_people") {
    if (conn.execute("SELECT EXISTS (SELECT 1 FROM lots WHERE holder = ?) OR EXISTS (SELECT 1 FROM orders WHERE "
                     "sales_person_id = ?) OR EXISTS (SELECT 1 FROM customers WHERE sales_person_id = ?) OR EXISTS "
                     "(SELECT 1 FROM stock_moves WHERE sales_person_id = ?)",
                     {m, m, m, m})
            .scalar()
            .truthy())
      refuse("they still have stock, orders, customers or stock moves; switch them off in the app instead");
    // The sessions are ended first, because the users are found through sales_person_id and the
    // UPDATE below clears it.
    for (const auto& u : conn.execute("SELECT id FROM users WHERE sales_person_id = ?", {m}).fetchall())
      access::end_sessions(conn, u[0].as_int());
    conn.execute("UPDATE users SET active = 0, sales_person_id = NULL WHERE sales_person_id = ?", {m});
  } else if (table == "promo_codes") {
    if (auto person = calc::code_sales_person(conn, m))
      refuse("it's %s's own code: switching them off commission turns it off", {person->get("name")});
  } else if (table == "price_list_prices") {
    conn.execute(
        "DELETE FROM price_list_items WHERE price_list_id = (SELECT id FROM price_lists WHERE name = ?) "
        "AND sku = ?",
        {m, value_of(match.at(1))});
    sp.release();
    return;
  } else if (table == "refunds") {
    calc::CreditLinks links;
    links.refunds = {m};
    // The credit and the returned vials go while the refund is still stored; the shared DELETE at
    // the end takes the refund itself.
    calc::remove_credit(conn, links);
    conn.execute("DELETE FROM returned_items WHERE refund_id = ?", {m});
  } else if (table == "payments") {
    calc::CreditLinks links;
    links.payments = {m};
    calc::remove_credit(conn, links);
  } else if (table == "orders") {
    if (conn.execute("SELECT EXISTS (SELECT 1 FROM order_lines WHERE order_id = ?) OR EXISTS (SELECT 1 FROM payments "
                     "WHERE order_id = ?) OR EXISTS (SELECT 1 FROM refunds WHERE order_id = ?)",
                     {m, m, m})
            .scalar()
            .truthy())
      refuse("it still has lines, payments or refunds; delete the order in the app if it should go");
    const Value why("Deleted here by a spreadsheet's Replace.");
    // Imported orders stay on record as skipped, with the reason, and only lose their link. Form
    // submissions are unlinked only where their id starts with "ez:". All of this precedes the
    // DELETE of the order they point at.
    conn.execute(
        "UPDATE ezformz_orders SET order_id = NULL, state = 'skipped', push_error = NULL, problem = ? "
        "WHERE order_id = ?",
        {why, m});
    conn.execute("UPDATE woo_orders SET order_id = NULL, state = 'skipped', problem = ? WHERE order_id = ?", {why, m});
    conn.execute("UPDATE jotform_submissions SET order_id = NULL WHERE order_id = ? AND submission_id LIKE 'ez:%'",
                 {m});
  }
  const bool by_id = SURROGATE.count(table) > 0;
  conn.execute("DELETE FROM " + tsql + " WHERE " + (by_id ? "id" : column_sql(table, key)) + " = ?", {m});
  sp.release();
}

}  // namespace kr::roundtrip
