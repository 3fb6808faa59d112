#include "orders/list.h"

#include <array>

#include "calc/money/invoice.h"
#include "core/text.h"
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

// The list's statement over v_order, every value bound.
std::string list_sql(const ListFilters& f, db::Params& params) {
  const std::string not_shipped = vocab::NOT_SHIPPED;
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

OrderList list_orders(db::Connection& c, const ListFilters& f, bool all, int64_t limit) {
  db::Params params;
  std::string sql = list_sql(f, params);
  const auto keep = stores::store_pick(c, f.store);

  OrderList out;
  std::vector<Value>& found = out.orders;
  int64_t& count = out.count;
  Map& totals = out.totals;
  for (const auto& [key, _] : SUMS) totals.set(key, Value(0.0));
  if (!keep && !all) {
    // The count and the totals over every match come with the first rows.
    std::string head = "SELECT *, COUNT(*) OVER () AS _count";
    for (const auto& [key, column] : SUMS)
      head +=
          std::string(", SUM(CASE WHEN status <> 'Cancelled' THEN ") + column + " ELSE 0 END) OVER () AS _sum_" + key;
    sql.replace(0, std::string("SELECT *").size(), head);
    sql += " LIMIT ?";
    params.push_back(Value(limit + 1));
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
