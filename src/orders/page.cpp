/*
 * Builds the order page's values and holds the reads and writes behind its price-list and
 * promo-code forms. page_facts reads the order, stops early for a viewer without view_sales, and
 * otherwise fills one Map; several later values reuse earlier reads, such as the lines, kits and
 * codes. The small helpers at the top turn stored text and calc results into what the template can
 * show, and money_change_text uses them to word the history. set_price_list and set_code each take
 * the write lock, change the order, and then have the figures that depend on it worked out again.
 */
#include "orders/page.h"

#include <map>
#include <set>

#include "calc/customers/customers.h"
#include "calc/customers/ruo.h"
#include "calc/money/invoice.h"
#include "calc/money/prices.h"
#include "calc/money/promo.h"
#include "calc/reports/books.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "custom_coa/for_order.h"
#include "custom_coa/states.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "exchange/jotform/jotform.h"
#include "helpers/helpers.h"
#include "orders/after.h"
#include "orders/lines.h"
#include "orders/orders.h"
#include "orders/pack.h"
#include "orders/payments.h"
#include "orders/photos.h"
#include "orders/steps.h"
#include "shipping/shipping.h"
#include "stores/stores.h"
#include "wording/wording.h"

namespace kr::orders {

namespace {

// Flattens each offer into plain Values keyed by SKU, since the template's values hold no C++
// structs.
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

// A stored amount as money, "—" for nothing; text that isn't a number as
// it is.
std::string money_or_dash(std::string_view stored) {
  // Both blank text and the literal word "None" count as nothing. So " 12.5 " is shown as money,
  // "None" as a dash, and "abc" comes back unchanged apart from the stripped spaces.
  const std::string t = text::strip(stored);
  if (t.empty() || t == "None") return helpers::DASH;
  if (auto n = num::parse_number(t)) return helpers::_money(Value(*n));
  return t;
}

// "30 × 45.5" (a line's quantity and typed price) as its two parts.
std::pair<std::string, std::string> qty_and_price(std::string_view stored) {
  // The spaces belong to the separator, and size() counts its bytes, so the price starts right
  // after the whole of it. "30 × 45.5" gives "30" and "45.5"; a plain "30" gives "30" and an empty
  // price, which is later shown as a dash.
  const std::string_view times = " \u00d7 ";
  const size_t at = stored.find(times);
  if (at == std::string_view::npos) return {text::strip(stored), ""};
  return {text::strip(stored.substr(0, at)), text::strip(stored.substr(at + times.size()))};
}

std::string qty_or_dash(const std::string& stored) {
  if (stored.empty()) return helpers::DASH;
  if (auto n = num::parse_number(stored)) return helpers::f_qty(Value(*n));
  return stored;
}

// "185.25 Cash 2026-01-06" (amount, method, date) in words.
std::string payment_words(std::string_view stored) {
  // The first word is the amount, a last word that parses as a day is the date, and whatever lies
  // between is the method, which may be several words. "185.25 Bank transfer" has no date, so both
  // later words stay in the method.
  std::vector<std::string> parts = text::split(stored);
  if (parts.empty()) return helpers::DASH;
  std::string out = money_or_dash(parts[0]);
  std::string date;
  // The size check keeps a lone amount from being tried as a date, and it also means the pop below
  // leaves at least the amount in parts.
  if (parts.size() > 1 && clock::parse_day(parts.back())) {
    date = helpers::f_date(Value(parts.back())).str();
    parts.pop_back();
  }
  std::vector<std::string> method(parts.begin() + 1, parts.end());
  if (!method.empty()) out += " \u00b7 " + text::join(method, " ");
  if (!date.empty()) out += " \u00b7 " + date;
  return out;
}

}  // namespace

// The record column picks the wording: payments and refunds share one form, lines have their own,
// and anything else is treated as a single amount on the order, named by its field.
std::string money_change_text(const Value& row, const Map& line_numbers) {
  const std::string record = row.get("record").text_or_empty();
  const std::string field = row.get("field").text_or_empty();
  const std::string change = row.get("change").text_or_empty();
  const std::string was = row.get("old_value").text_or_empty();
  const std::string now = row.get("new_value").text_or_empty();
  const std::string arrow = " \u2192 ";
  // An added or removed row has only one side worth telling, so just the new or the old value is
  // shown. Any other change shows both sides in full, with amount, method and date.
  if (record == "payment" || record == "refund") {
    const std::string what = record == "payment" ? "Payment" : "Refund";
    if (change == "added") return what + " of " + money_or_dash(now) + " recorded";
    if (change == "removed") return what + " of " + money_or_dash(was) + " removed";
    return what + " changed: " + payment_words(was) + arrow + payment_words(now);
  }
  if (record == "line") {
    const std::string id = row.get("record_id").text_or_empty();
    // find gives null for a line that is not in the map, and the line's id then stands in for its
    // number.
    const Value* number = line_numbers.find(id);
    const std::string line = "Line " + (number ? number->str() : id);
    const auto [q0, p0] = qty_and_price(was);
    const auto [q1, p1] = qty_and_price(now);
    std::vector<std::string> said;
    // The two halves are compared as text and reported apart. From "30 × 45.5" to "3 × 45.5" only
    // the quantity is mentioned; if the price changed as well, both sentences are joined with ";
    // ".
    if (q0 != q1) said.push_back(line + " quantity: " + qty_or_dash(q0) + arrow + qty_or_dash(q1));
    if (p0 != p1) said.push_back(line + " typed price: " + money_or_dash(p0) + arrow + money_or_dash(p1));
    // When neither half differs the row still gets a sentence, so the history never shows an empty
    // entry for a line.
    if (said.empty()) said.push_back(line + " changed");
    return text::join(said, "; ");
  }
  static const std::pair<const char*, const char*> LABELS[] = {
      {"discount", "Discount"}, {"shipping", "Shipping charge"}, {"tax", "Tax"}, {"payment_fee", "Payment fee"}};
  // A field missing from the table keeps its own name as the label, and an empty one becomes
  // "Amount".
  std::string label = field;
  for (const auto& [key, words] : LABELS)
    if (field == key) label = words;
  if (label.empty()) label = "Amount";
  return label + ": " + money_or_dash(was) + arrow + money_or_dash(now);
}

// The viewer check comes right after the order is read, so without view_sales nothing more is
// fetched and values stays empty. Past that point each part is set under the key the template
// reads.
std::optional<PageFacts> page_facts(db::Connection& c, std::string_view order_id, const access::Viewer& viewer,
                                    const Keep& keep) {
  auto found = order_view(c, order_id);
  if (!found) return std::nullopt;
  PageFacts facts;
  facts.order = *found;
  facts.sales_view = viewer.can("view_sales");
  if (!facts.sales_view) return facts;
  const Value& order = facts.order;
  const Value oid = order.get("order_id");
  // A reference into facts, so everything set on ctx is already part of what is returned.
  Map& ctx = facts.values;

  const Value cust_id = order.get("customer_id");
  const bool has_customer = cust_id.truthy();
  Value customer;
  if (has_customer) {
    if (auto r = customer_record(c, cust_id)) customer = *r;
  }
  const std::string today = clock::today();
  // The order's own code is fetched even when it is inactive or expired, so the form can still
  // show it among the choices. Other codes must be active and either have no expiry date or one
  // not before today: a code expiring today is still offered.
  const std::string own_code = order.get("promo_code").text_or_empty();
  List codes = c.execute(
                    "SELECT p.*, a.name AS affiliate_name FROM promo_codes p "
                    "LEFT JOIN affiliates a ON a.affiliate_id = p.affiliate_id "
                    "WHERE (p.active = 1 AND (p.expiry_date IS NULL OR p.expiry_date = '' "
                    "OR p.expiry_date >= ?)) OR lower(p.code) = lower(?) ORDER BY p.code",
                    {Value(today), Value(own_code)})
                   .fetchall_values();
  Value ruo_customer;
  if (has_customer)
    if (auto r = calc::customer_ruo(c, cust_id)) ruo_customer = *r;
  // The full row of the order's code, matched without regard to ASCII letter case, as SQLite's
  // lower() does in the query above. It stays none when the order has no code or when the code's
  // row no longer exists.
  Value order_code;
  if (!own_code.empty())
    for (const auto& code : codes)
      if (text::ascii_lower(code.get("code").text_or_empty()) == text::ascii_lower(own_code)) {
        order_code = code;
        break;
      }

  // The order's own price list, which may differ from the customer's. The prices, kits, listed
  // SKUs and summary below all follow this one.
  const Value plist = order.get("price_list_id");
  ctx.set("order", order);
  ctx.set("customer", customer);
  ctx.set("codes", Value(codes));
  ctx.set("order_code", order_code);
  ctx.set("held_by_person", Value(stores::held_order(c, oid.str()).has_value()));
  ctx.set("store_address", Value(stores::address_waiting(c, cust_id)));
  ctx.set("custom_status", Value(custom_coa::line_status(c, order.get("order_id"))));
  ctx.set("custom_files", Value(custom_coa::for_order(c, oid)));
  // One payment method with a surcharge is enough to set this.
  bool fees = false;
  for (const auto& [_, costs] : calc::payment_method_costs(c))
    if (costs.surcharge_pct.truthy()) fees = true;
  ctx.set("fees_in_use", Value(fees));
  // Worked out from the order's present subtotal, so the page can hold it against the discount
  // stored on the order. None when no code row was found.
  ctx.set("code_discount_now",
          order_code.is_none() ? Value() : Value(calc::code_discount(order_code, order.get("subtotal"))));
  ctx.set("order_prices", sku_map(calc::price_map(c, plist)));
  const std::map<std::string, calc::KitOffer> kits = calc::kit_map(c, plist);
  ctx.set("kits", kits_value(kits));
  ctx.set("order_listed", sku_list(calc::listed_skus(c, plist)));
  ctx.set("plist_summary", Value(calc::list_summary(c, plist)));
  // The customer's usual list, looked up for its id and name. It stays none when the customer has
  // no list or when the id matches no row.
  Value customer_list;
  if (customer.is_map() && customer.get("price_list_id").truthy()) {
    auto r = c.execute("SELECT id, name FROM price_lists WHERE id = ?", {customer.get("price_list_id")}).fetchone();
    if (r) customer_list = r->to_value();
  }
  ctx.set("customer_list", customer_list);
  // The order's own list id goes in with the request, and a list that isn't active is marked as
  // such in its label below.
  const List lists = _active_price_lists(c, plist);
  ctx.set("price_lists", Value(lists));
  // The choices of the price-list and code forms, as (value, label) pairs.
  List list_options{Value::tuple({Value(""), Value("Retail prices")})};
  for (const auto& pl : lists)
    list_options.push_back(Value::tuple(
        {pl.get("id"), Value(pl.get("name").text_or_empty() + (pl.get("active").truthy() ? "" : " (inactive)"))}));
  ctx.set("price_list_options", Value(std::move(list_options)));
  // The empty value comes first and stands for no code. An affiliate's name follows the code after
  // a dot, and codes without one show the code alone.
  List code_options{Value::tuple({Value(""), Value("No code")})};
  for (const auto& code : codes)
    code_options.push_back(Value::tuple(
        {code.get("code"),
         Value(code.get("code").text_or_empty() + (code.get("affiliate_name").truthy()
                                                       ? " \u00b7 " + code.get("affiliate_name").text_or_empty()
                                                       : std::string()))}));
  ctx.set("code_options", Value(std::move(code_options)));
  ctx.set("photos", Value(order_photos(c, oid)));
  ctx.set("doc_kind", Value(calc::doc_kind(order)));
  ctx.set("tax_shipping", Value(order.get("tax_shipping").truthy()));
  // The orders that reship this one, each read by its own key: the view
  // filtered on anything else would work out every order's figures.
  ctx.set("reships", Value(reships_shown(c, oid)));
  const bool warnings = calc::ruo_warnings_on(c);
  const std::string current = calc::ruo_current_version(c);
  // All three conditions are needed: a customer on the order, warnings switched on, and a row to
  // judge. Otherwise the state is none.
  ctx.set("ruo", has_customer && warnings && !ruo_customer.is_none() ? Value(calc::ruo_state(ruo_customer, current))
                                                                     : Value());
  ctx.set("ruo_customer", ruo_customer);
  ctx.set("ruo_current", Value(current));
  // The jotform check stands last in the chain, so it runs only for a customer whose row has no
  // version recorded and only while warnings are on.
  ctx.set("ruo_unapproved",
          Value(has_customer && ruo_customer.is_map() && ruo_customer.get("ruo_version").text_or_empty().empty() &&
                warnings && jotform::unapproved_tick(c, cust_id)));
  Value tracking;
  // The email is prepared only when there is a tracking number and an address to write to. The
  // is_map test must come before the email is read, because customer is none for an order without
  // one.
  if (order.get("tracking_number").truthy() && customer.is_map() && customer.get("email").truthy())
    tracking = Value(shipping::tracking_email(c, order, customer, *_order_meta(c, oid.str())));
  ctx.set("tracking_email", tracking);
  bool original = false;
  // reship_of may hold the number of an order that is no longer there, so its existence is looked
  // up instead of assumed.
  if (order.get("reship_of").truthy()) original = order_exists(c, order.get("reship_of").str());
  ctx.set("original_exists", Value(original));
  const List lines = order_lines_full(c, oid);
  ctx.set("lines", Value(lines));
  // Each line's typed price as its editor's box shows it: per kit on a kit
  // line, else per vial.
  Map price_boxes;
  for (const auto& line : lines) {
    Value price = line.get("price_override");
    // The typed price is stored per vial. On a kit line of 10 vials at 4.55 the box shows 4.55 ×
    // 10 = 45.5, and rounding to four places drops the stray digits of binary fractions. A kit
    // size that is missing or 0 leaves the price per vial, and a line with no typed price passes
    // its empty value on unchanged.
    const Value kit = line.get("kit_size");
    if (price.is_number() && kit.is_number() && kit.as_real() != 0)
      price = Value(num::round(price.as_real() * kit.as_real(), 4));
    price_boxes.set(line.get("id").str(), box_money(price));
  }
  ctx.set("price_boxes", Value(std::move(price_boxes)));
  // The bracketed test sorts as 0 or 1, so payments without a date come first; the others follow
  // by date, and by id within one day.
  ctx.set("payments", Value(c.execute("SELECT * FROM payments WHERE order_id = ? "
                                      "ORDER BY (date IS NOT NULL AND date <> ''), date, id",
                                      {oid})
                                .fetchall_values()));
  List refunds;
  for (auto& r : calc::refunds_for(c, oid)) refunds.push_back(Value(std::move(r)));
  ctx.set("refunds", Value(std::move(refunds)));
  // An order with no customer shows a credit of 0.0.
  ctx.set("store_credit", Value(has_customer ? calc::credit_balance(c, cust_id) : 0.0));
  // Made from the lines the order has now, so a history row about a deleted line finds no number
  // here.
  Map line_numbers;
  for (const auto& line : lines) line_numbers.set(line.get("id").str(), line.get("line_number"));
  List changes;
  // The newest 60 changes. Each row is taken by value because its sentence is added to it as
  // "what" before it moves into the list.
  for (auto row :
       c.execute("SELECT * FROM money_history WHERE order_id = ? ORDER BY id DESC LIMIT 60", {oid}).fetchall_values()) {
    row.as_map().set("what", Value(money_change_text(row, line_numbers)));
    changes.push_back(std::move(row));
  }
  ctx.set("money_changes", Value(std::move(changes)));
  ctx.set("proofs", Value(_proofs_by_payment(c, oid.str())));
  // The COALESCE matters: a NULL kind compared with 'test' gives NULL, which would drop emails
  // with no kind from the list.
  ctx.set("emails", Value(c.execute("SELECT * FROM email_log WHERE order_id = ? AND COALESCE(kind, '') <> 'test' "
                                    "ORDER BY id DESC LIMIT 5",
                                    {oid})
                              .fetchall_values()));
  ctx.set("email_ready", Value(mailer::is_ready(c)));
  // The header form's customer picker, as (value, label) pairs: the
  // order's own customer and those of the newest orders; a search finds
  // the rest (customer_picks).
  List customer_options{Value::tuple({Value(""), Value("No customer")})};
  // Left empty when the customer's record was not found, so the picker then offers only the blank
  // choice and the newest orders' customers.
  const std::string own = customer.is_map() ? customer.get("customer_id").text_or_empty() : std::string();
  if (!own.empty()) customer_options.push_back(Value::tuple({Value(own), customer.get("name")}));
  // The order's own customer was put in above and is skipped here, so the picker doesn't list them
  // twice. Ids are compared in lower case.
  for (auto& pick : customer_picks(c, "", CUSTOMER_PICKS))
    if (text::lower(pick.as_list()[0].text_or_empty()) != text::lower(own)) customer_options.push_back(std::move(pick));
  // The offered customers' own rows, in name order.
  List offered;
  // Starts at 1 because entry 0 is the "No customer" choice. This must run before customer_options
  // is moved into ctx below.
  for (size_t i = 1; i < customer_options.size(); ++i) offered.push_back(customer_options[i].as_list()[0]);
  // The ids travel as one JSON array that json_each unpacks, so the SQL and its single parameter
  // stay the same for any number of customers.
  ctx.set("customers", Value(c.execute("SELECT * FROM customers WHERE customer_id IN (SELECT value FROM "
                                       "json_each(?)) ORDER BY name",
                                       {Value(json::dumps(Value(std::move(offered))))})
                                 .fetchall_values()));
  ctx.set("customer_options", Value(std::move(customer_options)));
  const List products = products_for_sale(c);
  ctx.set("products", Value(products));
  // The phone editor's values are worked out once. Three of them go to the template, and the stock
  // is used again for the product labels below.
  Map editor = _phone_editor(c, order, keep);
  for (const char* k : {"stock", "lot_choices", "usual_skus"}) ctx.set(k, editor.get(k));
  List product_options;
  const Map& stock = editor.get("stock").as_map();
  for (const auto& p : products) {
    const std::string sku = p.get("sku").text_or_empty();
    std::string label = sku + " \u00b7 " + p.get("product_name").text_or_empty();
    // The unit it is sold in, beside the stock (always counted in vials),
    // so a quantity typed for a kit product isn't taken for vials.
    if (auto k = kits.find(sku); k != kits.end())
      label += text::fill(wording::say(k->second.sell == "kit" ? " \u00b7 sold in kits of {} vials"
                                                               : " \u00b7 sold in vials or kits of {}"),
                          {std::to_string(k->second.size)});
    // A SKU with no entry in the stock map gets no stock note at all.
    if (const Value* n = stock.find(sku))
      label += text::fill(wording::say(" \u00b7 {} vials in stock"), {helpers::f_qty(*n)});
    product_options.push_back(Value::tuple({Value(sku), Value(label)}));
  }
  ctx.set("product_options", Value(std::move(product_options)));
  return facts;
}

// Without a search, the newest limit × 5 orders are read, 100 for a limit of 20, and then grouped,
// so a customer with several recent orders counts once. If few customers placed those orders,
// fewer than limit come back. Both branches return id and name, and the labels are made the same
// way from there.
List customer_picks(db::Connection& conn, const std::string& q, int limit) {
  std::vector<db::Row> rows;
  if (q.empty()) {
    // The newest orders' customers, walked by the date index until enough.
    rows = conn.execute(
                   "SELECT c.customer_id, c.name FROM (SELECT customer_id, MAX(order_date || ' ' || order_id) AS "
                   "newest FROM (SELECT customer_id, order_date, order_id FROM orders WHERE customer_id IS NOT NULL "
                   "ORDER BY order_date DESC, order_id DESC LIMIT ?) GROUP BY customer_id) r "
                   "JOIN customers c ON c.customer_id = r.customer_id ORDER BY r.newest DESC LIMIT ?",
                   {Value(int64_t{limit} * 5), Value(int64_t{limit})})
               .fetchall();
  } else {
    // Bound once as ?1 and used for all four columns; the limit is ?2.
    const Value like("%" + q + "%");
    rows = conn.execute(
                   "SELECT customer_id, name FROM customers WHERE name LIKE ?1 OR customer_id LIKE ?1 OR "
                   "COALESCE(email, '') LIKE ?1 OR COALESCE(phone, '') LIKE ?1 "
                   "ORDER BY name COLLATE NOCASE, customer_id LIMIT ?2",
                   {like, Value(int64_t{limit})})
               .fetchall();
  }
  // Counts names among the rows offered, ignoring case and outer spaces. "Ann Lee" and "ann lee "
  // count as 2, so both labels get their customer number.
  std::map<std::string, int> names;
  for (const auto& r : rows) ++names[text::lower(text::strip(r["name"].text_or_empty()))];
  List out;
  for (const auto& r : rows) {
    const std::string name = r["name"].text_or_empty();
    const std::string id = r["customer_id"].text_or_empty();
    const bool alike = names[text::lower(text::strip(name))] > 1;
    // A customer with no name is shown by id alone.
    out.push_back(Value::tuple({Value(id), Value(name.empty() ? id : alike ? name + " (" + id + ")" : name)}));
  }
  return out;
}

bool price_list_exists(db::Connection& conn, int64_t list_id) {
  return conn.execute("SELECT 1 FROM price_lists WHERE id = ?", {Value(list_id)}).fetchone().has_value();
}

// The order of steps matters. The lock is taken before the first write, the lines are repriced
// from the new list, and the money refresh comes last so that it works from the new line prices.
void set_price_list(db::Connection& conn, const Value& order_id, const Value& list) {
  db::_write_lock(conn);
  conn.execute("UPDATE orders SET price_list_id = ? WHERE order_id = ?", {list, order_id});
  calc::reprice_order(conn, order_id, list);
  _refresh_money(conn, order_id.str());
}

// A none list means retail prices and has no row, so it is answered without a query.
Value price_list_name(db::Connection& conn, const Value& list) {
  if (list.is_none()) return Value();
  return conn.execute("SELECT name FROM price_lists WHERE id = ?", {list}).scalar();
}

// COUNT(*) counts all the lines while COUNT(price_override) passes over NULLs: five lines with two
// typed prices give (5, 2). An aggregate without GROUP BY returns exactly one row, so counts has a
// value even for an order with no lines, which gives (0, 0).
std::pair<int64_t, int64_t> line_price_counts(db::Connection& conn, const Value& order_id) {
  auto counts =
      conn.execute("SELECT COUNT(*), COUNT(price_override) FROM order_lines WHERE order_id = ?", {order_id}).fetchone();
  return {(*counts)[0].as_int(), (*counts)[1].as_int()};
}

// Both sides are lowered, so "Save10" finds "SAVE10". The row comes from the v_promo_code view,
// not from the promo_codes table that page_facts reads.
std::optional<Value> promo_code_row(db::Connection& conn, const std::string& code) {
  auto r = conn.execute("SELECT * FROM v_promo_code WHERE lower(code) = lower(?)", {Value(code)}).fetchone();
  if (!r) return std::nullopt;
  return r->to_value();
}

// The code and its discount are both stored before the commission rates and the automatic fee are
// worked out, since those steps are given only the order's number and must find the new values on
// it.
void set_code(db::Connection& conn, const Value& order_id, const Map& data, const Value& code_discount) {
  db::_write_lock(conn);
  db::update(conn, "orders", data, "order_id", order_id);
  conn.execute("UPDATE orders SET code_discount = ? WHERE order_id = ?", {code_discount, order_id});
  calc::sync_commission_rates(conn, order_id.str());
  _refresh_auto_fee(conn, order_id.str());
}

std::optional<Value> product_basics(db::Connection& conn, const std::string& sku) {
  auto row =
      conn.execute("SELECT sku, product_name, retail_price FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_value();
}

}  // namespace kr::orders
