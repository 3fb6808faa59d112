/*
 * Waits a bounded time for the store lock and hands it to the caller, who keeps it by keeping the
 * returned object.
 */
#include "pages/settings/store_wait.h"

#include <atomic>

#include "stores/current.h"

namespace kr::pages::routes_settings {

namespace {
std::atomic<int64_t> g_wait_ms{0};
}  // namespace

void set_store_wait(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }

std::optional<std::unique_lock<std::timed_mutex>> wait_for_store_lock() {
  const int64_t shortened = g_wait_ms;
  const std::chrono::milliseconds wait =
      shortened > 0 ? std::chrono::milliseconds(shortened) : std::chrono::milliseconds(stores::CHECK_WAIT);
  // Deferred because locking in the constructor would wait without limit; try_lock_for does the
  // bounded waiting.
  std::unique_lock<std::timed_mutex> lock(stores::_sync_lock(), std::defer_lock);
  if (!lock.try_lock_for(wait)) return std::nullopt;
  return lock;
}

}  // namespace kr::pages::routes_settings
