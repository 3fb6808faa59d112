// The supplier order rules the inventory pages keep for themselves: how an
// order's state is shown, and a line's kit and unit arithmetic. A line keeps
// its quantity in supplier kits and its cost per kit whatever the buyer
// typed, so stock, costs and shipping shares never depend on how it was
// typed; its `unit` ("kit" or "unit") only decides how it is typed and
// shown. Every figure is rounded half to even on the exact double.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::internal {

// How an order (a v_supplier_order row: status, kits_received,
// kits_filled, kits_ordered; a missing figure is 0, a missing kits_filled
// is kits_received) is shown: (label, pill class, overdue). No supplier
// order is ever overdue.
//   Draft -> Draft/inactive; Placed -> Placed/shipped, or Part
//   received/pending past 0.0001 kits received; Received -> Closed
//   short/closed-short when filled + 0.0001 < ordered, else
//   Received/delivered; Cancelled -> Cancelled/cancelled; any other text
//   -> itself/inactive.
std::tuple<std::string, std::string, bool> supplier_state(const Map& order);

// "unit" when the form's `unit` field is exactly "unit", else "kit".
std::string _line_unit(const web::MultiDict& form);

// A typed quantity in kits: units / 10 to 6 decimals; kits unchanged.
double _in_kits(double n, const std::string& unit);

// A typed cost as the cost of one kit: a unit's cost * 10 to 6 decimals;
// a kit's cost, or none, unchanged.
std::optional<double> _per_kit(std::optional<double> cost, const std::string& unit);

// A v_supplier_order_line row with shown_qty, shown_received and
// shown_cost added in the line's own unit (6 decimals; shown_cost none
// when the line has no kit cost).
Map _shown_line(const Map& line);

// "kit"/"kits", or the count word ("vial"/"vials", "unit"/"units") for a
// unit line; no "s" only when n is exactly 1.
std::string _unit_word(const std::string& unit, double n);

// Adds to a supplier form's context the choices as its select boxes take
// them, from its `vendors` and `products` rows: vendor_options (names),
// product_options ((sku, "SKU · name")) and product_skus.
void _choice_options(Map& ctx);

// The supplier order page's address, at `anchor` when given.
std::string _order_page(web::Request& req, int64_t oid, const std::string& anchor = "");

// The v_supplier_order row with that id; an unknown id ends the request
// with not found (web::HttpError 404).
Map _supplier_order_or_404(db::Connection& conn, int64_t oid);

// A delivery on order `oid` that can't be saved: keeps what was typed for
// the order page, leaves {oid, why} in the session under receive_error for
// that page to show once, marks the request refused (nothing it wrote
// stays) and sends the browser to the page's receive section.
web::Response _receive_refused(web::Request& req, int64_t oid, const std::string& why);

}  // namespace kr::pages::internal
