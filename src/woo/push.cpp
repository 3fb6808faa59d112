// The rules every push to a store shares, and the shipped and tracking pushes.
#include "woo/push.h"

#include <algorithm>

#include "core/clock.h"
#include "core/error.h"
#include "core/text.h"
#include "stores/current.h"
#include "stores/rest.h"
#include "stores/woo.h"
#include "woo/problems.h"
#include "woo/push_rows.h"

namespace kr::woo {

namespace {

// One flag per thread, so it tells a nested push on this thread, which would wait on itself, from
// a push on another thread, which only has to wait its turn.
thread_local bool holding_push_lock = false;

// The statuses of NOT_SHIPPED as SQL text, quoted and sorted: constant
// program text, never anything a store sent.
const std::string& not_shipped_sql() {
  // Built once, on the first call, and shared afterwards. The result goes inside the brackets of
  // an SQL IN list, as in 'a', 'b'. Nothing is escaped here, so a status added to NOT_SHIPPED must
  // not contain a quote.
  static const std::string text = [] {
    std::vector<std::string> v(NOT_SHIPPED().begin(), NOT_SHIPPED().end());
    std::sort(v.begin(), v.end());
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "'" : ", '") + s + "'";
    return out;
  }();
  return text;
}

bool one_of(std::string_view status, const std::vector<std::string_view>& set) {
  return std::find(set.begin(), set.end(), status) != set.end();
}

}  // namespace

bool setting_on(const Map& s, std::string_view key) {
  const Value v = s.get(key);
  return v.is_none() || v.truthy();
}

// The check has to come before the lock, because locking a std::mutex again on the thread that
// owns it is undefined. When it throws, no destructor runs for this object, so the flag of the
// outer hold stays set.
PushHold::PushHold() {
  if (holding_push_lock) throw kr::Error("A push to the store was started inside another push on the same thread.");
  lock_ = std::unique_lock<std::mutex>(stores::_push_lock());
  holding_push_lock = true;
}

// The body runs before lock_ is destroyed, so the flag is cleared first and the mutex released
// after. A hold must end on the thread that made it, as both the flag and the mutex belong to that
// thread.
PushHold::~PushHold() { holding_push_lock = false; }

Map record_or_saved(db::Connection& conn, const Map& s) { return s.empty() ? stores::_meta(conn) : s; }

// An empty result means the status is unknown, not that the order is closed: _push and
// push_cancels both carry on with their update in that case.
std::string store_status(const stores::Answer& a) {
  if (a.data.is_object()) {
    auto it = a.data.find("status");
    if (it != a.data.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// Leaves the row's "pushed" columns as they are, so the same order is picked up again by a later
// run. The commit also covers whatever else is still open on this connection.
void row_error(db::Connection& conn, const Value& woo_id, int64_t sid, const std::exception& e) {
  conn.execute("UPDATE woo_orders SET push_error = ? WHERE woo_id = ? AND store_id = ?",
               {Value(text::cut(e.what(), MAX_ERROR)), woo_id, Value(sid)});
  conn.commit();
}

std::string shipped_note(std::string_view carrier, std::string_view number) {
  std::string note = "Your order has shipped";
  if (!carrier.empty()) note += " with " + std::string(carrier);
  note += ".";
  if (!number.empty()) note += " Tracking number: " + std::string(number) + ".";
  return note;
}

std::string tracking_note(std::string_view carrier, std::string_view number) {
  return "Tracking number" + (carrier.empty() ? std::string() : " (" + std::string(carrier) + ")") + ": " +
         std::string(number) + ".";
}

// The setting is read before the lock is taken, so a switched-off push returns without waiting for
// another one. The hold lasts until _push has returned.
Ids push_shipped(db::Connection& conn, const Map& given) {
  const Map s = record_or_saved(conn, given);
  if (!setting_on(s, "push")) return {};
  PushHold hold;
  return _push(conn, s);
}

Ids _push(db::Connection& conn, const Map& s) {
  const int64_t sid = stores::_sid(conn);
  // The loop reads these columns by position, so a change to the SELECT list must be carried
  // through to the r[...] indexes. The rows are all fetched before the first update.
  const auto candidates =
      conn.execute(
              "SELECT w.woo_id, w.order_id, w.note_pushed_at, o.carrier, o.tracking_number, o.ship_date "
              "FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
              "WHERE w.store_id = ? AND w.state = 'imported' AND w.shipped_pushed_at IS NULL "
              "AND o.ship_date IS NOT NULL AND COALESCE(w.woo_status, 'processing') IN (" +
                  not_shipped_sql() + ")",
              {Value(sid)})
          .fetchall();
  Ids told;
  for (const auto& r : candidates) {
    const Value woo_id = r[0];
    const std::string oid = r[1].text_or_empty();
    const std::string path = "orders/" + woo_id.str();
    const std::string carrier = r[3].text_or_empty();
    const std::string number = r[4].text_or_empty();
    // The list was read before any store call, so the marker is read afresh for each row. One that
    // has been set since then means the store was already told, and the order is skipped.
    if (!conn.execute("SELECT shipped_pushed_at FROM woo_orders WHERE woo_id = ? AND store_id = ?",
                      {woo_id, Value(sid)})
             .scalar()
             .is_none())
      continue;
    std::string status;
    try {
      status = store_status(stores::_call(s, "GET", path));
    } catch (const stores::WooError& e) {
      row_error(conn, woo_id, sid, e);
      continue;
    }
    // The store moved the order on by itself. Setting shipped_pushed_at ends its turn as a
    // candidate, and storing the present number as tracking_sent lets push_tracking react only to
    // a later change. The order isn't added to the returned ids.
    if (!status.empty() && !one_of(status, NOT_SHIPPED())) {
      conn.execute(
          "UPDATE woo_orders SET shipped_pushed_at = ?, push_error = NULL, woo_status = ?, tracking_sent = ? "
          "WHERE woo_id = ? AND store_id = ?",
          {Value(clock::now_iso()), Value(status), Value(number), woo_id, Value(sid)});
      conn.commit();
      continue;
    }
    try {
      // A note time from an earlier run means the customer already has the note and only the
      // status change is still owed.
      if (r[2].text_or_empty().empty()) {
        stores::_call(s, "POST", path + "/notes", {},
                      Json{{"note", shipped_note(carrier, number)}, {"customer_note", true}});
        // Recorded and committed before the status change: if the PUT below fails, the next run
        // finds note_pushed_at set and doesn't write to the customer twice.
        conn.execute("UPDATE woo_orders SET note_pushed_at = ? WHERE woo_id = ? AND store_id = ?",
                     {Value(clock::now_iso()), woo_id, Value(sid)});
        conn.commit();
      }
      stores::_call(s, "PUT", path, {}, Json{{"status", "completed"}});
    } catch (const stores::WooError& e) {
      // shipped_pushed_at is still NULL, so the order stays a candidate and the next run tries
      // again.
      row_error(conn, woo_id, sid, e);
      continue;
    }
    // tracking_sent takes the number the order had when the candidates were read. push_tracking
    // compares against it, so an order without a number stores "" and gets a tracking note once a
    // number is added.
    conn.execute(
        "UPDATE woo_orders SET shipped_pushed_at = ?, push_error = NULL, woo_status = 'completed', tracking_sent = ? "
        "WHERE woo_id = ? AND store_id = ?",
        {Value(clock::now_iso()), Value(number), woo_id, Value(sid)});
    conn.commit();
    told.push_back(oid);
  }
  conn.commit();
  return told;
}

Ids push_tracking(db::Connection& conn, const Map& given) {
  const Map s = record_or_saved(conn, given);
  if (!setting_on(s, "push")) return {};
  PushHold hold;
  const int64_t sid = stores::_sid(conn);
  // Gives rows without a tracking_sent value a starting point. Without it the query below would
  // read NULL as "", see a difference for each such order that has a number, and send customers a
  // note about a number that never changed.
  conn.execute(
      "UPDATE woo_orders SET tracking_sent = (SELECT COALESCE(tracking_number, '') FROM orders o "
      "WHERE o.order_id = woo_orders.order_id) "
      "WHERE store_id = ? AND tracking_sent IS NULL AND shipped_pushed_at IS NOT NULL",
      {Value(sid)});
  conn.commit();
  // The day itself is included, as the query uses >=: on 31 March the cutoff is 1 March, and an
  // order sent that day still qualifies.
  const std::string cutoff = clock::iso(clock::add_days(clock::today_day(), -TRACKING_DAYS));
  // A store order the store itself closed gets no further note, just as one
  // cancelled here gets none.
  const auto rows = conn.execute(
                            "SELECT w.woo_id, w.order_id, o.carrier, o.tracking_number "
                            "FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                            "WHERE w.store_id = ? AND w.state = 'imported' AND w.shipped_pushed_at IS NOT NULL "
                            "AND o.status <> 'Cancelled' AND COALESCE(o.tracking_number, '') <> '' "
                            "AND o.tracking_number <> COALESCE(w.tracking_sent, '') AND o.ship_date >= ? "
                            "AND COALESCE(w.woo_status, '') NOT IN ('cancelled', 'refunded', 'trash', 'failed') "
                            "ORDER BY w.push_error IS NOT NULL, o.ship_date, w.woo_id LIMIT ?",
                            {Value(sid), Value(cutoff), Value(TRACKING_MAX)})
                        .fetchall();
  // Rows with a push error were sorted last in the query, so orders that keep failing can't use up
  // the TRACKING_MAX places while others wait.
  Ids told;
  for (const auto& r : rows) {
    const Value woo_id = r[0];
    const std::string number = r[3].text_or_empty();
    try {
      stores::_call(s, "POST", "orders/" + woo_id.str() + "/notes", {},
                    Json{{"note", tracking_note(r[2].text_or_empty(), number)}, {"customer_note", true}});
    } catch (const stores::WooNotFound&) {
      // The order is gone from the store, so no retry can succeed. Storing the number as sent
      // takes the row out of the query until the number changes again, and the order isn't
      // reported as told.
      conn.execute("UPDATE woo_orders SET tracking_sent = ? WHERE woo_id = ? AND store_id = ?",
                   {Value(number), woo_id, Value(sid)});
      conn.commit();
      continue;
    } catch (const stores::WooError& e) {
      // tracking_sent keeps its old value, so the number still counts as unsent and is tried
      // again, behind the rows without an error.
      row_error(conn, woo_id, sid, e);
      continue;
    }
    conn.execute("UPDATE woo_orders SET tracking_sent = ?, push_error = NULL WHERE woo_id = ? AND store_id = ?",
                 {Value(number), woo_id, Value(sid)});
    conn.commit();
    told.push_back(r[1].text_or_empty());
  }
  return told;
}

}  // namespace kr::woo
