// Refunds and cancellations told to the store.
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"
#include "woo/push.h"
#include "woo/push_rows.h"

namespace kr::woo {

namespace {

// Whole cents of an amount the store sent: its absolute value, 0 when it
// isn't a number.
int64_t cents_of(const Json& v) {
  // A number and a text holding one are both accepted, and the sign is dropped, so "-19.99" and
  // 19.99 both give 1999. The final llround matters: 19.99 * 100 lands just below 1999 in floating
  // point, and plain truncation would lose a cent.
  std::optional<double> x;
  if (v.is_number()) x = v.get<double>();
  if (v.is_string()) x = num::parse_number(v.get<std::string>());
  // NaN and infinity must be stopped here, because llround has no defined result for them.
  if (!x || !std::isfinite(*x)) return 0;
  return std::llround(std::fabs(num::round(*x, 2)) * 100);
}

// Adds up in whole cents, so many small refunds can't drift. An answer without a refunds list
// counts as nothing refunded, which makes the caller send its full total.
int64_t store_refunded_cents(const stores::Answer& a) {
  int64_t sum = 0;
  if (!a.data.is_object()) return 0;
  const Json& list = field(a.data, "refunds");
  if (!list.is_array()) return 0;
  for (const Json& r : list) sum += cents_of(field(r, "total"));
  return sum;
}

// The array size is a template parameter so that CANCELLABLE and ALREADY_DONE, which differ in
// length, can both be passed.
template <size_t N>
bool one_of(std::string_view status, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

}  // namespace

Ids push_refunds(db::Connection& conn, const Map& given) {
  const Map s = record_or_saved(conn, given);
  if (!setting_on(s, "push_refunds")) return {};
  PushHold hold;
  const int64_t sid = stores::_sid(conn);
  // Finds orders with at least one money refund that has no woo_refund_push row yet. DISTINCT
  // gives an order with several such refunds a single turn, and so a single store refund.
  const auto orders =
      conn.execute(
              "SELECT DISTINCT w.woo_id, w.order_id FROM woo_orders w JOIN refunds r ON r.order_id = w.order_id "
              "WHERE w.store_id = ? AND w.state = 'imported' AND r.excess = 0 AND r.amount > 0 "
              "AND r.kind = 'money' AND r.id NOT IN (SELECT refund_id FROM woo_refund_push)",
              {Value(sid)})
          .fetchall();
  Ids told;
  for (const auto& o : orders) {
    const Value woo_id = o[0];
    const Value oid = o[1];
    const std::string path = "orders/" + woo_id.str();
    // These refunds supply the reason text and are the ones recorded as pushed. The amount to send
    // doesn't come from them but from the comparison of totals below.
    const auto waiting = conn.execute(
                                 "SELECT id, amount, reason FROM refunds WHERE order_id = ? AND excess = 0 "
                                 "AND amount > 0 AND kind = 'money' "
                                 "AND id NOT IN (SELECT refund_id FROM woo_refund_push) ORDER BY id",
                                 {oid})
                             .fetchall();
    // The total includes refunds pushed earlier, because the store's own total includes them too.
    // Kind 'owed' counts only where the refund came from the import or has already been pushed.
    const Value ours_sum = conn.execute(
                                   "SELECT COALESCE(SUM(amount), 0) FROM refunds WHERE order_id = ? AND excess = 0 "
                                   "AND (kind = 'money' OR (kind = 'owed' AND (created_by = 'WooCommerce import' "
                                   "OR id IN (SELECT refund_id FROM woo_refund_push))))",
                                   {oid})
                               .scalar();
    const int64_t ours = ours_sum.is_number() ? std::llround(num::round(ours_sum.as_real(), 2) * 100) : 0;
    // Stays none when nothing is sent, and the insert further down then writes the
    // ALREADY_REFUNDED note.
    Value store_refund_id;
    try {
      // Both sides are totals, so only the gap goes out: with 10.00 pushed before and 5.50 new,
      // ours is 1550, the store shows 1000, and 550 is sent as "5.50". At zero or below, the store
      // already shows as much and the POST is skipped.
      const int64_t diff = ours - store_refunded_cents(stores::_call(s, "GET", path));
      if (diff >= 1) {
        std::string reason;
        // Joins the reasons in refund id order with "; " and passes over empty ones, so no stray
        // separator appears. REFUND_REASON stands in when none of them has a text.
        for (const auto& r : waiting) {
          const std::string one = r[2].text_or_empty();
          if (!one.empty()) reason += (reason.empty() ? "" : "; ") + one;
        }
        if (reason.empty()) reason = REFUND_REASON;
        const auto a = stores::_call(s, "POST", path + "/refunds", {},
                                     Json{{"amount", num::fixed(static_cast<double>(diff) / 100, 2)},
                                          {"reason", text::cut(reason, 200)},
                                          {"api_refund", false},
                                          {"api_restock", false}});
        const Json& id = field(a.data, "id");
        if (!id.is_null()) store_refund_id = Value::from_json(id);
      }
    } catch (const stores::WooError& e) {
      // The waiting refunds stay unrecorded and are tried again. If the store did book the refund
      // but its answer was lost, the next run's GET counts it, the difference comes to nothing,
      // and the customer isn't refunded twice.
      row_error(conn, woo_id, sid, e);
      continue;
    }
    const std::string at = clock::now_iso();
    // Each waiting refund gets its own row with the same store refund id, since one store refund
    // covers them together. They are committed along with the cleared push_error, so an order is
    // never left half recorded.
    for (const auto& r : waiting)
      conn.execute(
          "INSERT OR REPLACE INTO woo_refund_push (refund_id, store_id, woo_id, pushed_at, woo_refund_id, note) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {r[0], Value(sid), woo_id, Value(at), store_refund_id,
           store_refund_id.is_none() ? Value(ALREADY_REFUNDED) : Value()});
    conn.execute("UPDATE woo_orders SET push_error = NULL WHERE woo_id = ? AND store_id = ?", {woo_id, Value(sid)});
    conn.commit();
    told.push_back(oid.text_or_empty());
  }
  conn.commit();
  return told;
}

Ids push_cancels(db::Connection& conn, const Map& given) {
  const Map s = record_or_saved(conn, given);
  if (!setting_on(s, "push_refunds")) return {};
  PushHold hold;
  const int64_t sid = stores::_sid(conn);
  // cancel_pushed_at is what makes a cancellation go out once: each final outcome below sets it.
  // Orders whose recorded store status is already cancelled, refunded or trash are left out
  // without a store call.
  const auto rows = conn.execute(
                            "SELECT w.woo_id, w.order_id FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                            "WHERE w.store_id = ? AND w.state = 'imported' AND o.status = 'Cancelled' "
                            "AND w.cancel_pushed_at IS NULL "
                            "AND COALESCE(w.woo_status, '') NOT IN ('cancelled', 'refunded', 'trash')",
                            {Value(sid)})
                        .fetchall();
  Ids told;
  for (const auto& r : rows) {
    const Value woo_id = r[0];
    const std::string path = "orders/" + woo_id.str();
    try {
      // The status is read live, as the recorded woo_status may be behind what the store holds
      // now.
      const std::string status = store_status(stores::_call(s, "GET", path));
      if (one_of(status, ALREADY_DONE)) {
        conn.execute(
            "UPDATE woo_orders SET cancel_pushed_at = ?, woo_status = ?, push_error = NULL "
            "WHERE woo_id = ? AND store_id = ?",
            {Value(clock::now_iso()), Value(status), woo_id, Value(sid)});
        conn.commit();
        continue;
      }
      // A known status outside CANCELLABLE, such as "completed", can't be cancelled any more. The
      // marker is set all the same, so the message stays on the row and the store isn't asked
      // again. An empty status skips this branch and goes on to the PUT.
      if (!status.empty() && !one_of(status, CANCELLABLE)) {
        conn.execute(
            "UPDATE woo_orders SET cancel_pushed_at = ?, woo_status = ?, push_error = ? "
            "WHERE woo_id = ? AND store_id = ?",
            {Value(clock::now_iso()), Value(status), Value(text::replace(CANCEL_TOO_LATE, "{}", status)), woo_id,
             Value(sid)});
        conn.commit();
        continue;
      }
      stores::_call(s, "PUT", path, {}, Json{{"status", "cancelled"}});
    } catch (const stores::WooNotFound&) {
      // Covers both calls, as the order may be missing at the GET or vanish before the PUT. The
      // recorded woo_status is left as it was.
      conn.execute("UPDATE woo_orders SET cancel_pushed_at = ?, push_error = ? WHERE woo_id = ? AND store_id = ?",
                   {Value(clock::now_iso()), Value(CANCEL_GONE), woo_id, Value(sid)});
      conn.commit();
      continue;
    } catch (const stores::WooError& e) {
      // Here cancel_pushed_at stays NULL, unlike in the branches above, so a refusal or silence is
      // tried again on the next run.
      row_error(conn, woo_id, sid, e);
      continue;
    }
    conn.execute(
        "UPDATE woo_orders SET cancel_pushed_at = ?, woo_status = 'cancelled', push_error = NULL "
        "WHERE woo_id = ? AND store_id = ?",
        {Value(clock::now_iso()), woo_id, Value(sid)});
    conn.commit();
    told.push_back(r[1].text_or_empty());
  }
  return told;
}

}  // namespace kr::woo
