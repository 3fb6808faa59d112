// Reading fields of the JSON a store sends and the settings kept as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kr::stores::internal {

// The text under `key` of a JSON object; "" when `j` is not an object, the
// key is absent, or its value is not a string (a number is not turned into
// text).
inline std::string text_of(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace kr::stores::internal
