// A sales person's own sales to their own customers, from the stock they
// hold, and the steps that follow: taking a line off, sending, cancelling,
// recording what the customer paid. A line from the business's stock they
// hold is settled at once on the sale's settlement order, the business's
// order to them for those vials. Nothing here commits; every refusal is a
// MoveError raised before the step changed anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// The own_sales row, or none; none also when `person_id` is given and the
// sale is another person's.
std::optional<Map> own_sale(db::Connection& conn, int64_t sale_id, std::optional<int64_t> person_id = std::nullopt);

// Starts an "Open" sale dated today for one of the person's customers (an
// "Inactive" one counts, a "Blocked" one doesn't); its id.
int64_t own_sale_new(db::Connection& conn, int64_t person_id, const Value& customer_id,
                     const std::optional<std::string>& by = std::nullopt);

// The lots an own sale of the product takes, in the order it takes them:
// the business's stock the person holds, then their own (`theirs` true),
// each by day received (none first), then lot id. A person on commission
// gets nothing while any of the business's stock of it they hold sells,
// else only their own.
std::vector<std::pair<Map, bool>> own_lots_for(db::Connection& conn, int64_t person_id, const std::string& sku);

// Adds vials of one product to an open sale, one new line per lot taken,
// each business line settled at once. `quantity` is a number or the text
// as typed; `price` none, a number or text.
void own_sale_add(db::Connection& conn, int64_t sale_id, const std::string& sku, const Value& quantity,
                  const Value& price = Value());

// The person's own sales, newest first, each with customer_name, vials,
// total (priced lines only) and unpriced (lines without a price).
List own_sales_of(db::Connection& conn, int64_t person_id);

// Takes one line off an open sale, and its settlement line with it.
void own_sale_remove(db::Connection& conn, int64_t sale_id, int64_t line_id);
// Marks an open sale sent: the day strict (YYYY-MM-DD, today or before;
// empty: today), tracking and carrier trimmed, empty as none. Refused
// while a line's lot is recalled, on hold, quarantined, disposed or expired.
void own_sale_ship(db::Connection& conn, int64_t sale_id, const std::string& tracking = "",
                   const std::string& carrier = "", const std::string& day = "");
// Cancels an open sale: its settlement lines come off, its lines stay.
void own_sale_cancel(db::Connection& conn, int64_t sale_id);
// Records what the customer paid, read as the decimal typed and kept to
// the cent (0 to 100,000,000); the sale is not read.
void own_sale_paid(db::Connection& conn, int64_t sale_id, const Value& amount);

// The one way to run a step for a sales person: the sale is found with
// their id first, and the step runs only when it is theirs. The sale as it
// was before the step, or none (nothing run) when it isn't theirs.
std::optional<Map> as_person(db::Connection& conn, int64_t sale_id, int64_t person_id,
                             const std::function<void()>& step);

// ---- Settling (used by the steps above; open for their tests) ----

// Puts the own-sale line `line_id` on the sale's settlement order, making
// that order (or a new one, when the linked order is gone) first.
void settle_line(db::Connection& conn, const Map& sale, int64_t line_id);
// Refuses when the sale's day lies in the business's closed books.
void _open_day(db::Connection& conn, const Map& sale);
// Takes those settlement lines off and removes an emptied order without a
// payment; refuses a refund standing on an emptied order, and a payment
// that would exceed what the order then costs. A refusal or a database
// error leaves everything as it was, the caller's earlier writes included.
void _drop_settlement(db::Connection& conn, int64_t sale_id, const std::vector<int64_t>& order_line_ids);

// A whole number from 0 (with allow_zero) or 1 up to 1,000,000, as typed or
// given; refused in words naming `what`.
double _whole(const Value& v, const std::string& what, bool allow_zero = false);

}  // namespace kr::sales
