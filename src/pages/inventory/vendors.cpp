// The vendors list with its add form, a vendor's page, and its save.
#include "lots/vendors.h"

#include "core/text.h"
#include "db/db.h"
#include "helpers/toolkit.h"
#include "lots/errors.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_inventory {

using web::Request;
using web::Response;

namespace {

// The page to return to: `next` of the form or the query, when it is a
// place inside the application.
std::optional<std::string> back_of(Request& req) {
  std::string next = req.args.value("next");
  // A posted `next` wins over the one in the query even when it is blank, so a blank one means no
  // page to return to.
  if (req.method == "POST" && req.form().contains("next")) next = req.form().value("next");
  if (next.empty()) return std::nullopt;
  // Callers treat an empty result as "go to the vendors list", so a place web::local turns down
  // needs no message.
  return web::local(req, next);
}

// The posted vendor columns, with the messaging handles whose boxes are
// unticked cleared on a form that shows the boxes.
Map vendor_data(Request& req) {
  Map data = db::clean("vendors", req.form().to_map());
  // Works on the cleaned data, but needs the raw form too, because that is where the tick boxes
  // are.
  helpers::_messaging_off(req.form(), data);
  return data;
}

Value messaging_apps() {
  List apps;
  for (const auto& a : vocab::MESSAGING_APPS)
    apps.push_back(Value::tuple({Value(a.column), Value(a.label), Value(a.example)}));
  return Value(std::move(apps));
}

}  // namespace

// Renders the list, or adds a vendor on POST. `back` is worked out first because both ways use it:
// the page carries it along, and the add returns to it.
Response vendors(Request& req) {
  db::Connection& c = req.conn();
  const auto back = back_of(req);
  if (req.method != "POST")
    return req.app().render(req, "vendors.html",
                            Map{{"rows", Value(lots::vendor_list(c))},
                                {"back", Value(back)},
                                {"inventory_tabs", internal::inventory_tabs_value()}});
  const Map data = vendor_data(req);
  // Keeps `next` in the address, so after a refusal the corrected form still knows where to
  // return.
  const std::string list =
      back ? req.app().url_for("vendors", Map{{"next", Value(*back)}}) : req.app().url_for("vendors");
  std::string id;
  try {
    id = lots::add_vendor(c, data);
  } catch (const lots::LotError& e) {
    return internal::refuse(req, e.what(), list);
  }
  web::flash(req, text::fill("Vendor {} created.", {id}), "ok");
  // The new vendor's name is added to the return address as `vendor`. supplier_order_new reads
  // that argument, so its form can start with the vendor just made.
  if (back)
    return Response::redirect(
        helpers::_with_arg(*back, "vendor", Value(text::strip(data.get("vendor_name").text_or_empty()))));
  return Response::redirect(list);
}

Response vendor_detail(Request& req) {
  db::Connection& c = req.conn();
  auto v = lots::vendor_row(c, req.view_arg("vendor_id"));
  if (!v) throw web::HttpError(404);
  // Lots are found by the vendor's name, not its id. This must come before the row is moved into
  // the context below.
  List made = lots::vendor_lots(c, v->get("vendor_name").text_or_empty());
  return req.app().render(req, "vendor.html",
                          Map{{"v", Value(std::move(*v))},
                              {"lots", Value(std::move(made))},
                              {"back", Value(back_of(req))},
                              {"messaging_apps", messaging_apps()},
                              {"inventory_tabs", internal::inventory_tabs_value()}});
}

// Saves a vendor's details. An unknown id gives 404, a refusal returns to the vendor's own page,
// and success goes to `next` or the list.
Response vendor_save(Request& req) {
  db::Connection& c = req.conn();
  const std::string vendor_id = req.view_arg("vendor_id");
  // Read before the save because save_vendor takes the old name beside the new data. Lots are
  // looked up by vendor name, so a rename concerns more than this row.
  const auto stored = lots::vendor_name_of(c, vendor_id);
  if (!stored) throw web::HttpError(404);
  const std::string page = req.app().url_for("vendor_detail", Map{{"vendor_id", Value(vendor_id)}});
  try {
    lots::save_vendor(c, vendor_id, *stored, vendor_data(req));
  } catch (const lots::LotError& e) {
    return internal::refuse(req, e.what(), page);
  }
  // A LotError has already returned above, so only an accepted save is committed.
  c.commit();
  web::flash(req, "Vendor saved.", "ok");
  const auto back = back_of(req);
  return Response::redirect(back ? *back : req.app().url_for("vendors"));
}

}  // namespace kr::pages::routes_inventory
