/*
 * Lookups on a store's JSON that answer null or empty text for a missing or wrongly shaped member,
 * so callers can chain them without checking the shape first.
 */
#include "woo/json.h"

#include "core/json.h"
#include "core/num.h"

namespace kr::woo {

const Json& field(const Json& j, std::string_view key) {
  // Static because a reference is returned: a miss needs a null that outlives the call.
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(key);
  return it == j.end() ? null : *it;
}

std::string text_field(const Json& j, std::string_view key) {
  const Json& v = field(j, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string as_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  if (v.is_number_float()) return num::repr(v.get<double>());
  return json::dumps(v);
}

std::string id_key(const Json& id) {
  if (auto t = json::id_text(id)) return *t;
  if (id.is_string()) return id.get<std::string>();
  return json::dumps(id);
}

std::string order_number(const Json& w) {
  const Json& n = field(w, "number");
  return as_text(json::truthy(n) ? n : field(w, "id"));
}

}  // namespace kr::woo
