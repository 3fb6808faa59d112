// The EZFormz connection's records and words: the states of an EZFormz
// order's row (ezformz_orders), the fixed texts that stand in its problem,
// note and attention, the connection's limits and meta keys, its locks and
// its one error family.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "exchange/privacy/requests.h"

namespace kr::ezformz {

// ---- the states of a row ----
inline constexpr std::string_view IMPORTED = "imported";
inline constexpr std::string_view WAITING = "waiting";
inline constexpr std::string_view SKIPPED = "skipped";

// ---- fixed texts of intake, as stored ----
inline constexpr std::string_view CANCELLED = "cancelled on EZFormz";
inline constexpr std::string_view DELETED_HERE = "Brought in before, and deleted here since";
inline constexpr std::string_view FROM_FILE = "Brought in from an EZFormz file earlier";
inline constexpr std::string_view UNKNOWN_STATUS =
    "EZFormz has this order as '{}', a status this app doesn't know. It comes in once EZFormz moves it on; Skip it "
    "if it never does.";
inline constexpr std::string_view NOT_PAID = "not yet paid / confirmed on EZFormz";
inline constexpr std::string_view BAD_DATE = "EZFormz sent a date for this order that can't be read";
inline constexpr std::string_view IMPORT_FIRST =
    "No stock is entered yet, so this order can't take its vials. Run Import from EZFormz with stock ticked, or add "
    "a lot: it then comes in by itself";
inline constexpr std::string_view WAITING_GONE = "This order isn't on EZFormz any more";
inline constexpr std::string_view DETAIL_FAILED = "EZFormz wouldn't send this order's details";
inline constexpr std::string_view LOOKALIKE = "looks like ";
inline constexpr std::string_view NOT_PAID_NOTE = "Not paid yet on EZFormz";
inline constexpr std::string_view PAID_NOT_HERE = "paid on EZFormz; no payment recorded here";
inline constexpr std::string_view PAID_CANCELLED =
    "paid on EZFormz after it was cancelled here, so no payment was recorded";
// EZFormz statuses that mean the order was sent there.
inline constexpr std::array<std::string_view, 2> SENT_THERE = {"shipped", "completed"};

// Other texts of a row's problem, filled by the operations that write them.
inline constexpr std::string_view SKIPPED_ON = "Skipped here on ";
inline constexpr std::string_view NOT_BROUGHT_IN = "Couldn't be brought in: {}";
inline constexpr std::string_view DELETED_ON = "Deleted here on {}.";
inline constexpr std::string_view DELETED_BY_REPLACE = "Deleted here by a spreadsheet's Replace.";
inline constexpr std::string_view DETAILS_REMOVED_ON = privacy::EZ_DETAILS_REMOVED_ON;
inline constexpr std::string_view DETAILS_REMOVED = "Its customer's details were removed ({}).";

// The waiting reason for a status this system doesn't know: every "_" shown
// as a blank, the first 60 characters, "none" for a missing or empty one.
std::string unknown_status(const std::optional<std::string>& status);

// ---- limits and meta keys ----
inline constexpr long TIMEOUT = 20;               // seconds, for connecting and each wait
inline constexpr uint64_t MAX_ANSWER = 52428800;  // bytes: the largest answer body read
inline constexpr size_t RESULT_MAX = 200000;      // characters: _fit's default limit
inline constexpr int PER_PAGE = 100;
inline constexpr int SMALL_PAGE = 20;
inline constexpr int MAX_PAGES = 50;
inline constexpr std::array<std::string_view, 3> _ORDER_FIELDS = {"status", "tracking_number", "notes"};
inline constexpr std::array<std::string_view, 3> _OPTION_FIELDS = {"price", "stock_quantity", "low_stock_threshold"};
inline constexpr const char* _PICKS = "ezformz_order_matches";
inline constexpr const char* _LOOKALIKE_OK = "ezformz_lookalike_ok";

// ---- locks ----
// The one lock of the store checks, the EZFormz check and account import
// and the owner's row-changing actions: the store module's own object, a
// plain lock that can't be taken twice, so nothing holding it may call
// anything that takes it.
std::timed_mutex& _sync_lock();
// Held while EZFormz is told of orders (taken again by the same thread).
std::recursive_mutex& _push_lock();
// Held while prices are sent to EZFormz.
std::mutex& _price_lock();

// ---- errors ----
// The message of an answer of the wrong shape or encoding.
inline constexpr const char* NOT_THE_DATA =
    "EZFormz's answer wasn't the data this app expected. The connection may be out of date.";

// A plain-language reason EZFormz couldn't be reached or refused; `code` is
// the HTTP status EZFormz answered with, none when no answer was involved.
class EzError : public kr::Error {
 public:
  explicit EzError(const std::string& msg, std::optional<int> code = std::nullopt) : kr::Error(msg), code(code) {}
  std::optional<int> code;
};
// No answer from EZFormz at all; `code` is always none.
class EzUnreachable : public EzError {
 public:
  explicit EzUnreachable(const std::string& msg) : EzError(msg) {}
};
// EZFormz said the key isn't (or is no longer) good: 401 or 403.
class EzKeyRefused : public EzError {
 public:
  EzKeyRefused(const std::string& msg, int code) : EzError(msg, code) {}
};

}  // namespace kr::ezformz
