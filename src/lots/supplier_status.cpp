/*
 * Carries a supplier order through its closing actions and records how its damaged or short claims
 * are settled. The two halves meet in the supplier_claims table: completing an order adds short
 * claims through _close_short, save_claim then fills in their outcome, and reopening deletes the
 * open short ones that carry no outcome yet. change_supplier_status decides from the order Map it
 * is handed and doesn't read the row again, so the caller must pass a current one. Messages for
 * the user collect in the returned struct.
 */
#include "lots/supplier_status.h"

#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "lots/errors.h"
#include "lots/lots.h"
#include "lots/supplier.h"

namespace kr::lots {
namespace {

std::string plural(int64_t n) { return n == 1 ? "" : "s"; }

}  // namespace

std::optional<Map> supplier_claim(db::Connection& conn, int64_t cid) {
  auto row = conn.execute("SELECT * FROM supplier_claims WHERE id = ?", {Value(cid)}).fetchone();
  if (!row) return std::nullopt;
  return std::move(*row).to_map();
}

// From `claim` only the id and the earlier resolved_at are read. All four columns are written on
// each save, so the caller must pass the amount and note it wants kept as well as the ones that
// changed.
std::string save_claim(db::Connection& conn, const Map& claim, const std::string& status,
                       const std::string& amount_back, const std::string& note) {
  const std::string& chosen = status;
  // Blank stays null and a typed 0 is stored as 0. Reopening relies on that difference, since it
  // deletes only claims whose amount_back is null.
  const std::string typed = text::strip(amount_back);
  Value amount;
  if (!typed.empty()) {
    auto n = helpers::num_or_none(Value(typed));
    // The sign is tested before rounding, so -0.001 is refused instead of being rounded to zero.
    if (!n || *n < 0) throw LotError("Enter the amount back as an amount, e.g. 45.00.");
    amount = Value(num::round(*n, 2));
  }
  // Trimming comes first, so leading blanks don't use up the 300 characters.
  const std::string kept_note = text::cut(text::strip(note), 300);
  Value resolved;
  if (chosen != "Open") {
    const std::string had = claim.get("resolved_at").text_or_empty();
    resolved = Value(had.empty() ? clock::now_iso() : had);
  }
  db::update(conn, "supplier_claims",
             Map{{"status", Value(chosen)},
                 {"amount_back", amount},
                 {"note", kept_note.empty() ? Value() : Value(kept_note)},
                 {"resolved_at", resolved}},
             "id", claim.get("id"));
  return chosen;
}

SupplierStatusChange change_supplier_status(db::Connection& conn, const Map& order, const std::string& action,
                                            const std::optional<std::string>& who) {
  const std::string status = order.get("status").text_or_empty();
  const std::string po = order.get("po_number").text_or_empty();
  const Value oid = order.get("id");
  // Whether anything at all came in, on any line.
  const bool any_in = figure(order.get("kits_received")) > 0.0001;
  SupplierStatusChange out;
  if (action == "complete" && status == "Placed") {
    // _close_short sets the order's status and closed_at itself, so this branch has no update of
    // its own.
    const auto shorts = _close_short(conn, oid.as_int(), who);
    std::string text = text::fill("{} marked complete; anything not received no longer counts as on order.", {po});
    if (!shorts.empty()) text += text::fill(" Short, now claimed back: {}.", {text::join(shorts, ", ")});
    out.notes.emplace_back(text, "ok");
  } else if (action == "cancel" && (status == "Draft" || status == "Placed")) {
    // The figure is in kits of 10 vials, so a single vial counts as 0.1 and is enough to block the
    // cancel.
    if (any_in) {
      out.refused = "Part of it has come in, so it can't be cancelled. Mark it complete instead.";
      return out;
    }
    db::update(conn, "supplier_orders", Map{{"status", Value("Cancelled")}, {"closed_at", Value(clock::now_iso())}},
               "id", oid);
    out.notes.emplace_back(text::fill("{} cancelled.", {po}), "ok");
  } else if (action == "reopen" && (status == "Received" || status == "Cancelled")) {
    // The order date stands in for the earlier status, which isn't stored: a draft cancelled
    // before it was placed has none and goes back to "Draft".
    const bool placed = !order.get("order_date").text_or_empty().empty();
    db::update(conn, "supplier_orders", Map{{"status", Value(placed ? "Placed" : "Draft")}, {"closed_at", Value()}},
               "id", oid);
    // Untouched open short claims go: their vials are on order again. Ones
    // with a note or an amount back (0 included) stay for the owner.
    const int64_t removed = conn.execute(
                                    "DELETE FROM supplier_claims WHERE order_id = ? AND kind = 'short' AND "
                                    "status = 'Open' AND amount_back IS NULL AND COALESCE(note, '') = ''",
                                    {oid})
                                .rowcount();
    // Counted after the delete, so only claims with a note or an amount remain: of three open
    // short claims, one with a note, 2 are removed and 1 is kept.
    const int64_t kept = conn.execute(
                                 "SELECT COUNT(*) FROM supplier_claims WHERE order_id = ? AND kind = 'short' AND "
                                 "status = 'Open'",
                                 {oid})
                             .scalar()
                             .as_int();
    const std::string n = std::to_string(removed);
    out.notes.emplace_back(
        text::fill("{} reopened.{}",
                   {po, removed > 0 ? text::fill(" {} open short claim{} removed: those items are on order again.",
                                                 {n, plural(removed)})
                                    : std::string()}),
        "ok");
    if (kept > 0)
      out.notes.emplace_back(
          text::fill("{} open short claim{} kept because {} a note or an amount back. Those items now show as both "
                     "on order and claimed: under Damaged and Short, decide whether {} still stand{}.",
                     {std::to_string(kept), plural(kept), kept == 1 ? "it has" : "they have", kept == 1 ? "it" : "they",
                      kept == 1 ? "s" : ""}),
          "warn");
  } else if (action == "delete" && (status == "Draft" || status == "Cancelled") && !any_in) {
    // Nothing in the schema removes an order's lines and claims with it, so
    // they go here, in the same commit as the order.
    conn.execute("DELETE FROM supplier_claims WHERE order_id = ?", {oid});
    conn.execute("DELETE FROM supplier_order_lines WHERE order_id = ?", {oid});
    conn.execute("DELETE FROM supplier_orders WHERE id = ?", {oid});
    // This also commits whatever the caller had already written in the same transaction.
    conn.commit();
    out.notes.emplace_back(text::fill("{} deleted.", {po}), "ok");
    out.deleted = true;
  } else {
    // A delete with goods received ends here too, without a reason text, while a blocked cancel
    // sets `refused` and leaves `allowed` true.
    out.allowed = false;
  }
  return out;
}

}  // namespace kr::lots
