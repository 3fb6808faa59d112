// kr::woo, what a store order says about paying and about the person: the
// payment method here for the store's way of paying, store amounts as
// money, and the ship-to address with the customer's name and contacts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "woo/json.h"

namespace kr::woo {

// The payment words in the order they are tried, each with the payment
// method it stands for.
const std::vector<std::pair<std::string_view, std::string_view>>& _METHODS();

// The payment method here for a store order: the first of _METHODS whose
// word occurs anywhere in its payment title and gateway id (each trimmed
// and in lower case, joined by a space); "Other" when none does.
std::string payment_method(const Json& w);

// A store amount in dollars rounded to cents (the exact binary value, halves
// to even): a number as it is, or a text holding a plain decimal number
// with blanks around it. 0 for nothing, the empty text, any other text (a
// thousands comma, a dollar sign), booleans, NaN, infinity and other kinds.
double _money(const Json& v);

// The ship-to address of a store order (the billing address when the
// ship-to street is blank), with exactly the texts name, company, email,
// phone, address_line1, address_line2, city, postal_code, ship_to_state
// and country, in that order. Name, company, phone and country fall back
// to the other address part by part; the name then to the billing company
// and e-mail; state and country are in capitals and "US" is "USA".
Map _addr(const Json& w);
// The name part of _addr before its fallbacks: the typed first and last
// names of the chosen address (else the billing one's), joined by a space.
std::string _typed_name(const Json& w);

}  // namespace kr::woo
