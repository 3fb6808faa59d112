// kr::woo, what a store changed on an order already here, noted on its
// record for a look (never applied by itself): refunds made in the store
// and an edited total. Nothing here commits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// What the store says was refunded on store order `w`: the refunds'
// amounts whatever their sign, added and rounded to cents.
double _store_refunded(const Json& w);

// Adds `text` as a line of the needs-a-look note of store order `woo_id` of
// the current store ("; " between lines). False, changing nothing, when
// the note already holds the text anywhere in it.
bool _flag(db::Connection& conn, const Json& woo_id, std::string_view text);

// Notes what the store changed on store order `w` since its record `row`
// kept it: refunds the kept copy doesn't list and no refund here stands
// for (woo_refund_push), 0.01 or more together; a total moved by 0.005 or
// more (a kept copy without a total is never compared). Returns the lines
// newly added to the note, refunds first.
std::vector<std::string> _store_news(db::Connection& conn, const Json& w, const db::Row& row);

// Money in those lines: "$" and the amount with thousands commas and two
// decimals; a minus sign comes after the dollar sign.
std::string _usd(double v);

}  // namespace kr::woo
