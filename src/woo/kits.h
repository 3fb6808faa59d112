// kr::woo, store items sold as kits: orders already brought in made to
// follow how each store item is set now, and products whose price came in
// from a store as a kit's price made sold in kits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace kr::woo {

// Store item key to the SKU of its product here, in the order to work.
using ItemSkus = std::vector<std::pair<std::string, std::string>>;

// What one convert_past_many call read.
struct ConvertStats {
  int64_t records = 0;  // kept copies parsed (each once per call)
};

// The lines of the current store's imported orders follow how each store
// item of `items` is set now (kits of its size, or vials). An order is
// changed for an item only when exactly one of its lines is that item, no
// other line bears the same key and no other line is the same product; a
// kept copy that isn't JSON is passed over. Lines changed. The caller
// commits.
int64_t convert_past_many(db::Connection& conn, const ItemSkus& items, ConvertStats* stats = nullptr);

// The lines of `sku` (any letter case) on order `oid` become kits of `kit`
// vials (none: single vials): quantity times the factor, prices divided by
// it, to 6 decimals. An order in closed books and lines with returned
// items stay as filed. Lines changed. The caller commits.
int64_t _convert_lines(db::Connection& conn, const std::string& oid, const std::string& sku,
                       std::optional<int64_t> kit);

// Product `sku` becomes sold in kits of `kit` (else its kit size, else
// VIALS_PER_KIT) when its retail price is a kit's: at least half the middle
// price it sold at per vial times the kit size. Its retail price becomes
// the kit price, the price per vial follows, and so does the retail price at
// sale of priced lines sold at the old one; the closed-books guard is lifted
// for these writes. True when changed; false when left alone (no such
// product, a Testing service, a kit price already, no retail price, a kit
// of 1 or less, a price already per vial); none when no sale tells. The
// caller commits.
std::optional<bool> product_as_kit(db::Connection& conn, const std::string& sku,
                                   std::optional<int64_t> kit = std::nullopt);

// Once (meta woo_kit_prices_fixed): product_as_kit for each product a store
// item set to kits is matched to, in any store. Products changed; commits.
int64_t fix_kit_prices(db::Connection& conn);

}  // namespace kr::woo
