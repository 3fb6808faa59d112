// kr::woo, telling a store what happened here to the orders that came from
// it: shipped (a customer note naming the carrier and number, then
// Completed), a tracking number added or corrected later, money refunded
// and orders cancelled.
//
// Every push follows the same rules: it reads its own on/off setting from
// the store's settings record (missing means on), holds stores::_push_lock
// for its whole run, keeps a store's refusal or silence on that store
// order's push_error instead of raising it, commits each row as soon as its
// outcome is known, and returns the ids of the orders here it told, in the
// order they were told. Only a database error reaches the caller.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::woo {

using Ids = std::vector<std::string>;

// Most tracking notes one run of push_tracking sends.
inline constexpr int64_t TRACKING_MAX = 5;
// A changed tracking number goes out only for an order sent on or after
// today less this many days.
inline constexpr int64_t TRACKING_DAYS = 30;
// Store statuses an order is cancelled from, in this order.
inline constexpr std::array<std::string_view, 4> CANCELLABLE{"pending", "on-hold", "processing", "failed"};
// Store statuses that mean the store already let the order go.
inline constexpr std::array<std::string_view, 3> ALREADY_DONE{"cancelled", "refunded", "trash"};

inline constexpr const char* REFUND_REASON = "Refunded in Kestrum";
inline constexpr const char* ALREADY_REFUNDED = "already refunded in the store";
inline constexpr const char* CANCEL_GONE = "Not cancelled in the store: the order isn't there any more.";
// "{}" holds the store's status.
inline constexpr const char* CANCEL_TOO_LATE =
    "Not cancelled in the store: it's already {} there. Refund it in the store if needed.";

// Whether the store setting `key` is on: a missing key (or null) means
// on; any other value as Value::truthy reads it, so false, 0, "", [] and {}
// are off and the text "0" is on.
bool setting_on(const Map& s, std::string_view key);

// Holds stores::_push_lock for its lifetime, waiting for it as long as it
// takes. Taking it again on the thread that holds it throws kr::Error at
// once instead of waiting for ever.
class PushHold {
 public:
  PushHold();
  ~PushHold();
  PushHold(const PushHold&) = delete;
  PushHold& operator=(const PushHold&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The record to work with: `s` itself, or the current store's saved one
// when `s` is empty.
Map record_or_saved(db::Connection& conn, const Map& s);

// The note a shipped order's customer gets: "Your order has shipped", " with
// {carrier}" when there is one, ".", then " Tracking number: {}." when there
// is a number.
std::string shipped_note(std::string_view carrier, std::string_view number);
// "Tracking number: {}.", with " ({carrier})" before the colon when there is one.
std::string tracking_note(std::string_view carrier, std::string_view number);

// Every order shipped here that the current store hasn't been told about,
// whose store status is still one of NOT_SHIPPED (none recorded counts as
// processing): its status read, then the note (once, even over retries),
// then Completed. An order the store has moved on by itself is told
// nothing and takes the store's status. Setting `push`.
Ids push_shipped(db::Connection& conn, const Map& s = {});
// push_shipped's work, with _push_lock held by the caller.
Ids _push(db::Connection& conn, const Map& s);
// A tracking number added or corrected here after the store was told, as
// one further customer note: at most TRACKING_MAX per run, rows without a
// push error first, then by ship date and store order id; only orders sent
// in the last TRACKING_DAYS days, not cancelled here, and not closed by
// the store itself (cancelled, refunded, trash or failed there). Rows told
// before numbers were followed first take their order's number as told,
// without a note. Setting `push`.
Ids push_tracking(db::Connection& conn, const Map& s = {});
// The money refunded here that the store doesn't show yet, as one store
// refund per order of exactly the difference (gateway and restocking
// off); a difference the store already covers sends nothing and records
// the refunds as ALREADY_REFUNDED. Overpayment returns and store credit
// never go out. Setting `push_refunds`.
Ids push_refunds(db::Connection& conn, const Map& s = {});
// Orders cancelled here, cancelled in the store once: sent when the store
// status is CANCELLABLE or unknown, noted when the store already let the
// order go, flagged (CANCEL_TOO_LATE, CANCEL_GONE) when it can't be; never
// sent again. Only the orders cancelled in the store are returned.
// Setting `push_refunds`.
Ids push_cancels(db::Connection& conn, const Map& s = {});

}  // namespace kr::woo
