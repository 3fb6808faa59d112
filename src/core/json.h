// JSON text exactly as Python's json.dumps writes it, so stored JSON and
// exchanged files read the same whichever program wrote them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/value.h"

namespace kr::json {

struct DumpOptions {
  int indent = -1;           // -1: one line
  bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
  bool sort_keys = false;
  std::string item_sep = ", ";  // json.dumps separators; with indent Python uses ","
  std::string key_sep = ": ";
};

std::string dumps(const nlohmann::ordered_json& j, const DumpOptions& opt = {});
std::string dumps(const Value& v, const DumpOptions& opt = {});
// The compact form, separators (",", ":").
std::string dumps_compact(const nlohmann::ordered_json& j);

// Parses JSON text; returns nullopt instead of throwing on bad input.
std::optional<nlohmann::ordered_json> parse(std::string_view text);
// Parses JSON text as Python's json.loads reads what dumps writes: the bare
// tokens NaN, Infinity and -Infinity outside strings are taken as those
// numbers. Anything else that parse refuses gives nullopt here too.
std::optional<nlohmann::ordered_json> loads(std::string_view text);

}  // namespace kr::json
