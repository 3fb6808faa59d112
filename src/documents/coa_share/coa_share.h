// Sharing published certificates with customers: each order's private
// lab-results page, "{web address}/c/{key}", under the web address customers
// reach this application at (meta coa_public_url).
//
// This holds what the packing slips and the shipped email need: the web
// address, the order's page key and the page's address.
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"

namespace kr::coa_share {

// The web address for customers, blanks and trailing "/" removed; none
// when it isn't set.
std::optional<std::string> public_base(db::Connection& conn);

// The order's page key; with `make`, a missing one is made (18 random
// bytes, URL-safe Base64) and committed at once on `conn`, which commits
// anything else pending there too. None when the order doesn't exist, or
// it has no key and `make` is off.
std::optional<std::string> token(db::Connection& conn, const std::string& order_id, bool make = true);

// Whether the order's box holds a lot (its batch) with a published COA or
// retest: lines with a lot, not services, of a quantity above 0.
bool has_published(db::Connection& conn, const std::string& order_id);

// The address of the order's lab-results page; none when no web address is
// set, nothing in the box is published, or there is no key (and `make` is
// off). With `make` the key is made and committed as `token` does.
std::optional<std::string> page_url(db::Connection& conn, const std::string& order_id, bool make = true);

}  // namespace kr::coa_share
