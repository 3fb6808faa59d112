/*
 * Works out what money came in and went out over a window of days, and how much of it counts as
 * sales. sum() runs a single-figure query with the window's condition added, and cash_received and
 * store_credit_used rest on it. cash_sales weights payments and money refunds by the share
 * expression from sales_share, reading kept day sums when they are current and one combined
 * statement otherwise. Either way it finishes with _cancelled_credit_spent, handing over the same
 * share so that all three parts are weighted alike.
 */
#include "calc/reports/cash.h"

#include <algorithm>
#include <map>
#include <vector>

#include "calc/base/vocab.h"
#include "core/text.h"
#include "db/kept.h"
#include "db/kept_sums.h"

namespace kr::calc {

namespace {

// The range's SQL is glued on the end, so the statement passed in must already have a WHERE clause
// and nothing after it. A sum over no rows is NULL, which num_or turns into 0.
double sum(db::Connection& conn, const SqlFragment& sql, const Window& w, const SqlFragment& day) {
  Range r = w.on(day);
  return num_or(_one(conn, sql.text() + r.sql, r.args));
}

}  // namespace

// With product sales 80, fee 2, shipping 10 and total 100 the share is 0.82, or 0.92 when shipping
// counts. The test on the total comes first, so the division is not reached with a total of 0 or
// NULL. The expression names its row `o`, so a query using it must give its order source that
// alias.
SqlFragment sales_share(bool shipping_in) {
  return SqlFragment::format(
      "CASE WHEN o.status = 'Cancelled' OR COALESCE(o.order_total, 0) <= 0 THEN 0 ELSE MIN(1.0, "
      "(COALESCE(o.product_sales, 0) + COALESCE(o.payment_fee, 0) + %s) / o.order_total) END",
      {shipping_in ? SqlFragment("COALESCE(o.shipping, 0)") : SqlFragment("0")});
}

double cash_received(db::Connection& conn, const Window& w) {
  const double paid = sum(conn, "SELECT SUM(p.amount) FROM payments p WHERE " + NOT_CREDIT, w, "p.date");
  // The join to orders is there for the refund's day, which can fall back on its order's date.
  const double back = sum(
      conn, "SELECT SUM(r.amount) FROM refunds r JOIN orders o ON o.order_id = r.order_id WHERE " + MONEY_BACK, w, DAY);
  return paid - back;
}

double cash_sales(db::Connection& conn, const Window& w) {
  const bool shipping_in = shipping_in_profit(conn);
  const SqlFragment share = sales_share(shipping_in);
  if (db::kept_sums_current(conn)) {
    // The payments' shares kept by their day; the money refunds, few, as
    // below.
    Range paid = w.on("date"), back = w.on(DAY);
    const std::string kept = db::kept_source(conn, "v_order");
    // The kept table holds one sum for each shipping setting, so the column chosen here must
    // follow the same flag that built `share` for the refunds.
    const double in = num_or(_one(conn,
                                  std::string("SELECT SUM(") + (shipping_in ? "sales_ship" : "sales") +
                                      ") FROM kept_cash_days WHERE 1=1" + paid.sql,
                                  paid.args));
    const double out = num_or(_one(conn,
                                   ("SELECT SUM(r.amount * " + share + ") FROM refunds r JOIN ").text() + kept +
                                       (" o ON o.order_id = r.order_id WHERE " + MONEY_BACK).text() + back.sql,
                                   back.args));
    return in - out + _cancelled_credit_spent(conn, share, w);
  }
  // Payments and money refunds in one statement, so the orders' figures are
  // worked out once for both.
  Range paid = w.on("p.date"), back = w.on(DAY);
  // The arguments are bound by position: the payments' range stands first in the statement, so its
  // values must come before the refunds'.
  db::Params args = paid.args;
  args.insert(args.end(), back.args.begin(), back.args.end());
  // Kept figures are read by each payment's order; the view is worked out
  // once for both sums.
  const std::string kept = db::kept_source(conn, "v_order");
  // The view is materialized because both sums read it. The kept table is left unmaterialized so
  // that each join can look up its orders directly.
  const std::string orders = kept.empty() ? "MATERIALIZED (SELECT order_id, order_date, status, product_sales, "
                                            "payment_fee, shipping, order_total FROM v_order)"
                                          : "NOT MATERIALIZED (SELECT * FROM " + kept + ")";
  const std::string sql =
      "WITH o AS " + orders + " " +
      ("SELECT (SELECT SUM(p.amount * " + share + ") FROM payments p JOIN o ON o.order_id = p.order_id WHERE " +
       NOT_CREDIT)
          .text() +
      paid.sql +
      ("), (SELECT SUM(r.amount * " + share + ") FROM refunds r JOIN o ON o.order_id = r.order_id WHERE " + MONEY_BACK)
          .text() +
      back.sql + ")";
  auto row = conn.execute(sql, args).fetchone();
  const double in = row ? num_or((*row)[0]) : 0.0, out = row ? num_or((*row)[1]) : 0.0;
  return in - out + _cancelled_credit_spent(conn, share, w);
}

double store_credit_used(db::Connection& conn, const Window& w) {
  return sum(conn,
             "SELECT SUM(p.amount) FROM payments p JOIN orders o ON o.order_id = p.order_id "
             "WHERE o.status <> 'Cancelled' AND NOT " +
                 NOT_CREDIT,
             w, "p.date");
}

double _cancelled_credit_spent(db::Connection& conn, const SqlFragment& share, const Window& w) {
  // Per customer: (day, amount) of each credit that came from a cancelled order.
  std::map<std::string, std::vector<std::pair<std::string, double>>> pools;
  for (const auto& r : conn.execute(
           "SELECT sc.customer_id, sc.date, sc.amount FROM store_credit sc JOIN refunds r ON r.id = sc.refund_id "
           "JOIN orders o ON o.order_id = r.order_id WHERE sc.amount > 0 AND o.status = 'Cancelled'")) {
    // Customer ids are lowered here and again for the payments, so ids that differ only in ASCII
    // case share one pool.
    std::string who = text::ascii_lower(r[0].text_or_empty());
    pools[who].emplace_back(r[1].text_or_empty(), num_or(r[2]));
  }
  if (pools.empty()) return 0.0;

  double counted = 0.0;
  std::map<std::string, double> used;
  // The order by date and id matters, because each spend lowers what later ones can draw. Goodwill
  // is taken off first, so that part of a payment does not use up the pool.
  const std::string sql = ("SELECT o.customer_id, p.date, p.amount - COALESCE(p.goodwill, 0), " + share +
                           " FROM payments p JOIN v_order o ON o.order_id = p.order_id WHERE NOT " + NOT_CREDIT +
                           " AND p.amount > 0 AND o.status <> 'Cancelled' ORDER BY p.date, p.id")
                              .text();
  for (const auto& r : conn.execute(sql)) {
    std::string who = text::ascii_lower(r[0].text_or_empty());
    auto pool = pools.find(who);
    const double cash = num_or(r[2]);
    if (pool == pools.end() || cash <= 0) continue;
    const std::string day = r[1].text_or_empty();
    double have = 0.0;
    // Days compare as text, and credit dated the same day as the spend is already available.
    for (const auto& [d, amount] : pool->second)
      if (d <= day) have += amount;
    double& spent = used[who];
    have -= spent;
    // With a credit of 50 and later spends of 30 and 40, the first takes 30 and the second only
    // the 20 left. At a share of 0.8 they count 24 and 16.
    const double take = std::min(cash, std::max(0.0, have));
    if (take <= 0) continue;
    // Recorded before the window is tested, so an earlier spend still reduces what is left for
    // spends inside it.
    spent += take;
    if ((w.start.empty() || day >= w.start) && (w.end.empty() || day <= w.end)) counted += take * num_or(r[3]);
  }
  return counted;
}

}  // namespace kr::calc
