/*
 * Collects the records that need attention into named buckets, each a list of rows. exceptions()
 * loads the lots and the candidate order lines once, then fills its buckets either by picking from
 * those two lists or by a query or helper of their own. bucket_lines narrows the lines through
 * _kept_exception_lines when kept figures can be used and reads the full view otherwise. Findings
 * that are not database rows are wrapped by row_of, so readers can treat all buckets alike, and
 * bucket() finds one by its key.
 */
#include "calc/reports/exceptions.h"

#include <memory>
#include <set>
#include <string_view>

#include "calc/base/vocab.h"
#include "calc/customers/blocked.h"
#include "calc/customers/ruo.h"
#include "calc/reports/salestax.h"
#include "calc/reports/undated.h"
#include "calc/stock/pick.h"
#include "core/error.h"
#include "db/kept.h"
#include "db/kept_sums.h"

namespace kr::calc {

namespace {

// A record that is not a row of the database, as a row read by name.
db::Row row_of(const Map& m) {
  // Names and values are filled in the same loop, so position i in one belongs to position i in
  // the other.
  auto names = std::make_shared<std::vector<std::string>>();
  std::vector<Value> values;
  for (const auto& [k, v] : m) {
    names->push_back(k);
    values.push_back(v);
  }
  return db::Row(std::move(names), std::move(values));
}

// The matched customer, the reasons and the level are nested under one `match` column, which keeps
// the flagged customer's own id and name apart from those of the match.
Bucket lookalike_rows(db::Connection& conn) {
  Bucket out;
  for (const auto& l : blocked_lookalikes(conn)) {
    List reasons;
    for (const auto& r : l.match.reasons) reasons.emplace_back(r);
    Map match{{"customer", l.match.customer.to_value()},
              {"reasons", Value(std::move(reasons))},
              {"level", Value(l.match.level)}};
    out.push_back(row_of(Map{{"customer_id", l.customer_id}, {"name", l.name}, {"match", Value(std::move(match))}}));
  }
  return out;
}

// Starts from the state's own record and sets the computed fields on top, so a field of the same
// name in the record gives way to the computed one.
Bucket state_rows(db::Connection& conn) {
  Bucket out;
  for (const auto& s : states_reached(conn)) {
    Map m = s.rec.to_map();
    m.set("status", Value(s.status));
    m.set("progress", Value(s.progress));
    m.set("best_window", Value(s.best_window));
    List windows;
    for (const auto& t : s.w) windows.emplace_back(Map{{"sales", Value(t.sales)}, {"orders", Value(t.orders)}});
    m.set("windows", Value(std::move(windows)));
    out.push_back(row_of(m));
  }
  return out;
}

Bucket query(db::Connection& conn, std::string_view sql) { return conn.execute(sql).fetchall(); }

std::string text(const db::Row& r, std::string_view col) { return text_or(r.get(col)); }
double num0(const db::Row& r, std::string_view col) { return num_or(r.get(col)); }
bool blank(const db::Row& r, std::string_view col) { return is_blank(r.get(col)); }
// rfind with position 0 tests the start only, so any text may follow "! short", but the words
// further along do not count.
bool is_short(const db::Row& r) { return text(r, "stock_check").rfind("! short", 0) == 0; }
// Only a pending order with no ship date can still be put right. Short lines that fail this go to
// the historical bucket.
bool open_short(const db::Row& r) {
  return is_short(r) && text(r, "order_status") == "Pending" && blank(r, "order_ship_date");
}
bool not_cancelled(const db::Row& r) { return text(r, "order_status") != "Cancelled"; }

// The lines any of the line buckets below can take, and more: a stock check
// other than "ok", no lot or no SKU, or a price that is not a number other
// than 0. The buckets' own tests then pick from these in the same order as
// from every line, so the business's lines are never all read into memory.
constexpr std::string_view LINES_IN_ANY_BUCKET =
    "(stock_check IS NOT 'ok' OR COALESCE(lot_id, '') = '' OR COALESCE(sku, '') = '' "
    "OR NOT (typeof(unit_price) IN ('integer', 'real') AND unit_price <> 0))";

// The lines of the line buckets, in order. With the kept figures current
// the candidates are found in the kept lines first, so the stock check is
// worked out for those alone.
Bucket bucket_lines(db::Connection& conn) {
  // The ORDER BY is part of this text, so it must stay at the very end of the statement. The
  // condition carries its own outer brackets, which lets it follow an AND without its ORs breaking
  // loose.
  const std::string where = std::string(LINES_IN_ANY_BUCKET) + " ORDER BY order_id, line_number";
  const std::string candidates = _kept_exception_lines(conn);
  if (candidates.empty()) return query(conn, "SELECT * FROM v_order_line_full WHERE " + where);
  // The full condition is applied again, so the candidate ids may include too many lines without
  // changing the result, but a line missing from them would be lost.
  return query(conn, "SELECT * FROM v_order_line_full WHERE id IN (" + candidates + ") AND " + where);
}

// Empty line costs sort below every number.
struct Cost {
  // Going up, the order is no cost, 0, 5. Sorted downward for the zero-priced lines it becomes 5,
  // 0, no cost, so a known cost of 0 still comes before an unknown one.
  bool known = false;
  double v = 0;
  bool operator<(const Cost& o) const { return known != o.known ? !known : v < o.v; }
};

}  // namespace

// Returns a subquery of line ids, or an empty string unless the kept lines, the kept lots and the
// kept sums can all be used. The second half adds lines whose lot has gone below zero, since that
// depends on the lot and not on the line. UNION removes ids found by both halves.
std::string _kept_exception_lines(db::Connection& conn) {
  const std::string lines = db::kept_source(conn, "v_order_line"), lots = db::kept_source(conn, "v_lot");
  if (lines.empty() || lots.empty() || !db::kept_sums_current(conn)) return {};
  return std::string("SELECT id FROM kept_order_line WHERE ") + db::KEPT_EXCEPTION_LINES +
         " UNION SELECT id FROM kept_order_line WHERE lot_id IN (SELECT lot_id FROM " + lots +
         " WHERE vials_on_hand < 0)";
}

// The reference points into `ex`, so it is valid only while that object lives and is not changed.
// An unknown key throws, which sets a mistyped name apart from a bucket that is merely empty.
const Bucket& bucket(const Exceptions& ex, std::string_view key) {
  for (const auto& [k, rows] : ex)
    if (k == key) return rows;
  throw Error("No exceptions bucket " + std::string(key) + ".");
}

// A lot can be listed even when coa_reference is filled, because only a stored file of type COA or
// Retest counts as a document. The left join keeps lots with no coa row, and the highest stock
// value comes first.
Bucket lots_without_coa_document(db::Connection& conn) {
  return query(conn,
               "SELECT l.*, COALESCE(c.coa_file, '') AS coa_reference FROM v_lot l "
               "LEFT JOIN coa c ON c.lot_id = l.lot_id "
               "WHERE l.status NOT IN ('On Order', 'Disposed', 'Recalled') AND l.not_for_sale = 0 "
               "AND NOT EXISTS (SELECT 1 FROM coa_files f WHERE f.lot_id = l.lot_id "
               "AND f.doc_type IN ('COA', 'Retest')) ORDER BY l.inventory_value DESC");
}

Exceptions exceptions(db::Connection& conn) {
  const Bucket lots = query(conn, "SELECT * FROM v_lot");
  const Bucket lines = bucket_lines(conn);
  std::set<std::string> history;
  // Holds the order ids returned by PAST_ORDERS_SQL, which the check for lines without a lot
  // passes over.
  for (const auto& r : conn.execute(PAST_ORDERS_SQL().str())) history.insert(text_or(r[0]));
  const std::string method = lot_pick(conn);

  Exceptions ex;
  // There are 22 add calls below. The figure only saves the list from regrowing, while the order
  // of the calls sets the order of the buckets.
  ex.reserve(22);
  auto add = [&ex](std::string key, Bucket rows) { ex.emplace_back(std::move(key), std::move(rows)); };
  // Sorted upward, so the deepest shortage leads: -12 stands before -3.
  add("negative_inventory", pick(
                                lots, [](const db::Row& r) { return num0(r, "vials_available") < 0; },
                                [](const db::Row& r) { return num0(r, "vials_available"); }));
  add("unpriced_skus", query(conn,
                             "SELECT * FROM v_sku WHERE retail_price IS NULL AND product_type <> 'Testing service' "
                             "AND not_for_sale = 0 ORDER BY sku"));
  // The margin of half a cent keeps rounding residue from showing as a debt. Cancelled orders are
  // left out here but not from the overpaid bucket below, which has no status test.
  add("open_balances",
      query(conn,
            "SELECT * FROM v_order WHERE balance_due > 0.005 AND status <> 'Cancelled' ORDER BY balance_due DESC"));
  add("overpaid", query(conn, "SELECT * FROM v_order WHERE overpaid > 0.005 ORDER BY overpaid DESC"));
  add("sold_out_with_stock",
      pick(
          lots, [](const db::Row& r) { return text(r, "status") == "Sold Out" && num0(r, "vials_on_hand") > 0; },
          [](const db::Row& r) { return num0(r, "vials_on_hand"); }, true));
  add("lot_sku_mismatch",
      pick(lines, [](const db::Row& r) { return text(r, "stock_check") == "! lot \u2260 SKU" && not_cancelled(r); }));
  add("short_lines", pick(lines, open_short));
  // Takes each short line the bucket above refused, so the two do not overlap. Lines of shipped or
  // cancelled orders land here.
  add("short_lines_historical", pick(lines, [](const db::Row& r) { return is_short(r) && !open_short(r); }));
  // A missing lot or a missing SKU is enough on its own. Services are exempt, as are past orders
  // and cancelled ones.
  add("lines_without_lot", pick(lines, [&history](const db::Row& r) {
        return !truthy(r.get("is_service")) && !history.count(text(r, "order_id")) && not_cancelled(r) &&
               (blank(r, "lot_id") || blank(r, "sku"));
      }));
  // A lot with no expiry figure is skipped before the comparison, since num_or would otherwise
  // read it as 0. A lot at 0 days has not expired yet.
  add("expired_not_disposed", pick(lots, [](const db::Row& r) {
        const Value days = r.get("days_to_expiry");
        const std::string status = text(r, "status");
        return !days.is_null() && num_or(days) < 0 && status != "Disposed" && status != "Recalled" &&
               status != "Sold Out" && !truthy(r.get("not_for_sale"));
      }));
  add("coa_flagged", query(conn, "SELECT * FROM v_coa WHERE flag_status <> 'Clean' ORDER BY flag_status"));
  add("coa_failed", query(conn, COA_FAILED_SQL().str()));
  add("blocked_orders", blocked_open_orders(conn));
  add("blocked_lookalikes", lookalike_rows(conn));
  // A line without a cost is placed after every line with one.
  add("zero_priced_lines", pick(
                               lines,
                               [](const db::Row& r) {
                                 // num0 reads a missing price as 0, so unpriced lines are caught
                                 // as well. Lines of an order that reships another are left out.
                                 return not_cancelled(r) && num0(r, "unit_price") == 0 && num0(r, "quantity") > 0 &&
                                        blank(r, "order_reship_of");
                               },
                               [](const db::Row& r) {
                                 const Value c = r.get("line_cost");
                                 return c.is_null() ? Cost{} : Cost{true, num_or(c)};
                               },
                               true));
  add("lots_without_coa_document", lots_without_coa_document(conn));
  add("orphan_coa_documents", query(conn, "SELECT * FROM v_coa_file WHERE is_orphan = 1 ORDER BY lot_id"));
  add("undated_lots", pick(
                          lots,
                          [&method](const db::Row& r) {
                            // Whether a lot can be ranked depends on the picking method in use, so
                            // the same lot may be listed under one method and not under another.
                            return num0(r, "is_sellable") == 1 && !truthy(r.get("not_for_sale")) &&
                                   !lot_is_ranked(r, method);
                          },
                          [](const db::Row& r) { return std::make_pair(text(r, "sku"), text(r, "lot_id")); }));
  add("sales_tax_reached", state_rows(conn));
  add("ruo_missing", ruo_open_orders(conn));
  add("custom_coa_waiting", _custom_coa_late(conn));
  add("records_without_date", records_without_date(conn));
  return ex;
}

}  // namespace kr::calc
