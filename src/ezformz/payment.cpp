/*
 * Settles what a payment seen on EZFormz means for the order here. _paid_there compares the kept
 * copy, the new submission, the row's paid_seen and the payments table, then records, flags or
 * does nothing. paid_seen is the memory between readings: once it is set, no later reading records
 * a payment through here.
 */
#include "ezformz/payment.h"

#include <algorithm>

#include "core/clock.h"
#include "core/text.h"
#include "exchange/ezforms/catalog.h"
#include "exchange/jotform/jotform.h"
#include "ezformz/changes.h"
#include "ezformz/kept_copy.h"
#include "ezformz/records.h"

namespace kr::ezformz {

namespace {

bool paid_here(db::Connection& conn, std::string_view oid) {
  return conn.execute("SELECT 1 FROM payments WHERE order_id = ?", {Value(oid)}).fetchone().has_value();
}

// Nothing is noted in `out` unless _flag answers true; the search keeps an order from being listed
// twice.
void raise(db::Connection& conn, std::string_view ez_id, std::string_view oid, std::string_view flag, Tally* out) {
  if (!_flag(conn, ez_id, flag) || !out) return;
  if (std::find(out->flagged.begin(), out->flagged.end(), oid) == out->flagged.end()) out->flagged.emplace_back(oid);
}

}  // namespace

void _paid_seen(db::Connection& conn, std::string_view ez_id) {
  // The IS NULL test keeps the first time seen when this runs again.
  conn.execute("UPDATE ezformz_orders SET paid_seen = ? WHERE ez_id = ? AND paid_seen IS NULL",
               {Value(clock::now_iso()), Value(ez_id)});
}

void _paid_there(db::Connection& conn, std::string_view ez_id, std::string_view oid, const Json& before,
                 forms::Submission& sub, Tally* out) {
  if (oid.empty() || !before.is_object()) return;
  if (!before.empty() && ezforms::is_paid(Value::from_json(before))) {
    _paid_seen(conn, ez_id);
    return;
  }
  if (!sub.paid.value_or(false)) return;
  if (const auto row = _row(conn, ez_id); row && (*row)["paid_seen"].truthy()) {
    if (!paid_here(conn, oid)) raise(conn, ez_id, oid, PAID_NOT_HERE, out);
    return;
  }
  const auto order =
      conn.execute("SELECT status, notes, ship_date, order_date FROM orders WHERE order_id = ?", {Value(oid)})
          .fetchone();
  if (!order || paid_here(conn, oid)) {
    _paid_seen(conn, ez_id);
    return;
  }
  // An empty kept copy can't show that the order was unpaid before, so the order's notes must
  // carry NOT_PAID_NOTE instead. A flagged order leaves paid_seen unset.
  std::string_view flag;
  if ((*order)["status"].text_or_empty() == "Cancelled")
    flag = PAID_CANCELLED;
  else if (before.empty() && !text::contains((*order)["notes"].text_or_empty(), NOT_PAID_NOTE))
    flag = PAID_NOT_HERE;
  if (!flag.empty()) {
    raise(conn, ez_id, oid, flag, out);
    return;
  }
  // The first date that isn't empty wins: without a paid_date or ship date, an order date of
  // 2024-03-05 dates the payment.
  std::string date = sub.paid_date.value_or("");
  for (const char* col : {"ship_date", "order_date"})
    if (date.empty()) date = (*order)[col].text_or_empty();
  if (date.empty()) date = clock::today();
  sub.paid_date = date;
  jotform::record_payment(conn, std::string(oid), sub);
  _paid_seen(conn, ez_id);
  if (out) out->paid.emplace_back(oid);
}

}  // namespace kr::ezformz
