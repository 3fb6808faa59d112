// kr::privacy: keeping a customer's personal details where they belong.
//
// This part holds the note rules: which lines of an order's notes the
// program itself wrote about orders taken from EZFormz, so that customer
// documents print only the buyer's and the operator's own lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kr::privacy {

// Opens the note that lists what an EZFormz order's form held and the
// matched customer's record did not take.
inline constexpr const char* FORM_CONTACTS_NOTE = "On the form, not added to the customer";
// Opens the line holding the seller's own note on an EZFormz order.
inline constexpr const char* SELLER_NOTE = "Your note on EZFormz: ";

// Whether a note line is one the program writes about an EZFormz order.
bool is_ezformz_line(std::string_view line);

// The notes split into lines, the program's EZFormz lines dropped, the rest
// joined with line feeds and trimmed; none when nothing is left.
std::optional<std::string> customer_notes(std::string_view notes);

}  // namespace kr::privacy
