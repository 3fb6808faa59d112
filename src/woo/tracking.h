// kr::woo, the tracking a store holds for one of its orders: a
// shipment-tracking plugin's entry (in the order's meta data or behind the
// plugin's own route), else a note a label service added. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "woo/json.h"

namespace kr::woo {

inline constexpr const char* SHIPPED_NOTE_START = "Your order has shipped";
// The plugin's route under the store's "/wp-json/" root; "{}" is the order id.
inline constexpr const char* TRACKING_ROUTE = "wc-shipment-tracking/v3/orders/{}/shipment-trackings";
// Most characters of a note that are searched.
inline constexpr size_t NOTE_SEARCHED = 65536;

// A store's tracking: the clean number (never empty), the carrier when it
// can be told, and the day sent (YYYY-MM-DD, a real day) when known.
struct FoundTracking {
  std::string number;
  std::optional<std::string> carrier;
  std::optional<std::string> day;
  bool operator==(const FoundTracking&) const = default;
};

// What one piece of tracking work keeps beside the store's settings:
// never part of the settings record, so no save can carry it.
struct TrackWork {
  // Times the plugin's route answered not found.
  int64_t api_misses = 0;
  // Leave the plugin's route out (set by a caller after repeated misses).
  bool skip_track_api = false;
};

// The tracking of store order `w` (as the store's REST API gives it) in the
// store `s`: the last non-empty plugin entry of its meta data; else, unless
// work.skip_track_api, the plugin's route (a not-found answer counts one
// miss); its items from the last to the first, the first with a number
// deciding; else the order's notes, newest first (equal times in the
// store's order), this system's own shipped notes passed over. At most two
// requests. Every store failure but not found reaches the caller; a
// missing `id` where a request needs it throws kr::Error.
std::optional<FoundTracking> store_tracking(const Map& s, const Json& w, TrackWork& work);

// A tracking number and carrier read from a note's text (HTML tags taken
// out first): the first "tracking ..." mention, its number cleaned, at
// least 8 characters with a digit. The carrier from the first carrier word
// (a word of its own), unless the number's shape names another carrier,
// which then wins; the number's shape alone when no word is there.
struct NoteTracking {
  std::string number;
  std::optional<std::string> carrier;
  bool operator==(const NoteTracking&) const = default;
};
std::optional<NoteTracking> _find_tracking(const std::optional<std::string>& text);

// The day of a note's date_created: its first ten characters when they are
// a real YYYY-MM-DD day, else none.
std::optional<std::string> note_day(std::string_view date_created);

// A plugin's ship date as a day: whole seconds since 1970 (digits, or a
// whole JSON number) as the UTC day, a text beginning with a real
// YYYY-MM-DD as that day; none for anything else. Never throws.
std::optional<std::string> _ts_date(const Json& v);

}  // namespace kr::woo
