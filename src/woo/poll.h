// kr::woo, the automatic store check: whether a store's check is due, the
// counts the store banners show, one pass over every store in use, a loop
// of passes, and moving a time stamp on by minutes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "woo/result.h"

namespace kr::woo {

// Minutes between two automatic checks of one store.
inline constexpr int64_t EVERY_MINUTES = 15;

// `stamp` (an ISO date or date-time: YYYY-MM-DD[T or blank]HH:MM[:SS[.f]]
// with an optional Z or +HH:MM, a date alone being its midnight) moved on
// by `minutes` on the wall clock, to the second, with a T and the stamp's
// offset kept; "" when the stamp doesn't read (or the day would leave the
// years 1 to 9999). Never throws.
std::string _plus_minutes(std::string_view stamp, int64_t minutes);

// Whether the current store's automatic check is due at `now` (a local
// ISO date-time; the clock's present moment when none): `auto` set, the
// store connected, and its last_check missing, unreadable, at least
// EVERY_MINUTES old, or later than now (the computer's clock was set back).
bool due(db::Connection& conn, const std::optional<std::string>& now = std::nullopt);

// The store banners' figures over the stores in use: store orders waiting
// to come in, imported ones with a needs-a-look note, and rows whose last
// push failed; `store` the lowest store with any of them unless that is 1.
// Zeros and no store on any failure.
struct BannerCounts {
  int64_t waiting = 0, flagged = 0, push_errors = 0;
  std::optional<int64_t> store;
};
BannerCounts counts(db::Connection& conn);

// The check the pass runs for a due store; sync unless a test sets another.
std::function<CheckResult(db::Connection&)>& poll_check();

// One pass: on a connection of its own, every store in use whose check is
// due gets one (poll_check); an error result is logged as a warning naming
// the store, a check with news at info level. A failure raised on the way
// ends the pass with the warning "WooCommerce check skipped: ...". Never
// throws.
void poll_once();

// Passes until `wait` says to stop: wait(every) returns true once the stop
// is asked for (at once when it already was), and each time it returns
// false a pass runs. Nothing in the program starts it.
void poll_loop(const std::function<bool(double seconds)>& wait, double every = 60);

}  // namespace kr::woo
