// kr::woo, one check of a store and of every store: the orders changed
// since the last complete check, read page by page on the store's own
// clock and each decided; then the waiting orders, tracking, the pushes,
// stock, prices and store accounts; then the check's bookkeeping in the
// store's settings (last_ok, resume, last_check, last_error, last_secs).
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "db/connection.h"
#include "stores/rest.h"
#include "woo/result.h"

namespace kr::woo {

// Pages of orders read in one check; a longer list is finished by the
// checks after it, which resume where it stopped.
inline constexpr int CHECK_PAGES = 20;
// Orders asked for per page.
inline constexpr int PAGE_SIZE = 50;
// How far before last_ok the next check reads changes from.
inline constexpr std::chrono::minutes WINDOW_OVERLAP{10};
// Past orders whose tracking is looked up in one check.
inline constexpr int64_t HISTORY_TRACKING_BATCH = 100;

inline constexpr const char* ALREADY_RUNNING = "A check is already running.";
inline constexpr const char* NOT_A_LIST =
    "The store's answer wasn't a list of orders. Check the store address in Settings.";

// One check of the current store. `now`: the moment of the check in UTC
// ("YYYY-MM-DDTHH:MM:SS"), the computer's by default; the store's Date
// header on the first page replaces it. Takes stores::_sync_lock without
// waiting: when it is held, returns at once with error ALREADY_RUNNING
// and nothing read or written. Commits after each store order; an order
// whose handling fails is taken back alone and kept waiting. A store error
// ends the check with its message as error and last_error, last_ok and
// resume untouched. Only an error before the first store call or of the
// final save reaches the caller.
CheckResult sync(db::Connection& conn, std::optional<std::string> now = std::nullopt);

// A check of every connected store in use, one after the other, their
// results joined; with more than one store in use each error is named
// "store: error", joined by "; ". With none connected, the check of the
// current store as it is.
CheckResult sync_all(db::Connection& conn);

// The moment the store's Date header gives, in UTC: an RFC 5322 date-time
// with a numeric zone or UT, UTC, GMT, Z, EST/EDT, CST/CDT, MST/MDT,
// PST/PDT; none when absent, unreadable, without a zone or at -0000.
std::optional<std::string> _store_clock(const stores::Headers& headers);

// A stable name for the kind of an error, for the operator's message: the
// class name of the program's own errors (WooError, OperationalError...),
// "Error" for any other.
std::string error_kind(const std::exception& e);

// `text` with whatever follows consumer_key= or consumer_secret= blanked.
std::string scrub_keys(std::string text);

}  // namespace kr::woo
