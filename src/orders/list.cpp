#include "orders/list.h"

#include <array>
#include <map>

#include "calc/money/invoice.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::orders {

namespace {

// Total key -> the v_order column it sums ("revenue" is what was charged,
// "sales" the view's revenue).
constexpr std::array<std::pair<const char*, const char*>, 6> SUMS{{{"revenue", "order_total"},
                                                                   {"cogs", "cogs"},
                                                                   {"profit", "gross_profit"},
                                                                   {"sales", "revenue"},
                                                                   {"paid", "amount_paid"},
                                                                   {"due", "balance_due"}}};

// The list's conditions, as " AND ..." over the columns v_order and the
// base read below share, every value bound.
std::string conditions(const ListFilters& f, db::Params& params) {
  const std::string not_shipped = vocab::NOT_SHIPPED;
  const std::string waiting = " AND status = 'Pending' AND " + not_shipped;
  std::string sql;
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
  return sql;
}

constexpr const char* NEWEST_FIRST = " ORDER BY order_date DESC, order_id DESC";

// Whether the filters ask only what the orders table itself holds (the paid
// filters ask the derived money).
bool on_base_columns(const ListFilters& f) { return f.paid != "owed" && f.paid != "full" && f.paid != "overdue"; }

// The orders with the stored columns the filters ask, the customer's name
// joined only when the search needs it. SQLite flattens it into the outer
// query, so the date index serves the order and the LIMIT.
std::string base_orders(const ListFilters& f) {
  if (f.q.empty()) return "(SELECT order_id, order_date, status, ship_date, tracking_number, promo_code FROM orders)";
  return "(SELECT o.order_id, o.order_date, o.status, o.ship_date, o.tracking_number, o.promo_code, "
         "c.name AS customer_name FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id)";
}

double figure(const Value& v) {
  auto n = helpers::_number(v);
  return n ? *n : 0.0;
}

// The v_order rows of `ids`, in the order given, worked out for those
// orders alone.
std::vector<Value> order_rows(db::Connection& c, const std::vector<Value>& ids) {
  if (ids.empty()) return {};
  std::vector<db::Row> rows = db::orders_meeting(c, "order_id IN (" + db::placeholders(ids.size()) + ")", ids);
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < ids.size(); ++i) at.emplace(ids[i].str(), i);
  std::vector<Value> out(ids.size());
  for (auto& r : rows)
    if (auto f = at.find(r["order_id"].str()); f != at.end()) out[f->second] = r.to_value();
  std::erase_if(out, [](const Value& v) { return v.is_none(); });
  return out;
}

}  // namespace

Map list_totals(db::Connection& c, const ListFilters& f) {
  db::Params params;
  std::string sql = "SELECT COUNT(*) AS _count";
  for (const auto& [key, column] : SUMS)
    sql += std::string(", SUM(CASE WHEN status <> 'Cancelled' THEN ") + column + " ELSE 0 END) AS _sum_" + key;
  const auto& fast = db::fast_sql(c);
  const auto it = fast.find("wanted_orders");
  if (on_base_columns(f) && it != fast.end() && !it->second.empty()) {
    // The figures of the matching orders alone: a search that finds a few
    // costs what those few cost.
    sql = "WITH wanted_orders AS (SELECT order_id FROM " + base_orders(f) + " AS v_order WHERE 1=1" +
          conditions(f, params) + ") " + sql + " FROM (" + it->second + ")";
  } else {
    sql += " FROM v_order WHERE 1=1" + conditions(f, params);
  }
  Map totals;
  const auto r = c.execute(sql, params).fetchone();
  for (const auto& [key, _] : SUMS) totals.set(key, Value(r ? figure((*r)[std::string("_sum_") + key]) : 0.0));
  return totals;
}

OrderList list_orders(db::Connection& c, const ListFilters& f, bool all, int64_t limit, int64_t offset) {
  const auto keep = stores::store_pick(c, f.store);
  OrderList out;
  std::vector<Value>& found = out.orders;
  Map& totals = out.totals;
  for (const auto& [key, _] : SUMS) totals.set(key, Value(0.0));
  db::Params params;
  const std::string where = " WHERE 1=1" + conditions(f, params);

  if (!keep && !all && on_base_columns(f)) {
    // The page's keys and the count from the orders table, the figures of
    // that page alone; the totals are the caller's to ask (list_totals).
    const std::string from = " FROM " + base_orders(f) + " AS v_order" + where;
    out.count = c.execute("SELECT COUNT(*)" + from, params).scalar().as_int();
    db::Params page = params;
    page.push_back(Value(limit + 1));
    page.push_back(Value(offset));
    std::vector<Value> ids;
    for (const auto& r : c.execute("SELECT order_id" + from + NEWEST_FIRST + " LIMIT ? OFFSET ?", page).fetchall())
      ids.push_back(r[0]);
    found = order_rows(c, ids);
    out.totals_read = false;
    return out;
  }
  if (!keep && !all) {
    // The paid filters ask the derived money: one statement over the view,
    // whose window sums give the count and the totals with the first rows.
    std::string sql = "SELECT *, COUNT(*) OVER () AS _count";
    for (const auto& [key, column] : SUMS)
      sql +=
          std::string(", SUM(CASE WHEN status <> 'Cancelled' THEN ") + column + " ELSE 0 END) OVER () AS _sum_" + key;
    sql += " FROM v_order" + where + NEWEST_FIRST + " LIMIT ? OFFSET ?";
    params.push_back(Value(limit + 1));
    params.push_back(Value(offset));
    for (const auto& r : c.execute(sql, params).fetchall()) {
      if (found.empty()) {
        out.count = r["_count"].as_int();
        for (const auto& [key, _] : SUMS) totals.set(key, Value(figure(r[std::string("_sum_") + key])));
      }
      found.push_back(r.to_value());
    }
    if (found.empty() && offset > 0) {
      // Past the last page: the count and totals still cover every match.
      const db::Params asked(params.begin(), params.end() - 2);
      out.count = c.execute("SELECT COUNT(*) FROM v_order" + where, asked).scalar().as_int();
      if (out.count) totals = list_totals(c, f);
    }
    return out;
  }
  std::array<double, SUMS.size()> sums{};
  int64_t skipped = 0;
  for (const auto& r : c.execute("SELECT * FROM v_order" + where + NEWEST_FIRST, params).fetchall()) {
    if (keep && !(*keep)(r["order_id"].str())) continue;
    if (r["status"].is_none() || r["status"].str() != "Cancelled")
      for (size_t i = 0; i < SUMS.size(); ++i) sums[i] += figure(r[SUMS[i].second]);
    ++out.count;
    if (all || skipped++ >= offset) found.push_back(r.to_value());
  }
  for (size_t i = 0; i < SUMS.size(); ++i) totals.set(SUMS[i].first, Value(sums[i]));
  return out;
}

Value orders_to_ship(db::Connection& c) {
  return c.execute(std::string("SELECT COUNT(*) FROM orders WHERE status = 'Pending' AND ") + vocab::NOT_SHIPPED)
      .scalar();
}

List used_codes(db::Connection& c) {
  List codes;
  for (const auto& r : c.execute("SELECT MIN(promo_code) FROM orders WHERE COALESCE(promo_code, '') <> '' "
                                 "GROUP BY promo_code ORDER BY MIN(promo_code)"))
    codes.push_back(r[0]);
  return codes;
}

}  // namespace kr::orders
