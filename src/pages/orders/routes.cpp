// The order pages: new order and the order page.
#include "pages/orders/routes.h"

#include "calc/books.h"
#include "calc/customers.h"
#include "calc/invoice.h"
#include "calc/movements.h"
#include "calc/prices.h"
#include "calc/promo.h"
#include "calc/ruo.h"
#include "calc/tax.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "custom_coa/for_order.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "exchange/jotform/jotform.h"
#include "page_context/context.h"
#include "helpers/helpers.h"
#include "page_context/search.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "orders/payments.h"
#include "pages/shared/placeholder.h"
#include "pages/orders/import.h"
#include "pages/orders/list.h"
#include "pages/orders/payments.h"
#include "shipping/shipping.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "tmpl/tmpl.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// The order area's addresses, in the order they are registered.
const std::vector<RouteRow>& ROUTES() {
  static const std::vector<RouteRow> table{
      {"/orders/columns", "order_columns", {"POST"}},
      {"/orders/<order_id>/price-list", "order_price_list", {"POST"}},
      {"/orders/<order_id>/code", "order_code", {"POST"}},
      {"/orders/<order_id>/repeat", "order_repeat", {"POST"}},
      {"/orders/<order_id>/reship", "order_reship", {"GET", "POST"}},
      {"/orders", "orders", {"GET"}},
      {"/orders/new", "order_new", {"POST"}},
      {"/orders/<order_id>", "order_detail", {"GET"}},
      {"/orders/<order_id>/pack", "order_pack", {"GET"}},
      {"/orders/new/steps", "order_steps_start", {"GET"}},
      {"/orders/<order_id>/steps/<step>", "order_steps", {"GET"}},
      {"/orders/<order_id>/steps/done", "order_steps_done", {"POST"}},
      {"/orders/<order_id>/invoice.pdf", "order_invoice_pdf", {"GET"}},
      {"/orders/<order_id>/invoice", "order_invoice", {"GET"}},
      {"/orders/<order_id>/save", "order_save", {"POST"}},
      {"/orders/<order_id>/shipping", "order_shipping", {"POST"}},
      {"/shipping", "shipping_page", {"GET"}},
      {"/shipping/export", "shipping_export", {"GET"}},
      {"/shipping/packing-slips", "packing_slips", {"GET"}},
      {"/shipping/import", "shipping_import", {"GET", "POST"}},
      {"/orders/<order_id>/tracking-emailed", "order_tracking_emailed", {"POST"}},
      {"/orders/<order_id>/email", "order_email", {"GET", "POST"}},
      {"/orders/<order_id>/email-tracking", "order_email_tracking", {"GET", "POST"}},
      {"/orders/<order_id>/coa-link/reset", "order_coa_link_reset", {"POST"}},
      {"/orders/<order_id>/email-coas", "order_email_coas", {"GET", "POST"}},
      {"/orders/<order_id>/payments", "payment_add", {"POST"}},
      {"/orders/<order_id>/refund", "order_refund", {"GET", "POST"}},
      {"/orders/<order_id>/overpaid-credit", "order_overpaid_credit", {"POST"}},
      {"/refunds/<int:rid>/delete", "refund_delete", {"POST"}},
      {"/credit/<int:cid>/delete", "credit_delete", {"POST"}},
      {"/orders/<order_id>/renumber", "order_renumber", {"POST"}},
      {"/orders/<order_id>/photos", "order_photo_add", {"POST"}},
      {"/orders/<order_id>/photos/<int:pid>", "order_photo", {"GET"}},
      {"/orders/<order_id>/photos/<int:pid>/delete", "order_photo_delete", {"POST"}},
      {"/orders/<order_id>/delete", "order_delete", {"POST"}},
      {"/orders/<order_id>/lines/add", "line_add", {"POST"}},
      {"/lines/<int:line_id>/save", "line_save", {"POST"}},
      {"/lines/<int:line_id>/quantity", "line_quantity", {"POST"}},
      {"/lines/<int:line_id>/pack", "line_pack", {"POST"}},
      {"/lines/<int:line_id>/delete", "line_delete", {"POST"}},
      {"/api/lots", "api_lots", {"GET"}},
      {"/api/search", "api_search", {"GET"}},
      {"/api/sku/<path:sku>", "api_sku", {"GET"}},
  };
  return table;
}

List rows(std::vector<db::Row> in) {
  List out;
  out.reserve(in.size());
  for (const auto& r : in) out.push_back(r.to_value());
  return out;
}

std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

// ---- what the neighbouring areas will answer ----

// Line id to where its custom COA stands: "sent" once mailed, "on file"
// once made, else "waiting".
Map custom_status_for(db::Connection& c, const Value& order) {
  Map out;
  for (const auto& r : c.execute("SELECT ol.id, MAX(f.sent_at IS NOT NULL AND f.sent_at <> ''), COUNT(f.id) "
                                 "FROM order_lines ol LEFT JOIN custom_coa_files f ON f.order_line_id = ol.id "
                                 "WHERE ol.order_id = ? AND ol.custom_coa = 1 GROUP BY ol.id ORDER BY ol.id",
                                 {order.get("order_id")})
                           .fetchall()) {
    const char* state = r[1].truthy() ? "sent" : r[2].as_int() > 0 ? "on file" : "waiting";
    out.set(r[0].str(), Value(state));
  }
  return out;
}

Value kits_value(const std::map<std::string, calc::KitOffer>& kits) {
  Map out;
  for (const auto& [sku, k] : kits)
    out.set(sku, Value(Map{{"sell", Value(k.sell)}, {"size", Value(k.size)}, {"price", Value(k.price)}}));
  return Value(std::move(out));
}

Value sku_map(const std::map<std::string, Value>& in) {
  Map out;
  for (const auto& [k, v] : in) out.set(k, v);
  return Value(std::move(out));
}

Value sku_list(const std::set<std::string>& in) {
  List out;
  for (const auto& s : in) out.push_back(Value(s));
  return Value(std::move(out));
}

// A refusal: the message, the refusal flag (so nothing is committed after),
// and the page the person came from when it is inside the application.
Response refuse(Request& req, const std::string& message, const std::string& fallback) {
  site::once_release(req);
  req.refused = true;
  web::flash(req, message, "error");
  auto back = web::local(req, req.referrer());
  return Response::redirect(back && !req.referrer().empty() ? *back : fallback);
}

// The line id of a /lines/<int:line_id>/... address.
int64_t line_id_of(Request& req) {
  auto id = num::parse_int(req.view_arg("line_id"));
  if (!id) throw web::HttpError(404);
  return *id;
}

// The photo number of a /photos/<int:pid> address.
int64_t photo_id_of(Request& req) {
  auto id = num::parse_int(req.view_arg("pid"));
  if (!id) throw web::HttpError(404);
  return *id;
}

}  // namespace

void register_routes(web::App& app) {
  app.templates().add_filter("box_money", [](Args& a) { return orders::box_money(a.get(0, "value")); });
  for (const auto& r : ROUTES()) {
    const std::string endpoint = r.endpoint;
    web::Handler h;
    if (endpoint == "order_new")
      h = order_new;
    else if (endpoint == "order_detail")
      h = [](Request& req) { return order_detail(req, req.view_arg("order_id")); };
    else if (endpoint == "order_price_list")
      h = [](Request& req) { return order_price_list(req, req.view_arg("order_id")); };
    else if (endpoint == "order_save")
      h = [](Request& req) { return order_save(req, req.view_arg("order_id")); };
    else if (endpoint == "order_code")
      h = [](Request& req) { return order_code(req, req.view_arg("order_id")); };
    else if (endpoint == "line_add")
      h = [](Request& req) { return line_add(req, req.view_arg("order_id")); };
    else if (endpoint == "line_save")
      h = [](Request& req) { return line_save(req, line_id_of(req)); };
    else if (endpoint == "line_quantity")
      h = [](Request& req) { return line_quantity(req, line_id_of(req)); };
    else if (endpoint == "line_pack")
      h = [](Request& req) { return line_pack(req, line_id_of(req)); };
    else if (endpoint == "line_delete")
      h = [](Request& req) { return line_delete(req, line_id_of(req)); };
    else if (endpoint == "api_lots")
      h = api_lots;
    else if (endpoint == "order_invoice_pdf")
      h = [](Request& req) { return order_invoice_pdf(req, req.view_arg("order_id")); };
    else if (endpoint == "order_invoice")
      h = [](Request& req) { return order_invoice(req, req.view_arg("order_id")); };
    else if (endpoint == "order_email")
      h = [](Request& req) { return order_email(req, req.view_arg("order_id")); };
    else if (endpoint == "order_email_tracking")
      h = [](Request& req) { return order_email_tracking(req, req.view_arg("order_id")); };
    else if (endpoint == "order_email_coas")
      h = [](Request& req) { return order_email_coas(req, req.view_arg("order_id")); };
    else if (endpoint == "order_tracking_emailed")
      h = [](Request& req) { return order_tracking_emailed(req, req.view_arg("order_id")); };
    else if (endpoint == "order_coa_link_reset")
      h = [](Request& req) { return order_coa_link_reset(req, req.view_arg("order_id")); };
    else if (endpoint == "order_repeat")
      h = [](Request& req) { return order_repeat(req, req.view_arg("order_id")); };
    else if (endpoint == "order_reship")
      h = [](Request& req) { return order_reship(req, req.view_arg("order_id")); };
    else if (endpoint == "order_photo_add")
      h = [](Request& req) { return order_photo_add(req, req.view_arg("order_id")); };
    else if (endpoint == "order_photo")
      h = [](Request& req) { return order_photo(req, req.view_arg("order_id"), photo_id_of(req)); };
    else if (endpoint == "order_photo_delete")
      h = [](Request& req) { return order_photo_delete(req, req.view_arg("order_id"), photo_id_of(req)); };
    else if (endpoint == "order_renumber")
      h = [](Request& req) { return order_renumber(req, req.view_arg("order_id")); };
    else if (endpoint == "order_delete")
      h = [](Request& req) { return order_delete(req, req.view_arg("order_id")); };
    else if (endpoint == "order_shipping")
      h = [](Request& req) { return order_shipping(req, req.view_arg("order_id")); };
    else if (endpoint == "shipping_import")
      h = shipping_import;
    else if (endpoint == "api_search")
      h = api_search;
    else if (endpoint == "shipping_page")
      h = shipping_page;
    else if (endpoint == "shipping_export")
      h = shipping_export;
    else if (endpoint == "packing_slips")
      h = packing_slips;
    else if (endpoint == "api_sku")
      h = [](Request& req) { return api_sku(req, req.view_arg("sku")); };
    else if (auto money = payments_handler(endpoint))
      h = std::move(money);
    else if (auto read_only = list_handler(endpoint))
      h = std::move(read_only);
    else
      h = not_built;
    app.route(r.rule, endpoint, r.methods, std::move(h));
  }
}

Response order_new(Request& req) {
  if (auto again = site::once_claim(req)) return *again;
  db::Connection& c = req.conn();
  db::_write_lock(c);
  const std::string id = db::next_id(c, "orders", "order_id", "ORD-", 4);
  const std::string customer_id = text::strip(req.form().value("customer_id"));
  Value customer, price_list;
  if (!customer_id.empty()) {
    auto row = c.execute("SELECT customer_id, price_list_id, status, name FROM customers WHERE customer_id = ?",
                         {Value(customer_id)})
                   .fetchone();
    if (!row) return refuse(req, NO_SUCH_CUSTOMER, req.app().url_for("orders"));
    if (text_of((*row)["status"]) == "Blocked")
      return refuse(req, text_of((*row)["name"]) + " is blocked, so no new orders can be made for them.",
                    req.app().url_for("customer_detail", Map{{"customer_id", (*row)["customer_id"]}}));
    customer = (*row)["customer_id"];
    price_list = (*row)["price_list_id"];
  }
  db::insert(c, "orders",
             Map{{"order_id", Value(id)},
                 {"order_date", Value(clock::today())},
                 {"customer_id", customer},
                 {"status", Value("Pending")},
                 {"price_list_id", price_list},
                 {"tax_rate", calc::tax_rate_for(c, customer).rate}});
  c.commit();

  std::string target;
  if (!req.form().value("steps").empty()) {
    req.session.set("new_in_steps", Value(id));
    if (!req.form().value("new_customer").empty())
      target = req.app().url_for("customer_new", Map{{"for_order", Value(id)}, {"steps", Value(1)}});
    else
      target = req.app().url_for("order_steps", Map{{"order_id", Value(id)}, {"step", Value("items")}});
  } else {
    target = req.app().url_for("order_detail", Map{{"order_id", Value(id)}});
  }
  return Response::redirect(site::once_done(req, target));
}

Response order_detail(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value order = found->to_value();
  const Value oid = order.get("order_id");
  if (!helpers::_can("view_sales")) return Response::redirect(req.app().url_for("order_pack", Map{{"order_id", oid}}));

  const Value cust_id = order.get("customer_id");
  const bool has_customer = cust_id.truthy();
  Value customer;
  if (has_customer) {
    auto r = c.execute("SELECT * FROM customers WHERE customer_id = ?", {cust_id}).fetchone();
    if (r) customer = r->to_value();
  }
  const std::string today = clock::today();
  const std::string own_code = text_of(order.get("promo_code"));
  List codes = rows(c.execute("SELECT p.*, a.name AS affiliate_name FROM promo_codes p "
                              "LEFT JOIN affiliates a ON a.affiliate_id = p.affiliate_id "
                              "WHERE (p.active = 1 AND (p.expiry_date IS NULL OR p.expiry_date = '' "
                              "OR p.expiry_date >= ?)) OR lower(p.code) = lower(?) ORDER BY p.code",
                              {Value(today), Value(own_code)})
                        .fetchall());
  Value ruo_customer;
  if (has_customer)
    if (auto r = calc::customer_ruo(c, cust_id)) ruo_customer = *r;
  Value order_code;
  if (!own_code.empty())
    for (const auto& code : codes)
      if (text::ascii_lower(text_of(code.get("code"))) == text::ascii_lower(own_code)) {
        order_code = code;
        break;
      }

  const Value plist = order.get("price_list_id");
  Map ctx;
  ctx.set("order", order);
  ctx.set("customer", customer);
  ctx.set("codes", Value(codes));
  ctx.set("order_code", order_code);
  ctx.set("held_by_person", Value(stores::held_order(c, oid.str()).has_value()));
  ctx.set("store_address", Value(stores::address_waiting(c, cust_id)));
  ctx.set("custom_status", Value(custom_status_for(c, order)));
  ctx.set("custom_files", Value(custom_coa::for_order(c, oid)));
  bool fees = false;
  for (const auto& [_, costs] : calc::payment_method_costs(c))
    if (costs.surcharge_pct.truthy()) fees = true;
  ctx.set("fees_in_use", Value(fees));
  ctx.set("code_discount_now",
          order_code.is_none() ? Value() : Value(calc::code_discount(order_code, order.get("subtotal"))));
  ctx.set("order_prices", sku_map(calc::price_map(c, plist)));
  ctx.set("kits", kits_value(calc::kit_map(c, plist)));
  ctx.set("order_listed", sku_list(calc::listed_skus(c, plist)));
  ctx.set("plist_summary", Value(calc::list_summary(c, plist)));
  Value customer_list;
  if (customer.is_map() && customer.get("price_list_id").truthy()) {
    auto r = c.execute("SELECT id, name FROM price_lists WHERE id = ?", {customer.get("price_list_id")}).fetchone();
    if (r) customer_list = r->to_value();
  }
  ctx.set("customer_list", customer_list);
  const List lists = orders::_active_price_lists(c, plist);
  ctx.set("price_lists", Value(lists));
  // The choices of the price-list and code forms, as (value, label) pairs.
  List list_options{Value::tuple({Value(""), Value("Retail prices")})};
  for (const auto& pl : lists)
    list_options.push_back(Value::tuple(
        {pl.get("id"), Value(text_of(pl.get("name")) + (pl.get("active").truthy() ? "" : " (inactive)"))}));
  ctx.set("price_list_options", Value(std::move(list_options)));
  List code_options{Value::tuple({Value(""), Value("No code")})};
  for (const auto& code : codes)
    code_options.push_back(Value::tuple(
        {code.get("code"), Value(text_of(code.get("code")) + (code.get("affiliate_name").truthy()
                                                                  ? " \u00b7 " + text_of(code.get("affiliate_name"))
                                                                  : std::string()))}));
  ctx.set("code_options", Value(std::move(code_options)));
  ctx.set("photos", Value(rows(c.execute("SELECT id, filename, size_bytes, uploaded_at, uploaded_by FROM order_photos "
                                         "WHERE order_id = ? ORDER BY id",
                                         {oid})
                                   .fetchall())));
  ctx.set("doc_kind", Value(calc::doc_kind(order)));
  ctx.set("photos_open", Value(req.args.value("photos") == "1"));
  ctx.set("tax_shipping", Value(order.get("tax_shipping").truthy()));
  // The orders that reship this one, each read by its own key: the view
  // filtered on anything else would work out every order's figures.
  List reships;
  for (const auto& r : c.execute("SELECT order_id FROM orders WHERE reship_of = ? ORDER BY order_id", {oid}).fetchall())
    if (auto row = c.execute("SELECT * FROM v_order WHERE order_id = ?", {r[0]}).fetchone())
      reships.push_back(row->to_value());
  ctx.set("reships", Value(std::move(reships)));
  const bool warnings = calc::ruo_warnings_on(c);
  const std::string current = calc::ruo_current_version(c);
  ctx.set("ruo", has_customer && warnings && !ruo_customer.is_none() ? Value(calc::ruo_state(ruo_customer, current))
                                                                     : Value());
  ctx.set("ruo_customer", ruo_customer);
  ctx.set("ruo_current", Value(current));
  ctx.set("ruo_unapproved",
          Value(has_customer && ruo_customer.is_map() && text_of(ruo_customer.get("ruo_version")).empty() && warnings &&
                jotform::unapproved_tick(c, cust_id)));
  Value tracking;
  if (order.get("tracking_number").truthy() && customer.is_map() && customer.get("email").truthy())
    tracking = Value(shipping::tracking_email(c, order, customer, *orders::_order_meta(c, oid.str())));
  ctx.set("tracking_email", tracking);
  bool original = false;
  if (order.get("reship_of").truthy())
    original = c.execute("SELECT 1 FROM orders WHERE order_id = ?", {order.get("reship_of")}).fetchone().has_value();
  ctx.set("original_exists", Value(original));
  const List lines =
      rows(c.execute("SELECT * FROM v_order_line_full WHERE order_id = ? ORDER BY line_number", {oid}).fetchall());
  ctx.set("lines", Value(lines));
  // Each line's typed price as its editor's box shows it: per kit on a kit
  // line, else per vial.
  Map price_boxes;
  for (const auto& line : lines) {
    Value price = line.get("price_override");
    const Value kit = line.get("kit_size");
    if (price.is_number() && kit.is_number() && kit.as_real() != 0)
      price = Value(num::round(price.as_real() * kit.as_real(), 4));
    price_boxes.set(line.get("id").str(), orders::box_money(price));
  }
  ctx.set("price_boxes", Value(std::move(price_boxes)));
  ctx.set("payments", Value(rows(c.execute("SELECT * FROM payments WHERE order_id = ? "
                                           "ORDER BY (date IS NOT NULL AND date <> ''), date, id",
                                           {oid})
                                     .fetchall())));
  List refunds;
  for (auto& r : calc::refunds_for(c, oid)) refunds.push_back(Value(std::move(r)));
  ctx.set("refunds", Value(std::move(refunds)));
  ctx.set("store_credit", Value(has_customer ? calc::credit_balance(c, cust_id) : 0.0));
  ctx.set(
      "money_changes",
      Value(rows(
          c.execute("SELECT * FROM money_history WHERE order_id = ? ORDER BY id DESC LIMIT 60", {oid}).fetchall())));
  ctx.set("proofs", Value(orders::_proofs_by_payment(c, oid.str())));
  ctx.set("emails", Value(rows(c.execute("SELECT * FROM email_log WHERE order_id = ? AND COALESCE(kind, '') <> 'test' "
                                         "ORDER BY id DESC LIMIT 5",
                                         {oid})
                                   .fetchall())));
  ctx.set("email_ready", Value(mailer::is_ready(c)));
  const List customers = rows(c.execute("SELECT * FROM customers ORDER BY name").fetchall());
  // The header form's customer picker, as (value, label) pairs.
  List customer_options{Value::tuple({Value(""), Value("No customer")})};
  for (const auto& cu : customers) customer_options.push_back(Value::tuple({cu.get("customer_id"), cu.get("name")}));
  ctx.set("customer_options", Value(std::move(customer_options)));
  ctx.set("customers", Value(customers));
  const List products = rows(c.execute("SELECT sku, product_name, product_type, retail_price, sell_unit "
                                       "FROM products WHERE COALESCE(not_for_sale, 0) = 0 ORDER BY sku")
                                 .fetchall());
  ctx.set("products", Value(products));
  Map editor = orders::_phone_editor(c, order);
  for (const char* k : {"stock", "lot_choices", "usual_skus"}) ctx.set(k, editor.get(k));
  List product_options;
  const Map& stock = editor.get("stock").as_map();
  for (const auto& p : products) {
    const std::string sku = text_of(p.get("sku"));
    std::string label = sku + " \u00b7 " + text_of(p.get("product_name"));
    if (const Value* n = stock.find(sku)) label += " \u00b7 " + helpers::f_qty(*n) + " in stock";
    product_options.push_back(Value::tuple({Value(sku), Value(label)}));
  }
  ctx.set("product_options", Value(std::move(product_options)));
  return req.app().render(req, "order_detail.html", std::move(ctx));
}

Response order_price_list(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto order = c.execute("SELECT order_id, price_list_id FROM orders WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!order) throw web::HttpError(404);
  const Value oid = (*order)["order_id"];
  const std::string posted = req.form().value("price_list_id");
  Value list;
  if (!posted.empty() && std::all_of(posted.begin(), posted.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    if (auto id = num::parse_int(posted))
      if (c.execute("SELECT 1 FROM price_lists WHERE id = ?", {Value(*id)}).fetchone()) list = Value(*id);
  const std::string back =
      orders::_order_back(req, req.app().url_for("order_detail", Map{{"order_id", oid}}) + "#order-entry");
  const Value had = (*order)["price_list_id"];
  const bool same = list.is_none() ? had.is_none() : had.is_number() && had.as_int() == list.as_int();
  if (same) return Response::redirect(back);
  if (!orders::_order_is_open(c, oid.str())) {
    req.refused = true;
    web::flash(req, "Its prices stay as they are: the order is sent, paid or invoiced.", "error");
    return Response::redirect(back);
  }
  db::_write_lock(c);
  c.execute("UPDATE orders SET price_list_id = ? WHERE order_id = ?", {list, oid});
  calc::reprice_order(c, oid, list);
  orders::_refresh_money(c, oid.str());
  c.commit();
  calc::regenerate_movements(c, calc::Ids{oid.str()});
  Value name;
  if (!list.is_none()) name = c.execute("SELECT name FROM price_lists WHERE id = ?", {list}).scalar();
  auto counts =
      c.execute("SELECT COUNT(*), COUNT(price_override) FROM order_lines WHERE order_id = ?", {oid}).fetchone();
  const int64_t n = (*counts)[0].as_int();
  const int64_t kept = (*counts)[1].as_int();
  std::string message = "Now priced on " + (name.is_none() ? std::string("retail prices") : name.str()) + ".";
  if (n != 0) {
    message += " " + std::to_string(n) + " line" + (n == 1 ? "" : "s") + " repriced";
    if (kept != 0) message += "; " + std::to_string(kept) + " price" + (kept == 1 ? "" : "s") + " you typed kept";
    message += ".";
  }
  web::flash(req, message, "ok");
  return Response::redirect(back);
}

Response order_code(Request& req, const std::string& order_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Value order = found->to_value();
  const Value oid = order.get("order_id");
  const std::string back =
      orders::_order_back(req, req.app().url_for("order_detail", Map{{"order_id", oid}}) + "#order-summary");
  const std::string current = text::ascii_lower(text_of(order.get("promo_code")));
  const std::string code = text::strip(req.form().value("promo_code"));
  std::optional<Value> row;
  if (!code.empty())
    if (auto r = c.execute("SELECT * FROM v_promo_code WHERE lower(code) = lower(?)", {Value(code)}).fetchone())
      row = r->to_value();
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return Response::redirect(back);
  };
  if (!code.empty() && !row && text::ascii_lower(code) != current)
    return refuse("There is no code " + code + ". Set it up under Catalog \u2192 Promo codes first.");
  if (row && text::ascii_lower(text_of(row->get("code"))) != current)
    if (auto why = calc::code_refused(c, *row, oid.str())) return refuse(*why);

  Map data{{"promo_code", row ? row->get("code") : code.empty() ? Value() : Value(code)}};
  const double discount = row ? calc::code_discount(*row, order.get("subtotal")) : 0;
  const bool was_open = orders::_order_is_open(c, oid.str());
  const bool open = was_open && !orders::_store_set_money(c, oid.str());
  const double old_discount = order.get("discount").is_none() ? 0 : order.get("discount").as_real();
  std::optional<double> dropped;
  if (row && text_of(row->get("discount_type")) != "none") {
    data.set("discount", Value(discount));
  } else if (!current.empty() && old_discount > 0.005 && (row || code.empty()) && open) {
    data.set("discount", Value(0));
    dropped = old_discount;
  }
  db::_write_lock(c);
  db::update(c, "orders", data, "order_id", oid);
  c.execute("UPDATE orders SET code_discount = ? WHERE order_id = ?", {row ? Value(discount) : Value(), oid});
  calc::sync_commission_rates(c, oid.str());
  orders::_refresh_auto_fee(c, oid.str());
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
    message = "Code kept.";
  } else {
    std::string terms = calc::describe_code(*row, helpers::_can("view_money"));
    if (text_of(row->get("discount_type")) != "none")
      terms += " (" + helpers::f_money(Value(discount), site::viewer_of(req)) + " off this order)";
    message = "Code " + text_of(row->get("code")) + " applied: " + terms + ".";
  }
  web::flash(req, message, "ok");
  return Response::redirect(back);
}

Response api_search(Request& req) {
  return Response::json(Value(helpers::_search_results(text::strip(req.args.value("q")))));
}

Response api_sku(Request& req, const std::string& sku) {
  db::Connection& c = req.conn();
  auto row = c.execute("SELECT sku, product_name, retail_price FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) return Response::json(Map{{"error", "unknown sku"}}, 404);
  Map out{{"sku", (*row)["sku"]}, {"product_name", (*row)["product_name"]}};
  if (helpers::_can("view_sales")) {
    Value list;
    if (auto id = num::parse_int(req.args.value("list"))) list = Value(*id);
    const auto price = calc::list_price(c, list, (*row)["sku"]);
    out.set("retail_price", (*row)["retail_price"]);
    out.set("price", price ? Value(*price) : (*row)["retail_price"]);
  }
  return Response::json(Value(std::move(out)));
}

std::optional<Value> issue_if(db::Connection& conn, const std::string& order_id, bool may_edit,
                              std::string_view fetch_site) {
  if (may_edit && fetch_site != "cross-site") calc::issue_invoice_locked(conn, order_id);
  auto row = conn.execute("SELECT * FROM v_order WHERE order_id = ?", {Value(order_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

std::optional<Value> _issue(db::Connection& conn, const std::string& order_id) {
  web::Request* r = page_context::current_request();
  return issue_if(conn, order_id, helpers::_can("edit_orders"), r ? r->header("Sec-Fetch-Site") : std::string());
}

}  // namespace kr::pages::routes_orders
