// What the catalog pages ask of the store and EZFormz links: the stores
// priced from a price list, which side is in charge of a promo code's
// coupons, the coupons queued to be switched off when a code goes, and the
// price pushes run after a price change.
//
// Store settings are one JSON object per store in meta: `woo_settings` for
// store 1, `woo_settings:<id>` for the others; EZFormz keeps its own in
// `ezformz_settings`. None of these functions commits: the caller does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// The price list the store being worked on is priced from, or none for the
// Catalog's prices (no list, or its list deleted or switched off). `s` is
// the store's raw record when the caller has read it already; without it
// the record is read.
std::optional<int64_t> store_price_list(db::Connection& conn, const std::optional<Map>& s = std::nullopt);

// Price list `list_id` was switched off or on: every store in use priced
// from it loses its `prices_ok` mark and keeps the list, so it sends no
// prices until the owner compares again. Returns their names in store-id
// order; stores not priced from it get no write.
std::vector<std::string> pause_price_list(db::Connection& conn, int64_t list_id);

// Price list `list_id` was deleted: every listed store, in use or not,
// priced from it goes back to the Catalog's prices (`price_list` null) and
// loses `prices_ok`. Returns their names in store-id order; stores not
// priced from it get no write.
std::vector<std::string> drop_price_list(db::Connection& conn, int64_t list_id);

// True when, for some store in use, the store is in charge of the coupons
// (setting `coupons` "store") and the code is linked to one of its coupons.
// False for a none row.
bool code_managed_by_store(db::Connection& conn, const Value& code_row);

// True when EZFormz is in charge of the coupons (`coupons` "ezformz" with
// `coupons_ok` set) and the code is linked to an EZFormz coupon.
bool ezformz_code_managed(db::Connection& conn, const Value& code_row);

// For every store in use where this system is in charge of the coupons
// (`coupons` "app"), adds the code's linked coupon id to that store's
// `woo_coupons_off` list (`woo_coupons_off:<id>` past store 1).
void woo_coupon_deleted(db::Connection& conn, const Value& code_row);

// When this system is in charge of EZFormz's coupons (`coupons` "app"),
// adds every [form id, coupon id] linked to the code to `ezformz_coupons_off`.
void ezformz_coupon_deleted(db::Connection& conn, const Value& code_row);

// The price pushes, run in the background after a change that can move a
// store's price. Until the store links send prices they only count their
// runs; with no store (or no EZFormz key) connected they do nothing else.
void push_prices_everywhere(db::Connection& conn);
void ezformz_push_prices(db::Connection& conn);

}  // namespace kr::stores
