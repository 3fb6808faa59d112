// JSON text in one fixed layout, so that stored JSON and exchanged files are
// the same bytes whoever writes them: ", " between items and ": " after keys
// (no blank after the "," once indented), non-ASCII as \uXXXX escapes unless
// ensure_ascii is off, reals in their shortest round-trip form (1.0, 1e-05),
// and NaN, Infinity and -Infinity as bare words.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/value.h"

namespace kr::json {

struct DumpOptions {
  int indent = -1;           // -1: one line
  bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  std::string item_sep = ", ";  // with an indent, the default ", " becomes ","
  std::string key_sep = ": ";
};

std::string dumps(const nlohmann::ordered_json& j, const DumpOptions& opt = {});
std::string dumps(const Value& v, const DumpOptions& opt = {});
// The compact form, separators (",", ":").
std::string dumps_compact(const nlohmann::ordered_json& j);

// `result` (an object) as dumps text of at most `limit` characters, still
// whole JSON: while too long, the top-level list with the most elements
// still kept (the first of equals) keeps half of them, rounded down, and a
// member "more" (last, or in place of one already there) counts what each
// cut list lost. Lists deeper down are never cut. When no cut is left and
// the text is still too long: {"at": ..., "error": ..., "more": {each
// list's full length}} from the result's own members, not measured again.
// Each pass encodes the result once, so the encodes grow with the
// logarithm of the list lengths; `encodes`, when given, counts them.
std::string fit(const nlohmann::ordered_json& result, size_t limit, int* encodes = nullptr);

// Arrays and objects nested deeper than this are refused by parse and loads.
inline constexpr size_t MAX_DEPTH = 512;

// Parses JSON text; returns nullopt instead of throwing on bad input or on
// nesting deeper than MAX_DEPTH.
std::optional<nlohmann::ordered_json> parse(std::string_view text);
// Parses JSON text as dumps writes it: also takes the bare tokens NaN,
// Infinity and -Infinity outside strings as those numbers. Anything else
// that parse refuses gives nullopt here too.
std::optional<nlohmann::ordered_json> loads(std::string_view text);

// Whether a JSON value counts as given: null, false, 0, 0.0, "", [] and {}
// do not (the rule Value::truthy keeps for a Value).
bool truthy(const nlohmann::ordered_json& j);

// The one text an outside system's id is compared by: a whole number (an
// integer, a real with no fraction, or a text of ASCII digits with blanks
// around it and an optional sign) in plain decimal, "812" for 812, 812.0,
// "812" and " 0812 ". None for anything else (fractions, other texts,
// booleans, null, records), so such a value never equals an id.
std::optional<std::string> id_text(const nlohmann::ordered_json& j);

}  // namespace kr::json
