// What the sales library's operations share and its later parts reuse: the
// time stamp, counts as typed, one lot as the lot view shows it, and the
// business's orders to a sales person. Nothing here commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// Local date and time to the second, YYYY-MM-DDTHH:MM:SS.
std::string _now();

// A count as typed or given: a number as it is, a text read as Python's
// float() reads it (blanks around, "3.0", "1e3", "inf"); none when missing,
// empty or unreadable.
std::optional<double> read_count(const Value& v);
// A count 1 or more, whole and finite.
bool whole_count(double n);
// A count in the %g form of messages: 4, not 4.0.
std::string g(double n);

// Text trimmed; none when nothing is left.
Value stripped_or_none(const std::string& s);
// A day typed exactly as YYYY-MM-DD, a real calendar day, today or before.
bool strict_past_day(const std::string& day);

// Lot ids compare as SQLite's NOCASE does: ASCII letters only.
bool same_id(const std::string& a, const std::string& b);

// The whole v_lot row of that lot id, or none.
std::optional<Map> _lot(db::Connection& conn, const std::string& lot_id);
// The sku of the lot, or none when there is no such lot.
std::optional<std::string> _lot_sku(db::Connection& conn, const std::string& lot_id);

// A new order to the person, dated and shipped `day`, "Delivered", at their
// price list, with no discount, the customer's starting tax rate and the
// note; its id. The closed-books guard refuses a day inside closed books.
std::string _order_to_person(db::Connection& conn, const Map& p, const std::string& day, const std::string& note);
// A line on that order at the price list's price per vial (no kit size),
// numbered after the order's last; (price, the new line's id). Passes the
// sales guards, so it also goes onto an order that already holds a sales
// person's stock. Run _priced first: an unpriced product gets no price.
std::pair<std::optional<double>, int64_t> _add_line(db::Connection& conn, const std::string& order_id, const Value& sku,
                                                    const std::string& lot_id, double vials,
                                                    const Value& price_list_id);
// Refuses (MoveError) when the person's price list has no price for the
// product, worded for the owner or, with `theirs_reading`, for the person.
void _priced(db::Connection& conn, const Map& p, const Value& sku, bool theirs_reading = false);
// The day the books are closed through when `day` is on or before it.
std::optional<std::string> _closed_day(db::Connection& conn, const std::optional<std::string>& day);

}  // namespace kr::sales
