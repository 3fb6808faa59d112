// Store refunds of orders brought in.
#include "woo/refunds.h"

#include <algorithm>
#include <vector>

#include "calc/base/base.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/rest.h"
#include "stores/woo.h"
#include "vocab/vocab.h"
#include "woo/payment.h"

namespace kr::woo {

namespace {

// Two flags, so that fix_store_refunds can still do its own repair on a database where the split
// has already finished.
constexpr const char* SPLIT_FLAG = "woo_store_refunds_split";
constexpr const char* FIXED_FLAG = "woo_store_refunds_fixed";

// Counts a flag as set when it holds a value of whatever kind, empty text included; only an absent
// one lets the repair run.
bool done(db::Connection& conn, const char* flag) { return !db::get_meta(conn, flag).is_none(); }

// Runs `work` on one order as a transaction of its own: committed when it
// returns, rolled back alone when the database refuses it. Whether it
// changed the order (false when rolled back).
template <class F>
bool one_order(db::Connection& conn, F&& work) {
  // The commit sits inside the try, so a commit the database refuses is rolled back as well and
  // the order counts as unchanged. Exceptions other than these two database types pass through to
  // the caller.
  try {
    const bool changed = work();
    conn.commit();
    return changed;
  } catch (const db::DbError&) {
  } catch (const db::ValueError&) {
  }
  // Goes back to the last commit, which is why both walks commit before their first order: only
  // this order's writes are undone.
  conn.rollback();
  return false;
}

// Splits the money refunds of one order by what was paid on it.
bool split_order(db::Connection& conn, const Value& oid) {
  // What is still unspent of the payments, used up refund by refund. With 100 paid and refunds of
  // 80 and 50, the first stays money and leaves 20; the second is cut to 20 and a new owed row
  // takes the other 30.
  double left =
      calc::num_or(conn.execute("SELECT COALESCE(SUM(amount), 0) FROM payments WHERE order_id = ?", {oid}).scalar());
  bool changed = false;
  // The order decides which refund gets the money: oldest first, undated ones before all dated
  // ones, the id settling ties.
  const auto refunds = conn.execute(
                               "SELECT id, amount, created_by, order_id, date, excess, reason, notes, created_at "
                               "FROM refunds WHERE order_id = ? AND kind = 'money' AND excess = 0 "
                               "ORDER BY COALESCE(date, ''), id",
                               {oid})
                           .fetchall();
  for (const auto& r : refunds) {
    const double amount = calc::num_or(r["amount"]);
    // The inner max keeps a payment sum below zero from giving a negative money part; the refund
    // then counts as owed in full.
    const double money = num::round(std::min(amount, std::max(0.0, left)), 2);
    left -= money;
    const double owed = num::round(amount - money, 2);
    // Refunds made by others are left as they are, yet they have already lowered `left` above, so
    // they use up paid money before later imported ones. Amounts are rounded to cents, so below
    // 0.005 means nothing is owed.
    if (owed < 0.005 || r["created_by"].text_or_empty() != REFUND_CREATOR) continue;
    changed = true;
    // Nothing was left to pay back, so the row itself changes kind and no second row is needed.
    if (money < 0.005) {
      conn.execute("UPDATE refunds SET kind = 'owed' WHERE id = ?", {r["id"]});
      continue;
    }
    // The money part keeps the old row and its id, so whatever refers to this refund still finds
    // it.
    conn.execute("UPDATE refunds SET amount = ? WHERE id = ?", {Value(money), r["id"]});
    Map owed_part;
    for (const char* col : {"order_id", "date", "excess", "reason", "notes", "created_at", "created_by"})
      owed_part.set(col, r[col]);
    owed_part.set("amount", Value(owed));
    owed_part.set("kind", Value("owed"));
    const int64_t added = db::insert(conn, "refunds", owed_part, false);
    // The new owed row takes over the push record of the row it was split from, so both name the
    // same store refund. When that row has no push record the SELECT is empty and nothing is
    // added.
    conn.execute(
        "INSERT OR IGNORE INTO woo_refund_push (refund_id, store_id, woo_id, pushed_at, woo_refund_id, note) "
        "SELECT ?, store_id, woo_id, pushed_at, woo_refund_id, note FROM woo_refund_push WHERE refund_id = ?",
        {Value(added), r["id"]});
  }
  return changed;
}

// The second repair for one refunded store order never sent.
bool fix_order(db::Connection& conn, const Value& oid, bool completed, const std::vector<db::Row>& refunds) {
  bool changed = false;
  // One payment row is enough to count as paid, whatever its amount; what goes beyond the payments
  // is the split's work.
  const bool paid = conn.execute("SELECT 1 FROM payments WHERE order_id = ? LIMIT 1", {oid}).fetchone().has_value();
  const bool any_money = std::any_of(refunds.begin(), refunds.end(),
                                     [](const db::Row& r) { return r["kind"].text_or_empty() == "money"; });
  // Unlike the split, this changes money refunds whoever made them.
  if (!paid && any_money) {
    conn.execute("UPDATE refunds SET kind = 'owed' WHERE order_id = ? AND kind = 'money'", {oid});
    changed = true;
  }
  if (!completed) {
    // One item already back on one of the order's refunds stops the step, or the same vials would
    // be counted into stock twice.
    const bool returned = conn.execute(
                                  "SELECT 1 FROM returned_items ri JOIN refunds r ON r.id = ri.refund_id "
                                  "WHERE r.order_id = ? LIMIT 1",
                                  {oid})
                              .fetchone()
                              .has_value();
    // A single line with a lot holds back the whole order, though _never_sent_back would pass over
    // just that line.
    const bool lots =
        conn.execute("SELECT 1 FROM order_lines WHERE order_id = ? AND COALESCE(lot_id, '') <> '' LIMIT 1", {oid})
            .fetchone()
            .has_value();
    if (!returned && !lots) {
      // The caller reads the refunds newest first and skips orders without one, so front() exists
      // and is the newest.
      _never_sent_back(conn, oid.text_or_empty(), refunds.front()["id"].as_int());
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::map<std::string, std::string> _refund_days(db::Connection& conn, const Json& w) {
  std::map<std::string, std::string> days;
  const Json& id = field(w, "id");
  // The path is made from a whole number only: a text id could carry a path.
  if (!id.is_number_integer()) return days;
  // Signed and unsigned whole numbers are printed from their own type, so a very large id is not
  // turned negative. Order 512 gives orders/512/refunds.
  const std::string path =
      "orders/" + (id.is_number_unsigned() ? std::to_string(id.get<uint64_t>()) : std::to_string(id.get<int64_t>())) +
      "/refunds";
  try {
    const auto answer = stores::_call(stores::_meta(conn), "GET", path);
    if (!answer.data.is_array()) return {};
    for (const auto& r : answer.data) {
      if (!r.is_object()) continue;
      const std::string when = text_field(r, "date_created");
      if (when.empty() || field(r, "id").is_null()) continue;
      days[id_key(field(r, "id"))] = text::cut(when, 10);
    }
  } catch (const std::exception&) {
    // Days gathered before the failure are dropped too: the caller gets the whole answer or
    // nothing.
    return {};
  }
  return days;
}

void _never_sent_back(db::Connection& conn, std::string_view oid, int64_t refund_id) {
  // The LEFT JOIN keeps lines whose sku has no product; their type reads as empty, so they come
  // back like other goods. It doesn't look for items already back: fix_order does that before
  // calling.
  const auto lines = conn.execute(
                             "SELECT ol.id, ol.quantity FROM order_lines ol "
                             "LEFT JOIN products p ON p.sku = ol.sku "
                             "WHERE ol.order_id = ? AND COALESCE(ol.lot_id, '') = '' AND ol.quantity > 0 "
                             "AND COALESCE(p.product_type, '') <> ? ORDER BY ol.id",
                             {Value(oid), Value(vocab::TESTING)})
                         .fetchall();
  for (const auto& line : lines)
    db::insert(conn, "returned_items",
               {{"refund_id", Value(refund_id)},
                {"order_line_id", line["id"]},
                {"quantity", line["quantity"]},
                {"restock", Value(1)},
                {"lot_id", Value()}});
}

std::optional<double> tax_on_products(db::Connection& conn, std::string_view order_id, const Value& tax) {
  const auto row = conn.execute("SELECT data FROM woo_orders WHERE order_id = ? AND COALESCE(data, '') <> '' LIMIT 1",
                                {Value(order_id)})
                       .fetchone();
  if (!row) return std::nullopt;
  const auto w = kept_record((*row)[0]);
  if (!w) return std::nullopt;
  const Json& shipping = field(*w, "shipping_tax");
  // A missing shipping tax means the share is unknown and gives none, while a text such as "0.00"
  // is a known zero and leaves the whole tax on the products.
  if (shipping.is_null() || (shipping.is_string() && shipping.get<std::string>().empty())) return std::nullopt;
  // Tax 8.25 with 1.25 on shipping gives 7.00; tax 1.00 with 1.50 on shipping gives 0.
  return std::max(0.0, calc::num_or(tax) - _money(shipping));
}

int64_t _split_store_refunds(db::Connection& conn) {
  if (done(conn, SPLIT_FLAG)) return 0;
  std::vector<db::Row> orders;
  try {
    orders = conn.execute(
                     "SELECT DISTINCT r.order_id FROM refunds r "
                     "WHERE r.kind = 'money' AND r.excess = 0 AND r.created_by = ? "
                     "AND r.order_id IN (SELECT order_id FROM woo_orders WHERE state = 'imported' "
                     "AND order_id IS NOT NULL) ORDER BY r.order_id",
                     {Value(REFUND_CREATOR)})
                 .fetchall();
  } catch (const db::DbError&) {
    return 0;
  }
  // Closes whatever the connection had open, so that a rollback of the first order can't take
  // earlier work with it.
  conn.commit();
  int64_t count = 0;
  for (const auto& o : orders)
    if (one_order(conn, [&] { return split_order(conn, o[0]); })) ++count;
  // Set even when some orders were rolled back, so those are not tried again.
  db::set_meta(conn, SPLIT_FLAG, Value(clock::now_iso()));
  conn.commit();
  return count;
}

int64_t fix_store_refunds(db::Connection& conn) {
  // The split goes first, so the refund kinds read further down are those it left. An order
  // changed by both repairs counts twice.
  int64_t count = _split_store_refunds(conn);
  if (done(conn, FIXED_FLAG)) return count;
  std::vector<db::Row> orders;
  try {
    orders = conn.execute(
                     "SELECT o.order_id, w.data FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                     "WHERE w.state = 'imported' AND o.status = 'Refunded' AND COALESCE(o.ship_date, '') = '' "
                     "ORDER BY o.order_id")
                 .fetchall();
  } catch (const db::DbError&) {
    return count;
  }
  conn.commit();
  for (const auto& o : orders) {
    const Value data = o["data"];
    // Stays false when the kept copy is empty or unreadable, so such an order is handled as never
    // completed.
    bool completed = false;
    if (!data.text_or_empty().empty())
      if (const auto w = kept_record(data)) completed = json::truthy(field(*w, "date_completed"));
    const auto refunds =
        conn.execute("SELECT id, kind FROM refunds WHERE order_id = ? ORDER BY date DESC, id DESC", {o["order_id"]})
            .fetchall();
    if (refunds.empty()) continue;
    if (one_order(conn, [&] { return fix_order(conn, o["order_id"], completed, refunds); })) ++count;
  }
  db::set_meta(conn, FIXED_FLAG, Value(clock::now_iso()));
  conn.commit();
  return count;
}

}  // namespace kr::woo
