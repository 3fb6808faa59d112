// EZFormz's JSON read into ordered Values. Stricter and leaner than a DOM:
// an export of 200 MiB goes straight into Values, without a second tree.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/value.h"

namespace kr::ezforms {

// Arrays and objects nested deeper than this are refused like bad JSON,
// so a crafted file can't exhaust the stack building or freeing values.
inline constexpr size_t MAX_DEPTH = 512;

// The JSON value of `text`, or none when it isn't strict JSON (NaN and
// Infinity are not JSON, nor is a byte-order mark) or nests deeper than MAX_DEPTH; `failed_at`, when
// given, gets the byte offset of the failure. Objects keep their keys in
// the order written; a key written twice keeps its first place and takes
// its last value. A whole number too long for 64 bits keeps its digits, as
// text. Never throws for any input.
std::optional<Value> read_json(std::string_view text, size_t* failed_at = nullptr);

}  // namespace kr::ezforms
