// kr::custom_coa: custom COAs, the certificates made out to the name a
// customer gives. Here: recognising a custom COA bought in a connected store
// and the name typed for it at the checkout.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kr::custom_coa {

// What makes an item's name a custom COA (searched anywhere, any case).
inline constexpr const char* COA_ITEM = "\\bcoas?\\b|certificate of analysis|custom\\s+coa";

// The COA header a customer typed at a store's checkout: the first
// "coa_header" entry of the order's meta_data whose value is text, its words
// joined by single spaces, cut to 120 characters. Empty text when none.
std::string store_header(const nlohmann::ordered_json& order);

// Whether an item of a store order is a custom COA, by its name.
bool is_coa_item(std::optional<std::string_view> name);

}  // namespace kr::custom_coa
