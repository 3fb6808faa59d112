// Reading a date and time written in ISO 8601 (kr::clock).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace kr::clock {

// A date and time in ISO 8601 as datetime.fromisoformat reads it: the
// day as read_iso_date reads it, then (after "T" or a blank) HH, HH:MM,
// HH:MM:SS or HH:MM:SS with a fraction, then optionally "Z" or an offset
// +HH:MM (or +HH, +HHMM); a day alone is its midnight. ASCII digits only,
// nothing around the text.
struct IsoMoment {
  Day day;
  int hour = 0, minute = 0, second = 0;
  std::optional<int> offset_minutes;  // east of UTC; none for a local reading
};
std::optional<IsoMoment> read_iso_datetime(std::string_view s);
// "YYYY-MM-DDTHH:MM:SS", with "+HH:MM" (or "-HH:MM") when it has an offset:
// isoformat to the whole second.
std::string iso_seconds(const IsoMoment& m);

}  // namespace kr::clock
