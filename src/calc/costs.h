// Supplier cost lists: a workbook or CSV file with a SKU column and a price
// per vial column (and maybe a purchase date) becomes a suggested cost per
// SKU; lists uploaded over time merge, the newer purchase winning.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/sheet.h"

namespace kr::calc {

using Sheet = std::vector<std::vector<sheet::Cell>>;

// SKU in lower case -> {price (per vial, 4 places), date (ISO day or ""),
// sku (as written), unsure (the price ended in * or ?)}, the latest dated
// row winning. Empty when nothing could be read.
Value read_cost_list(const std::vector<Sheet>& rows_by_sheet);

// The merged prices: SKU in lower case -> [price, date, sku, unsure, list
// name]. Entries of `prices` kept with fewer values are padded with null.
// A new entry wins unless the kept one is dated later. `prices` is not changed.
Value merge_cost_lists(const Value& prices, const Value& new_list, const std::string& name);

// A typed date as an ISO day: ISO, m/d/Y, m/d/y, Y/m/d, "Mar 5, 2024",
// "March 5, 2024", "05-Mar-2024" and those with a time of day; none when no
// form reads the whole text.
std::optional<std::string> read_date_text(std::string_view text);

}  // namespace kr::calc
