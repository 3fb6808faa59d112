// The sales person's own pages: home, stock and customers, with the form
// that adds a customer of theirs.
#include "core/text.h"
#include "pages/sales/internal/frame.h"
#include "pages/shared/change.h"
#include "sales/pages.h"
#include "sales/sales.h"

namespace kr::pages::routes_sales::internal {

using web::Request;
using web::Response;

// A sign-in with no sales person id, or one whose person is missing or inactive, ends with a 404
// inside _me_person, so the page is only drawn for an active person. The other pages here start
// the same way.
Response my_home(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  return req.app().render(req, "my_home.html", sales::my_home(c, p));
}

Response my_stock(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  // The id is taken out before the map below is built, because its entries are evaluated left to
  // right and p has already been moved away by the time held_lots needs the id.
  Value id = p.get("id");
  return req.app().render(req, "my_stock.html",
                          Map{{"p", Value(std::move(p))}, {"lots", Value(sales::held_lots(c, id.as_int()))}});
}

Response my_customers(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  Value id = p.get("id");
  return req.app().render(req, "my_customers.html",
                          Map{{"p", Value(std::move(p))}, {"customers", Value(sales::my_customers(c, id.as_int()))}});
}

Response my_customer_add(Request& req) {
  db::Connection& c = req.conn();
  Map p = _me_person(req, c);
  const auto& form = req.form();
  sales::NewCustomer nc{form.value("name"),          form.value("email"),         form.value("phone"),
                        form.value("address_line1"), form.value("address_line2"), form.value("city"),
                        form.value("ship_to_state"), form.value("postal_code")};
  const std::string back = req.app().url_for("my_customers");
  // The trimmed name serves the empty check and the closing message. A name of three spaces strips
  // to nothing and is refused, while add_customer receives the name as it was typed.
  const std::string name = text::strip(nc.name);
  // Both refusals come before the one-time code is claimed, so the form
  // can be corrected and sent again.
  if (name.empty()) {
    req.refused = true;
    web::flash(req, "Not added: type the customer's name.", "error");
    return Response::redirect(back);
  }
  if (auto why = sales::blocked_refusal(c, nc)) {
    req.refused = true;
    web::flash(req, "Not added: " + *why, "error");
    return Response::redirect(back);
  }
  pages::Change ch(req);
  if (auto again = ch.claim()) return *again;
  ch.lock();
  // The owner of the new customer comes from the sign-in, not from a form field, so a sender can
  // only add customers under their own id.
  sales::add_customer(c, p.get("id").as_int(), nc);
  ch.commit(back);
  ch.say("Added " + name + ".");
  return ch.go(back);
}

}  // namespace kr::pages::routes_sales::internal
