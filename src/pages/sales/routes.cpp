// The sales people pages' frame: their address table, the layout variables
// every template gets, and the guards that keep a sales person to their
// own records and to the fields their forms may send.
#include "pages/sales/routes.h"

#include <algorithm>
#include <vector>

#include "core/log.h"
#include "core/num.h"
#include "core/text.h"
#include "db/connection.h"
#include "pages/sales/internal/frame.h"
#include "pages/shared/placeholder.h"
#include "sales/reports.h"
#include "sales/sales.h"
#include "site/viewer.h"

namespace kr::pages::routes_sales {

using web::Request;
using web::Response;
using namespace internal;

namespace {

// The area's addresses, in the order they are registered; the others of
// the area are still answered as not built.
std::vector<Route> routes() {
  // The second column is the name that url_for looks up, and the names in angle brackets are the
  // ones handlers read with int_view_arg and view_arg. Changing either means changing those
  // callers too: `spid`, for example, is read when a reported payment is decided.
  return {
      {"/sales-people", "sales_people_page", {"GET"}, sales_people_page},
      {"/sales-people/new", "sales_person_new", {"POST"}, sales_person_new},
      {"/sales-people/<int:pid>", "sales_person_detail", {"GET"}, sales_person_detail},
      {"/sales-people/<int:pid>/save", "sales_person_save", {"POST"}, sales_person_save},
      {"/my", "my_home", {"GET"}, my_home},
      {"/my/stock", "my_stock", {"GET"}, my_stock},
      {"/my/customers", "my_customers", {"GET"}, my_customers},
      {"/my/customers/add", "my_customer_add", {"POST"}, my_customer_add},
      {"/my/orders", "my_orders", {"GET"}, my_orders},
      {"/my/orders/new", "my_order_new", {"POST"}, my_order_new},
      {"/my/orders/<order_id>", "my_order", {"GET"}, my_order},
      {"/my/orders/<order_id>/payment", "my_order_payment", {"POST"}, my_order_payment},
      {"/sales-people/payments/<int:spid>/approve", "sales_payment_approve", {"POST"}, sales_payment_approve},
      {"/sales-people/payments/<int:spid>/decline", "sales_payment_decline", {"POST"}, sales_payment_decline},
      {"/my/shipments", "my_shipments", {"GET"}, my_shipments},
      {"/my/shipments/new", "my_shipment_new", {"POST"}, my_shipment_new},
      {"/sales-people/<int:pid>/shipments/new", "sales_shipment_new", {"POST"}, sales_shipment_new},
      {"/sales-people/shipments/<int:sid>", "sales_shipment", {"GET"}, sales_shipment},
      {"/sales-people/shipments/<int:sid>/receive", "sales_shipment_receive", {"POST"}, sales_shipment_receive},
      {"/sales-people/shipments/<int:sid>/split", "sales_shipment_split", {"POST"}, sales_shipment_split},
  };
}

// The sales person id a sign-in carries, or none (empty or 0).
std::optional<int64_t> linked_id(const access::User* user) {
  // The stored id may be an integer or text, so 7 and "7" both give 7. A null value matches
  // neither test and leaves the id unset, and 0 is turned into none at the end.
  if (!user) return std::nullopt;
  const Value& v = user->sales_person_id;
  std::optional<int64_t> id;
  if (v.is_int()) id = v.as_int();
  if (v.is_text()) id = num::parse_int(v.text());
  if (!id || *id == 0) return std::nullopt;
  return id;
}

}  // namespace

namespace internal {

// Tells whether this sign-in should be treated as a sales person: the role must be "sales",
// without full access, and linked to a person who exists. The cheap tests come before the lookup.
// The active flag is not looked at here; _me_person does that for the person's own pages.
std::optional<Map> sales_signed_in(Request& req) {
  const access::User* user = site::user_of(req);
  if (!user || user->role != "sales" || user->is_full()) return std::nullopt;
  auto id = linked_id(user);
  if (!id) return std::nullopt;
  return sales::person(req.conn(), *id);
}

// Each branch sets the same three keys, so a template can read them without testing whether they
// exist. Only database errors are caught; other exceptions pass through to the caller.
Map _sales_layout(Request& req) {
  try {
    auto me = sales_signed_in(req);
    if (!me) return Map{{"page_layout", Value("base.html")}, {"sales_me", Value()}, {"own_sales_on", Value(false)}};
    const bool own = sales::own_sales_on(req.conn(), me);
    return Map{{"page_layout", Value("my_base.html")}, {"sales_me", Value(*me)}, {"own_sales_on", Value(own)}};
  } catch (const db::DbError& e) {
    // The page (often an error page already) is still drawn, in the frame
    // that needs no database.
    log::warning(std::string("sales layout: ") + e.what());
    return Map{{"page_layout", Value("base.html")}, {"sales_me", Value()}, {"own_sales_on", Value(false)}};
  }
}

Map _sp_or_404(db::Connection& c, int64_t pid) {
  auto p = sales::person(c, pid);
  if (!p) throw web::HttpError(404);
  return std::move(*p);
}

// The gate of the pages under /my. No linked id, no such person and an inactive person all give
// the same 404, so a handler that gets a Map back can rely on an existing, active person.
Map _me_person(Request& req, db::Connection& c) {
  auto id = linked_id(site::user_of(req));
  if (!id) throw web::HttpError(404);
  auto p = sales::person(c, *id);
  if (!p || !p->get("active").truthy()) throw web::HttpError(404);
  return std::move(*p);
}

// Reads the order from the view for display and its owner from the orders table. A missing order
// and somebody else's order are answered alike, so the answer does not show which of the two it
// was.
Map _my_order(db::Connection& c, const Map& p, const std::string& order_id) {
  auto o = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!o) throw web::HttpError(404);
  const Value owner = c.execute("SELECT sales_person_id FROM orders WHERE order_id = ?", {Value(order_id)}).scalar();
  const Value me = p.get("id");
  // An order without a sales person has a null owner, so both values are tested as numbers before
  // they are compared. With owner 4 and person 7 the result is a 404.
  if (!owner.is_number() || !me.is_number() || owner.as_int() != me.as_int()) throw web::HttpError(404);
  return std::move(*o).to_map();
}

// Returns the refusal for the caller to send, or none when the post may go on. Without an order
// only the fields are checked.
std::optional<Response> _only(Request& req, Fields fields, const std::string& back, const Map* order) {
  auto allowed = [&](std::string_view name) { return std::find(fields.begin(), fields.end(), name) != fields.end(); };
  // An uploaded file counts as extra whatever its field is called. One unlisted name refuses the
  // whole form instead of being dropped, so hidden fields have to be in the list as well.
  bool extra = !req.files().empty() || !req.file_like_fields().empty();
  for (const auto& [name, value] : req.form().items())
    if (!allowed(name)) extra = true;
  if (extra) {
    req.refused = true;
    web::flash(req, "Not saved: that can't be changed here.", "error");
    return Response::redirect(back);
  }
  if (order) {
    const Value ship_date = order->get("ship_date");
    const std::string status = order->get("status").text_or_empty();
    // A ship date alone closes the order, even while its status still reads Pending, and it also
    // decides the wording: with a date the message says "sent", without one it gives the status in
    // lower case.
    const bool sent = !ship_date.text_or_empty().empty();
    if (status != "Pending" || sent) {
      req.refused = true;
      web::flash(req,
                 "Not saved: order " + order->get("order_id").text_or_empty() + " is " +
                     (sent ? std::string("sent") : text::lower(status)) + ". Ask the owner to change it.",
                 "error");
      return Response::redirect(back);
    }
  }
  return std::nullopt;
}

}  // namespace internal

void register_routes(web::App& app) {
  add_routes(app, routes());
  app.context_processor("sales_layout", [](Request& req, Map& ctx) {
    for (auto& [k, v] : _sales_layout(req)) ctx.set(k, std::move(v));
    // The lookup runs only when a template calls the function. It holds the request by reference,
    // so it must not outlive it, and a database error raised in the call is not covered by the
    // catch in _sales_layout.
    ctx.set("sales_signed_in", Value(Function([&req](Args&) {
              auto me = sales_signed_in(req);
              return me ? Value(std::move(*me)) : Value();
            })));
  });
  // The payments sales people reported on an order that wait for an OK,
  // for the order page; a page never fails on it.
  app.templates().add_global("sales_waiting", Value(Function([](Args& a) {
                               web::Request* req = web::request_of(a);
                               // Without a request there is no connection to ask, so the template
                               // gets an empty list that it can still loop over.
                               if (!req) return Value(List{});
                               return Value(sales::waiting_on(req->conn(), a.get(0, "order_id")));
                             })));
}

}  // namespace kr::pages::routes_sales
