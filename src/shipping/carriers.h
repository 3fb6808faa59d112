// The carrier rules: how a tracking number is written before it is compared
// or linked, which carrier a number's shape belongs to, which carrier a
// carrier's name means however it was written, and the carrier's own
// tracking page for a number. Plain functions of text: no state, no
// database, no network; none raises.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace kr::shipping {

// Carrier name -> its public tracking page, the number going in the {}.
// The four carriers in the order of the carrier list.
const std::vector<std::pair<std::string, std::string>>& CARRIER_TRACK_URLS();

// The number without white space or hyphens, in upper case; nothing else
// is removed. Absent or empty: "".
std::string clean_tracking(const Value& number);
// "UPS", "USPS", "FedEx" or "DHL" from the clean number's shape (each test
// on the whole number, first match wins), or none when it could be anyone's.
std::optional<std::string> guess_carrier(const Value& number);
// "USPS", "FedEx", "DHL" or "UPS" when the text names one of them ("ups"
// only as a word of its own), else the text trimmed as written; none when
// blank.
std::optional<std::string> carrier_name(const Value& carrier);
// The carrier's tracking page for the clean number, or none: no number, or
// a carrier named as something other than the four (the number's shape is
// consulted only when no carrier is given). The number is percent-encoded
// (letters, digits and "_.-~/" stay).
std::optional<std::string> tracking_url(const Value& carrier, const Value& number);

}  // namespace kr::shipping
