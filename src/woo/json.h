// The JSON a store sends, as the intake reads it: store orders keep the key
// order they came in, and ids are compared by one decimal text.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kr::woo {

using Json = nlohmann::ordered_json;

// The member `key` of an object; null when `j` is not an object or lacks it.
const Json& field(const Json& j, std::string_view key);
// The member as text: a text as it is, "" for anything else.
std::string text_field(const Json& j, std::string_view key);
// A value as the text Python's str() gives a store's text or number: a text
// as it is, a whole number in decimal, a real in its shortest form; "" for
// null and the JSON text of anything else.
std::string as_text(const Json& v);
// An id as the text maps and sets are keyed by: json::id_text for whole
// numbers, else a text as it is, else its JSON text.
std::string id_key(const Json& id);
// A store order's number as its customer sees it, else its id, as text.
std::string order_number(const Json& w);

}  // namespace kr::woo
