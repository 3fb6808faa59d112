// kr::woo, the store coupons as the intake weighs them.
#pragma once

#include <string_view>

#include "db/connection.h"

namespace kr::woo {

// Whether coupon `code` counts as this system's promo code for the store
// being worked on: never for a sales person's own code; always when no
// store in use has a coupon linked to it; else only when one of those links
// is this store's. Reads only.
bool code_counts_here(db::Connection& conn, std::string_view code);

}  // namespace kr::woo
