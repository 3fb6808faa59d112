// The packing slips' records: one slip per order from its order, customer,
// lines and the packing-slip template, and the made-up slip the Settings
// preview shows before there is any order. Neither reads the database.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"

namespace kr::shipping {

// A slip's QR code of `text` (3 pixels a module, a border of 2) as safe
// markup, or none when the text is too long for a code.
Value slip_qr(const std::string& text);

// The host of a link, lower case and without port; the whole link when it
// has none.
std::string link_host(const std::string& link);

// The link when it is http or https (so it may go into an href), else none.
Value web_href(const std::string& link);

// One slip: {o, cust, addr, lines, expiry, message, footer, qr, coa_qrs,
// coa_page}. `lines` are the lines to print (services already left out);
// `meta` the settings for this slip; `expiry` lot id -> expiration date;
// `links` lot id -> lab link (keys compared without case); `page` the
// box's lab-results address. A code too long for QR has no svg: the slip
// shows its host in its place and the rest of the slip stands.
Map _slip(const Value& o, const Value& cust, const List& lines, const Map& tpl, const Map& meta,
          const std::map<std::string, Value>& expiry, const std::map<std::string, std::string>* links,
          const std::optional<std::string>& page);

// The made-up order ORD-0001 of today with its two lines, as `tpl` draws it.
Map _sample_slip(const Map& tpl, const Map& meta);

}  // namespace kr::shipping
