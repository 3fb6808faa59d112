// What the sales people pages share: finding the sales person behind a
// sign-in, the guards that keep a sales person to their own records and
// to the fields a form may send, and the handlers of each side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "sales/shipments.h"
#include "web/app.h"

namespace kr::pages::routes_sales::internal {

// The fields a sales person's line, payment report and shipping forms may
// carry; anything else, or any file, is refused.
using Fields = std::span<const std::string_view>;
inline constexpr std::array<std::string_view, 6> _LINE_FIELDS{"csrf_token", "once", "next", "sku", "quantity", "unit"};
inline constexpr std::array<std::string_view, 8> _PAY_FIELDS{"csrf_token", "once",   "next",      "amount",
                                                             "date",       "method", "reference", "notes"};
inline constexpr std::array<std::string_view, 6> _SHIP_FIELDS{"csrf_token",      "once",     "next", "carrier",
                                                              "tracking_number", "ship_date"};

// The sales_people row of the sales person behind the request's sign-in
// (a Sales sign-in without every capability, linked to a sales person),
// active or not; none for anyone else, without a query.
std::optional<Map> sales_signed_in(web::Request& req);
// The layout variables: page_layout ("my_base.html" for a sales person's
// sign-in, else "base.html"), sales_me and own_sales_on. A database
// error leaves the business's layout.
Map _sales_layout(web::Request& req);

// The person with that id, switched off or not; 404 when there is none.
Map _sp_or_404(db::Connection& c, int64_t pid);
// The active sales person of the sign-in, by its sales person id alone;
// 404 for anyone else.
Map _me_person(web::Request& req, db::Connection& c);
// The v_order row of one of the person's orders; 404 for any other order.
Map _my_order(db::Connection& c, const Map& p, const std::string& order_id);
// A refusal (flashed, and a redirect to `back`) for a form that carries a
// field outside `fields` or any file part (a part that named a file or a
// content type counts), or else, with an order, for one no longer open to
// the sales person (not Pending, or sent); none when the form may go on.
std::optional<web::Response> _only(web::Request& req, Fields fields, const std::string& back,
                                   const Map* order = nullptr);

// The owner's side.
web::Response sales_people_page(web::Request& req);
web::Response sales_person_new(web::Request& req);
web::Response sales_person_detail(web::Request& req);
web::Response sales_person_save(web::Request& req);

// The sales person's side.
web::Response my_home(web::Request& req);
web::Response my_stock(web::Request& req);
web::Response my_customers(web::Request& req);
web::Response my_customer_add(web::Request& req);
web::Response my_orders(web::Request& req);
web::Response my_order_new(web::Request& req);
web::Response my_order(web::Request& req);
web::Response my_order_payment(web::Request& req);

// Incoming shipments: the product rows of a new-shipment form, in row
// order (a field the form lacks is none), and the products a row can name.
inline constexpr int SHIPMENT_ROWS = 8;
std::vector<sales::ShipmentRow> _shipment_lines_from_form(const web::MultiDict& form);
List _vial_products(db::Connection& c);
web::Response my_shipments(web::Request& req);
web::Response my_shipment_new(web::Request& req);
web::Response sales_shipment_new(web::Request& req);
web::Response sales_shipment(web::Request& req);
web::Response sales_shipment_receive(web::Request& req);
web::Response sales_shipment_split(web::Request& req);

// The owner's decision on a reported payment.
web::Response sales_payment_approve(web::Request& req);
web::Response sales_payment_decline(web::Request& req);

}  // namespace kr::pages::routes_sales::internal
