// The supplier order list and the new supplier order form.
#include "core/text.h"
#include "helpers/helpers.h"
#include "lots/errors.h"
#include "lots/supplier.h"
#include "page_context/toolkit.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/internal/supplier.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"
#include "site/viewer.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

// Renders the supplier order list and starts new orders. A request other than POST gets the empty
// form; a POST checks the vendor, shipping and first product, gathers them in one
// NewSupplierOrder, claims the form's one-time code and only then calls
// lots::start_supplier_order. The id that comes back gives the address of the new order's page.
// The first product is optional, and one that can't be added does not stop the order: the reason
// goes along as a warning.
Response supplier_orders(Request& req) {
  Map ctx = lots::supplier_list_facts(req.conn(), req.args.value("show") == "all");
  ctx.set("inventory_tabs", internal::inventory_tabs_value());
  return req.app().render(req, "supplier_orders.html", std::move(ctx));
}

// Two kinds of trouble are told apart here. A missing vendor, negative shipping or a bad cost
// returns to the form with nothing written, while an unknown product or a bad quantity only fills
// `not_added`.
Response supplier_order_new(Request& req) {
  db::Connection& c = req.conn();
  if (req.method != "POST") {
    Map ctx = lots::supplier_new_facts(c, req.args.value("sku"), req.args.value("vendor"));
    ctx.set("inventory_tabs", internal::inventory_tabs_value());
    internal::_choice_options(ctx);
    return req.app().render(req, "supplier_order_new.html", std::move(ctx));
  }
  const auto& form = req.form();
  const std::string sku = form.value("sku");
  // Every refusal before the one-time code is claimed goes back to the form
  // with what was typed: nothing written, the same form can be sent again.
  auto back_to_form = [&](const std::string& message) {
    const std::string page = req.app().url_for("supplier_order_new");
    site::keep_typed(req, page);
    Map args;
    // The SKU goes back into the address because the form's facts are built from the query's sku.
    // The typed values are kept under the address without it.
    if (!sku.empty()) args.set("sku", Value(sku));
    return internal::refuse(req, message, req.app().url_for("supplier_order_new", args));
  };
  const auto vendor = lots::find_vendor(c, form.value("vendor"));
  if (!vendor) return back_to_form("Pick the supplier (add it under Vendors if it's new).");
  const std::string shipping = form.value("shipping_and_fees");
  if (auto n = helpers::num_or_none(Value(shipping)); n && *n < 0)
    return back_to_form("Enter shipping & fees as an amount, e.g. 45.00.");

  lots::NewSupplierOrder order;
  order.vendor = *vendor;
  order.shipping = Value(shipping);
  const std::string notes = text::strip(form.value("notes"));
  order.notes = notes.empty() ? Value() : Value(notes);
  order.who = page_context::_who(site::viewer_of(req));
  // Why a typed first product can't be added; empty when it can.
  std::string not_added;
  if (!sku.empty()) {
    const auto kits = helpers::num_or_none(Value(form.value("kits")));
    // The product is tested first, so an unknown SKU with a blank quantity gives the SKU as the
    // reason. The cost is read only when both are good.
    if (!lots::is_product(c, sku))
      not_added = "there's no product with that SKU. Pick the product here.";
    else if (!kits || *kits <= 0)
      not_added = "How many was blank or not above 0. Add it here.";
    else {
      try {
        order.line_cost = lots::typed_cost(form.value("kit_cost"));
      } catch (const lots::LotError& e) {
        return back_to_form(e.what());
      }
      // Set before the two conversions below, which read it.
      order.line_unit = internal::_line_unit(form);
      // Set only when the product goes in with the order, so the closing message can test it to
      // choose its wording.
      order.line_sku = sku;
      order.line_kits = internal::_in_kits(*kits, order.line_unit);
      order.line_cost = internal::_per_kit(order.line_cost, order.line_unit);
    }
  }
  // The last point before writing: every return to the form lies above it.
  if (auto again = site::once_claim(req)) return *again;
  const int64_t oid = lots::start_supplier_order(c, order);
  if (!not_added.empty()) {
    // `not_added` becomes part of the template that text::fill reads, so its wording must not
    // contain braces. The SKU fills the one slot.
    web::flash(req, text::fill("Supplier order started, but {} wasn't added because " + not_added, {sku}), "warn");
    // Carries the SKU and opens at the lines, where the product can be added with
    // supplier_order_line_add.
    const std::string lines = req.app().url_for(
        "supplier_order_detail", Map{{"oid", Value(oid)}, {"sku", Value(sku)}, {"_anchor", Value("lines")}});
    return Response::redirect(site::once_done(req, lines));
  }
  const std::string to = site::once_done(req, req.app().url_for("supplier_order_detail", Map{{"oid", Value(oid)}}));
  web::flash(req,
             order.line_sku
                 ? text::fill("Supplier order started with {}. Add anything else, then mark it as placed.", {sku})
                 : std::string("Supplier order started. Add its products, then mark it as placed."),
             "ok");
  return Response::redirect(to);
}

}  // namespace kr::pages::routes_inventory
