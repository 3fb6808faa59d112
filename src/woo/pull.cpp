// Tracking pulled from the store.
#include "woo/pull.h"

#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "stores/rest.h"
#include "stores/woo.h"
#include "woo/past.h"
#include "woo/push.h"
#include "woo/tracking.h"

namespace kr::woo {

namespace {

// Store texts written on an order are bounded.
constexpr size_t MAX_FIELD = 64;

// Lower-cases the whole status, then puts only its first character in capitals, so "ON-HOLD"
// becomes "On-hold". The split point is the size of what text::cut keeps for one character, not a
// fixed one byte, so a first letter of several bytes isn't torn apart.
std::string capitalised(const std::string& status) {
  const std::string low = text::lower(status);
  if (low.empty()) return low;
  const size_t first = text::cut(low, 1).size();
  return text::upper(low.substr(0, first)) + low.substr(first);
}

// Takes the row out of later passes, since pull_tracking only selects track_pending = 1, and
// leaves the reason in attention. It doesn't commit; the commit at the end of the loop's turn
// does.
void flag(db::Connection& conn, const Value& woo_id, int64_t sid, const std::string& why) {
  conn.execute("UPDATE woo_orders SET track_pending = 0, attention = ? WHERE woo_id = ? AND store_id = ?",
               {Value(why), woo_id, Value(sid)});
}

}  // namespace

std::vector<std::string> pull_tracking(db::Connection& conn, const Map& given, std::vector<std::string>* problems) {
  const Map s = record_or_saved(conn, given);
  if (!setting_on(s, "pull_tracking")) return {};
  const int64_t sid = stores::_sid(conn);
  const auto rows = conn.execute(
                            "SELECT w.*, o.ship_date FROM woo_orders w JOIN orders o ON o.order_id = w.order_id "
                            "WHERE w.store_id = ? AND w.state = 'imported' AND w.track_pending = 1",
                            {Value(sid)})
                        .fetchall();
  TrackWork work;
  std::vector<std::string> filled;
  // Commits by itself because on the WooUnreachable path nothing after it would. With nothing
  // filled in it leaves the movements alone.
  auto rebuild = [&] {
    if (filled.empty()) return;
    calc::regenerate_movements(conn);
    conn.commit();
  };
  for (const auto& r : rows) {
    const Value woo_id = r["woo_id"];
    const std::string oid = r["order_id"].text_or_empty();
    // A ship date already on the order wins: the mark is cleared without asking the store, so what
    // was entered here isn't overwritten.
    if (!r["ship_date"].text_or_empty().empty()) {
      conn.execute("UPDATE woo_orders SET track_pending = 0 WHERE woo_id = ? AND store_id = ?", {woo_id, Value(sid)});
      conn.commit();
      continue;
    }
    std::optional<FoundTracking> found;
    try {
      const auto w = json::parse(r["data"].text_or_empty());
      if (w && w->is_object()) found = store_tracking(s, *w, work);
    } catch (const stores::WooUnreachable&) {
      // What was filled in before the store went quiet keeps its movements.
      rebuild();
      throw;
    } catch (const stores::WooError& e) {
      // Skipping the rest of the turn leaves track_pending and track_tries alone, so a refusal
      // doesn't count as one of the TRACK_TRIES looks.
      if (problems) problems->push_back(e.what());
      continue;
    } catch (const kr::Error&) {
      // A stored order without an id: nothing to look up.
    }
    if (found && found->carrier && !found->carrier->empty()) {
      conn.execute("UPDATE orders SET carrier = ?, tracking_number = ?, ship_date = ? WHERE order_id = ?",
                   {Value(text::cut(*found->carrier, MAX_FIELD)), Value(text::cut(found->number, MAX_FIELD)),
                    Value(found->day.value_or(clock::today())), Value(oid)});
      mark_packed(conn, oid);
      // push_tracking needs shipped_pushed_at set, so clearing it keeps the number just read from
      // the store from going straight back as a customer note.
      conn.execute(
          "UPDATE woo_orders SET track_pending = 0, tracking_pulled_at = ?, shipped_pushed_at = NULL "
          "WHERE woo_id = ? AND store_id = ?",
          {Value(clock::now_iso()), woo_id, Value(sid)});
      filled.push_back(oid);
    } else if (found) {
      flag(conn, woo_id, sid, text::replace(FLAG_NO_CARRIER, "{}", text::cut(found->number, MAX_FIELD)));
    } else if (r["track_tries"].is_none() ? 1 >= TRACK_TRIES : r["track_tries"].as_int() + 1 >= TRACK_TRIES) {
      // Reached when this look is the last one allowed. With TRACK_TRIES at 4, the first three
      // empty looks store 1, 2 and 3, and the fourth finds 3 + 1 >= 4 and flags the row.
      const std::string status = r["woo_status"].text_or_empty();
      flag(conn, woo_id, sid,
           text::replace(FLAG_NO_TRACKING, "{}", capitalised(status.empty() ? "completed" : status)));
    } else {
      conn.execute("UPDATE woo_orders SET track_tries = COALESCE(track_tries, 0) + 1 WHERE woo_id = ? AND store_id = ?",
                   {woo_id, Value(sid)});
    }
    conn.commit();
  }
  rebuild();
  conn.commit();
  return filled;
}

}  // namespace kr::woo
