// The phone's new-order steps.
#include "orders/steps.h"

#include <algorithm>

#include "calc/customers/ruo.h"
#include "calc/money/prices.h"
#include "core/text.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/after.h"
#include "orders/orders.h"
#include "pages/orders/internal/common.h"
#include "pages/orders/list.h"
#include "site/tables.h"
#include "stores/stores.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// Anything that doesn't read as a number counts as 0, so a missing balance raises no warning.
double amount(const Value& v) {
  auto n = helpers::_number(v);
  return n ? *n : 0.0;
}

List order_lines(db::Connection& c, const Value& order) { return orders::order_lines_full(c, order.get("order_id")); }

// Checks against the same table the page draws its steps from, so a step added there can be opened
// without a change here.
bool is_step(std::string_view step) {
  for (const auto& [key, _] : site::ORDER_STEPS())
    if (key == step) return true;
  return false;
}

}  // namespace

// Returns pairs of kind and message, "bad" for the graver ones and "warn" for the rest, customer
// first and products after. It only reports; an empty list means nothing was found.
List _review_warnings(db::Connection& c, const Value& order, const Value& customer, const List& lines) {
  List out;
  auto add = [&](const char* kind, const std::string& message) {
    out.push_back(Value::tuple({Value(kind), Value(message)}));
  };
  if (!customer.is_map()) {
    add("bad", "No customer on this order yet.");
  } else {
    const std::string name = customer.get("name").text_or_empty();
    if (customer.get("status").text_or_empty() == "Blocked") add("bad", name + " is blocked.");
    // Takes this order's own share out of the customer's debt: owing 120.00 with 45.00 due here
    // leaves 75.00 on other orders. An overpaid order counts as 0, since subtracting its negative
    // balance would raise the debt instead.
    const double other = amount(customer.get("outstanding_balance")) - std::max(amount(order.get("balance_due")), 0.0);
    // The margin of half a cent keeps a rounding remainder from showing up as a debt.
    if (other > 0.005) add("warn", name + " already owes " + helpers::_money(Value(other)) + " on other orders.");
    if (calc::ruo_warnings_on(c)) {
      const std::string state = calc::ruo_state(customer, calc::ruo_current_version(c));
      if (state == "missing" || state == "outdated")
        add("warn", "No current research-use agreement on file for " + name + ".");
    }
    if (helpers::f_address_lines(customer).empty()) add("warn", "No shipping address on file for " + name + ".");
  }
  if (lines.empty()) add("bad", "No products on the order yet.");
  std::vector<std::string> short_lines;
  for (const auto& line : lines)
    if (text::starts_with(line.get("stock_check").text_or_empty(), "!")) {
      // Falls back from product name to SKU to "a line", so the list never has a gap between its
      // commas.
      std::string name = line.get("product_name").text_or_empty();
      if (name.empty()) name = line.get("sku").text_or_empty();
      short_lines.push_back(name.empty() ? "a line" : name);
    }
  if (!short_lines.empty()) add("bad", "Not enough stock: " + text::join(short_lines, ", ") + ".");
  return out;
}

// Draws every step with one template: the shared variables are set first, then only those of the
// step asked for. The order may be none, as it is when a new one is started, so the shared part
// must not count on it.
Response _order_steps_page(Request& req, const Value& order, const std::string& step) {
  db::Connection& c = req.conn();
  Map ctx;
  ctx.set("order", order);
  ctx.set("step", Value(step));
  List steps;
  for (const auto& [key, label] : site::ORDER_STEPS()) steps.push_back(Value::tuple({Value(key), Value(label)}));
  ctx.set("steps", Value(std::move(steps)));
  std::string here = req.full_path();
  // A path without a query can end in a bare "?", which is dropped so the address stays tidy.
  if (!here.empty() && here.back() == '?') here.pop_back();
  ctx.set("here", Value(here));
  // Stays none when there is no order, no customer on it or no row for that customer; the review
  // step turns this into a warning.
  Value customer;
  if (order.is_map() && order.get("customer_id").truthy())
    if (auto r = orders::customer_view(c, order.get("customer_id"))) customer = *r;
  ctx.set("customer", customer);
  const std::string version = calc::ruo_current_version(c);
  const bool ruo_on = calc::ruo_warnings_on(c);
  ctx.set("ruo_on", Value(ruo_on));

  if (step == "customer") {
    // A search of nothing but spaces counts as blank and shows the recent customers.
    const std::string q = text::strip(req.args.value("q"));
    const List found = q.empty() ? orders::recent_customers(c) : orders::customers_matching(c, q);
    List people;
    const std::vector<std::string> labels = orders::picker_labels(found);
    // The labels are matched to the customers by position, so found must not be sorted or filtered
    // after they are made. With agreement warnings off each person is marked "ok", which leaves
    // nothing to flag.
    for (size_t i = 0; i < found.size(); ++i)
      people.push_back(Value(Map{{"c", found[i]},
                                 {"label", Value(labels[i])},
                                 {"ruo", Value(ruo_on ? calc::ruo_state(found[i], version) : "ok")}}));
    ctx.set("q", Value(q));
    ctx.set("people", Value(std::move(people)));
  } else if (step == "items") {
    // Both the single prices and the kits below are taken from this one price list, so they agree
    // with each other.
    const Value plist = order.get("price_list_id");
    ctx.set("lines", Value(order_lines(c, order)));
    ctx.set("products", Value(orders::products_for_sale(c)));
    Map prices;
    for (const auto& [sku, price] : calc::price_map(c, plist)) prices.set(sku, price);
    ctx.set("order_prices", Value(std::move(prices)));
    Map kits;
    for (const auto& [sku, k] : calc::kit_map(c, plist))
      kits.set(sku, Value(Map{{"sell", Value(k.sell)}, {"size", Value(k.size)}, {"price", Value(k.price)}}));
    ctx.set("kits", Value(std::move(kits)));
    Map editor = orders::_phone_editor(c, order, internal::keep_for(req));
    // Only these three parts of the editor's data are passed on; the lines, products and prices
    // are set above.
    for (const char* k : {"stock", "lot_choices", "usual_skus"}) ctx.set(k, editor.get(k));
    // Leads back to this same step, so a change to a line keeps the person among the items.
    ctx.set("back_to", Value(req.app().url_for("order_steps",
                                               Map{{"order_id", order.get("order_id")}, {"step", Value("items")}})));
  } else if (step == "details") {
    ctx.set("codes", Value(orders::step_codes(c, order.get("promo_code"))));
    ctx.set("price_lists", Value(orders::step_price_lists(c, order.get("price_list_id"))));
    ctx.set("addr", Value(helpers::f_address_lines(customer)));
  } else if (step == "review") {
    // Read once and used for both the warnings and the list, so a stock warning matches the lines
    // shown under it.
    const List lines = order_lines(c, order);
    ctx.set("warnings", Value(_review_warnings(c, order, customer, lines)));
    ctx.set("lines", Value(lines));
  }
  return req.app().render(req, "order_steps.html", std::move(ctx));
}

// There is no order yet, so none is passed and the step is fixed to the customer.
Response order_steps_start(Request& req) { return _order_steps_page(req, Value(), "customer"); }

Response order_steps(Request& req, const std::string& order_id, const std::string& step) {
  // The template needs a step it knows, so another name ends in a 404 before the order is looked
  // up.
  if (!is_step(step)) throw web::HttpError(404);
  auto found = orders::order_view(req.conn(), order_id);
  if (!found) throw web::HttpError(404);
  return _order_steps_page(req, *found, step);
}

Response order_steps_done(Request& req, const std::string& order_id) {
  if (!orders::order_exists(req.conn(), order_id)) throw web::HttpError(404);
  // The mark is read and then erased, so it counts once: finishing the same order again says
  // "saved". It must also name this very order, or an order begun earlier would make an edited one
  // read as "created".
  const Value started = req.session.get("new_in_steps");
  req.session.erase("new_in_steps");
  const bool made = started.is_string() && started.str() == order_id;
  web::flash(req, "Order " + order_id + " " + (made ? "created" : "saved") + ".", "ok");
  return Response::redirect(req.app().url_for("order_detail", Map{{"order_id", Value(order_id)}}));
}

}  // namespace kr::pages::routes_orders
