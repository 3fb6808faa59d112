// The order pages: new order and the order page.
#include "pages/orders/routes.h"

#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/stock/movements.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "orders/after.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "orders/page.h"
#include "orders/payments.h"
#include "page_context/context.h"
#include "page_context/search.h"
#include "pages/orders/import.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/list.h"
#include "pages/orders/payments.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "tmpl/tmpl.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// A refusal: the message, the refusal flag (so nothing is committed after),
// and the page the person came from when it is inside the application.
Response refuse(Request& req, const std::string& message, const std::string& fallback) {
  // order_new claims the form before its checks, so a refusal gives the claim back and the person
  // can send the corrected form again.
  site::once_release(req);
  req.refused = true;
  web::flash(req, message, "error");
  auto back = web::local(req, req.referrer());
  // A missing referrer is tested apart from web::local's answer, so a request that names no page
  // goes to the fallback.
  return Response::redirect(back && !req.referrer().empty() ? *back : fallback);
}

// The order area's addresses with their handlers, in the order they are
// registered.
const std::vector<Route>& ROUTES() {
  // Built once, on the first call. The second column is the name url_for takes, as in
  // url_for("order_detail"), so renaming one breaks the links made with it. The name given to
  // with_text or with_int has to match the placeholder in the address; handlers that take two
  // values from the address, such as order_photo, use a lambda instead.
  static const std::vector<Route> table{
      {"/orders/columns", "order_columns", {"POST"}, order_columns},
      {"/orders/<order_id>/price-list", "order_price_list", {"POST"}, with_text(order_price_list, "order_id")},
      {"/orders/<order_id>/code", "order_code", {"POST"}, with_text(order_code, "order_id")},
      {"/orders/<order_id>/repeat", "order_repeat", {"POST"}, with_text(order_repeat, "order_id")},
      {"/orders/<order_id>/reship", "order_reship", {"GET", "POST"}, with_text(order_reship, "order_id")},
      {"/orders", "orders", {"GET"}, orders},
      {"/orders/new", "order_new", {"POST"}, order_new},
      {"/orders/<order_id>", "order_detail", {"GET"}, with_text(order_detail, "order_id")},
      {"/orders/<order_id>/pack", "order_pack", {"GET"}, with_text(order_pack, "order_id")},
      {"/orders/new/steps", "order_steps_start", {"GET"}, order_steps_start},
      {"/orders/<order_id>/steps/<step>",
       "order_steps",
       {"GET"},
       [](Request& req) { return order_steps(req, req.view_arg("order_id"), req.view_arg("step")); }},
      {"/orders/<order_id>/steps/done", "order_steps_done", {"POST"}, with_text(order_steps_done, "order_id")},
      {"/orders/<order_id>/invoice.pdf", "order_invoice_pdf", {"GET"}, with_text(order_invoice_pdf, "order_id")},
      {"/orders/<order_id>/invoice", "order_invoice", {"GET"}, with_text(order_invoice, "order_id")},
      {"/orders/<order_id>/save", "order_save", {"POST"}, with_text(order_save, "order_id")},
      {"/orders/<order_id>/shipping", "order_shipping", {"POST"}, with_text(order_shipping, "order_id")},
      {"/shipping", "shipping_page", {"GET"}, shipping_page},
      {"/shipping/export", "shipping_export", {"GET"}, shipping_export},
      {"/shipping/packing-slips", "packing_slips", {"GET"}, packing_slips},
      {"/shipping/import", "shipping_import", {"GET", "POST"}, shipping_import},
      {"/orders/<order_id>/tracking-emailed",
       "order_tracking_emailed",
       {"POST"},
       with_text(order_tracking_emailed, "order_id")},
      {"/orders/<order_id>/email", "order_email", {"GET", "POST"}, with_text(order_email, "order_id")},
      {"/orders/<order_id>/email-tracking",
       "order_email_tracking",
       {"GET", "POST"},
       with_text(order_email_tracking, "order_id")},
      {"/orders/<order_id>/coa-link/reset",
       "order_coa_link_reset",
       {"POST"},
       with_text(order_coa_link_reset, "order_id")},
      {"/orders/<order_id>/email-coas", "order_email_coas", {"GET", "POST"}, with_text(order_email_coas, "order_id")},
      {"/orders/<order_id>/payments", "payment_add", {"POST"}, with_text(payment_add, "order_id")},
      {"/orders/<order_id>/refund", "order_refund", {"GET", "POST"}, with_text(order_refund, "order_id")},
      {"/orders/<order_id>/overpaid-credit",
       "order_overpaid_credit",
       {"POST"},
       with_text(order_overpaid_credit, "order_id")},
      {"/refunds/<int:rid>/delete",
       "refund_delete",
       {"POST"},
       [](Request& req) { return refund_delete(req, req.int_view_arg("rid")); }},
      {"/credit/<int:cid>/delete",
       "credit_delete",
       {"POST"},
       [](Request& req) { return credit_delete(req, req.int_view_arg("cid")); }},
      {"/orders/<order_id>/renumber", "order_renumber", {"POST"}, with_text(order_renumber, "order_id")},
      {"/orders/<order_id>/photos", "order_photo_add", {"POST"}, with_text(order_photo_add, "order_id")},
      {"/orders/<order_id>/photos/<int:pid>",
       "order_photo",
       {"GET"},
       [](Request& req) { return order_photo(req, req.view_arg("order_id"), req.int_view_arg("pid")); }},
      {"/orders/<order_id>/photos/<int:pid>/delete",
       "order_photo_delete",
       {"POST"},
       [](Request& req) { return order_photo_delete(req, req.view_arg("order_id"), req.int_view_arg("pid")); }},
      {"/orders/<order_id>/delete", "order_delete", {"POST"}, with_text(order_delete, "order_id")},
      {"/orders/<order_id>/lines/add",
       "line_add",
       {"POST"},
       [](Request& req) { return line_add(req, req.view_arg("order_id")); }},
      {"/lines/<int:line_id>/save", "line_save", {"POST"}, with_int(line_save, "line_id")},
      {"/lines/<int:line_id>/quantity", "line_quantity", {"POST"}, with_int(line_quantity, "line_id")},
      {"/lines/<int:line_id>/pack", "line_pack", {"POST"}, with_int(line_pack, "line_id")},
      {"/lines/<int:line_id>/delete", "line_delete", {"POST"}, with_int(line_delete, "line_id")},
      {"/api/lots", "api_lots", {"GET"}, api_lots},
      {"/api/search", "api_search", {"GET"}, api_search},
      {"/api/sku/<path:sku>", "api_sku", {"GET"}, [](Request& req) { return api_sku(req, req.view_arg("sku")); }},
      {"/api/customer-picks", "api_customer_picks", {"GET"}, api_customer_picks},
  };
  return table;
}

}  // namespace

// The table is private to this file, so an order page gets its address by a row in ROUTES and not
// by a call here.
void register_routes(web::App& app) { add_routes(app, ROUTES()); }

// Claims the form, takes the write lock, checks the customer, inserts the order and answers with
// the page to open next. An order may start without a customer, in which case customer and price
// list both stay null.
Response order_new(Request& req) {
  if (auto again = site::once_claim(req)) return *again;
  db::Connection& c = req.conn();
  // Taken before the customer is read, so the customer can't become blocked between the check
  // below and the insert.
  db::_write_lock(c);
  const std::string customer_id = text::strip(req.form().value("customer_id"));
  Value customer, price_list;
  if (!customer_id.empty()) {
    auto row = orders::customer_basics(c, Value(customer_id));
    if (!row) return refuse(req, NO_SUCH_CUSTOMER, req.app().url_for("orders"));
    if (row->get("status").text_or_empty() == "Blocked")
      return refuse(req, row->get("name").text_or_empty() + " is blocked, so no new orders can be made for them.",
                    req.app().url_for("customer_detail", Map{{"customer_id", row->get("customer_id")}}));
    customer = row->get("customer_id");
    // A new order starts on its customer's own price list; order_price_list can change it later.
    price_list = row->get("price_list_id");
  }
  // Committed below with the code's address, in one go.
  const std::string id = orders::insert_new_order(c, customer, price_list);

  std::string target;
  if (!req.form().value("steps").empty()) {
    // Remembers in the session which order the steps began, so that order_steps_done can say
    // "created" rather than "saved" at the end.
    req.session.set("new_in_steps", Value(id));
    // Within the steps, a new customer is entered first, with the order's id passed along in
    // for_order; otherwise the steps go straight on to the items.
    if (!req.form().value("new_customer").empty())
      target = req.app().url_for("customer_new", Map{{"for_order", Value(id)}, {"steps", Value(1)}});
    else
      target = req.app().url_for("order_steps", Map{{"order_id", Value(id)}, {"step", Value("items")}});
  } else {
    target = req.app().url_for("order_detail", Map{{"order_id", Value(id)}});
  }
  return Response::redirect(site::once_done(req, target));
}

// Shows the full order page, or sends a viewer without the sales view on to the pack page. Both
// rest on the one page_facts read, which is empty for an unknown order.
Response order_detail(Request& req, const std::string& order_id) {
  auto facts = orders::page_facts(req.conn(), order_id, site::viewer_of(req), internal::keep_for(req));
  if (!facts) throw web::HttpError(404);
  // Tested before the values are moved into the template's context. The redirect uses the id from
  // the order that was read, not the one in the address.
  if (!facts->sales_view)
    return Response::redirect(req.app().url_for("order_pack", Map{{"order_id", facts->order.get("order_id")}}));
  Map ctx = std::move(facts->values);
  // The photo handlers send people back with photos=1, which opens the photo section again after a
  // change to it.
  ctx.set("photos_open", Value(req.args.value("photos") == "1"));
  return req.app().render(req, "order_detail.html", std::move(ctx));
}

// Moves an order to another price list, or to retail prices when none is picked. An unchanged
// choice and a closed order both return before anything is written.
Response order_price_list(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const auto order = orders::order_and_list(c, order_id);
  if (!order) throw web::HttpError(404);
  const Value oid = order->get("order_id");
  const std::string posted = req.form().value("price_list_id");
  Value list;
  // Just plain digits naming a list that exists set a value. An empty field, "-3", "abc" or an
  // unknown number leaves the list null, which means retail prices.
  if (!posted.empty() && std::all_of(posted.begin(), posted.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    if (auto id = num::parse_int(posted))
      if (orders::price_list_exists(c, *id)) list = Value(*id);
  const std::string back =
      internal::_order_back(req, req.app().url_for("order_detail", Map{{"order_id", oid}}) + "#order-entry");
  const Value had = order->get("price_list_id");
  // Two nulls count as the same list, and so do two equal numbers: an order on list 4 posted with
  // 4 goes back untouched. This is tested before the order's state, so sending an unchanged form
  // for a closed order gives no error.
  const bool same = list.is_none() ? had.is_none() : had.is_number() && had.as_int() == list.as_int();
  if (same) return Response::redirect(back);
  if (!orders::_order_is_open(c, oid.str())) {
    req.refused = true;
    web::flash(req, "Its prices stay as they are: the order is sent, paid or invoiced.", "error");
    return Response::redirect(back);
  }
  orders::set_price_list(c, oid, list);
  // The new list is committed before the order's stock movements are rebuilt from it.
  c.commit();
  calc::regenerate_movements(c, calc::Ids{oid.str()});
  const Value name = orders::price_list_name(c, list);
  // With 3 lines repriced, 1 typed price kept and no list, the message reads "Now priced on retail
  // prices. 3 lines repriced; 1 price you typed kept." When no line was repriced, the kept prices
  // are not mentioned either.
  const auto [n, kept] = orders::line_price_counts(c, oid);
  std::string message = "Now priced on " + (name.is_none() ? std::string("retail prices") : name.str()) + ".";
  if (n != 0) {
    message += " " + std::to_string(n) + " line" + (n == 1 ? "" : "s") + " repriced";
    if (kept != 0) message += "; " + std::to_string(kept) + " price" + (kept == 1 ? "" : "s") + " you typed kept";
    message += ".";
  }
  web::flash(req, message, "ok");
  return Response::redirect(back);
}

// Applies, replaces or removes the order's promo code. The checks come first, then the new code
// and any change of discount are gathered in one map and written together, and the message is
// built last from what was decided.
Response order_code(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  const auto found = orders::order_view(c, order_id);
  if (!found) throw web::HttpError(404);
  const Value order = *found;
  const Value oid = order.get("order_id");
  const std::string back =
      internal::_order_back(req, req.app().url_for("order_detail", Map{{"order_id", oid}}) + "#order-summary");
  // Held in lower case and compared with lower-cased text below, so typing the same code in other
  // letters is not taken for a change of code.
  const std::string current = text::ascii_lower(order.get("promo_code").text_or_empty());
  const std::string code = text::strip(req.form().value("promo_code"));
  std::optional<Value> row;
  if (!code.empty()) row = orders::promo_code_row(c, code);
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(back);
  };
  // A code that is not set up is still accepted when the order already carries it, so an unchanged
  // form can be saved after its code has gone from the catalog.
  if (!code.empty() && !row && text::ascii_lower(code) != current)
    return refuse("There is no code " + code + ". Set it up under Catalog \u2192 Promo codes first.");
  // The code's own conditions are tested just when it is new to this order. Sending the code the
  // order already has does not run them again.
  if (row && text::ascii_lower(row->get("code").text_or_empty()) != current)
    if (auto why = calc::code_refused(c, *row, oid.str())) return refuse(*why);

  // A code that is set up is stored in its catalog spelling, an emptied field as null, and a code
  // without a catalog row as it was typed.
  Map data{{"promo_code", row ? row->get("code") : code.empty() ? Value() : Value(code)}};
  const double discount = row ? calc::code_discount(*row, order.get("subtotal")) : 0;
  const bool was_open = orders::_order_is_open(c, oid.str());
  // Here open also requires that the store did not set the order's money; a discount that came
  // from the store is not cleared below.
  const bool open = was_open && !orders::_store_set_money(c, oid.str());
  // A missing discount reads as 0, so the comparisons below need no null case.
  const double old_discount = order.get("discount").is_none() ? 0 : order.get("discount").as_real();
  std::optional<double> dropped;
  // A code of type "none" brings no discount of its own, so the map gets a discount from the code
  // just for the other types.
  if (row && row->get("discount_type").text_or_empty() != "none") {
    data.set("discount", Value(discount));
  } else if (!current.empty() && old_discount > 0.005 && (row || code.empty()) && open) {
    // The earlier code's discount goes when that code does. If an open order had 15.00 off and the
    // code field is emptied, the discount becomes 0 and `dropped` keeps the 15.00 for the message.
    // Half a cent or less counts as no discount.
    data.set("discount", Value(0));
    dropped = old_discount;
  }
  // The map holds a discount just when it is to change. The last argument is the code's own
  // discount, or null when no catalog row was found.
  orders::set_code(c, oid, data, row ? Value(discount) : Value());
  c.commit();

  std::string message;
  if (code.empty()) {
    message = "Code removed.";
    if (dropped)
      message += " Its discount (" + helpers::f_money(Value(*dropped), site::viewer_of(req)) + ") came off too.";
    else if (!orders::_order_is_open(c, oid.str()) && old_discount != 0)
      message += " The order is sent, paid or invoiced, so its discount (" +
                 helpers::f_money(Value(old_discount), site::viewer_of(req)) + ") stays.";
  } else if (!row) {
    // Reached just when the typed code is the one the order already had but has no catalog row,
    // since other unknown codes were refused above.
    message = "Code kept.";
  } else {
    // The description of the code is told whether this viewer may see money, and amounts in the
    // message are formatted for that viewer as well.
    std::string terms = calc::describe_code(*row, site::viewer_of(req).can("view_money"));
    if (row->get("discount_type").text_or_empty() != "none")
      terms += " (" + helpers::f_money(Value(discount), site::viewer_of(req)) + " off this order)";
    message = "Code " + row->get("code").text_or_empty() + " applied: " + terms + ".";
  }
  web::flash(req, message, "ok");
  return Response::redirect(back);
}

Response api_search(Request& req) {
  return Response::json(Value(page_context::_search_results(req, text::strip(req.args.value("q")))));
}

// Turns each pick, a pair of id and label, into an object with those two names for the page's
// script.
Response api_customer_picks(Request& req) {
  List out;
  for (const auto& pick : orders::customer_picks(req.conn(), text::strip(req.args.value("q")))) {
    const List& pair = pick.as_list();
    out.push_back(Value(Map{{"id", pair[0]}, {"label", pair[1]}}));
  }
  return Response::json(Map{{"customers", Value(std::move(out))}});
}

// Gives a product's SKU and name as JSON, and its prices as well to viewers who may see sales. An
// unknown SKU is answered with a JSON error and status 404, so the caller can read a body in
// either case.
Response api_sku(Request& req, const std::string& sku) {
  db::Connection& c = req.conn();
  const auto row = orders::product_basics(c, sku);
  if (!row) return Response::json(Map{{"error", "unknown sku"}}, 404);
  Map out{{"sku", row->get("sku")}, {"product_name", row->get("product_name")}};
  if (site::viewer_of(req).can("view_sales")) {
    Value list;
    // A missing or unreadable list number leaves the list null instead of failing the request.
    if (auto id = num::parse_int(req.args.value("list"))) list = Value(*id);
    const auto price = calc::list_price(c, list, row->get("sku"));
    out.set("retail_price", row->get("retail_price"));
    // `price` is the list's own price where there is one and the retail price otherwise, while
    // `retail_price` is sent beside it for comparison.
    out.set("price", price ? Value(*price) : row->get("retail_price"));
  }
  return Response::json(Value(std::move(out)));
}

// Passes issue_if the two facts it can't get from the order: whether the viewer may edit orders,
// and the Sec-Fetch-Site header, in which a browser says how the page that made the request
// relates to this site. The result can be empty, so callers have to test it.
std::optional<Value> _issue(Request& req, const std::string& order_id) {
  return orders::issue_if(req.conn(), order_id, site::viewer_of(req).can("edit_orders"), req.header("Sec-Fetch-Site"));
}

}  // namespace kr::pages::routes_orders
