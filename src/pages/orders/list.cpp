// The order list.
#include "pages/orders/list.h"

#include <array>

#include "calc/invoice.h"
#include "calc/ruo.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "page_context/lists.h"
#include "helpers/toolkit.h"
#include "page_context/toolkit.h"
#include "site/tables.h"
#include "stores/stores.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// Total key -> the v_order column it sums ("revenue" is what was charged,
// "sales" the view's revenue).
constexpr std::array<std::pair<const char*, const char*>, 6> SUMS{{{"revenue", "order_total"},
                                                                   {"cogs", "cogs"},
                                                                   {"profit", "gross_profit"},
                                                                   {"sales", "revenue"},
                                                                   {"paid", "amount_paid"},
                                                                   {"due", "balance_due"}}};

struct Filters {
  std::string status, shipped, paid, code, store, q;
};

// The list's statement over v_order, every value bound.
std::string list_sql(const Filters& f, db::Params& params) {
  const std::string not_shipped = site::NOT_SHIPPED;
  const std::string waiting = " AND status = 'Pending' AND " + not_shipped;
  std::string sql = "SELECT * FROM v_order WHERE 1=1";
  if (f.status == "Shipped") {
    sql += " AND status = 'Pending' AND NOT (" + not_shipped + ")";
  } else if (f.status == "Pending") {
    sql += waiting;
  } else if (!f.status.empty()) {
    sql += " AND status = ?";
    params.push_back(Value(f.status));
  }
  if (f.shipped == "no")
    sql += waiting;
  else if (f.shipped == "yes")
    sql += " AND NOT (" + not_shipped + ")";
  if (f.paid == "owed")
    sql += " AND balance_due > 0.005 AND status <> 'Cancelled'";
  else if (f.paid == "full")
    sql += " AND balance_due <= 0.005 AND status <> 'Cancelled'";
  else if (f.paid == "overdue")
    sql += " AND " + calc::OVERDUE_SQL.text();
  if (f.code == "any") {
    sql += " AND COALESCE(promo_code, '') <> ''";
  } else if (f.code == "none") {
    sql += " AND COALESCE(promo_code, '') = ''";
  } else if (!f.code.empty()) {
    sql += " AND promo_code = ?";
    params.push_back(Value(f.code));
  }
  if (!f.q.empty()) {
    // A "%" or "_" typed in the search works as LIKE's own wildcard.
    sql +=
        " AND (COALESCE(order_id, '') LIKE ? OR COALESCE(customer_name, '') LIKE ? OR "
        "COALESCE(tracking_number, '') LIKE ? OR COALESCE(promo_code, '') LIKE ? OR "
        "order_id IN (SELECT order_id FROM woo_orders WHERE number = ?))";
    const Value like("%" + f.q + "%");
    for (int i = 0; i < 4; ++i) params.push_back(like);
    params.push_back(Value(text::lstrip(f.q, "#")));
  }
  return sql + " ORDER BY order_date DESC, order_id DESC";
}

double figure(const Value& v) {
  auto n = helpers::_number(v);
  return n ? *n : 0.0;
}

}  // namespace

List all_rows(db::Cursor cur) {
  List out;
  for (const auto& r : cur.fetchall()) out.push_back(r.to_value());
  return out;
}

web::Handler list_handler(const std::string& endpoint) {
  if (endpoint == "orders") return orders;
  if (endpoint == "order_columns") return order_columns;
  if (endpoint == "order_pack") return [](Request& req) { return order_pack(req, req.view_arg("order_id")); };
  if (endpoint == "order_steps_start") return order_steps_start;
  if (endpoint == "order_steps")
    return [](Request& req) { return order_steps(req, req.view_arg("order_id"), req.view_arg("step")); };
  if (endpoint == "order_steps_done")
    return [](Request& req) { return order_steps_done(req, req.view_arg("order_id")); };
  return nullptr;
}

Response order_columns(Request& req) {
  return helpers::_save_columns(req, "orders", "Order", req.app().url_for("orders"));
}

Response orders(Request& req) {
  db::Connection& c = req.conn();
  const Filters f{req.args.value("status"), req.args.value("shipped"),
                  req.args.value("paid"),   text::strip(req.args.value("code")),
                  req.args.value("store"),  text::strip(req.args.value("q"))};
  const bool all = !req.args.value("all").empty();
  db::Params params;
  std::string sql = list_sql(f, params);
  const auto keep = stores::store_pick(c, f.store);

  std::vector<Value> found;
  int64_t count = 0;
  Map totals;
  for (const auto& [key, _] : SUMS) totals.set(key, Value(0.0));
  if (!keep && !all) {
    // The count and the totals over every match come with the first rows.
    std::string head = "SELECT *, COUNT(*) OVER () AS _count";
    for (const auto& [key, column] : SUMS)
      head +=
          std::string(", SUM(CASE WHEN status <> 'Cancelled' THEN ") + column + " ELSE 0 END) OVER () AS _sum_" + key;
    sql.replace(0, std::string("SELECT *").size(), head);
    sql += " LIMIT ?";
    params.push_back(Value(site::LIST_LIMIT + 1));
    for (const auto& r : c.execute(sql, params).fetchall()) {
      if (found.empty()) {
        count = r["_count"].as_int();
        for (const auto& [key, _] : SUMS) totals.set(key, Value(figure(r[std::string("_sum_") + key])));
      }
      found.push_back(r.to_value());
    }
  } else {
    std::array<double, SUMS.size()> sums{};
    for (const auto& r : c.execute(sql, params).fetchall()) {
      if (keep && !(*keep)(r["order_id"].str())) continue;
      if (r["status"].is_none() || r["status"].str() != "Cancelled")
        for (size_t i = 0; i < SUMS.size(); ++i) sums[i] += figure(r[SUMS[i].second]);
      found.push_back(r.to_value());
    }
    count = static_cast<int64_t>(found.size());
    for (size_t i = 0; i < SUMS.size(); ++i) totals.set(SUMS[i].first, Value(sums[i]));
  }
  auto [shown, show_all] = helpers::_first_rows(std::move(found));

  Map ctx;
  ctx.set("orders", Value(List(std::make_move_iterator(shown.begin()), std::make_move_iterator(shown.end()))));
  ctx.set("order_count", Value(count));
  ctx.set("show_all", show_all ? Value(*show_all) : Value());
  ctx.set("status", Value(f.status));
  ctx.set("shipped", Value(f.shipped));
  ctx.set("q", Value(f.q));
  ctx.set("paid", Value(f.paid));
  ctx.set("store", Value(f.store));
  ctx.set("code", Value(f.code));
  ctx.set(
      "to_ship",
      c.execute(std::string("SELECT COUNT(*) FROM orders WHERE status = 'Pending' AND ") + site::NOT_SHIPPED).scalar());
  List codes;
  for (const auto& r : c.execute("SELECT MIN(promo_code) FROM orders WHERE COALESCE(promo_code, '') <> '' "
                                 "GROUP BY promo_code ORDER BY MIN(promo_code)"))
    codes.push_back(r[0]);
  ctx.set("used_codes", Value(std::move(codes)));
  for (auto& [k, v] : helpers::_list_layout(c, "orders")) ctx.set(k, std::move(v));
  List open;
  for (const auto& r : calc::ruo_open_orders(c)) open.push_back(r["order_id"]);
  ctx.set("no_agreement", Value(std::move(open)));
  ctx.set("totals", Value(std::move(totals)));
  return req.app().render(req, "orders.html", std::move(ctx));
}

}  // namespace kr::pages::routes_orders
