// kr::woo, the orders a store sent out itself before they came in here.
#pragma once

#include <string_view>

#include "db/connection.h"

namespace kr::woo {

// Every line of order `oid` with a SKU that isn't ticked packed yet is
// ticked at the order's date sent (the moment now when it has none) by
// vocab::PACKED_BY; lines already ticked keep who and when. The caller
// commits.
void mark_packed(db::Connection& conn, std::string_view oid);

}  // namespace kr::woo
