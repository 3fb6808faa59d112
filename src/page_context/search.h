// The global search behind the search palette.
#pragma once

#include <string>

#include "core/value.h"

namespace kr::web {
class Request;
}

namespace kr::page_context {

// What the person may open that matches `q` (the caller trims it): a list of
// {type, label, sub, url}, at most 60, best first. Lots, SKUs, orders and
// customers (8 of each) and vendors (6) whose main fields contain q (SQL
// LIKE "%q%": ASCII case ignored, "%" and "_" act as wildcards); an order
// also by its store order number ("#" prefixes dropped). Ranked stably: a
// label equal to q (ignoring case) first, then labels starting with q,
// then the rest; then only addresses _can_open accepts. Empty for an empty
// q, without reading. Reads on the request's connection, for its person.
List _search_results(web::Request& req, const std::string& q);

}  // namespace kr::page_context
