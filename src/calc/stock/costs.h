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

// The key a SKU's price is held under (the SKU in lower case), for the
// lists and for every lookup in them.
std::string cost_key(std::string_view sku);

// SKU in lower case -> {price (per vial, 4 places), date (ISO day or ""),
// sku (as written), unsure (the price ended in * or ?)}, the latest dated
// row winning. Empty when nothing could be read.
Value read_cost_list(const std::vector<Sheet>& rows_by_sheet);

// The merged prices: SKU in lower case -> [price, date, sku, unsure, list
// name]. Entries of `prices` kept with fewer values are padded with null.
// A new entry wins unless the kept one is dated later. `prices` is not changed.
Value merge_cost_lists(const Value& prices, const Value& new_list, const std::string& name);

}  // namespace kr::calc
