// The readers of the inventory pages.
#include "lots/facts.h"

#include <map>

#include "calc/stock/coa.h"
#include "calc/stock/lot_vocab.h"
#include "calc/stock/reorder.h"
#include "core/text.h"
#include "db/db.h"
#include "db/kept.h"
#include "lots/lots.h"

namespace kr::lots {

namespace {

// The sixteen v_lot fields the list sorts on; the last three are costs.
constexpr const char* SORT_KEYS[] = {
    "lot_id",          "status",         "vials_sold",   "reorder_status", "date_received", "sku",  "sell_through_pct",
    "vials_available", "vials_on_hand",  "product_name", "days_to_expiry", "mfg_date",      "cdmo", "loaded_vial_cost",
    "lot_profit",      "inventory_value"};
// Each of these is in SORT_KEYS too; inventory_facts first allows the key, then withdraws it from
// a viewer without costs. The order alone would show which lots cost or earn more, even with the
// figures blanked. A new cost sort key belongs in both lists.
constexpr const char* COST_SORT_KEYS[] = {"loaded_vial_cost", "lot_profit", "inventory_value"};

// The lot figures only a person who may see costs gets.
constexpr const char* COST_FIELDS[] = {"vial_cost",       "shipping_and_fees", "testing_fee_override",
                                       "total_lot_spend", "testing_fee",       "loaded_vial_cost",
                                       "inventory_value", "dead_value",        "lot_profit"};

// A lot row with its cost figures blanked for a person who may not see them.
Map shown_lot(Map lot, bool money) {
  // Only fields the row already has are blanked, so no key is added and none disappears. `lot` is
  // a copy, or a row moved in, so blanking doesn't touch a row the caller keeps.
  if (!money)
    for (const char* f : COST_FIELDS)
      if (lot.contains(f)) lot.set(f, Value());
  return lot;
}

}  // namespace

// Settles the sort key, builds one query from the filters, then sums the totals while passing the
// rows on. The totals therefore cover just the lots that match the filters.
Map inventory_facts(db::Connection& conn, const InventoryFilters& filters, const access::Viewer& viewer) {
  const bool money = viewer.can("view_money");
  std::string sort = filters.sort.empty() ? std::string("lot_id") : filters.sort;
  // Anything but exactly "desc" sorts ascending, so the typed direction itself never enters the
  // SQL.
  const bool desc = filters.dir == "desc";
  // A column name can't be a bound parameter, so the key is joined into the SQL as text and must
  // match the list exactly. An unknown or withheld key falls back to lot_id without an error:
  // "lot_profit" from a viewer without costs passes the first loop, fails the second and sorts by
  // lot_id.
  bool allowed = false;
  for (const char* k : SORT_KEYS)
    if (sort == k) allowed = true;
  if (!money)
    for (const char* k : COST_SORT_KEYS)
      if (sort == k) allowed = false;
  if (!allowed) sort = "lot_id";

  // The sort column and direction come only from the fixed keys above.
  // The kept figures while they are current, else the view.
  std::string from = db::kept_source(conn, "v_lot");
  // "WHERE 1 = 1" lets each filter below append its own AND, whether or not another came before
  // it. The alias keeps the name v_lot whichever source is read.
  std::string sql = "SELECT * FROM " + (from.empty() ? std::string("v_lot") : from) + " AS v_lot WHERE 1 = 1";
  db::Params params;
  if (!filters.status.empty()) {
    sql += " AND status = ?";
    params.push_back(Value(filters.status));
  }
  if (!filters.q.empty()) {
    sql += " AND (lot_id LIKE ? OR sku LIKE ? OR product_name LIKE ? OR cdmo LIKE ? OR cdmo_lot_number LIKE ?)";
    // One parameter for each of the five LIKEs above, pushed after the status to match the order
    // of the placeholders. Searching a further column needs this count raised with it.
    for (int i = 0; i < 5; ++i) params.push_back(Value("%" + filters.q + "%"));
  }
  // The lot ID breaks ties, so lots with equal values keep the same order from one load to the
  // next.
  sql += " ORDER BY " + sort + (desc ? " DESC" : " ASC") + ", lot_id ASC";

  List lots;
  double vials = 0, value = 0, spend = 0, not_in = 0;
  for (auto& r : conn.execute(sql, params).fetchall()) {
    // A lot still On Order holds nothing yet; the vials it is expected to
    // bring are shown beside the stock on hand, never in it.
    if (r["status"].text_or_empty() == "On Order") not_in += figure(r["vials_received"]);
    // The figures are read before the row is moved into the list below and its costs blanked;
    // summing later would find neither.
    vials += figure(r["vials_on_hand"]);
    value += figure(r["inventory_value"]);
    spend += figure(r["total_lot_spend"]);
    lots.push_back(Value(shown_lot(std::move(r).to_map(), money)));
  }
  Map totals{{"vials", Value(vials)}, {"not_in", Value(not_in)}};
  // Without costs the two keys are left out of the totals altogether, not set empty as the lots'
  // own figures are.
  if (money) {
    totals.set("value", Value(value));
    totals.set("spend", Value(spend));
  }
  Map out;
  out.set("lots", Value(std::move(lots)));
  out.set("status", Value(filters.status));
  out.set("q", Value(filters.q));
  out.set("sort", Value(sort));
  out.set("dir", Value(filters.dir.empty() ? std::string("asc") : filters.dir));
  out.set("coa_state", Value(_coa_states(conn)));
  out.set("totals", Value(std::move(totals)));
  return out;
}

std::optional<Map> find_lot(db::Connection& conn, const std::string& lot_id) {
  auto row = conn.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

std::optional<Map> lot_page_facts(db::Connection& conn, const std::string& lot_id, const access::Viewer& viewer) {
  const auto found = find_lot(conn, lot_id);
  if (!found) return std::nullopt;
  const bool money = viewer.can("view_money");
  const Map& lot = *found;
  // The queries below use the ID as the stored row spells it, not as the caller gave it.
  const Value id = lot.get("lot_id");
  // Binds the lot's ID and nothing else, so a query passed here must have exactly one placeholder.
  auto all = [&](const char* sql) { return Value(conn.execute(sql, {id}).fetchall_values()); };
  Map out;
  // shown_lot blanks its own copy. `lot` keeps its cost figures, and _waiting_for and
  // _presale_view below are given that full row.
  out.set("lot", Value(shown_lot(lot, money)));
  out.set("sales", all("SELECT * FROM v_order_line_full WHERE lot_id = ? ORDER BY order_date, order_id, line_number"));
  out.set("qc", all("SELECT * FROM v_qc WHERE lot_id = ? ORDER BY date"));
  auto coa = conn.execute("SELECT * FROM v_coa WHERE lot_id = ?", {id}).fetchone();
  out.set("coa", coa ? coa->to_value() : Value());
  const auto links = calc::coa_verify_links(conn, {id.str()});
  out.set("verify_link", links.empty() ? Value() : Value(links.begin()->second));
  out.set("coa_docs", all("SELECT * FROM v_coa_file WHERE lot_id = ? ORDER BY uploaded_at, id"));
  // The left join keeps a receipt whose expense is not there, with expense_found empty, so the
  // page can tell the two cases apart. Undated receipts sort first, as the empty text comes before
  // a date.
  out.set("receipts", money ? all("SELECT r.*, e.id AS expense_found FROM receipts r "
                                  "LEFT JOIN expenses e ON e.id = r.expense_id "
                                  "WHERE r.lot_id = ? ORDER BY COALESCE(r.receipt_date, ''), r.id")
                            : Value(List{}));
  out.set("movements", all("SELECT * FROM v_movement WHERE lot_id = ? ORDER BY date, id"));
  out.set("money_changes", money ? all("SELECT * FROM money_history WHERE record = 'lot' "
                                       "AND record_id = ? ORDER BY id DESC LIMIT 60")
                                 : Value(List{}));
  auto waiting = _waiting_for(conn, lot);
  out.set("waiting", waiting ? Value(std::move(*waiting)) : Value());
  auto presale = _presale_view(conn, lot);
  out.set("presale", presale ? Value(std::move(*presale)) : Value());
  // A report without a matching file is still listed, its doc_name and doc_type empty. Here the
  // order is descending, so undated reports come last.
  out.set("reports", all("SELECT r.*, f.filename AS doc_name, f.doc_type AS doc_type "
                         "FROM coa_reports r LEFT JOIN coa_files f ON f.id = r.file_id "
                         "WHERE r.lot_id = ? ORDER BY COALESCE(r.test_date, '') DESC, r.id DESC"));
  Map tests;
  for (const auto& t : calc::REPORT_TESTS) tests.set(std::string(t.key), Value(std::string(t.label)));
  out.set("report_tests", Value(std::move(tests)));
  return out;
}

List low_stock_rows(db::Connection& conn) {
  struct Facts {
    Value supplier, last_received;
  };
  std::map<std::string, Facts> by_sku;
  // MAX skips nulls, so NULLIF keeps blank dates out of last_received. For lot_cdmo a lot's day is
  // its received date, else its manufacturing date, else blank: a lot received 2024-05-01 loses to
  // an unreceived one made 2024-06-01, and the latter's maker is taken. Lots without a maker are
  // passed over.
  for (const auto& r :
       conn.execute(
               "SELECT p.sku, p.default_cdmo, "
               "(SELECT MAX(NULLIF(l.date_received, '')) FROM lots l WHERE l.sku = p.sku) AS last_received, "
               "(SELECT l.cdmo FROM lots l WHERE l.sku = p.sku AND COALESCE(l.cdmo, '') <> '' "
               " ORDER BY COALESCE(NULLIF(l.date_received, ''), NULLIF(l.mfg_date, ''), '') DESC LIMIT 1) AS lot_cdmo "
               "FROM products p")
           .fetchall()) {
    const Value own = r["default_cdmo"];
    // A default maker of spaces alone counts as none, so the lot's maker takes its place.
    const bool has_own = own.is_string() && !text::strip(own.str()).empty();
    by_sku[r["sku"].str()] = Facts{has_own ? own : r["lot_cdmo"], r["last_received"]};
  }
  List out;
  for (const auto& row : calc::low_stock(conn)) {
    // Stays null for a low-stock SKU that isn't among the products; the row is still listed, with
    // supplier and last_received empty. The pointer holds because by_sku no longer changes in this
    // loop.
    const Facts* f = nullptr;
    if (auto it = by_sku.find(row.sku.text_or_empty()); it != by_sku.end()) f = &it->second;
    out.push_back(Value(Map{{"sku", row.sku},
                            {"product_name", row.product_name},
                            {"vials_on_hand", row.vials_on_hand},
                            {"reorder_point_vials", row.reorder_point_vials},
                            {"margin", Value(row.margin)},
                            {"on_order", Value(row.on_order)},
                            {"supplier", f ? f->supplier : Value()},
                            {"last_received", f ? f->last_received : Value()}}));
  }
  return out;
}

List receiving_lots(db::Connection& conn) {
  // Ordering by the status text puts On Order ahead of Quarantine.
  return conn.execute("SELECT * FROM v_lot WHERE status IN ('On Order', 'Quarantine') ORDER BY status, lot_id")
      .fetchall_values();
}

Map movement_facts(db::Connection& conn, const std::string& source) {
  std::string sql = "SELECT * FROM v_movement";
  db::Params params;
  if (!source.empty()) {
    sql += " WHERE source = ?";
    params.push_back(Value(source));
  }
  // Undated movements become empty text and so come last, the first to fall outside the limit. The
  // limit applies after the source filter, so a chosen source gets up to 1000 rows of its own.
  sql += " ORDER BY COALESCE(date, '') DESC, id DESC LIMIT 1000";
  List lot_ids;
  for (const auto& r : conn.execute("SELECT lot_id FROM lots ORDER BY lot_id").fetchall()) lot_ids.push_back(r[0]);
  return Map{{"rows", Value(conn.execute(sql, params).fetchall_values())}, {"lots", Value(std::move(lot_ids))}};
}

Map qc_facts(db::Connection& conn) {
  // The first sort term is 0 for a dated entry and 1 for a null or blank date, which puts the
  // undated ones last whatever the order of the dates.
  return Map{
      {"rows",
       Value(
           conn.execute("SELECT * FROM v_qc ORDER BY COALESCE(date, '') = '', date DESC, id DESC").fetchall_values())},
      {"lots",
       Value(
           conn.execute("SELECT lot_id, product_name, vials_available FROM v_lot ORDER BY lot_id").fetchall_values())}};
}

}  // namespace kr::lots
