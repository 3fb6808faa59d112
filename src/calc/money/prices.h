// Price lists and kits: what a list charges for a SKU, the price maps the
// order page shows, putting an order's lines on a list, and the one rule
// that decides whether a line is sold as kits.
//
// An order line always holds its quantity in vials and its prices per vial;
// a line sold as kits also holds its kit size.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "calc/base/base.h"
#include "vocab/vocab.h"

namespace kr::calc {

// Vials in a kit when a product names no kit size, and the product type of
// the paid testing service (priced per line, never stock): the database
// layer's vocabulary.
using vocab::TESTING;
using vocab::VIALS_PER_KIT;

// One row of the list-price query: sku, retail_price, product_type,
// percent_off, price. Takes the list id (and a SKU for the one-SKU form).
const SqlFragment& LIST_PRICE_SQL();

// The pricing rule for one row of the list-price query: none leaves the SKU
// at retail.
std::optional<double> _list_price_of(const std::optional<db::Row>& row);
std::optional<double> list_price(db::Connection& conn, const Value& price_list_id, const Value& sku);
// SKU -> list price, only for the SKUs the list prices.
std::map<std::string, double> list_prices(db::Connection& conn, const Value& price_list_id);
// SKU -> what a new line charges: the list's price, else retail (may be null).
std::map<std::string, Value> price_map(db::Connection& conn, const Value& price_list_id);
std::set<std::string> listed_skus(db::Connection& conn, const Value& price_list_id);
// "15% off retail · 2 set prices", "retail prices (nothing set yet)", or "".
std::string list_summary(db::Connection& conn, const Value& price_list_id);
// Puts every line of the order on the list's current price (none: retail).
// The caller commits.
void reprice_order(db::Connection& conn, const Value& order_id, const Value& price_list_id);

// How a product is sold: (sell unit, kit size, kit price or null).
struct KitInfo {
  std::string sell;
  int64_t size;
  Value price;
};
KitInfo kit_info(db::Connection& conn, const Value& sku);
// The kit rule: the product's size when the line is sold as kits, else none.
// `unit` "kit", "vial" or anything else (as the product is sold).
std::optional<int64_t> kit_for(std::string_view sell, int64_t size, const std::optional<std::string>& unit,
                               bool explicit_kit = false);
// The kit size to store on an order line; `current` is the line's own
// stored size while it stays on the same product.
std::optional<int64_t> line_kit_size(db::Connection& conn, const Value& sku, const std::optional<std::string>& unit,
                                     const std::optional<int64_t>& current = std::nullopt);
// A quantity and price typed per kit as (vials, price of one vial).
std::pair<double, std::optional<double>> per_vial(double qty, std::optional<double> price, std::optional<double> kit);
// A line's price per vial before any override; none: the catalog price.
std::optional<double> line_list_price(db::Connection& conn, const Value& price_list_id, const Value& sku,
                                      const std::optional<int64_t>& kit_size = std::nullopt);
struct KitOffer {
  std::string sell;
  int64_t size;
  std::optional<double> price;  // one kit on the list
};
std::map<std::string, KitOffer> kit_map(db::Connection& conn, const Value& price_list_id);
// "2 kits + 5 vials" ("2 kits + 5" short); "3 vials" without a kit size.
std::string kits_text(const Value& vials, const Value& kit_size, bool short_form = false);

}  // namespace kr::calc
