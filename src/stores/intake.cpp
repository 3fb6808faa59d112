/*
 * Runs each line of a decoded store order through match_sku and turns those without a match into
 * Problems, while _money reads amounts leniently, giving 0 instead of an error.
 */
#include "stores/intake.h"

#include <cmath>

#include "core/error.h"
#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"

namespace kr::stores {

std::vector<Problem> problems(db::Connection& conn, const Value& order) {
  if (!order.is_map()) throw kr::Error("The store order isn't a record.");
  const Value items = order.get("line_items");
  if (!items.is_list() || items.as_list().empty()) return {Problem{"", "", "it has no products"}};
  std::vector<Problem> out;
  for (const auto& item : items.as_list()) {
    if (!item.is_map()) throw kr::Error("A line of the store order isn't a record.");
    const Map& m = item.as_map();
    if (match_sku(conn, m)) continue;
    const Value sku = m.get("sku");
    // A SKU sent as a number counts as no SKU in the message below.
    const std::string sku_text = sku.is_string() ? text::strip(sku.str()) : "";
    const Value name = m.get("name");
    const std::string name_text = name.is_string() && !name.str().empty() ? name.str() : "a product";
    out.emplace_back(item_key(m), name_text,
                     sku_text.empty() ? "it has no SKU in the store" : "SKU " + sku_text + " isn't in your Catalog");
  }
  return out;
}

double _money(const Value& v) {
  std::optional<double> n;
  if (v.is_number()) {
    n = v.as_real();
  } else if (v.is_string() && !v.str().empty()) {
    n = num::parse_float(v.str());
  }
  // NaN or infinity would spread through any sum, so both become 0 as unreadable text does;
  // "19.999" gives 20.
  if (!n || !std::isfinite(*n)) return 0.0;
  return num::round(*n, 2);
}

}  // namespace kr::stores
