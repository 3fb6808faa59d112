// The bounded wait for the one store lock before the whole business is
// replaced or erased, so no store check or import writes into it meanwhile.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace kr::pages::routes_settings {

// The lock held, or nullopt when a store check or import kept it for the
// whole wait (stores::CHECK_WAIT unless shortened).
std::optional<std::unique_lock<std::timed_mutex>> wait_for_store_lock();
// Shortens the wait, so a test holding the lock doesn't hold up the suite;
// zero puts CHECK_WAIT back.
void set_store_wait(std::chrono::milliseconds wait);

}  // namespace kr::pages::routes_settings
