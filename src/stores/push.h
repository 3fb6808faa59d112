// kr::stores, telling the stores about changes made here: the WooCommerce
// and EZFormz push hooks and how often pushes were asked for.
//
// A push never fails the request that asked for it: it runs later on the
// application's background worker (page_context/pushes.h), with a connection of
// its own, and what fails there is logged and left to the stores' next
// periodic check.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// What the order pushes do once run in the background, each given a
// connection of its own. The store connections fill them in; until then they log only.
struct PushHooks {
  std::function<void(db::Connection&)> woo;
  // The WooCommerce price push; until set, it only counts (push_prices_everywhere).
  std::function<void(db::Connection&)> woo_prices;
  std::function<void(db::Connection&, const std::string& order_id)> ezformz;
};
PushHooks& push_hooks();

// How many times each order push was asked for, and each price push ran,
// since the program started (tests count them).
struct PushCounts {
  std::atomic<int64_t> woo{0};
  std::atomic<int64_t> ezformz{0};
  std::atomic<int64_t> woo_prices{0};
  std::atomic<int64_t> ezformz_prices{0};
};
PushCounts& push_counts();

}  // namespace kr::stores
