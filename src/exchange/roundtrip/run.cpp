/*
 * Writes a compared upload into the database, or tries it out and takes it back. check and apply
 * both call diff and hand the result to _run, which adds and changes rows tab by tab and, in
 * "replace" mode, then deletes the removed ones. Row writes go through attempt, so a refused row
 * becomes an error line and the others carry on. The RunContext is shared by all rows of a run,
 * and apply reads its links once the rows are committed. check does its run inside a savepoint
 * that it rolls back whatever happens.
 */
#include "exchange/roundtrip/run.h"

#include <chrono>
#include <new>

#include "calc/customers/customers.h"
#include "calc/money/promo.h"
#include "calc/stock/movements.h"
#include "core/log.h"
#include "core/pyfmt.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "db/savepoint.h"
#include "exchange/roundtrip/cells.h"
#include "exchange/roundtrip/names.h"
#include "exchange/roundtrip/tables.h"
#include "exchange/roundtrip/writes.h"
#include "upgrade/upgrade.h"

namespace kr::roundtrip {

namespace {

// The tabs whose row writes take more than one statement or end with a
// check made after the write: all or nothing in a savepoint of their own.
const std::set<std::string> WHOLE_ROW = {"refunds",        "returned_items", "payments", "order_lines",
                                         "own_sale_lines", "stock_moves",    "lots",     "qc_entries"};

// The static is made on first use, so setting a hook doesn't depend on the order in which other
// files' globals are set up.
std::function<void(const std::string&)>& after_tab_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// A CHECK rule that is a whole `column IN ('a', 'b')` list.
const re::Pattern& check_list() {
  // Nothing may follow the closing bracket, so a rule with a further condition doesn't match and
  // gets the general message of check_reason.
  static const re::Pattern p(R"(^\s*([A-Za-z0-9_]+)\s+IN\s*\(\s*'[^']*'\s*,?\s*(?:'[^']*'\s*,?\s*)*\)\s*$)",
                             re::IGNORECASE | re::ASCII);
  return p;
}
const re::Pattern& quoted() {
  static const re::Pattern p("'([^']*)'");
  return p;
}

// Takes the rule after the last "failed:". For example "CHECK constraint failed: kind IN ('a',
// 'b', 'c')" ends as "kind must be a, b or c": the loop joins all values but the last with commas,
// and the last follows " or ". A rule of another shape is quoted, cut to 120.
std::string check_reason(const std::string& s) {
  const size_t at = s.rfind("failed:");
  const std::string rule = text::strip(at == std::string::npos ? std::string() : s.substr(at + 7));
  if (auto m = check_list().fullmatch(rule)) {
    const std::string open = rule.substr(rule.find('('));
    const auto values = quoted().findall(open);
    std::string head;
    for (size_t i = 0; i + 1 < values.size(); ++i) head += (i ? ", " : "") + values[i];
    if (values.size() >= 2) head += " or ";
    return text::pyfmt("a value isn't one the app allows: %s must be %s%s",
                       {Value(m->group(1)), Value(head), Value(values.empty() ? std::string() : values.back())});
  }
  return "a value isn't one the app allows (see the Column guide): " + text::cut(rule, 120);
}

// The reason of a refused row, and a warning in the log for an error that
// is not one of the kinds a row is refused with, so a fault in the program
// never hides as a row's message.
std::string reason_of(const std::exception& e) {
  if (!dynamic_cast<const Refusal*>(&e) && !dynamic_cast<const db::DbError*>(&e) &&
      !dynamic_cast<const db::BadValue*>(&e))
    log::warning("Spreadsheet row refused by an unexpected error: " + log::repr(e));
  return _friendly(e.what());
}

// Runs one row, giving its refusal's reason, or none when it went in.
std::optional<std::string> attempt(db::Connection& conn, bool whole, const std::function<void()>& fn) {
  try {
    _row(conn, whole, fn);
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    // Running out of memory ends the whole run instead of passing for one row's refusal. This
    // handler must stay ahead of the std::exception one, which would catch it too.
    throw;
  } catch (const std::exception& e) {
    return reason_of(e);
  }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A number the cell reads as (a CSV's text included), else none.
std::optional<double> number_in(const Cell& c) {
  const Cell n = _norm(c);
  if (is_blank(n)) return std::nullopt;
  try {
    return db::parse_number(value_of(n));
  } catch (const std::exception&) {
    // Text that doesn't read as a number gives none, so sum_of passes over it and the total covers
    // the readable cells alone.
    return std::nullopt;
  }
}

double sum_of(const TabDiff& t, const char* column) {
  double s = 0;
  for (const SheetRow* r : t.new_rows)
    if (auto x = number_in(r->get(column))) s += *x;
  return s;
}

}  // namespace

// Replaces the hook set before; an empty function turns it off. _run calls it after a tab's new
// and changed rows, but not for a tab it turns away as foreign.
void set_after_tab_hook(std::function<void(const std::string&)> hook) { after_tab_hook() = std::move(hook); }

// The first match wins: the database's own marks are looked for before the general constraint
// messages. A text that matches nothing comes back unchanged.
std::string _friendly(const std::string& s) {
  if (contains(s, db::BOOKS_UNDATED))
    return "a lot needs the day it came in while the books are closed (see the P&L page)";
  if (contains(s, db::BOOKS_CLOSED))
    return "it's dated on or before the day the books are closed through (see the P&L page)";
  if (contains(s, db::SALES_OWNED))
    return "that lot is a sales person's own: the business's vials can't go back into it";
  if (contains(s, db::SALES_HELD))
    return "that lot is held by a sales person: only their own order's vials from it can go back into it";
  if (contains(s, db::SALES_LOCKED))
    return "a sales person's stock is on that order (bought up front, or what they owe for their own sale), so it "
           "can't be cancelled, deleted, have its lines or customer changed, be set back to not sent or have vials "
           "sent back";
  if (contains(s, "CHECK constraint failed")) return check_reason(s);
  if (contains(s, "FOREIGN KEY constraint failed")) return "it names a record that doesn't exist";
  if (contains(s, "UNIQUE constraint failed")) return "that one already exists";
  // Keeps what follows the last dot: "NOT NULL constraint failed: lots.sku" gives "sku is
  // missing".
  if (contains(s, "NOT NULL constraint failed")) return s.substr(s.rfind('.') + 1) + " is missing";
  return s;
}

// release() is reached only when fn returns. An exception passes it by, and the savepoint then
// takes back what the row had written so far, while rows before it stay.
void _row(db::Connection& conn, bool whole, const std::function<void()>& fn) {
  if (!whole) return fn();
  db::Savepoint sp(conn);
  fn();
  sp.release();
}

// Turns a match key into the price list name and SKU as stored. The index is built on the first
// call and kept, so one object must serve one table only. When two stored rows share a match key
// the first is used; a key that isn't found is returned as given.
RowKey ExistingKeys::find(db::Connection& conn, const std::string& table, const RowKey& match) {
  if (!by_code_) {
    by_code_.emplace();
    for (const auto& r : _existing(conn, table))
      by_code_->try_emplace(key_code(_rowkey(table, r)),
                            RowKey{sheet::cell_of(r.get("price_list")), sheet::cell_of(r.get("sku"))});
  }
  const auto it = by_code_->find(key_code(match));
  return it == by_code_->end() ? match : it->second;
}

ApplySummary _run(db::Connection& conn, const std::string& mode, const DiffResult& d, RunContext& ctx) {
  ApplySummary out;
  out.mode = mode;
  // Clears whatever the caller had in `ctx`. The id maps of all tabs are then in place before the
  // first row is written, and a single tab going into empty data sets into_empty for the whole
  // run.
  ctx = RunContext{};
  if (const TabDiff* r = d.find("refunds"); r && r->ids) ctx.refund_ids = *r->ids;
  for (const auto& t : d.tabs) {
    ctx.ids[t.tab] = t.idmap;
    ctx.into_empty = ctx.into_empty || t.into_empty;
  }
  // Per table, the match keys of new rows that were refused. The "replace" pass reads them to
  // decide which stored rows must stay.
  std::map<std::string, std::set<std::string>> failed;

  for (const auto& tab : ROUNDTRIP_TABLES) {
    const TabDiff* t = d.find(tab.table);
    if (!t) continue;
    const std::string& table = tab.table;
    const std::string& key = tab.key.at(0);
    const bool whole = WHOLE_ROW.count(table) > 0;
    const std::string lab = label(table);
    auto& refused = failed[table];
    TabSummary sum{lab};
    // The rows in dups, twice and renamed are reported and nothing more: none of these three loops
    // writes to the database.
    for (const auto& c : t->dups)
      out.errors.push_back(text::pyfmt(
          "%s, row %s: its id %d is on another row of this tab too (a copied row keeps the id of the row it was "
          "copied from), so it wasn't added. Clear the id cell on the copy and load the file again: a row with a "
          "blank id goes in as a row of its own.",
          {Value(lab), Value(c.name), Value(c.id)}));
    for (const auto& n : t->twice)
      out.errors.push_back(text::pyfmt(
          "%s, %s: it's on two rows of this tab, and the rows say different things. Only the first row was read, so "
          "what the second one says wasn't saved. Keep one row for it (with the changes on that row) and load the "
          "file again.",
          {Value(lab), Value(n)}));
    for (const auto& r : t->renamed) {
      const Value typed(r.name), here = value_of(r.old_id);
      out.errors.push_back(text::pyfmt(
          "%s, %s: this is order %s with its number changed, so neither was changed (a new, empty %s would have "
          "been made, and %s kept). An order's number changes on the order's page: open %s and use Change order "
          "number; its lines and payments go with it.",
          {Value(lab), typed, here, typed, here, here}));
    }
    // Sales people's own records from another copy of the data are refused as a whole, with one
    // error for each new or changed row. The tab still gets its line in the summary, with nothing
    // added or updated.
    if (t->foreign && OWN_RECORDS.count(table) && (!t->new_rows.empty() || !t->changed.empty())) {
      std::vector<std::string> names;
      for (const SheetRow* r : t->new_rows) names.push_back(describe(table, *r));
      for (const auto& c : t->changed) names.push_back(c.name);
      for (const auto& n : names)
        out.errors.push_back(text::pyfmt(
            "%s, %s: this workbook comes from another copy of the data, and a sales person's own sales, incoming "
            "shipments and recall notices from another copy can't be merged into this one (they're made in the app "
            "here; a workbook brings them back only into empty data, as a rebuild)",
            {Value(lab), Value(n)}));
      out.tables.emplace_back(table, sum);
      continue;
    }
    for (const SheetRow* r : t->new_rows) {
      if (auto why = attempt(conn, whole, [&] { _insert(conn, table, *r, ctx); })) {
        // Stored under _rowkey even on tabs matched by row number, which is why the removal pass
        // runs its keys through _key before comparing.
        refused.insert(key_code(_rowkey(table, *r)));
        out.errors.push_back(text::pyfmt("%s, new row %s: %s", {Value(lab), Value(describe(table, *r)), Value(*why)}));
      } else {
        ++sum.added;
      }
    }
    for (const auto& c : t->changed) {
      // Starts as an empty set, so that _update is told just the columns the comparison found
      // different.
      ChangedCols cols{std::set<std::string>{}};
      for (const auto& [col, pair] : c.changes) cols->insert(col);
      if (auto why = attempt(conn, whole, [&] { _update(conn, table, key, *c.row, c.key, ctx, cols); }))
        out.errors.push_back(text::pyfmt("%s, %s: %s", {Value(lab), Value(c.name), Value(*why)}));
      else
        ++sum.updated;
    }
    out.tables.emplace_back(table, sum);
    if (after_tab_hook()) after_tab_hook()(table);
  }

  if (mode == "replace") {
    // Goes backwards through the tables, so rows of later tabs, which may refer to rows of earlier
    // ones, are deleted first.
    for (auto tab = ROUNDTRIP_TABLES.rbegin(); tab != ROUNDTRIP_TABLES.rend(); ++tab) {
      const TabDiff* t = d.find(tab->table);
      if (!t) continue;
      const std::string& table = tab->table;
      const std::string lab = label(table);
      const auto& refused = failed[table];
      ExistingKeys stored;
      int64_t removed = 0;
      for (const auto& r : t->removed) {
        // A row-number tab's removal carries the stored number, a refused
        // row its match key: both are compared as match keys.
        RowKey as_key;
        for (const auto& part : r.key) as_key.push_back(_key(part));
        // Deleting here would lose the old record as well as its refused replacement.
        if (refused.count(key_code(as_key))) {
          out.errors.push_back(text::pyfmt("Kept %s '%s': its new row couldn't be added, so the old one stays",
                                           {Value(lab), Value(r.name)}));
          continue;
        }
        RowKey by = r.key;
        // A key of two parts is a price list price, whose removal carries match keys. They are
        // swapped for the stored spelling before the delete looks for the row.
        if (by.size() == 2) {
          by = stored.find(conn, table, by);
          for (auto& part : by) part = _store(part);
        }
        if (auto why = attempt(conn, false, [&] { _delete(conn, table, tab->key.at(0), by); }))
          out.errors.push_back(text::pyfmt("Kept %s '%s': %s", {Value(lab), Value(r.name), Value(*why)}));
        else
          ++removed;
      }
      // The line is there already: the first pass made one for each table found in the diff.
      for (auto& [name, sum] : out.tables)
        if (name == table) sum.removed = removed;
    }
  }

  // Checked once, after all tabs, because a balance may dip below zero between a payment that uses
  // credit and the refund that gives it. It adds an error but undoes nothing.
  for (const auto& r :
       conn.execute("SELECT DISTINCT customer_id FROM store_credit WHERE customer_id IS NOT NULL").fetchall()) {
    const double balance = calc::credit_balance(conn, r[0]);
    // Half a cent of rounding is let through: -0.004 passes, while -12.5 is reported as $12.50
    // more.
    if (balance < -0.005)
      out.errors.push_back(
          text::pyfmt("Store credit: %s would have spent $%.2f more than they were given. Check the 'Store credit' "
                      "payments and the refunds that give it.",
                      {r[0], Value(-balance)}));
  }
  return out;
}

// The counts and sums come from the new rows of the diff, refused ones included, while `sales` is
// read from the database. So it must be called after _run and before its rows are taken back.
Totals _adds(db::Connection& conn, const DiffResult& d) {
  Totals out;
  if (const TabDiff* t = d.find("orders")) out.orders = static_cast<int64_t>(t->new_rows.size());
  if (const TabDiff* t = d.find("order_lines"); t && !t->new_rows.empty()) {
    out.lines = static_cast<int64_t>(t->new_rows.size());
    out.vials = sum_of(*t, "quantity");
  }
  if (const TabDiff* t = d.find("payments"); t && !t->new_rows.empty()) {
    out.payments = static_cast<int64_t>(t->new_rows.size());
    out.paid = sum_of(*t, "amount");
  }
  if (const TabDiff* t = d.find("refunds"); t && !t->new_rows.empty()) out.refunds = sum_of(*t, "amount");
  if (const TabDiff* t = d.find("expenses"); t && !t->new_rows.empty()) out.expenses = sum_of(*t, "amount");

  std::vector<Value> keys;
  std::set<std::string> seen;
  auto name = [&](const SheetRow& r) {
    const Cell k = _key(r.get("order_id"));
    if (is_blank(k)) return;
    // An order named by its own row and by three of its lines is asked for once.
    if (seen.insert(key_code({k})).second) keys.push_back(value_of(k));
  };
  bool any = false;
  for (const char* tab : {"orders", "order_lines"}) {
    const TabDiff* t = d.find(tab);
    if (!t) continue;
    any = true;
    for (const SheetRow* r : t->new_rows) name(*r);
    // A changed row may hold just its changed cells, but _read_rows keeps its key and parent
    // columns in it.
    for (const auto& c : t->changed) name(*c.row);
  }
  if (!any || keys.empty()) return out;
  // The named orders' figures are worked out for them alone, 400 at most
  // to a statement: reading the view itself would work out every order.
  double sales = 0;
  // 950 orders make three statements, of 400, 400 and 150.
  for (size_t at = 0; at < keys.size(); at += 400) {
    const size_t n = std::min<size_t>(400, keys.size() - at);
    std::string marks;
    for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
    const db::Params chunk(keys.begin() + static_cast<std::ptrdiff_t>(at),
                           keys.begin() + static_cast<std::ptrdiff_t>(at + n));
    // LOWER on the column pairs it with the match keys, so _key has to go on giving order ids in
    // lower case.
    for (const auto& r : db::orders_meeting(conn, "LOWER(order_id) IN (" + marks + ")", chunk)) {
      const Value s = r.get("subtotal");
      if (s.is_number()) sales += s.as_real();
    }
  }
  // The whole subtotal of each named order, not the difference the upload makes to it.
  out.sales = sales;
  return out;
}

// A figure that isn't set is left out of the map, so a reader can tell "not in the upload" from 0.
Map totals_map(const Totals& t) {
  Map out;
  auto put = [&](const char* key, const auto& v) {
    if (v) out.set(key, Value(*v));
  };
  put("orders", t.orders);
  put("lines", t.lines);
  put("vials", t.vials);
  put("payments", t.payments);
  put("paid", t.paid);
  put("refunds", t.refunds);
  put("expenses", t.expenses);
  put("sales", t.sales);
  return out;
}

std::pair<std::vector<std::string>, Totals> check(db::Connection& conn, UploadData& data) {
  const DiffResult d = diff(conn, data);
  // Ends any open transaction, so the savepoint below is the outermost one.
  conn.commit();
  conn.execute("SAVEPOINT kr_check");
  auto undo = [&] {
    // ROLLBACK TO undoes the writes but leaves the savepoint open; RELEASE is needed to close it.
    conn.execute("ROLLBACK TO kr_check");
    conn.execute("RELEASE kr_check");
  };
  std::pair<std::vector<std::string>, Totals> out;
  try {
    RunContext ctx;
    // Runs as a merge whatever mode is applied later, so removals aren't tried here.
    out.first = _run(conn, "merge", d, ctx).errors;
    out.second = _adds(conn, d);
  } catch (...) {
    undo();
    throw;
  }
  undo();
  return out;
}

ApplySummary apply(db::Connection& conn, UploadData& data, const std::string& mode, ApplyTimes* times) {
  ApplyTimes spent;
  const DiffResult d = diff(conn, data);
  conn.commit();
  // Takes the write lock at the start, so the run can't fail halfway because another connection is
  // writing.
  conn.execute("BEGIN IMMEDIATE");
  RunContext ctx;
  ApplySummary summary;
  auto t = std::chrono::steady_clock::now();
  try {
    summary = _run(conn, mode, d, ctx);
  } catch (...) {
    // Refused rows don't get here, since attempt turns them into errors. What does, such as
    // running out of memory, takes back every row of the upload.
    conn.rollback();
    throw;
  }
  spent.run = seconds_since(t);
  t = std::chrono::steady_clock::now();
  // Commits the rows that went in even if others were refused. An error in the steps after this no
  // longer takes them back.
  conn.commit();
  spent.commit = seconds_since(t);

  t = std::chrono::steady_clock::now();
  // Orders whose promo code changed are synced one by one before the general call that follows.
  if (const TabDiff* orders = d.find("orders"))
    for (const auto& c : orders->changed)
      for (const auto& [col, pair] : c.changes)
        if (col == "promo_code") calc::sync_commission_rates(conn, c.name);
  calc::sync_commission_rates(conn);
  spent.commission = seconds_since(t);

  t = std::chrono::steady_clock::now();
  // Fills in the order of a stock move only where it has none and the order exists, so a link to
  // an order that was refused changes nothing.
  for (const auto& [move, order] : ctx.links)
    conn.execute(
        "UPDATE stock_moves SET order_id = ? WHERE id = ? AND order_id IS NULL "
        "AND EXISTS (SELECT 1 FROM orders WHERE order_id = ?)",
        {order, Value(move), order});
  spent.links = seconds_since(t);
  t = std::chrono::steady_clock::now();
  upgrade::link_upfront_moves(conn);
  spent.upfront = seconds_since(t);
  t = std::chrono::steady_clock::now();
  conn.commit();
  spent.commit_after = seconds_since(t);
  t = std::chrono::steady_clock::now();
  // Comes last, so it works from the stock moves with their orders already linked and committed.
  calc::regenerate_movements(conn);
  spent.movements = seconds_since(t);
  if (times) *times = spent;
  return summary;
}

}  // namespace kr::roundtrip
