// The global search: a few bounded reads, ranked, cut to what the person
// may open.
#include "helpers/search.h"

#include <algorithm>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/toolkit.h"
#include "web/app.h"

namespace kr::helpers {

namespace {

// Counts only results the person may open. The queries' own limits add up to 8 + 8 + 8 + 8 + 6 =
// 38, so this bound matters only once those are raised.
constexpr size_t MOST = 60;

// A null column reads as empty text, so the joined sub-lines below can be built without testing
// each column first.
std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

// The non-empty parts joined by " · ".
std::string joined(const std::vector<std::string>& parts) { return text::join_filled(parts, " \u00b7 "); }

Value result(const char* type, const Value& label, const std::string& sub, const std::string& url) {
  return Value(Map{{"type", Value(type)}, {"label", label}, {"sub", Value(sub)}, {"url", Value(url)}});
}

}  // namespace

// Runs one query for each kind of record in a fixed order (lots, products, orders, customers,
// vendors), gathers the rows as uniform result maps, then ranks them by label and drops those the
// person may not open.
List _search_results(const std::string& q) {
  // Empty text would make the pattern "%%", which matches any non-null value.
  if (q.empty()) return {};
  web::Request* req = web::App::current();
  if (!req) throw kr::Error("the search runs during a request");
  web::App& app = req->app();
  db::Connection& c = req->conn();
  // Bound as a parameter, so the typed text does not become part of the SQL; ?1 lets one bound
  // value serve several columns.
  const Value like("%" + q + "%");
  List found;

  // The LEFT JOIN keeps a lot whose SKU has no product row; its product_name is then null and the
  // SKU stands in for it below.
  for (const auto& r : c.execute("SELECT l.lot_id, l.sku, l.status, p.product_name FROM lots l "
                                 "LEFT JOIN products p ON p.sku = l.sku "
                                 "WHERE l.lot_id LIKE ?1 OR l.sku LIKE ?1 OR p.product_name LIKE ?1 "
                                 "OR l.cdmo_lot_number LIKE ?1 ORDER BY l.lot_id LIMIT 8",
                                 {like})
                           .fetchall()) {
    const std::string name = r["product_name"].truthy() ? text_of(r["product_name"]) : text_of(r["sku"]);
    found.push_back(result("Lot", r["lot_id"], name + " \u00b7 " + text_of(r["status"]),
                           app.url_for("lot_detail", Map{{"lot_id", r["lot_id"]}})));
  }
  for (const auto& r : c.execute("SELECT sku, product_name, peptide_compound FROM products "
                                 "WHERE sku LIKE ?1 OR product_name LIKE ?1 OR peptide_compound LIKE ?1 "
                                 "ORDER BY sku LIMIT 8",
                                 {like})
                           .fetchall()) {
    const std::string sub = r["product_name"].truthy() ? text_of(r["product_name"]) : text_of(r["peptide_compound"]);
    found.push_back(result("SKU", r["sku"], sub, app.url_for("sku_detail", Map{{"sku", r["sku"]}})));
  }
  // Store order numbers are compared whole, without "#": "#1042" is looked up as "1042" through
  // ?2, while ?1 still searches for the text as typed.
  std::string number = q;
  while (!number.empty() && number[0] == '#') number.erase(0, 1);
  const std::string lowered = text::lower(q);
  // Newest first, so when more than eight orders match, the limit keeps the latest ones.
  for (const auto& r : c.execute("SELECT o.order_id, o.order_date, o.status, o.tracking_number, c.name "
                                 "FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "
                                 "WHERE o.order_id LIKE ?1 OR COALESCE(c.name, '') LIKE ?1 "
                                 "OR COALESCE(o.tracking_number, '') LIKE ?1 "
                                 "OR o.order_id IN (SELECT order_id FROM woo_orders WHERE number = ?2) "
                                 "ORDER BY o.order_date DESC LIMIT 8",
                                 {like, Value(number)})
                           .fetchall()) {
    const std::string name = text_of(r["name"]);
    std::string sub = (name.empty() ? std::string("\u2014") : name) + " \u00b7 " + text_of(r["order_date"]) +
                      " \u00b7 " + text_of(r["status"]);
    const std::string tracking = text_of(r["tracking_number"]);
    // The tracking number is added only when it is what matched, to show why the order was found:
    // searching "1z9" adds "1Z999" to the line, but a match on the customer's name alone does not.
    if (text::lower(tracking).find(lowered) != std::string::npos) sub += " \u00b7 tracking " + tracking;
    found.push_back(result("Order", r["order_id"], sub, app.url_for("order_detail", Map{{"order_id", r["order_id"]}})));
  }
  for (const auto& r : c.execute("SELECT customer_id, name, email, city, ship_to_state FROM customers "
                                 "WHERE name LIKE ?1 OR customer_id LIKE ?1 OR COALESCE(email, '') LIKE ?1 "
                                 "OR COALESCE(address_line1, '') LIKE ?1 OR COALESCE(city, '') LIKE ?1 "
                                 "OR COALESCE(postal_code, '') LIKE ?1 ORDER BY name LIMIT 8",
                                 {like})
                           .fetchall()) {
    std::string place = text_of(r["city"]);
    const std::string state = text_of(r["ship_to_state"]);
    // City "Austin" and state "TX" give "Austin, TX"; either one alone stands without the comma.
    if (!state.empty()) place = place.empty() ? state : place + ", " + state;
    // joined skips empty parts, so a customer with no email leaves no doubled separator.
    found.push_back(result("Customer", r["name"], joined({text_of(r["customer_id"]), text_of(r["email"]), place}),
                           app.url_for("customer_detail", Map{{"customer_id", r["customer_id"]}})));
  }
  // Each vendor links to the same vendors page, so here the label and id alone tell the results
  // apart.
  for (const auto& r : c.execute("SELECT vendor_id, vendor_name FROM vendors WHERE vendor_name LIKE ?1 "
                                 "OR vendor_id LIKE ?1 ORDER BY vendor_name LIMIT 6",
                                 {like})
                           .fetchall())
    found.push_back(result("Vendor", r["vendor_name"], text_of(r["vendor_id"]), app.url_for("vendors")));

  // Ranks by label only, ignoring case: for "bpc", "BPC" gets 0, "BPC-157" gets 1 and "X-BPC" gets
  // 2. A row found through another column, such as an email, usually gets 2 as well.
  auto rank = [&](const Value& item) {
    const std::string label = text::lower(text_of(item.get("label")));
    return label == lowered ? 0 : text::starts_with(label, lowered) ? 1 : 2;
  };
  std::vector<std::pair<int, Value>> ranked;
  // std::move is only a cast here; the item is moved from when the pair is built, after rank has
  // read its label, so the order in which the arguments are evaluated does not matter.
  for (auto& item : found) ranked.emplace_back(rank(item), std::move(item));
  // The sort must be stable: within a rank it keeps the order of the queries, lots before products
  // and so on, and each query's own ORDER BY.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  List out;
  for (auto& [_, item] : ranked) {
    if (out.size() >= MOST) break;
    // The permission test comes before the push, so a result the person may not open takes no
    // place under MOST.
    if (_can_open(item.get("url").str())) out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kr::helpers
