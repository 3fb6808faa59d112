// The steps after an own sale is started: a line off, sent, cancelled,
// what the customer paid; and the whole-number reading they share with the
// incoming shipments.
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "sales/internal/helpers.h"
#include "sales/own.h"
#include "sales/sales.h"
#include "vocab/vocab.h"

namespace kr::sales {

namespace {

// A sale that wasn't found counts as not open, so callers get one refusal for both cases. A null
// ship date reads as empty, which means unsent.
bool open_unsent(const std::optional<Map>& sale) {
  return sale && sale->get("status").text_or_empty() == "Open" && sale->get("ship_date").text_or_empty().empty();
}

// How a blocking lot status reads in a sentence.
std::string status_word(const std::string& status) {
  // Lowercasing alone would give "is hold", so this one gets its own wording.
  if (status == "Hold") return "on hold";
  return text::lower(status);
}

}  // namespace

// Takes the line's settlement back before deleting the line, because the settlement's id is known
// from that row.
void own_sale_remove(db::Connection& conn, int64_t sale_id, int64_t line_id) {
  auto sale = own_sale(conn, sale_id);
  if (!open_unsent(sale)) throw MoveError("Lines can only come off a sale that's still open and not sent.");
  // Matching on the sale as well keeps a line id of another sale from being removed through this
  // one.
  auto line = conn.execute("SELECT settlement_line_id FROM own_sale_lines WHERE id = ? AND sale_id = ?",
                           {Value(line_id), Value(sale_id)})
                  .fetchone();
  if (!line) throw MoveError("There's no such line on that sale.");
  const Value settled = (*line)[0];
  // A line without a settlement touches no business order, so it can come off without the open day
  // check.
  if (!settled.is_none()) {
    _open_day(conn, *sale);
    _drop_settlement(conn, sale_id, {settled.as_int()});
  }
  conn.execute("DELETE FROM own_sale_lines WHERE id = ?", {Value(line_id)});
}

// Sending changes the sale's own row and nothing else here. Once the status is Sent and the ship
// date is set, open_unsent is false, so lines can't be added or removed and the sale can't be
// cancelled.
void own_sale_ship(db::Connection& conn, int64_t sale_id, const std::string& tracking, const std::string& carrier,
                   const std::string& day) {
  auto sale = own_sale(conn, sale_id);
  if (!open_unsent(sale)) throw MoveError("That sale is already sent or cancelled.");
  // The line's lot id on the left keeps its NOCASE collation for the match.
  auto lines = conn.execute(
                       "SELECT sl.lot_id, l.status FROM own_sale_lines sl LEFT JOIN lots l ON sl.lot_id = l.lot_id "
                       "WHERE sl.sale_id = ? ORDER BY sl.id",
                       {Value(sale_id)})
                   .fetchall();
  if (lines.empty()) throw MoveError("Add what they're buying first.");
  // One blocked lot refuses the whole sale, and the loop finishes before anything is written. A
  // lot missing from the lots table gives a null status, read as empty text.
  for (const auto& r : lines) {
    const std::string status = r[1].text_or_empty();
    const auto& blocking = vocab::BLOCKING_STATUSES;
    if (std::find(blocking.begin(), blocking.end(), status) != blocking.end())
      throw MoveError("Lot " + r[0].text_or_empty() + " is " + status_word(status) +
                      ", so this sale can't be sent. Take that line off, or ask the owner when the lot is cleared.");
  }
  if (!day.empty() && !strict_past_day(day))
    throw MoveError("Type the day it was sent as a date, today or before (YYYY-MM-DD).");
  // An empty day means today. Blank tracking and carrier are stored as null.
  conn.execute("UPDATE own_sales SET status = 'Sent', ship_date = ?, tracking_number = ?, carrier = ? WHERE id = ?",
               {Value(day.empty() ? clock::today() : day), stripped_or_none(tracking), stripped_or_none(carrier),
                Value(sale_id)});
}

// The lines stay on the cancelled sale; what goes is their settlement with the business and the
// link to it.
void own_sale_cancel(db::Connection& conn, int64_t sale_id) {
  auto sale = own_sale(conn, sale_id);
  if (!open_unsent(sale)) throw MoveError("Only a sale that's still open and not sent can be cancelled.");
  // The ids are collected first because the links are cleared further down.
  std::vector<int64_t> settled;
  for (const auto& r : conn.execute("SELECT settlement_line_id FROM own_sale_lines WHERE sale_id = ? AND "
                                    "settlement_line_id IS NOT NULL ORDER BY id",
                                    {Value(sale_id)})
                           .fetchall())
    settled.push_back(r[0].as_int());
  // The day matters only when there are settlements to undo, so a sale from the person's own lots
  // can be cancelled without this check.
  if (!settled.empty()) _open_day(conn, *sale);
  // Also with none: an emptied order left from earlier is checked and removed.
  _drop_settlement(conn, sale_id, settled);
  conn.execute("UPDATE own_sale_lines SET settlement_line_id = NULL WHERE sale_id = ?", {Value(sale_id)});
  conn.execute("UPDATE own_sales SET status = 'Cancelled' WHERE id = ?", {Value(sale_id)});
}

// Sets the amount paid so far rather than adding to it: entering 50 and then 120 leaves 120. The
// sale's status isn't looked at.
void own_sale_paid(db::Connection& conn, int64_t sale_id, const Value& amount) {
  const char* why = "Type the amount, e.g. 120.";
  std::optional<double> cents;
  // A number is turned into its printed form first, so it goes through the same decimal reading as
  // typed text.
  if (amount.is_number())
    cents = num::parse_decimal(num::repr(amount.as_real()), 2);
  else if (amount.is_string())
    cents = num::parse_decimal(amount.str(), 2);
  // Phrased as "not within range" so that NaN is refused too. Both ends, 0 and 1e8, are accepted.
  if (!cents || !(*cents >= 0 && *cents <= 1e8)) throw MoveError(why);
  conn.execute("UPDATE own_sales SET paid = ? WHERE id = ?", {Value(*cents), Value(sale_id)});
}

// Reads a number or numeric text, refusing fractions, negatives and infinities; `what` names the
// thing in the refusal.
double _whole(const Value& v, const std::string& what, bool allow_zero) {
  std::optional<double> n;
  if (v.is_number())
    n = v.as_real();
  else if (v.is_string())
    n = num::parse_float(v.str());
  if (!n) throw MoveError("Type " + what + " as a whole number.");
  const double x = *n;
  // The finite check is needed because infinity equals its own floor. 1,000,000 passes and
  // 1,000,001 doesn't; 0 passes when allow_zero is set, and 2.5 is refused either way.
  if (!std::isfinite(x) || x != std::floor(x) || x < 0 || (x == 0 && !allow_zero) || x > 1'000'000)
    throw MoveError("Type " + what + " as a whole number" + (allow_zero ? "" : ", 1 or more") + ".");
  return x;
}

}  // namespace kr::sales
