// The supplier order rules that work on values only.
#include "core/num.h"
#include "helpers/helpers.h"
#include "lots/lots.h"
#include "lots/supplier.h"
#include "pages/inventory/internal/supplier.h"
#include "site/effects.h"
#include "wording/wording.h"

namespace kr::pages::internal {
namespace {

// Converts supplier line figures between kits and single vials, and holds the small steps the
// order pages share. Typed figures pass through _line_unit, _in_kits and _per_kit on their way to
// storage, and _shown_line turns stored kits back for the page, with KIT as the factor. The rest
// names an order's state, builds its address, loads it or answers 404, keeps a refused delivery's
// reason and prepares the choices for the forms.
constexpr double KIT = lots::VIALS_PER_KIT;

using lots::figure;

}  // namespace

std::tuple<std::string, std::string, bool> supplier_state(const Map& order) {
  const std::string status = order.get("status").text_or_empty();
  const double received = figure(order.get("kits_received"));
  const double ordered = figure(order.get("kits_ordered"));
  // Whether the order came short counts each line only up to what it
  // ordered; whether anything came at all counts every kit.
  const double filled = order.contains("kits_filled") ? figure(order.get("kits_filled")) : received;
  if (status == "Draft") return {"Draft", "inactive", false};
  // The 0.0001 margin keeps rounding residue in the kit sums from counting as goods received.
  if (status == "Placed")
    return received <= 0.0001 ? std::tuple{"Placed", "shipped", false} : std::tuple{"Part received", "pending", false};
  // With lines of 3 and 2 kits that got 4 and 1, received is 5 but filled is 3 + 1 = 4, below the
  // 5 ordered, so the order reads "Closed short". The extra kit on one line doesn't hide the gap
  // on the other.
  if (status == "Received")
    return filled + 0.0001 < ordered ? std::tuple{"Closed short", "closed-short", false}
                                     : std::tuple{"Received", "delivered", false};
  if (status == "Cancelled") return {"Cancelled", "cancelled", false};
  // A status not listed above is shown under its own name.
  return {status, "inactive", false};
}

// Anything but exactly "unit", a missing field included, counts as kits.
std::string _line_unit(const web::MultiDict& form) { return form.get("unit") == "unit" ? "unit" : "kit"; }

double _in_kits(double n, const std::string& unit) { return lots::in_kits(n, unit); }

// Were a kit 10 vials, 8.50 per vial would become 85.00 per kit. Six decimals are kept so that
// dividing back in _shown_line gives the typed price again. No cost stays no cost.
std::optional<double> _per_kit(std::optional<double> cost, const std::string& unit) {
  if (unit == "unit" && cost) return num::round(*cost * KIT, 6);
  return cost;
}

// Works on a copy and only adds shown_ keys, so the kit figures stay in the line beside them.
Map _shown_line(const Map& line) {
  Map out = line;
  // Quantities are multiplied by this and costs divided by it. At 10 vials a kit, 0.5 kits at
  // 85.00 shows as 5 vials at 8.50; a kit line has factor 1.
  const double f = line.get("unit").text_or_empty() == "unit" ? KIT : 1.0;
  out.set("shown_qty", Value(num::round(figure(line.get("kits")) * f, 6)));
  out.set("shown_received", Value(num::round(figure(line.get("kits_received")) * f, 6)));
  const Value cost = line.get("kit_cost");
  // A line without a cost stays without one, and isn't shown as costing 0.
  out.set("shown_cost", cost.is_none() ? Value() : Value(num::round(figure(cost) / f, 6)));
  return out;
}

std::string _unit_word(const std::string& unit, double n) { return lots::unit_word(unit, n); }

std::string _order_page(web::Request& req, int64_t oid, const std::string& anchor) {
  Map args{{"oid", Value(oid)}};
  if (!anchor.empty()) args.set("_anchor", Value(anchor));
  return req.app().url_for("supplier_order_detail", std::move(args));
}

Map _supplier_order_or_404(db::Connection& conn, int64_t oid) {
  auto o = lots::supplier_order(conn, oid);
  if (!o) throw web::HttpError(404);
  return std::move(*o);
}

web::Response _receive_refused(web::Request& req, int64_t oid, const std::string& why) {
  const std::string page = _order_page(req, oid);
  site::keep_typed(req, page);
  // There is one slot per session, so a later refusal replaces an earlier one. The order id is
  // kept with the reason because supplier_order_detail compares it before showing anything.
  req.session.set("receive_error", Value(Map{{"oid", Value(oid)}, {"why", Value(why)}}));
  req.refused = true;
  return web::Response::redirect(page + "#receive");
}

// Builds the choice lists from "vendors" and "products", which the caller must have put in the
// context already. product_options and product_skus keep the same order.
void _choice_options(Map& ctx) {
  List vendor_options, product_options, product_skus;
  for (const auto& v : ctx.get("vendors").as_list()) vendor_options.push_back(v.get("vendor_name"));
  for (const auto& p : ctx.get("products").as_list()) {
    const std::string name = p.get("product_name").text_or_empty();
    // Each choice pairs the SKU with its label. A product without a name is labelled by its SKU
    // alone, with no dangling separator.
    product_options.push_back(
        Value::tuple({p.get("sku"), Value(p.get("sku").str() + (name.empty() ? "" : " \u00b7 " + name))}));
    product_skus.push_back(p.get("sku"));
  }
  ctx.set("vendor_options", Value(std::move(vendor_options)));
  ctx.set("product_options", Value(std::move(product_options)));
  ctx.set("product_skus", Value(std::move(product_skus)));
}

}  // namespace kr::pages::internal
