// Save-time guards and customer contacts.
//
// The guards answer true or false; the caller words the refusal and changes
// nothing. Contacts typed outside (a store checkout, an order form) only
// ever fill blank fields of a customer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "calc/base/base.h"

namespace kr::calc {

// An order that has been sent (a ship date) and isn't cancelled.
bool sent_not_cancelled(db::Connection& conn, const Value& order_id);
// A lot (a v_lot row as a map) that has a day received or has sold vials.
bool lot_came_in(const Value& lot);
// True when the value names a price list that isn't there ("3", 3, "3.0"
// name list 3; a blank names none and is allowed).
bool no_such_price_list(db::Connection& conn, const Value& v);
// A product marked not for sale that isn't a testing service.
bool not_for_sale(db::Connection& conn, const Value& sku);

inline constexpr std::array<std::string_view, 3> CONTACT_APPS{"telegram", "whatsapp", "discord"};
// A messaging handle tidied: blanks collapsed and trimmed, cut to 60
// characters; none when fewer than two characters remain once "@", "+" and
// spaces are stripped from its ends.
std::optional<std::string> contact_value(const Value& v);
// Fills the customer's blank telegram, whatsapp, discord and phone from
// `found` (a map of those names); returns how many fields were filled (the
// rows each UPDATE changed). The caller commits.
int64_t fill_contacts(db::Connection& conn, const Value& cid, const Value& found);

}  // namespace kr::calc
