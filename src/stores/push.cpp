/*
 * Keeps one set of push hooks and one set of counters for the whole program, built on first use
 * and returned by reference, so a hook assigned through push_hooks() replaces its default.
 */
#include "stores/push.h"

#include "core/log.h"
#include "db/db.h"
#include "stores/catalog_links.h"

namespace kr::stores {

PushHooks& push_hooks() {
  static PushHooks hooks{[](db::Connection&) { log::info("woo-push: no store connection tells stores yet"); },
                         [](db::Connection& c) { push_prices_everywhere(c); },
                         [](db::Connection&, const std::string& order_id) {
                           log::info("ezformz-push: no EZFormz connection yet for order " + order_id);
                         }};
  return hooks;
}

PushCounts& push_counts() {
  static PushCounts counts;
  return counts;
}

}  // namespace kr::stores
