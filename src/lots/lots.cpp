// Lot helpers the lot, COA and purchasing pages share.
#include "lots/lots.h"

#include <algorithm>
#include <set>

#include "calc/stock/pick.h"
#include "calc/stock/store.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "vocab/vocab.h"

namespace kr::lots {

namespace {

// Fixes the order label, pill, hover for every entry of _coa_states; whatever reads an entry by
// position depends on it.
Value state(const std::string& label, const char* pill, const std::string& hover) {
  return Value::tuple({Value(label), Value(pill), Value(hover)});
}

// "No COA document stored · 2026-01-02 · purity 99.5%" without empty parts.
std::string hover_of(const std::vector<std::string>& parts) { return text::join_filled(parts, " \u00b7 "); }

// An open order: Pending and not shipped.
const char* OPEN_ORDER = "o.status = 'Pending' AND COALESCE(o.ship_date, '') = ''";

}  // namespace

// Only a value of a number type counts: text gives 0 even when it spells a number.
double figure(const Value& v) { return v.is_number() ? v.as_real() : 0.0; }

// Works in two passes whose order matters. The first marks each lot with a document as "File
// only"; the second overwrites that wherever v_coa has more to say. The other way round, "File
// only" would hide failures and results.
Map _coa_states(db::Connection& conn) {
  Map out;
  std::set<std::string> documents;
  for (const auto& r : conn.execute("SELECT lower(lot_id) FROM coa_files WHERE COALESCE(lot_id, '') <> '' "
                                    "AND doc_type IN ('COA', 'Retest') GROUP BY lower(lot_id)")
                           .fetchall()) {
    const std::string id = r[0].str();
    documents.insert(id);
    out.set(id, state("File only", "pending", "A document is on file but no results are entered yet."));
  }
  for (const auto& r :
       conn.execute("SELECT lot_id, flag_status, failed_tests, purity_pct, coa_date FROM v_coa").fetchall()) {
    const std::string id = text::lower(r["lot_id"].text_or_empty());
    const std::string failed = r["failed_tests"].text_or_empty();
    const std::string flag = r["flag_status"].text_or_empty();
    const std::string day = r["coa_date"].text_or_empty();
    const Value purity = r["purity_pct"];
    // A purity of 0 is still a result; just an empty one is not.
    const bool has_purity = !purity.is_none() && !(purity.is_string() && purity.str().empty());
    const bool results = has_purity || !day.empty() || !failed.empty();
    std::string purity_part;
    if (has_purity)
      purity_part = "purity " + (purity.is_number() ? num::general(purity.as_real()) : purity.str()) + "%";
    // The order of the branches is the precedence: a lot with failed tests and the flag "Query
    // Raised" shows "Failed". A row with no failure, query or result is skipped, which leaves the
    // "File only" entry of the first pass, or no entry at all.
    if (!failed.empty())
      out.set(id, state("Failed", "blocking", "Failed: " + failed));
    else if (flag == "Unresolved" || flag == "Query Raised")
      out.set(id, state(flag, "low", "Querying this COA with the lab."));
    else if (!results)
      continue;
    else if (!documents.count(id))
      out.set(id, state("Results, no file", "pending", hover_of({"No COA document stored", day, purity_part})));
    else
      out.set(id, state("On file", "ok", hover_of({day, purity_part})));
  }
  return out;
}

std::optional<Map> _presale_view(db::Connection& conn, const Map& lot) {
  const std::string id = lot.get("lot_id").text_or_empty();
  if (!calc::is_presale(conn, id)) return std::nullopt;
  // Vials already used up before are taken off the total: 100 received with 20 of prior depletion
  // gives 80 planned.
  const double planned = figure(lot.get("vials_received")) - figure(lot.get("prior_depletion_vials"));
  // Orders are counted distinct because one order can have several lines on the lot. With no GROUP
  // BY the query returns one row even when nothing was sold, so the result can be read without a
  // test.
  auto sold = conn.execute(
                      "SELECT COUNT(DISTINCT ol.order_id), COALESCE(SUM(ol.quantity), 0) FROM order_lines ol "
                      "JOIN orders o ON o.order_id = ol.order_id "
                      "WHERE ol.lot_id = ? AND COALESCE(o.status, '') <> 'Cancelled'",
                      {Value(id)})
                  .fetchone();
  Map box;
  const Value no_cost(figure(lot.get("vial_cost")) == 0);
  // An open pre-sale has no planned total to measure against, so `left` is none and the box has no
  // `over` key.
  if (calc::presale_open(lot)) {
    box.set("open", Value(true));
    box.set("planned", Value(0));
    box.set("sold", (*sold)[1]);
    box.set("left", Value());
    box.set("orders", (*sold)[0]);
    box.set("no_cost", no_cost);
    return box;
  }
  const double left = calc::presale_left(lot);
  box.set("open", Value(false));
  box.set("planned", Value(planned));
  box.set("sold", (*sold)[1]);
  box.set("left", Value(left));
  box.set("orders", (*sold)[0]);
  // presale_left can go below zero: -5 left shows as 5 over, and 5 left as 0 over.
  box.set("over", Value(left < 0 ? -left : 0.0));
  box.set("no_cost", no_cost);
  return box;
}

std::vector<std::string> _release_oversold(db::Connection& conn, const std::string& lot_id) {
  std::vector<std::string> released;
  auto lot = conn.execute("SELECT status, vials_available FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!lot || (*lot)["status"].text_or_empty() == "On Order") return released;
  // Turns a negative stock figure into a positive shortfall, so -7 available is 7 short. It is
  // read once and then counted down in memory.
  double short_by = -figure((*lot)["vials_available"]);
  if (short_by <= SLACK) return released;
  // All the rows are fetched before the loop starts, so clearing lot_id doesn't disturb the read
  // it is working through.
  for (const auto& r : conn.execute(std::string("SELECT ol.id, ol.order_id, ol.quantity FROM order_lines ol "
                                                "JOIN orders o ON o.order_id = ol.order_id "
                                                "WHERE ol.lot_id = ? AND ") +
                                        OPEN_ORDER + " ORDER BY o.order_date DESC, o.order_id DESC, ol.seq DESC",
                                    {Value(lot_id)})
                           .fetchall()) {
    if (short_by <= SLACK) break;
    conn.execute("UPDATE order_lines SET lot_id = NULL WHERE id = ?", {r["id"]});
    // Lines are released whole, so the last one can free more than was short: 7 short with newest
    // lines of 5 and 4 goes to 2, then -2, and stops. If the open lines run out first, the lot
    // stays short.
    short_by -= figure(r["quantity"]);
    released.push_back(r["order_id"].str());
  }
  return released;
}

List _waiting_lines(db::Connection& conn, const std::string& sku, const std::optional<std::string>& lot_id) {
  // Stays none for a business lot, a lot id that isn't found, or no lot id. The query compares it
  // with IS, since `=` would match no row against NULL.
  Value holder;
  if (lot_id) {
    auto lot = conn.execute("SELECT holder, COALESCE(owned_by_holder, 0) AS owned FROM lots WHERE lot_id = ?",
                            {Value(*lot_id)})
                   .fetchone();
    if (lot) {
      if ((*lot)["owned"].truthy()) return {};
      holder = (*lot)["holder"];
    }
  }
  // INDEXED BY makes SQLite refuse the statement when the named index is gone or can't serve it,
  // so renaming or dropping that index breaks this read.
  List out;
  // The lines without a lot are few and sit together in the index that
  // holds each line's lot and product: walking the product's lines instead
  // reads every line it ever sold.
  for (const auto& r :
       conn.execute(std::string("SELECT ol.id, ol.order_id, ol.quantity, o.order_date, c.name AS customer "
                                "FROM order_lines ol INDEXED BY ix_order_lines_lot_sales "
                                "JOIN orders o ON o.order_id = ol.order_id "
                                "LEFT JOIN customers c ON c.customer_id = o.customer_id "
                                "WHERE ol.sku = ? AND ol.lot_id IS NULL AND ") +
                        OPEN_ORDER + " AND o.sales_person_id IS ? ORDER BY o.order_date, o.order_id, ol.seq, ol.id",
                    {Value(sku), holder})
           .fetchall()) {
    if (lot_id && calc::lot_wrong_store(conn, *lot_id, r["order_id"].str())) continue;
    out.push_back(r.to_value());
  }
  return out;
}

std::pair<double, bool> _lot_left(db::Connection& conn, const Map& lot) {
  const bool for_sale = !lot.get("not_for_sale").truthy();
  // Asked before the status, so a pre-sale lot is never held back by the list of non-sellable
  // statuses.
  if (calc::is_presale(conn, lot.get("lot_id").text_or_empty()))
    return {std::max(0.0, calc::presale_left(lot)), for_sale};
  const std::string status = lot.get("status").text_or_empty();
  const auto& never = vocab::NON_SELLABLE_STATUSES;
  const bool sellable = for_sale && std::find(never.begin(), never.end(), status) == never.end();
  // The amount is given even when the lot isn't sellable, so callers must look at both parts.
  return {std::max(0.0, figure(lot.get("vials_available"))), sellable};
}

std::optional<Map> _waiting_for(db::Connection& conn, const Map& lot) {
  List lines = _waiting_lines(conn, lot.get("sku").text_or_empty(), lot.get("lot_id").text_or_empty());
  if (lines.empty()) return std::nullopt;
  const auto [has, sellable] = _lot_left(conn, lot);
  double left = has, vials = 0, fit_vials = 0;
  int64_t fits = 0;
  std::set<std::string> orders;
  for (const auto& line : lines) {
    const double q = figure(line.get("quantity"));
    vials += q;
    orders.insert(line.get("order_id").str());
    // With 10 left and lines of 6, 5 and 4, the 6 fits and leaves 4, the 5 is passed over, and the
    // 4 fits and leaves 0: two fits, 10 fit vials, 15 vials waiting. The slack keeps rounding in
    // the subtractions from refusing an exact fit.
    if (q <= left + SLACK) {
      left -= q;
      ++fits;
      fit_vials += q;
    }
  }
  Map record;
  // Moved into the record only now, after the loop has finished reading the lines.
  record.set("lines", Value(std::move(lines)));
  record.set("vials", Value(vials));
  record.set("fits", Value(fits));
  record.set("fit_vials", Value(fit_vials));
  record.set("orders", Value(static_cast<int64_t>(orders.size())));
  record.set("left", Value(left));
  record.set("has", Value(has));
  record.set("sellable", Value(sellable));
  return record;
}

std::vector<WaitingNotice> waiting_notices(db::Connection& conn, const std::vector<std::string>& lot_ids) {
  std::vector<WaitingNotice> out;
  for (const auto& id : lot_ids) {
    // The whole row is read because _waiting_for and _lot_left look up its columns by name.
    auto row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(id)}).fetchone();
    if (!row) continue;
    auto record = _waiting_for(conn, row->to_map());
    // Whether a line fits isn't asked: a sellable lot with nothing left still gives a notice while
    // orders wait for it.
    if (!record || !record->get("sellable").truthy()) continue;
    out.push_back({id, (*row)["sku"].text_or_empty(), record->get("orders").as_int()});
  }
  return out;
}

}  // namespace kr::lots
