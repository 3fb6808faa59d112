// The decision for one store order.
#include "woo/decide.h"

#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "stores/woo.h"
#include "woo/bring_in.h"
#include "woo/moments.h"
#include "woo/news.h"
#include "woo/on_hold.h"
#include "woo/payment.h"
#include "woo/problems.h"
#include "woo/record.h"
#include "woo/try.h"

namespace kr::woo {

namespace {

// Decides what happens to one store order and carries it out on the order's record. _one opens the
// books and calls _one_order, which reads the record and branches on its state: an imported order
// goes to already_here, a skipped one is left alone, and an unseen or waiting one may be tried
// through try_order. Outcomes are added to the caller's CheckResult. The status saved with each
// record is what later checks compare with, so a change in the store is acted on once.
// retry_waiting works apart from this path and commits each order itself.
const char* const WHILE_GONE =
    "Finished in the store while it was disconnected here, so it came in as a past order (no stock taken from "
    "your lots).";

bool among(const std::vector<std::string_view>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A gone status's wording with its first letter in capitals.
std::string capitalised(std::string wording) {
  // Taking 32 from an ASCII small letter gives its capital, as 'r' (114) becomes 'R' (82). Other
  // first characters are left alone.
  if (!wording.empty() && wording[0] >= 'a' && wording[0] <= 'z') wording[0] = static_cast<char>(wording[0] - 32);
  return wording;
}

// The values stand in the order woo_id, store_id, so a statement using them must name the two
// columns in that order.
db::Params key_of(db::Connection& conn, const Json& w) {
  return {Value::from_json(field(w, "id")), Value(stores::_sid(conn))};
}

// An entry is the order id here when there is one, else "#" and the store's number. Every state
// but Imported is listed as waiting.
void add_result(const TryResult& r, const Json& w, CheckResult& out) {
  const std::string entry = r.order_id ? *r.order_id : "#" + order_number(w);
  (r.state == TryResult::State::Imported ? out.imported : out.waiting).push_back(entry);
}

// Clearing the tries gives the tracking lookup a full new start.
void track_afresh(db::Connection& conn, const Json& w) {
  conn.execute("UPDATE woo_orders SET track_pending = 1, track_tries = 0 WHERE woo_id = ? AND store_id = ?",
               key_of(conn, w));
}

// The rules for a store order already brought in here.
void already_here(db::Connection& conn, const Json& w, const db::Row& row, CheckResult& out) {
  const std::string oid = row["order_id"].text_or_empty();
  const std::string status = text_field(w, "status");
  const std::string kept = row["woo_status"].text_or_empty();
  const auto gone = gone_wording(status);
  // Compared with the status saved at the last check; without this test a cancelled order would be
  // flagged again on every check.
  const bool changed = status != kept;
  if (gone && changed) {
    const auto here =
        conn.execute("SELECT status, refunded, order_total FROM v_order WHERE order_id = ?", {Value(oid)}).fetchone();
    if (here) {
      const std::string st = (*here)["status"].text_or_empty();
      auto num = [](const Value& v) { return v.is_number() ? v.as_real() : 0.0; };
      // A refund already booked here in full needs no flag. The cent of slack absorbs rounding:
      // against a total of 80.00, a refund of 80.00 matches, while one of 50.00 still flags the
      // order.
      const bool matched = status == "refunded" && num((*here)["refunded"]) >= num((*here)["order_total"]) - 0.01;
      if (st != "Cancelled" && st != "Refunded" && !matched) {
        conn.execute("UPDATE woo_orders SET attention = ? WHERE woo_id = ? AND store_id = ?",
                     {Value(capitalised(*gone) + " in the store on " + clock::today()),
                      Value::from_json(field(w, "id")), Value(stores::_sid(conn))});
        out.flagged.push_back(oid);
      }
    }
  } else if ((status == "processing" || status == "completed") && changed &&
             (!as_text(field(w, "date_paid")).empty() || !as_text(field(w, "date_paid_gmt")).empty() ||
              kept == "on-hold" || kept == "pending") &&
             !conn.execute("SELECT 1 FROM payments WHERE order_id = ? LIMIT 1", {Value(oid)}).fetchone()) {
    // Reached only when the order has no payment here, so one entered by hand isn't doubled. The
    // store must give a paid date, or the order must have left on-hold or pending.
    _record_payment(conn, oid, w);
    out.paid.push_back(oid);
  }
  // The order may have been flagged just above for its gone status, so the list is searched first
  // to keep it from appearing twice.
  if (!_store_news(conn, w, row).empty() && std::find(out.flagged.begin(), out.flagged.end(), oid) == out.flagged.end())
    out.flagged.push_back(oid);
  if (!among(NOT_SHIPPED(), status) && !gone && changed) track_afresh(conn, w);
  // Saved last and whatever happened above, because this status becomes the "kept" one of the next
  // check.
  conn.execute("UPDATE woo_orders SET woo_status = ?, seen_at = ?, data = ? WHERE woo_id = ? AND store_id = ?",
               {Value(status), Value(clock::now_iso()), Value(_dump(w)), Value::from_json(field(w, "id")),
                Value(stores::_sid(conn))});
}

}  // namespace

std::optional<std::string> _gmt_time(const Json& w, const std::string& name) {
  const std::string twin = text_head(field(w, name + "_gmt"), 19);
  if (!twin.empty()) return twin;
  const std::string local = text_head(field(w, name), 19);
  if (local.empty()) return std::nullopt;
  // Any time given both ways reveals the store's offset. With date_created 10:00 local and 08:00
  // GMT the offset is two hours, so a local completion at 12:00 becomes 10:00 GMT. Pairs that are
  // incomplete or can't be read are passed over.
  for (const char* other : {"date_created", "date_modified", "date_paid", "date_completed"}) {
    const std::string o_local = text_head(field(w, other), 19);
    const std::string o_gmt = text_head(field(w, std::string(other) + "_gmt"), 19);
    if (o_local.empty() || o_gmt.empty()) continue;
    const auto a = read_moment(local), b = read_moment(o_local), c = read_moment(o_gmt);
    if (!a || !b || !c) continue;
    return _gmt(*a - (*b - *c));
  }
  return std::nullopt;
}

// Times are compared as texts, which works because both are cut to the same 19-character form,
// largest unit first. A known completion time settles the answer and the creation time isn't
// looked at. Without back_at the answer is false.
bool _finished_while_gone(db::Connection& conn, const Json& w) {
  std::string back = stores::_meta(conn).get("back_at").text_or_empty();
  back = back.substr(0, std::min<size_t>(19, back.size()));
  if (back.empty()) return false;
  if (auto done = _gmt_time(w, "date_completed")) return *done < back;
  if (auto made = _gmt_time(w, "date_created")) return *made < back;
  return false;
}

void _one_order(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted, const std::string& start,
                CheckResult& out) {
  // Runs before the record is read and before any branch, so it sees orders that are skipped or
  // already here as well.
  _note_on_hold(conn, w, wanted, start);
  const auto row = _row(conn, field(w, "id"));
  const std::string status = text_field(w, "status");
  const std::string state = row ? (*row)["state"].text_or_empty() : std::string();
  if (state == "imported") return already_here(conn, w, *row, out);
  if (state == "skipped") return;
  const std::string created = text_head(field(w, "date_created"), 10);

  // An order without a record that has already moved past the unshipped statuses is tried even
  // when its status isn't among the wanted ones. The dates compare as "YYYY-MM-DD" texts.
  if (!row && !created.empty() && created >= start && !status.empty() && !among(NOT_SHIPPED(), status) &&
      !gone_wording(status)) {
    // Tried as a past order, and the note added to it says why no stock was taken.
    if (_finished_while_gone(conn, w)) {
      const TryResult r = try_order(conn, w, true);
      if (r.order_id)
        conn.execute("UPDATE orders SET notes = COALESCE(notes, '') || ? WHERE order_id = ?",
                     {Value(std::string("\n") + WHILE_GONE), Value(*r.order_id)});
      return add_result(r, w, out);
    }
    // An imported order starts tracking here, because already_here does so only on a later change
    // of status. One that has to wait is recorded as 'processing', so a further status in the
    // store will still differ from it.
    const TryResult r = try_order(conn, w, false);
    if (r.state == TryResult::State::Imported)
      track_afresh(conn, w);
    else
      conn.execute("UPDATE woo_orders SET woo_status = 'processing' WHERE woo_id = ? AND store_id = ?",
                   key_of(conn, w));
    return add_result(r, w, out);
  }

  // Takes both unseen and waiting orders, so a waiting one gets another try at each check. A
  // missing creation date doesn't keep an order out.
  if (std::find(wanted.begin(), wanted.end(), status) != wanted.end() && (created.empty() || created >= start))
    return add_result(try_order(conn, w, false), w, out);

  // From here on only a waiting record is touched. Once it is marked skipped, later checks stop at
  // the test for that state above.
  if (state != "waiting") return;
  if (const auto gone = gone_wording(status))
    conn.execute(
        "UPDATE woo_orders SET state = 'skipped', problem = ? WHERE woo_id = ? AND store_id = ?",
        {Value(capitalised(*gone) + " in the store"), Value::from_json(field(w, "id")), Value(stores::_sid(conn))});
  else
    conn.execute("UPDATE woo_orders SET data = ?, total = ?, seen_at = ? WHERE woo_id = ? AND store_id = ?",
                 {Value(_dump(w)), Value(_money(field(w, "total"))), Value(clock::now_iso()),
                  Value::from_json(field(w, "id")), Value(stores::_sid(conn))});
}

void _one(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted, const std::string& start,
          CheckResult& out) {
  // The guard must live until the end of the function: the decision and the work after it both run
  // while it is held.
  auto open = db::books_unlocked(conn);
  _one_order(conn, w, wanted, start, out);
  if (const auto& seam = after_decision()) seam(conn, w);
}

// One function object serves the whole process; callers set it by assigning to the returned
// reference.
std::function<void(db::Connection&, const Json& w)>& after_decision() {
  static std::function<void(db::Connection&, const Json& w)> seam;
  return seam;
}

// The cut applies to the finished sentence, so the opening words count towards the 300 characters.
std::string could_not_bring_in(const std::string& message) {
  const std::string why = message.find(db::BOOKS_CLOSED) != std::string::npos
                              ? "its date is on or before the day the books are closed through (P&L page)"
                              : message;
  return text::cut("Couldn't be brought in: " + why, 300);
}

std::vector<std::pair<std::string, std::string>> retry_waiting(db::Connection& conn) {
  std::vector<Value> ids;
  // The ids are gathered before the loop because each pass commits or rolls back and may change
  // which records are waiting.
  for (const auto& r : conn.execute("SELECT woo_id FROM woo_orders WHERE store_id = ? AND state = 'waiting'",
                                    {Value(stores::_sid(conn))})
                           .fetchall())
    ids.push_back(r["woo_id"]);
  std::vector<std::pair<std::string, std::string>> done;
  for (const Value& id : ids) {
    const Json woo_id = id.to_json();
    try {
      const auto r = retry(conn, woo_id);
      conn.commit();
      if (r && r->state == TryResult::State::Imported && r->order_id) done.emplace_back(id_key(woo_id), *r->order_id);
    } catch (const std::exception& e) {
      // The rollback must come before the problem is written; otherwise the commit below would
      // keep the failed try's partial writes. The state test leaves alone a record that no longer
      // waits.
      conn.rollback();
      conn.execute(
          "UPDATE woo_orders SET problem = ? WHERE woo_id = ? AND store_id = ? AND state = 'waiting'",
          {Value(text::cut("Couldn't be brought in: " + std::string(e.what()), 300)), id, Value(stores::_sid(conn))});
      conn.commit();
    }
  }
  conn.commit();
  return done;
}

}  // namespace kr::woo
