// Trying and retrying a store order.
#include "woo/try.h"

#include "core/clock.h"
#include "core/json.h"
#include "db/savepoint.h"
#include "stores/woo.h"
#include "woo/bring_in.h"
#include "woo/items.h"
#include "woo/news.h"
#include "woo/problems.h"
#include "woo/record.h"

namespace kr::woo {

TryResult try_order(db::Connection& conn, const Json& w, bool history) {
  BroughtIn got;
  {
    db::Savepoint attempt(conn);
    try {
      got = bring_in(conn, w, history);
      attempt.release();
    } catch (const stores::WooError& e) {
      // The rollback must come before _keep: the waiting record is written after the attempt's
      // changes are undone, so it isn't undone with them.
      attempt.rollback();
      const std::string why = e.what();
      _keep(conn, w, {{"state", Value("waiting")}, {"problem", Value(why)}});
      return {TryResult::State::Waiting, std::nullopt, why};
    }
  }
  const Json& id = field(w, "id");
  // Asking for the past-order way isn't enough; the order's status must also be one that
  // history_status knows. Otherwise it is recorded as an ordinary order and the refund check below
  // applies.
  const bool past = history && history_status(text_field(w, "status")).has_value();
  _keep(conn, w,
        {{"state", Value("imported")},
         {"order_id", Value(got.order_id)},
         {"problem", Value()},
         {"imported_at", Value(clock::now_iso())},
         {"note", got.note.empty() ? Value() : Value(got.note)},
         {"history", Value(past ? 1 : 0)}});
  // Amounts under one cent are ignored, so a rounding remainder such as 0.004 raises no flag.
  if (!past)
    if (const double refunded = _store_refunded(w); refunded >= 0.01)
      _flag(conn, id, "Refunded " + _usd(refunded) + " in the store before it came in: record it with Refund");
  // Reached only after a successful import. A refused order returns earlier and keeps its choices
  // for the next try.
  if (const Json picks = order_matches(conn, id); picks.is_object() && !picks.empty())
    set_order_matches(conn, id, Json());
  return {TryResult::State::Imported, got.order_id, got.note};
}

std::optional<TryResult> retry(db::Connection& conn, const Json& woo_id) {
  const auto row = _row(conn, woo_id);
  if (!row || (*row)["state"].text_or_empty() == "imported") return std::nullopt;
  auto w = json::parse((*row)["data"].text_or_empty());
  if (!w || !w->is_object())
    throw kr::Error("The kept copy of store order " + id_key(woo_id) + " isn't a store order.");
  const std::string now = text_field(*w, "status");
  const std::string first = (*row)["woo_status"].text_or_empty();
  const bool finished = history_status(now).has_value();
  // `first` is the status on the record and `now` the one in the kept copy. If only `now` is a
  // finished one, `past` is false and the order comes in as an open one.
  const bool past = finished && (first.empty() || history_status(first).has_value());
  TryResult r = try_order(conn, *w, past);
  // Applies only to an order that finished while it waited. Its tries start again from zero, and
  // woo_status moves on to the finished status.
  if (r.state == TryResult::State::Imported && finished && !past)
    conn.execute(
        "UPDATE woo_orders SET track_pending = 1, track_tries = 0, woo_status = ? "
        "WHERE woo_id = ? AND store_id = ?",
        {Value(now), Value::from_json(field(*w, "id")), Value(stores::_sid(conn))});
  return r;
}

}  // namespace kr::woo
