/*
 * Splits refunds into the parts the reports need (revenue, cost of goods, shipping, tax,
 * commission and the money itself) and sums them over a window. work_out_refund_events makes two
 * kinds of events, one for money given back and one for goods put back in stock, each with an
 * order and a day. refund_events hands out that list from a SameRefundEvents scope on the same
 * connection, or else from the connection's kept results. refund_totals and _refunds_by_order then
 * add up the events whose day the window holds.
 */
#include "calc/reports/refunds.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/text.h"
#include "db/db.h"
#include "db/kept.h"

namespace kr::calc {

namespace {

// Lower case lets a refund find its order when the two ids differ only in case.
std::string key_of(const Value& v) { return text::ascii_lower(v.text_or_empty()); }

struct Order {
  std::string date;
  double subtotal, discount, fee, shipping, tax, total, gross, rate, vials, rep_discount;
  // Empty when the order has no per-vial commission; the percentage rate is used then. A stored 0
  // counts as a per-vial amount.
  std::optional<double> per_vial;
  bool rep_pays;
};

}  // namespace

// A part added to the struct has to be added here too, or the totals will miss it.
RefundParts& RefundParts::operator+=(const RefundParts& o) {
  revenue += o.revenue;
  cogs += o.cogs;
  shipping += o.shipping;
  tax += o.tax;
  commission += o.commission;
  refunded += o.refunded;
  return *this;
}

// Names and amounts are paired by position, so this must follow the order of REFUND_PARTS.
std::vector<std::pair<std::string_view, double>> RefundParts::items() const {
  return {{REFUND_PARTS[0], revenue}, {REFUND_PARTS[1], cogs},       {REFUND_PARTS[2], shipping},
          {REFUND_PARTS[3], tax},     {REFUND_PARTS[4], commission}, {REFUND_PARTS[5], refunded}};
}

std::vector<std::pair<std::string_view, double>> RefundEvent::items() const {
  if (vials) return {{"cogs", parts.cogs}};
  return {{"refunded", parts.refunded}, {"revenue", parts.revenue},   {"commission", parts.commission},
          {"cogs", parts.cogs},         {"shipping", parts.shipping}, {"tax", parts.tax}};
}

namespace {

std::vector<RefundEvent> work_out_refund_events(db::Connection& conn) {
  const bool ship_in = shipping_in_profit(conn);
  std::map<std::string, Order> orders;
  // The figures of the refunded orders alone, not of every order; from the
  // kept rows only the columns read here.
  const std::string refunded = "status <> 'Cancelled' AND order_id IN (SELECT order_id FROM refunds)";
  const std::string kept = db::kept_source(conn, "v_order");
  // Both ways select the same orders: not cancelled and with a refund. The kept rows are used when
  // there are any to read from.
  const std::vector<db::Row> rows =
      kept.empty() ? db::orders_meeting(conn, refunded)
                   : conn.execute(
                             "SELECT order_id, order_date, subtotal, discount, payment_fee, shipping, tax, "
                             "order_total, commission_gross, commission_rate, commission_vials, rep_discount, "
                             "commission_per_vial, rep_pays_discount FROM " +
                             kept + " WHERE order_id IN (SELECT order_id FROM orders WHERE " + refunded + ")")
                         .fetchall();
  for (const auto& r : rows) {
    Order o{r["order_date"].text_or_empty(),    num_or(r["subtotal"]),         num_or(r["discount"]),
            num_or(r["payment_fee"]),           num_or(r["shipping"]),         num_or(r["tax"]),
            num_or(r["order_total"]),           num_or(r["commission_gross"]), num_or(r["commission_rate"]),
            num_or(r["commission_vials"]),      num_or(r["rep_discount"]),     std::nullopt,
            num_or(r["rep_pays_discount"]) == 1};
    if (!r["commission_per_vial"].is_null()) o.per_vial = num_or(r["commission_per_vial"]);
    orders.emplace(key_of(r["order_id"]), o);
  }

  std::vector<RefundEvent> events;
  std::map<std::string, double> taken;  // commission taken back so far, per order
  // Oldest first, because refunds of an order use up its commission in turn; undated ones come
  // before the rest.
  for (const auto& r :
       conn.execute("SELECT order_id, date, amount FROM refunds WHERE excess = 0 ORDER BY COALESCE(date, ''), id")) {
    std::string key = key_of(r[0]);
    auto it = orders.find(key);
    if (it == orders.end()) continue;  // cancelled or missing
    const Order& o = it->second;
    const double a = num_or(r[2]);
    // Take goods of 100 less 10, shipping 10 and tax 10, with shipping outside profit: p is 90, d
    // is 110 and base is 90. A refund of 55 then splits into 45 revenue, 5 shipping and 5 tax.
    const double p = std::max(0.0, o.subtotal - o.discount);
    const double d = p + o.shipping + o.fee + o.tax;
    const double base = p + o.fee + (ship_in ? o.shipping : 0.0);
    const double ratio = base <= 0 ? 0.0 : (d <= 0 ? 1.0 : std::min(1.0, base / d));
    const double g = o.gross;
    auto rate_of = [&](double b) { return b * o.rate / 100.0; };
    double whole = 0.0;  // the commission on the whole order
    // When the rep pays the discount, commission is worked out on the full subtotal and the rep's
    // discount comes off it, so the result can be negative; hence the test on the size of g and
    // not its sign.
    if (o.rep_pays) {
      if (std::fabs(g) > 0.005)
        whole = (o.per_vial ? o.vials * *o.per_vial : rate_of(std::max(0.0, o.subtotal))) - o.rep_discount;
    } else if (g > 0) {
      whole = o.per_vial ? o.vials * *o.per_vial : rate_of(p);
    }
    const double share = d > 0 ? whole * a / d : 0.0;
    double& so_far = taken[key];
    const double left = g - so_far;
    // Takes back the refund's share but no more than is left of the order's commission. With 9
    // earned and 6 already taken back, a share of 4.5 is cut to 3. For a negative commission the
    // limits are mirrored, so the sum taken back never passes g.
    const double back = g >= 0 ? std::min(share, std::max(0.0, left)) : std::max(share, std::min(0.0, left));
    so_far += back;

    RefundEvent e;
    e.order = key;
    // An undated refund counts on the day of its order.
    e.day = r[1].is_null() || r[1].str().empty() ? o.date : r[1].str();
    e.parts.refunded = a;
    e.parts.revenue = a * ratio;
    e.parts.commission = back;
    e.parts.shipping = o.total > 0 ? a * o.shipping / o.total : 0.0;
    e.parts.tax = o.total > 0 ? a * o.tax / o.total : 0.0;
    events.push_back(std::move(e));
  }

  // Restocked goods are valued at the cost of the lot they went back to, else at the order line's
  // own cost, with one event for each refund.
  for (const auto& r :
       conn.execute("SELECT vl.order_id, COALESCE(NULLIF(rf.date, ''), vl.order_date), "
                    "SUM(ri.quantity * COALESCE(rl.loaded_vial_cost, vl.unit_cost, 0)) "
                    "FROM returned_items ri JOIN refunds rf ON rf.id = ri.refund_id "
                    "JOIN v_order_line vl ON vl.id = ri.order_line_id "
                    "LEFT JOIN v_lot_cost rl ON rl.lot_id = ri.lot_id "
                    "WHERE ri.restock = 1 AND vl.order_status <> 'Cancelled' GROUP BY vl.order_id, rf.id")) {
    RefundEvent e;
    e.order = key_of(r[0]);
    e.day = r[1].text_or_empty();
    e.parts.cogs = num_or(r[2]);
    e.vials = true;
    events.push_back(std::move(e));
  }
  return events;
}

// The innermost scope on this thread; the others are reached through outer_.
thread_local SameRefundEvents* t_same = nullptr;

}  // namespace

SameRefundEvents::SameRefundEvents(db::Connection& conn) : conn_(conn), outer_(t_same) { t_same = this; }

// Restores the scope that was current before, which holds only if scopes end in the reverse order
// of their creation.
SameRefundEvents::~SameRefundEvents() { t_same = outer_; }

std::vector<RefundEvent> refund_events(db::Connection& conn) {
  for (SameRefundEvents* s = t_same; s; s = s->outer_) {
    if (&s->conn_ != &conn) continue;
    // Worked out on first use and then fixed for the life of the scope, so refunds written
    // meanwhile don't show in it.
    if (!s->events_) s->events_ = work_out_refund_events(conn);
    return *s->events_;
  }
  // The P&L of each period and the trend all take their refunds from these:
  // worked out once while the data stays the same.
  return *conn.kept<std::vector<RefundEvent>>("calc:refund_events", [&] { return work_out_refund_events(conn); });
}

RefundParts refund_totals(const std::vector<RefundEvent>& events, const Window& w) {
  RefundParts t;
  for (const RefundEvent& e : events)
    if (w.holds(e.day)) t += e.parts;
  return t;
}

RefundParts refund_totals(db::Connection& conn, const Window& w) { return refund_totals(refund_events(conn), w); }

RefundsByOrder _refunds_by_order(db::Connection& conn, const Window& w) {
  RefundsByOrder out;
  std::map<std::string, size_t> at;
  for (const RefundEvent& e : refund_events(conn)) {
    if (!w.holds(e.day)) continue;
    // The map holds each order's place in `out`, which keeps orders in the sequence of their first
    // event inside the window.
    auto [it, fresh] = at.emplace(e.order, out.size());
    if (fresh) out.emplace_back(e.order, RefundParts{});
    out[it->second].second += e.parts;
  }
  return out;
}

}  // namespace kr::calc
