// kr::custom_coa: custom COAs, the certificates made out to the name a
// customer gives. Here: recognising a custom COA bought in a connected store
// and the name typed for it at the checkout, and the custom COAs still
// waiting to be made.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace kr::custom_coa {

// What makes an item's name a custom COA (searched anywhere, any case).
inline constexpr const char* COA_ITEM = "\\bcoas?\\b|certificate of analysis|custom\\s+coa";

// The COA header a customer typed at a store's checkout: the first
// "coa_header" entry of the order's meta_data whose value is text, its words
// joined by single spaces, cut to 120 characters. Empty text when none.
std::string store_header(const nlohmann::ordered_json& order);

// Whether an item of a store order is a custom COA, by its name.
bool is_coa_item(std::optional<std::string_view> name);

// Days after the order at which a custom COA still missing counts as late.
inline constexpr int WAIT_DAYS = 28;

// Order lines bought with a custom COA that have no custom COA file made
// for the order's present customer and are not marked handled, on orders that are not Cancelled: line_id, order_id,
// coa_client, coa_batch, coa_sample, coa_manufacturer, order_date,
// customer_id, customer_name; by order date, order id, then the line's
// position. With `older_than_days` N, only orders with an order date on or
// before today (local) less N days. Reads only.
std::vector<db::Row> waiting_lines(db::Connection& conn, std::optional<int> older_than_days = std::nullopt);

}  // namespace kr::custom_coa
