/*
 * Supplies the SQL pieces and word lists that lot picking, the automatic statuses and the movement
 * rows are built from, plus a hand-written scan for numbers with thousands commas. The tables are
 * built on first use and kept for the life of the program, so the references and pointers handed
 * out stay valid. Pick orders and the tests for lots a method cannot rank sit in one table under
 * the same method keys. The movement statements are templates whose {lots} or {either} mark has to
 * be replaced before they run.
 */
#include "calc/stock/lot_vocab.h"

#include <algorithm>
#include <map>
#include <string>

#include "wording/wording.h"

namespace kr::calc {

// The surrounding query must name the lot row l and a row with vials_received c. With 10 vials
// received and dated tests of 4, 3 and 3, the running totals are 4, 7 and 10, so the third entry's
// date is taken. Entries of one day count together. Blanks become '' because SQLite's two-argument
// MAX gives null when either side is null.
const SqlFragment& USED_UP_ON() {
  // The earliest dated testing entry on which the running total of dated
  // testing vials reaches what the lot received; test vials set by hand
  // replace the entries, so then only the day received counts.
  static const SqlFragment sql =
      "MAX(COALESCE(l.date_received, ''), CASE WHEN l.test_vials_override IS NULL THEN COALESCE(("
      "SELECT q.date FROM qc_entries q WHERE q.lot_id = l.lot_id AND q.category = 'QC / Testing' "
      "AND COALESCE(q.date, '') <> '' AND (SELECT SUM(q2.vials) FROM qc_entries q2 "
      "WHERE q2.lot_id = l.lot_id AND q2.category = 'QC / Testing' AND COALESCE(q2.date, '') <> '' "
      "AND q2.date <= q.date) >= c.vials_received ORDER BY q.date LIMIT 1), '') ELSE '' END)";
  return sql;
}

const std::vector<std::string>& PICK_KEYS() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& m : vocab::LOT_PICK_METHODS) k.push_back(m.key);
    return k;
  }();
  return keys;
}

// The match is exact, including case.
bool is_pick_key(std::string_view method) {
  const auto& keys = PICK_KEYS();
  return std::find(keys.begin(), keys.end(), method) != keys.end();
}

namespace {

struct Orders {
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, SqlFragment, std::less<>> order, unranked;
};

const Orders& orders() {
  static const Orders o = [] {
    Orders r;
    // A lot without a date gets a far-future one and so sorts last; lot_id settles ties, so the
    // same lots come out in the same order each time.
    SqlFragment fifo = SqlFragment::format("COALESCE(%s, '9999-12-31') ASC, lot_id ASC", {DATED});
    r.order["fifo"] = fifo;
    r.order["fefo"] = SqlFragment::format(
        "COALESCE(NULLIF(expiration_date,''), '9999-12-31') ASC, COALESCE(%s, '9999-12-31') ASC, lot_id ASC", {DATED});
    r.order["lifo"] = SqlFragment::format("(%s IS NULL) ASC, %s DESC, lot_id DESC", {DATED, DATED});
    // COSTED also serves as the unranked test below, so it is true for lots without a cost;
    // ascending order puts those last. Equal costs fall back to first in, first out.
    r.order["margin_most"] = SqlFragment::format("%s ASC, loaded_vial_cost ASC, %s", {COSTED, fifo});
    r.order["margin_least"] = SqlFragment::format("%s ASC, loaded_vial_cost DESC, %s", {COSTED, fifo});
    r.order["manual"] = fifo;
    r.unranked["fefo"] = "(expiration_date IS NULL OR expiration_date = '')";
    r.unranked["fifo"] = "(mfg_date IS NULL OR mfg_date = '') AND (date_received IS NULL OR date_received = '')";
    r.unranked["margin_most"] = COSTED;
    // These copies must come after the entries they copy, since indexing a missing key would
    // quietly create an empty fragment.
    r.unranked["lifo"] = r.unranked["fifo"];
    r.unranked["manual"] = r.unranked["fifo"];
    r.unranked["margin_least"] = r.unranked["margin_most"];
    return r;
  }();
  return o;
}

}  // namespace

// Gives null for an unknown method, so callers must check before using the result.
const SqlFragment* LOT_ORDER(std::string_view method) {
  auto it = orders().order.find(method);
  return it == orders().order.end() ? nullptr : &it->second;
}

const SqlFragment* UNRANKED_SQL(std::string_view method) {
  auto it = orders().unranked.find(method);
  return it == orders().unranked.end() ? nullptr : &it->second;
}

// Only expiry and margin picking have a reason to show; other methods get an empty view.
std::string_view UNRANKED_WHY(std::string_view method) {
  if (method == "fefo") return "no expiration date";
  if (method == "margin_most" || method == "margin_least") return "no cost";
  return {};
}

const std::vector<AutoStatusRule>& AUTO_STATUS_RULES() {
  // The first value of each rule is the meta key that auto_status_on reads, so renaming one here
  // alone would part the switch from its rule.
  static const std::vector<AutoStatusRule> rules = {
      {"auto_sold_out", wording::later("Sold Out when the last vial goes"),
       "An Available or Reserved lot with nothing left becomes Sold Out, and goes back to Available if stock "
       "returns (a cancelled order)."},
      {"auto_expire", Value("Expired on the expiration date"),
       "Available, Reserved, Quarantine and Hold lots past their expiration date become Expired."},
      {"auto_release", Value("Available when its COA is complete with no query"),
       "A lot in Quarantine becomes Available once its COA has a result for every test, each Pass or Not "
       "tested, and no query with the lab. A COA with every test Not tested releases it too."},
  };
  return rules;
}

// Returns the start and length of the first match at or after `from`: "x 1,005.3" gives 2 and 7.
// The character before a match is not looked at, so "1234,567" gives "234,567" at 1; a caller
// wanting whole numbers has to check that itself.
std::optional<std::pair<size_t, size_t>> find_grouped(std::string_view s, size_t from) {
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  for (size_t start = from; start < s.size(); ++start) {
    if (s[start] < '1' || s[start] > '9') continue;
    // One to three leading digits; try the longest first, as the pattern's
    // greedy run does, and fall back to shorter ones.
    size_t lead = 1;
    while (lead < 3 && digit(start + lead)) ++lead;
    for (size_t n = lead; n >= 1; --n) {
      size_t i = start + n;
      size_t groups = 0;
      // Each group needs a comma and three digits, so "1,234,56" stops after "1,234".
      while (i + 3 < s.size() + 0 && s[i] == ',' && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
        i += 4;
        ++groups;
      }
      if (groups == 0) continue;
      // A point belongs to the number only when a digit follows, which leaves the full stop in
      // "1,234." outside the match.
      if (i < s.size() && s[i] == '.' && digit(i + 1)) {
        ++i;
        while (digit(i)) ++i;
      }
      return std::make_pair(start, i - start);
    }
  }
  return std::nullopt;
}

// Every SELECT yields the same eleven columns in the order MV_COLS expects, the fourth being the
// vials: positive into the lot, negative out of it. The second member names the mark its SQL
// carries. That mark follows a WHERE condition, so its replacement must be empty or start with
// AND; "WHERE 1 = 1" is there for this.
const std::vector<MovementStatement>& MV_STATEMENTS() {
  static const std::vector<MovementStatement> all = [] {
    const SqlFragment dating = "COALESCE(NULLIF(date_received, ''), NULLIF(mfg_date, ''))";
    std::vector<MovementStatement> v;
    // Split lots get no receipt, since they have a parent; vials passing between lots are covered
    // by the moves statement. Lots still on order are left out.
    v.push_back({"receipts", "lots",
                 MV_COLS + SqlFragment::format(
                               "SELECT %s, lot_id, 'Receipt', vials_received, cdmo_lot_number, cdmo, vial_cost, "
                               "released_by, 'Lot received from ' || COALESCE(cdmo, '(unknown CDMO)'), 'Receipt', "
                               "lot_id FROM lots WHERE COALESCE(status, '') <> 'On Order' "
                               "AND COALESCE(vials_received, 0) <> 0 AND parent_lot_id IS NULL{lots}",
                               {dating})});
    // One move can give two rows: 5 vials from A to B make -5 on A and +5 on B, sharing the source
    // id. A blank side gives no row, and side puts the outgoing row first.
    v.push_back({"moves", "lots",
                 MV_COLS + "SELECT s.date, lot_id, CASE WHEN s.kind = 'out' THEN 'Moved to sales person' "
                           "ELSE 'Moved back' END, s.sign * s.vials, 'Move ' || s.id, sp.name, NULL, s.created_by, "
                           "COALESCE(s.note, CASE WHEN s.kind = 'out' THEN 'To ' ELSE 'Back from ' END "
                           "|| COALESCE(sp.name, 'a sales person')), 'Receipt', 'M' || s.id "
                           "FROM (SELECT m.id, m.date, m.kind, m.vials, m.sales_person_id, m.created_by, m.note, "
                           "m.from_lot AS lot_id, -1 AS sign, 0 AS side FROM stock_moves m "
                           "WHERE COALESCE(m.from_lot, '') <> '' "
                           "UNION ALL SELECT m.id, m.date, m.kind, m.vials, m.sales_person_id, m.created_by, m.note, "
                           "m.to_lot, 1, 1 FROM stock_moves m WHERE COALESCE(m.to_lot, '') <> '') s "
                           "LEFT JOIN sales_people sp ON sp.id = s.sales_person_id WHERE 1 = 1{lots} "
                           "ORDER BY s.id, s.side"});
    v.push_back({"sales", "either",
                 MV_COLS + "SELECT order_date, lot_id, 'Sale', -quantity, order_id, customer_name, unit_price, NULL, "
                           "notes, 'Sale', CAST(id AS TEXT) FROM v_order_line "
                           "WHERE COALESCE(lot_id, '') <> '' AND COALESCE(order_status, '') <> 'Cancelled'{either} "
                           "ORDER BY order_id, line_number"});
    v.push_back({"qc", "lots",
                 MV_COLS + "SELECT date, lot_id, CASE WHEN category = 'QC / Testing' THEN 'QC / Testing' "
                           "ELSE 'Write-off' END, -vials, category, NULL, unit_cost, recorded_by, "
                           "COALESCE(reason_notes, category), 'QC', CAST(id AS TEXT) FROM v_qc WHERE 1 = 1{lots}"});
    // A cancelled order has no sale rows, so its returns are left out too; otherwise they would
    // add vials that were never taken off. The 'R' keeps these source ids apart from those of
    // order lines, which are also filed under 'Sale'.
    v.push_back({"returns", "either",
                 MV_COLS + "SELECT r.date, lot_id, 'Return', ri.quantity, order_id, c.name, NULL, r.created_by, "
                           "'Returned to stock' || COALESCE(': ' || r.reason, ''), 'Sale', 'R' || ri.id "
                           "FROM returned_items ri JOIN refunds r ON r.id = ri.refund_id "
                           "LEFT JOIN orders o USING (order_id) LEFT JOIN customers c ON c.customer_id = o.customer_id "
                           "WHERE ri.restock = 1 AND COALESCE(lot_id, '') <> '' "
                           "AND COALESCE(o.status, '') <> 'Cancelled'{either}"});
    v.push_back({"prior", "lots",
                 MV_COLS + SqlFragment::format(
                               "SELECT %s, lot_id, 'Used before this app', -prior_depletion_vials, NULL, NULL, "
                               "NULL, NULL, 'Sold or used before this app (on the lot)', 'Receipt', 'P' || lot_id "
                               "FROM lots WHERE COALESCE(status, '') <> 'On Order' "
                               "AND COALESCE(prior_depletion_vials, 0) <> 0{lots}",
                               {dating})});
    // Writes only the difference from the QC entries, which have rows of their own. With 3 test
    // vials entered and 5 set by hand, the qc rows take 3 and this row takes 2 more; with 1 set by
    // hand it gives 2 back. The small threshold drops differences that are only rounding.
    v.push_back(
        {"set_by_hand", "lots",
         MV_COLS + SqlFragment::format(
                       "SELECT %s, lot_id, h.kind, -h.qty, NULL, NULL, NULL, NULL, h.note, 'Receipt', h.source_id "
                       "FROM lots JOIN (SELECT lot_id, 'Write-off' AS kind, "
                       "c.writeoff_vials - COALESCE(c.qc_writeoff_vials, 0) AS qty, "
                       "'Write-offs set on the lot (in place of the QC entries)' AS note, 'W' || lot_id AS source_id "
                       "FROM v_lot_cost c JOIN lots x USING (lot_id) WHERE x.writeoff_vials_override IS NOT NULL "
                       "UNION ALL SELECT lot_id, 'QC / Testing', c.test_vials - COALESCE(c.qc_test_vials, 0), "
                       "'Test vials set on the lot (in place of the QC entries)', 'T' || lot_id "
                       "FROM v_lot_cost c JOIN lots x USING (lot_id) WHERE x.test_vials_override IS NOT NULL) h "
                       "USING (lot_id) WHERE COALESCE(status, '') <> 'On Order' AND ABS(h.qty) > 1e-9{lots}",
                       {dating})});
    return v;
  }();
  return all;
}

// The name must be one listed above; any other throws.
const SqlFragment& MV_STATEMENT(std::string_view name) {
  for (const auto& s : MV_STATEMENTS())
    if (s.name == name) return s.sql;
  throw Error("no movement statement " + std::string(name));
}

}  // namespace kr::calc
