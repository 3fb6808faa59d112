/*
 * Picks a column's number format from its lower-cased name, trying exact percentage names before
 * money hints found anywhere in it.
 */
#include "exchange/exporter/looks.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace kr::exporter {

namespace {

// Whether "count" occurs in `low` other than as the end of "discount".
bool counts(const std::string& low) {
  // In "discount_count" the hit at 3 follows "dis" and is passed over, the one at 9 counts. The
  // test `at < 3` keeps `at - 3` from wrapping below zero.
  for (size_t at = low.find("count"); at != std::string::npos; at = low.find("count", at + 1))
    if (at < 3 || low.compare(at - 3, 3, "dis") != 0) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> _fmt_for(std::string_view col) {
  const std::string low = text::lower(col);
  if (std::ranges::find(PCT_HINTS, low) != PCT_HINTS.end()) return PCT;
  if (std::ranges::find(PCT_0_100_HINTS, low) != PCT_0_100_HINTS.end()) return PCT_0_100;
  const bool money =
      std::ranges::any_of(MONEY_HINTS, [&](std::string_view h) { return low.find(h) != std::string::npos; });
  if (money && low.find("pct") == std::string::npos && !counts(low)) return MONEY;
  return std::nullopt;
}

}  // namespace kr::exporter
