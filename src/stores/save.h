// kr::stores, saving one store's tab of Settings -> WooCommerce: its
// address, REST keys, first day, statuses, switches, modes and price list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// The store order statuses the owner may bring in, (key, label), in the
// order the tab draws them and a save stores them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> STATUSES{{
    {"processing", "Processing (paid)"},
    {"on-hold", "On hold (waiting for payment)"},
}};
// Who keeps coupons and promo codes in step, (key, label).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> COUPON_MODES{{
    {"off", "Don't keep coupons in step"},
    {"store", "The store: its coupons become promo codes here"},
    {"app", "This app: promo codes here become coupons in the store"},
}};
// The keys of COUPON_MODES.
inline constexpr std::array<std::string_view, 3> COUPON_KEYS{COUPON_MODES[0].first, COUPON_MODES[1].first,
                                                             COUPON_MODES[2].first};

// Checks and saves the current store's tab from `form` (field name to
// text; a field not sent is absent, which is not the same as sent blank).
// Answers the first problem found, in words for the owner, or none when
// saved; messages that are not problems go into `notes`.
//
// A changed address that names another store, on a store with store orders
// here, needs the form's store_change: "moved" keeps this store at the new
// address; "new" takes this store off (new_store) and saves the form again
// on the new store, whose id goes into `made`, with rename only when a name
// other than the old store's was typed. Clearing the address of a store
// with store orders here is refused: Disconnect is the way to stop using it.
//
// A typed secret is kept only in its locked form. With `rename`, a sent
// store_name (even blank) renames the store after the save.
//
// Takes the write lock before it reads the record. In one pass nothing is
// written before a problem is answered; on the "new" path a problem of the
// second pass comes after the old store went, so the caller must roll back
// on any problem, and commits otherwise.
std::optional<std::string> save_settings(db::Connection& conn, const Map& form, bool rename = false,
                                         std::vector<std::string>* notes = nullptr,
                                         std::vector<int64_t>* made = nullptr);

}  // namespace kr::stores
