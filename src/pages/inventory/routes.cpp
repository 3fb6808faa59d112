// The inventory area: the Inventory list, the lot page and its waiting
// orders, the movement log, low stock and what-if.
#include "pages/inventory/routes.h"

#include <cmath>
#include <map>

#include "calc/coa.h"
#include "calc/lot_vocab.h"
#include "calc/movements.h"
#include "calc/reorder.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "page_context/lists.h"
#include "helpers/toolkit.h"
#include "lots/lots.h"
#include "page_context/looking.h"
#include "pages/inventory/internal/common.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "site/tables.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::internal {

web::Response refuse(web::Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return web::Response::redirect(to);
}

}  // namespace kr::pages::internal

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

// The area's addresses, in the order they are registered.
const std::vector<RouteRow>& ROUTES() {
  static const std::vector<RouteRow> table{
      {"/inventory/columns", "inventory_columns", {"POST"}},
      {"/inventory", "inventory", {"GET"}},
      {"/inventory/lot-costs", "lot_costs", {"GET", "POST"}},
      {"/inventory/opening-stock", "opening_stock", {"GET", "POST"}},
      {"/inventory/low-stock", "low_stock", {"GET"}},
      {"/supplier-orders", "supplier_orders", {"GET"}},
      {"/supplier-orders/new", "supplier_order_new", {"GET", "POST"}},
      {"/supplier-orders/<int:oid>", "supplier_order_detail", {"GET"}},
      {"/supplier-orders/<int:oid>/save", "supplier_order_save", {"POST"}},
      {"/supplier-orders/<int:oid>/lines", "supplier_order_line_add", {"POST"}},
      {"/supplier-orders/lines/<int:line_id>", "supplier_order_line_save", {"POST"}},
      {"/supplier-orders/<int:oid>/place", "supplier_order_place", {"POST"}},
      {"/supplier-orders/<int:oid>/receive", "supplier_order_receive", {"POST"}},
      {"/supplier-orders/claims/<int:cid>", "supplier_claim_save", {"POST"}},
      {"/supplier-orders/<int:oid>/status", "supplier_order_status", {"POST"}},
      {"/lots/new/coa", "lot_new_coa", {"POST"}},
      {"/lots/new", "lot_new", {"GET", "POST"}},
      {"/lots/<path:lot_id>", "lot_detail", {"GET"}},
      {"/lots/<path:lot_id>/fill-waiting", "lot_fill_waiting", {"POST"}},
      {"/lots/<path:lot_id>/edit", "lot_edit", {"GET", "POST"}},
      {"/lots/<path:lot_id>/status", "lot_status", {"POST"}},
      {"/lots/<path:lot_id>/receive", "lot_receive", {"POST"}},
      {"/receiving", "receiving", {"GET"}},
      {"/qc", "qc", {"GET", "POST"}},
      {"/qc/<int:qc_id>/delete", "qc_delete", {"POST"}},
      {"/movements", "movements", {"GET", "POST"}},
      {"/movements/regenerate", "movements_regenerate", {"POST"}},
      {"/movements/<int:mv_id>/delete", "movement_delete", {"POST"}},
      {"/vendors", "vendors", {"GET", "POST"}},
      {"/vendors/<vendor_id>", "vendor_detail", {"GET"}},
      {"/vendors/<vendor_id>/save", "vendor_save", {"POST"}},
      {"/what-if", "what_if", {"GET"}},
      {"/lots/<path:lot_id>/recall", "lot_recall", {"GET"}},
      {"/lots/<path:lot_id>/recall.xlsx", "lot_recall_xlsx", {"GET"}},
      {"/lots/<path:lot_id>/recall/email", "lot_recall_email", {"POST"}},
  };
  return table;
}

// The sixteen v_lot fields the list sorts on; the last three are costs.
constexpr const char* SORT_KEYS[] = {
    "lot_id",          "status",         "vials_sold",   "reorder_status", "date_received", "sku",  "sell_through_pct",
    "vials_available", "vials_on_hand",  "product_name", "days_to_expiry", "mfg_date",      "cdmo", "loaded_vial_cost",
    "lot_profit",      "inventory_value"};
constexpr const char* COST_SORT_KEYS[] = {"loaded_vial_cost", "lot_profit", "inventory_value"};

// The lot figures only a person who may see costs gets.
constexpr const char* COST_FIELDS[] = {"vial_cost",       "shipping_and_fees", "testing_fee_override",
                                       "total_lot_spend", "testing_fee",       "loaded_vial_cost",
                                       "inventory_value", "dead_value",        "lot_profit"};

// Movement rows that no rebuild touches.
constexpr const char* MANUAL = "Manual";

using internal::refuse;
using internal::text_of;

List rows(std::vector<db::Row> in) {
  List out;
  out.reserve(in.size());
  for (const auto& r : in) out.push_back(r.to_value());
  return out;
}

// A lot row with its cost figures blanked for a person who may not see them.
Map shown_lot(Map lot, bool money) {
  if (!money)
    for (const char* f : COST_FIELDS)
      if (lot.contains(f)) lot.set(f, Value());
  return lot;
}

std::string lot_url(Request& req, const Value& lot_id, const std::string& anchor = {}) {
  Map values{{"lot_id", lot_id}};
  if (!anchor.empty()) values.set("_anchor", Value(anchor));
  return req.app().url_for("lot_detail", values);
}

Value tabs_value() {
  List out;
  for (const auto& t : site::INVENTORY_TABS())
    out.push_back(Value::tuple({Value(t.key), Value(t.label), Value(t.endpoint)}));
  return Value(std::move(out));
}

bool real_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || y < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// ---- filters ----

Value f_when(const Value& v) {
  const bool empty = v.is_none() || (v.is_string() && v.str().empty()) || (v.is_number() && v.as_real() == 0);
  if (!v.is_string()) return empty ? Value("") : v;
  std::string s;
  for (char c : v.str())
    if (c != 'Z') s += c;
  s = s.substr(0, 19);
  static const re::Pattern moment("([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)?");
  auto m = moment.fullmatch(s);
  if (!m) return empty ? Value("") : v;
  auto part = [&](int i) { return m->group(i).empty() ? 0 : std::stoi(m->group(i)); };
  if (!real_date(part(1), part(2), part(3)) || part(4) > 23 || part(5) > 59 || part(6) > 59)
    return empty ? Value("") : v;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", part(1), part(2), part(3), part(4), part(5), part(6));
  return helpers::f_date(Value(std::string(buf)));
}

Value qc_label(const Value& v) {
  if (v.is_string())
    for (const auto& [stored, label] : vocab::QC_LABELS)
      if (v.str() == stored) return Value(label);
  return v;
}

double what_if_discount(const std::optional<std::string>& typed) {
  double d = 50.0;
  if (typed) d = num::parse_float(*typed).value_or(50.0);
  // Python's min(100.0, d) then max(0.0, ...): a comparison with NaN is
  // false, so the first operand stays and NaN gives 100.
  double capped = d < 100.0 ? d : 100.0;
  return capped > 0.0 ? capped : 0.0;
}

std::mutex& _recall_lock() {
  static std::mutex m;
  return m;
}

std::set<std::string>& _recall_sending() {
  static std::set<std::string> s;
  return s;
}

// ---- routes ----

void register_routes(web::App& app) {
  app.templates().add_filter("when", [](Args& a) { return f_when(a.get(0, "value")); });
  app.templates().add_filter("qc_label", [](Args& a) { return qc_label(a.get(0, "value")); });
  for (const auto& r : ROUTES()) {
    const std::string endpoint = r.endpoint;
    web::Handler h = not_built;
    if (endpoint == "inventory_columns")
      h = inventory_columns;
    else if (endpoint == "inventory")
      h = inventory;
    else if (endpoint == "low_stock")
      h = low_stock;
    else if (endpoint == "lot_detail")
      h = [](Request& req) { return lot_detail(req, req.view_arg("lot_id")); };
    else if (endpoint == "lot_fill_waiting")
      h = [](Request& req) { return lot_fill_waiting(req, req.view_arg("lot_id")); };
    else if (endpoint == "movements")
      h = movements;
    else if (endpoint == "movements_regenerate")
      h = movements_regenerate;
    else if (endpoint == "movement_delete")
      h = [](Request& req) { return movement_delete(req, std::stoll(req.view_arg("mv_id"))); };
    else if (endpoint == "what_if")
      h = what_if;
    else if (endpoint == "lot_new")
      h = lot_new;
    else if (endpoint == "lot_new_coa")
      h = lot_new_coa;
    else if (endpoint == "lot_edit")
      h = [](Request& req) { return lot_edit(req, req.view_arg("lot_id")); };
    else if (endpoint == "lot_status")
      h = [](Request& req) { return lot_status(req, req.view_arg("lot_id")); };
    else if (endpoint == "lot_receive")
      h = [](Request& req) { return lot_receive(req, req.view_arg("lot_id")); };
    else if (endpoint == "receiving")
      h = receiving;
    else if (endpoint == "qc")
      h = qc;
    else if (endpoint == "qc_delete")
      h = [](Request& req) { return qc_delete(req, std::stoll(req.view_arg("qc_id"))); };
    else if (endpoint == "opening_stock")
      h = opening_stock;
    app.route(r.rule, endpoint, r.methods, std::move(h));
  }
  _recall_lock();
  _recall_sending();
}

Response inventory_columns(Request& req) {
  return helpers::_save_columns(req, "inventory", "Inventory", req.app().url_for("inventory"));
}

Response inventory(Request& req) {
  db::Connection& c = req.conn();
  const bool money = helpers::_can("view_money");
  const std::string status = req.args.value("status");
  const std::string q = text::strip(req.args.value("q"));
  std::string sort = req.args.value("sort");
  if (sort.empty()) sort = "lot_id";
  const std::string dir_arg = req.args.value("dir");
  const bool desc = dir_arg == "desc";
  bool allowed = false;
  for (const char* k : SORT_KEYS)
    if (sort == k) allowed = true;
  if (!money)
    for (const char* k : COST_SORT_KEYS)
      if (sort == k) allowed = false;
  if (!allowed) sort = "lot_id";

  // The sort column and direction come only from the fixed keys above.
  std::string sql = "SELECT * FROM v_lot WHERE 1 = 1";
  db::Params params;
  if (!status.empty()) {
    sql += " AND status = ?";
    params.push_back(Value(status));
  }
  if (!q.empty()) {
    sql += " AND (lot_id LIKE ? OR sku LIKE ? OR product_name LIKE ? OR cdmo LIKE ? OR cdmo_lot_number LIKE ?)";
    for (int i = 0; i < 5; ++i) params.push_back(Value("%" + q + "%"));
  }
  sql += " ORDER BY " + sort + (desc ? " DESC" : " ASC") + ", lot_id ASC";

  List lots;
  double vials = 0, value = 0, spend = 0;
  for (const auto& r : c.execute(sql, params).fetchall()) {
    vials += lots::figure(r["vials_on_hand"]);
    value += lots::figure(r["inventory_value"]);
    spend += lots::figure(r["total_lot_spend"]);
    lots.push_back(Value(shown_lot(r.to_map(), money)));
  }
  Map totals{{"vials", Value(vials)}};
  if (money) {
    totals.set("value", Value(value));
    totals.set("spend", Value(spend));
  }
  Map ctx;
  ctx.set("lots", Value(std::move(lots)));
  ctx.set("status", Value(status));
  ctx.set("q", Value(q));
  ctx.set("sort", Value(sort));
  ctx.set("dir", Value(dir_arg.empty() ? std::string("asc") : dir_arg));
  ctx.set("coa_state", Value(lots::_coa_states(c)));
  ctx.set("totals", Value(std::move(totals)));
  for (auto& [k, v] : helpers::_list_layout(c, "inventory")) ctx.set(k, std::move(v));
  return req.app().render(req, "inventory.html", std::move(ctx));
}

Response lot_detail(Request& req, const std::string& lot_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const bool money = helpers::_can("view_money");
  const Map lot = found->to_map();
  const Value id = lot.get("lot_id");
  Map ctx;
  ctx.set("lot", Value(shown_lot(lot, money)));
  ctx.set("sales", Value(rows(c.execute("SELECT * FROM v_order_line_full WHERE lot_id = ? "
                                        "ORDER BY order_date, order_id, line_number",
                                        {id})
                                  .fetchall())));
  ctx.set("qc", Value(rows(c.execute("SELECT * FROM v_qc WHERE lot_id = ? ORDER BY date", {id}).fetchall())));
  auto coa = c.execute("SELECT * FROM v_coa WHERE lot_id = ?", {id}).fetchone();
  ctx.set("coa", coa ? coa->to_value() : Value());
  const auto links = calc::coa_verify_links(c, {id.str()});
  ctx.set("verify_link", links.empty() ? Value() : Value(links.begin()->second));
  ctx.set(
      "coa_docs",
      Value(rows(c.execute("SELECT * FROM v_coa_file WHERE lot_id = ? ORDER BY uploaded_at, id", {id}).fetchall())));
  ctx.set("receipts", money ? Value(rows(c.execute("SELECT r.*, e.id AS expense_found FROM receipts r "
                                                   "LEFT JOIN expenses e ON e.id = r.expense_id "
                                                   "WHERE r.lot_id = ? ORDER BY COALESCE(r.receipt_date, ''), r.id",
                                                   {id})
                                             .fetchall()))
                            : Value(List{}));
  ctx.set("movements",
          Value(rows(c.execute("SELECT * FROM v_movement WHERE lot_id = ? ORDER BY date, id", {id}).fetchall())));
  ctx.set("money_changes", money ? Value(rows(c.execute("SELECT * FROM money_history WHERE record = 'lot' "
                                                        "AND record_id = ? ORDER BY id DESC LIMIT 60",
                                                        {id})
                                                  .fetchall()))
                                 : Value(List{}));
  auto waiting = lots::_waiting_for(c, lot);
  ctx.set("waiting", waiting ? Value(std::move(*waiting)) : Value());
  auto presale = lots::_presale_view(c, lot);
  ctx.set("presale", presale ? Value(std::move(*presale)) : Value());
  ctx.set("reports", Value(rows(c.execute("SELECT r.*, f.filename AS doc_name, f.doc_type AS doc_type "
                                          "FROM coa_reports r LEFT JOIN coa_files f ON f.id = r.file_id "
                                          "WHERE r.lot_id = ? ORDER BY COALESCE(r.test_date, '') DESC, r.id DESC",
                                          {id})
                                    .fetchall())));
  Map tests;
  for (const auto& t : calc::REPORT_TESTS) tests.set(std::string(t.key), Value(std::string(t.label)));
  ctx.set("report_tests", Value(std::move(tests)));
  return req.app().render(req, "lot_detail.html", std::move(ctx));
}

Response lot_fill_waiting(Request& req, const std::string& lot_id) {
  db::Connection& c = req.conn();
  db::_write_lock(c);
  auto found = c.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Map lot = found->to_map();
  const std::string id = lot.get("lot_id").str();
  const std::string page = lot_url(req, Value(id));
  auto [left, sellable] = lots::_lot_left(c, lot);
  if (!sellable)
    return refuse(req, "Lot " + id + " is " + text_of(lot.get("status")) + ", so orders can't take stock from it.",
                  page);

  std::set<std::string> given;
  double vials = 0;
  int64_t skipped = 0;
  for (const auto& line : lots::_waiting_lines(c, text_of(lot.get("sku")), id)) {
    const double q = lots::figure(line.get("quantity"));
    if (q > left + lots::SLACK) {
      ++skipped;
      continue;
    }
    auto cur =
        c.execute("UPDATE order_lines SET lot_id = ? WHERE id = ? AND lot_id IS NULL", {Value(id), line.get("id")});
    if (cur.rowcount() > 0) {
      left -= q;
      vials += q;
      given.insert(line.get("order_id").str());
    }
  }
  c.commit();
  calc::regenerate_movements(c, std::nullopt, calc::Ids{id});

  if (!given.empty()) {
    const size_t n = given.size();
    std::string ids;
    for (const auto& o : given) ids += (ids.empty() ? "" : ", ") + o;
    web::flash(req,
               text::fill(wording::say("{} order{} now take{} {} vial{} from lot {}: {}."),
                          {std::to_string(n), n == 1 ? "" : "s", n == 1 ? "s" : "", helpers::calc_qty(Value(vials)),
                           vials == 1 ? "" : "s", id, ids}),
               "ok");
  }
  if (skipped > 0)
    web::flash(req,
               text::fill(wording::say("{} line{} still waiting: not enough vials left in this lot. "
                                       "They'll be offered the next lot."),
                          {std::to_string(skipped), skipped == 1 ? "" : "s"}),
               "warn");
  if (given.empty() && skipped == 0)
    web::flash(req, "No orders are waiting for " + text_of(lot.get("sku")) + ".", "ok");
  return Response::redirect(page);
}

Response low_stock(Request& req) {
  db::Connection& c = req.conn();
  struct Facts {
    Value supplier, last_received;
  };
  std::map<std::string, Facts> by_sku;
  for (const auto& r :
       c.execute(
            "SELECT p.sku, p.default_cdmo, "
            "(SELECT MAX(NULLIF(l.date_received, '')) FROM lots l WHERE l.sku = p.sku) AS last_received, "
            "(SELECT l.cdmo FROM lots l WHERE l.sku = p.sku AND COALESCE(l.cdmo, '') <> '' "
            " ORDER BY COALESCE(NULLIF(l.date_received, ''), NULLIF(l.mfg_date, ''), '') DESC LIMIT 1) AS lot_cdmo "
            "FROM products p")
           .fetchall()) {
    const Value own = r["default_cdmo"];
    const bool has_own = own.is_string() && !text::strip(own.str()).empty();
    by_sku[r["sku"].str()] = Facts{has_own ? own : r["lot_cdmo"], r["last_received"]};
  }
  List out;
  for (const auto& row : calc::low_stock(c)) {
    const Facts* f = nullptr;
    if (auto it = by_sku.find(text_of(row.sku)); it != by_sku.end()) f = &it->second;
    out.push_back(Value(Map{{"sku", row.sku},
                            {"product_name", row.product_name},
                            {"vials_on_hand", row.vials_on_hand},
                            {"reorder_point_vials", row.reorder_point_vials},
                            {"margin", Value(row.margin)},
                            {"on_order", Value(row.on_order)},
                            {"supplier", f ? f->supplier : Value()},
                            {"last_received", f ? f->last_received : Value()}}));
  }
  return req.app().render(req, "low_stock.html",
                          Map{{"rows", Value(std::move(out))},
                              {"inventory_tabs", tabs_value()},
                              {"configured", Value(calc::reorder_points_configured(c))}});
}

Response what_if(Request& req) {
  const calc::WhatIf w = calc::what_if(req.conn(), what_if_discount(req.args.get("discount")));
  List valued, excluded;
  for (const auto& r : w.rows)
    valued.push_back(Value(Map{{"lot_id", r.lot_id},
                               {"sku", r.sku},
                               {"product_name", r.product_name},
                               {"vials", Value(r.vials)},
                               {"retail_price", Value(r.retail_price)},
                               {"unit_at_discount", Value(r.unit_at_discount)},
                               {"gross", Value(r.gross)},
                               {"cost", Value(r.cost)},
                               {"profit", Value(r.profit)}}));
  for (const auto& r : w.excluded)
    excluded.push_back(Value(Map{{"lot_id", r.lot_id},
                                 {"sku", r.sku},
                                 {"product_name", r.product_name},
                                 {"vials", Value(r.vials)},
                                 {"cost", Value(r.cost)}}));
  Map shown{{"discount_pct", Value(w.discount_pct)},     {"rows", Value(std::move(valued))},
            {"excluded", Value(std::move(excluded))},    {"total_vials", Value(w.total_vials)},
            {"total_gross", Value(w.total_gross)},       {"total_cost", Value(w.total_cost)},
            {"total_profit", Value(w.total_profit)},     {"total_margin", Value(w.total_margin)},
            {"excluded_vials", Value(w.excluded_vials)}, {"excluded_cost", Value(w.excluded_cost)}};
  return req.app().render(req, "what_if.html", Map{{"w", Value(std::move(shown))}});
}

Response movements(Request& req) {
  db::Connection& c = req.conn();
  const std::string list = req.app().url_for("movements");
  if (req.method != "POST") {
    const std::string source = req.args.value("source");
    std::string sql = "SELECT * FROM v_movement";
    db::Params params;
    if (!source.empty()) {
      sql += " WHERE source = ?";
      params.push_back(Value(source));
    }
    sql += " ORDER BY COALESCE(date, '') DESC, id DESC LIMIT 1000";
    List lot_ids;
    for (const auto& r : c.execute("SELECT lot_id FROM lots ORDER BY lot_id").fetchall()) lot_ids.push_back(r[0]);
    return req.app().render(req, "movements.html",
                            Map{{"rows", Value(rows(c.execute(sql, params).fetchall()))},
                                {"source", Value(source)},
                                {"lots", Value(std::move(lot_ids))}});
  }
  Map data = db::clean("movements", req.form().to_map());
  data.set("source", Value(MANUAL));
  const auto qty = helpers::num_or_none(data.get("qty_signed"));
  if (!qty || *qty == 0)
    return refuse(req, wording::say("Nothing recorded: enter the vials as a number, e.g. 2 to add or -2 to take off."),
                  list);
  data.set("qty_signed", Value(*qty));
  const auto price = helpers::num_or_none(data.get("unit_price"));
  data.set("unit_price", price ? Value(*price) : Value());
  if (!data.get("transaction_type").truthy()) data.set("transaction_type", Value("Adjustment"));
  if (auto again = site::once_claim(req)) return *again;
  db::insert(c, "movements", data);
  c.commit();
  web::flash(req, "Manual movement recorded.", "ok");
  return Response::redirect(site::once_done(req, list));
}

Response movements_regenerate(Request& req) {
  calc::regenerate_movements(req.conn());
  web::flash(req, "Movement log rebuilt from receipts, order lines and QC entries.", "ok");
  return Response::redirect(req.app().url_for("movements"));
}

Response movement_delete(Request& req, int64_t mv_id) {
  db::Connection& c = req.conn();
  const std::string list = req.app().url_for("movements");
  auto row = c.execute("SELECT source FROM movements WHERE id = ?", {Value(mv_id)}).fetchone();
  if (row && text_of((*row)["source"]) != MANUAL)
    return refuse(req, "This row comes from an order, lot or QC entry: change that record instead.", list);
  c.execute("DELETE FROM movements WHERE id = ? AND source = ?", {Value(mv_id), Value(MANUAL)});
  c.commit();
  web::flash(req, "Movement removed.", "ok");
  return Response::redirect(list);
}

}  // namespace kr::pages::routes_inventory
