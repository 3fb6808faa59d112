// kr::privacy: an EZFormz order's kept copy without the person who placed
// it, as a removed customer's orders keep it.
#pragma once

#include <string>
#include <string_view>

namespace kr::privacy {

// The order (JSON text) without the person: the buyer's name, e-mail and
// phone (every top-level member named customer_*, billing_* and the plain
// name, email, phone and IP members), the shipping address but for its
// state and country, every answer typed on the form (order_items'
// custom_fields, held as an object or as JSON text), the notes and the
// seller's notes, and the payment proof's address all go; lines, amounts,
// dates, status and everything else stay, in their order. Text that isn't
// a JSON object gives "{}", so nothing of it can stay. No effect.
std::string scrub_ezformz_order(std::string_view order_json);

}  // namespace kr::privacy
