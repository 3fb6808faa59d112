// kr::woo, the store's moments: UTC (or store-local) date-times without a
// zone, written "YYYY-MM-DDTHH:MM:SS" and compared as text.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kr::woo {

using Moment = std::chrono::sys_seconds;

// "YYYY-MM-DDTHH:MM:SS" (a blank in place of the T, and anything after the
// seconds, such as a fraction, allowed) as a moment; none for anything else
// or a day that doesn't exist.
std::optional<Moment> read_moment(std::string_view text);
// The first `n` characters of a store's text field (times begin with the
// day, then the time); "" for anything but text.
std::string text_head(const nlohmann::ordered_json& v, size_t n);

// A moment as "YYYY-MM-DDTHH:MM:SS".
std::string _gmt(Moment m);
// A moment text without anything past the seconds; none when it doesn't read.
std::optional<std::string> _gmt(std::string_view text);

}  // namespace kr::woo
