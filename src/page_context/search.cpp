// The global search: a few bounded reads, ranked, cut to what the person
// may open.
#include "page_context/search.h"

#include <algorithm>
#include <vector>

#include "calc/money/promo.h"
#include "core/error.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "page_context/toolkit.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "web/app.h"

namespace kr::page_context {

using namespace helpers;

namespace {

// The reads below can find 68 rows together (four kinds at 8, six at 6), so this cap can cut the
// list.
constexpr size_t MOST = 60;

// The non-empty parts joined by " · ".
std::string joined(const std::vector<std::string>& parts) { return text::join_filled(parts, " \u00b7 "); }

Value result(const Value& type, const Value& label, const std::string& sub, const std::string& url) {
  return Value(Map{{"type", type}, {"label", label}, {"sub", Value(sub)}, {"url", Value(url)}});
}

}  // namespace

// Runs one limited query per kind of record, gathers the rows as uniform results, then ranks them
// by label, and only at the end drops those the person may not open. The order of the queries
// matters: it decides which kind comes first among results of equal rank.
List _search_results(web::Request& request, const std::string& q) {
  // An empty text would become the pattern %% and match nearly everything.
  if (q.empty()) return {};
  web::Request* req = &request;
  const access::Viewer viewer = site::viewer_of(request);
  web::App& app = req->app();
  db::Connection& c = req->conn();
  // Bound as a parameter, so quotes in the text stay data; a typed % or _ still acts as a LIKE
  // wildcard.
  const Value like("%" + q + "%");
  List found;

  // The left join keeps a lot whose SKU has no product row; its line then shows the SKU in place
  // of the name.
  for (const auto& r : c.execute("SELECT l.lot_id, l.sku, l.status, p.product_name FROM lots l "
                                 "LEFT JOIN products p ON p.sku = l.sku "
                                 "WHERE l.lot_id LIKE ?1 OR l.sku LIKE ?1 OR p.product_name LIKE ?1 "
                                 "OR l.cdmo_lot_number LIKE ?1 ORDER BY l.lot_id LIMIT 8",
                                 {like})
                           .fetchall()) {
    const std::string name = r["product_name"].truthy() ? r["product_name"].text_or_empty() : r["sku"].text_or_empty();
    found.push_back(result("Lot", r["lot_id"], name + " \u00b7 " + r["status"].text_or_empty(),
                           app.url_for("lot_detail", Map{{"lot_id", r["lot_id"]}})));
  }
  for (const auto& r : c.execute("SELECT sku, product_name, peptide_compound FROM products "
                                 "WHERE sku LIKE ?1 OR product_name LIKE ?1 OR peptide_compound LIKE ?1 "
                                 "ORDER BY sku LIMIT 8",
                                 {like})
                           .fetchall()) {
    const std::string sub =
        r["product_name"].truthy() ? r["product_name"].text_or_empty() : r["peptide_compound"].text_or_empty();
    found.push_back(result("SKU", r["sku"], sub, app.url_for("sku_detail", Map{{"sku", r["sku"]}})));
  }
  // Leading # signs are removed only for the exact match on a store's order number: "#1042" finds
  // number 1042. The LIKE conditions keep the text as typed.
  std::string number = q;
  while (!number.empty() && number[0] == '#') number.erase(0, 1);
  const std::string lowered = text::lower(q);
  // ?1 is the pattern and ?2 the bare number. The number is tested through a subquery, so an order
  // appears once however many woo_orders rows carry it. Newest orders come first, so the limit
  // drops the oldest.
  for (const auto& r : c.execute("SELECT o.order_id, o.order_date, o.status, o.tracking_number, c.name "
                                 "FROM orders o LEFT JOIN customers c ON c.customer_id = o.customer_id "
                                 "WHERE o.order_id LIKE ?1 OR COALESCE(c.name, '') LIKE ?1 "
                                 "OR COALESCE(o.tracking_number, '') LIKE ?1 "
                                 "OR o.order_id IN (SELECT order_id FROM woo_orders WHERE number = ?2) "
                                 "ORDER BY o.order_date DESC LIMIT 8",
                                 {like, Value(number)})
                           .fetchall()) {
    const std::string name = r["name"].text_or_empty();
    std::string sub = (name.empty() ? std::string("\u2014") : name) + " \u00b7 " + r["order_date"].text_or_empty() +
                      " \u00b7 " + r["status"].text_or_empty();
    const std::string tag = stores::store_tag(c, r["order_id"].text_or_empty(), &req->g);
    if (!tag.empty()) sub += " \u00b7 " + tag;
    const std::string tracking = r["tracking_number"].text_or_empty();
    // The tracking number is added only when it contains the searched text, which tells the person
    // why the order was found. An order without one is never marked, since the searched text is
    // not empty here.
    if (text::lower(tracking).find(lowered) != std::string::npos) sub += " \u00b7 tracking " + tracking;
    found.push_back(result("Order", r["order_id"], sub, app.url_for("order_detail", Map{{"order_id", r["order_id"]}})));
  }
  for (const auto& r : c.execute("SELECT customer_id, name, email, city, ship_to_state FROM customers "
                                 "WHERE name LIKE ?1 OR customer_id LIKE ?1 OR COALESCE(email, '') LIKE ?1 "
                                 "OR COALESCE(address_line1, '') LIKE ?1 OR COALESCE(city, '') LIKE ?1 "
                                 "OR COALESCE(postal_code, '') LIKE ?1 ORDER BY name LIMIT 8",
                                 {like})
                           .fetchall()) {
    std::string place = r["city"].text_or_empty();
    const std::string state = r["ship_to_state"].text_or_empty();
    // Gives "Austin, TX" with both parts, "TX" without a city and "Austin" without a state, so no
    // stray comma appears.
    if (!state.empty()) place = place.empty() ? state : place + ", " + state;
    found.push_back(result("Customer", r["name"],
                           joined({r["customer_id"].text_or_empty(), r["email"].text_or_empty(), place}),
                           app.url_for("customer_detail", Map{{"customer_id", r["customer_id"]}})));
  }
  // Vendor results all lead to the vendors page itself, not to an address for the single vendor.
  for (const auto& r : c.execute("SELECT vendor_id, vendor_name FROM vendors WHERE vendor_name LIKE ?1 "
                                 "OR vendor_id LIKE ?1 ORDER BY vendor_name LIMIT 6",
                                 {like})
                           .fetchall())
    found.push_back(result("Vendor", r["vendor_name"], r["vendor_id"].text_or_empty(), app.url_for("vendors")));
  for (const auto& r :
       c.execute("SELECT * FROM v_promo_code WHERE code LIKE ?1 OR COALESCE(affiliate_name, '') LIKE ?1 "
                 "OR COALESCE(notes, '') LIKE ?1 ORDER BY active DESC, code LIMIT 6",
                 {like})
           .fetchall()) {
    const Value row = r.to_value();
    // A null count reads as 0. The wording below gives "0 orders", "1 order", "2 orders", and the
    // empty string for an active code is dropped by joined().
    const int64_t orders = r["order_count"].is_none() ? 0 : r["order_count"].as_int();
    found.push_back(
        result("Promo code", r["code"],
               joined({calc::describe_code(row), std::to_string(orders) + " order" + (orders == 1 ? "" : "s"),
                       r["active"].truthy() ? "" : "turned off"}),
               app.url_for("code_form", Map{{"code", r["code"]}})));
  }
  // The comparison in ORDER BY yields 0 or 1, so inactive affiliates sort after the others and are
  // the first to fall to the limit.
  for (const auto& r : c.execute("SELECT * FROM v_affiliate WHERE name LIKE ?1 OR affiliate_id LIKE ?1 "
                                 "OR COALESCE(email, '') LIKE ?1 OR COALESCE(codes, '') LIKE ?1 "
                                 "ORDER BY status = 'Inactive', name LIMIT 6",
                                 {like})
                           .fetchall()) {
    const std::string codes = r["codes"].text_or_empty();
    // A value that is not a number counts as nothing owed. Half a cent or less, and any negative
    // balance, is left out below: 0.004 adds no text, 0.01 does.
    const double owed = r["owed"].is_number() ? r["owed"].as_real() : 0.0;
    found.push_back(result("Affiliate", r["name"],
                           joined({r["affiliate_id"].text_or_empty(), codes.empty() ? "" : "codes " + codes,
                                   owed > 0.005 ? "owed " + money_text(Value(owed)) : "",
                                   r["status"].text_or_empty() == "Inactive" ? "inactive" : ""}),
                           app.url_for("affiliate_detail", Map{{"affiliate_id", r["affiliate_id"]}})));
  }
  auto counted = [](int64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
  // Both counts are subqueries and not joins, since joining items and customers together would
  // multiply the rows and inflate each count.
  for (const auto& r : c.execute("SELECT pl.*, (SELECT COUNT(*) FROM price_list_items i WHERE i.price_list_id = pl.id) "
                                 "AS items, (SELECT COUNT(*) FROM customers cu WHERE cu.price_list_id = pl.id) "
                                 "AS customers FROM price_lists pl WHERE pl.name LIKE ?1 "
                                 "OR COALESCE(pl.notes, '') LIKE ?1 ORDER BY pl.active DESC, pl.name LIMIT 6",
                                 {like})
                           .fetchall()) {
    // A missing percentage reads as 0 and is left out, as is a count of 0 set prices. The customer
    // count is always given, so an unused list says "0 customers".
    const double off = r["percent_off"].is_number() ? r["percent_off"].as_real() : 0.0;
    const int64_t items = r["items"].as_int();
    found.push_back(result(
        "Price list", r["name"],
        joined({off != 0 ? num::general(off) + "% off retail" : "", items != 0 ? counted(items, "set price") : "",
                counted(r["customers"].as_int(), "customer"), r["active"].truthy() ? "" : "turned off"}),
        app.url_for("price_list_detail", Map{{"list_id", r["id"]}})));
  }
  // The product is reached through the lot, and both joins are left joins, so a file without a lot
  // is still found.
  for (const auto& r : c.execute("SELECT f.id, f.lot_id, f.doc_type, f.filename, f.uploaded_at, p.product_name "
                                 "FROM coa_files f LEFT JOIN lots l ON l.lot_id = f.lot_id "
                                 "LEFT JOIN products p ON p.sku = l.sku WHERE f.filename LIKE ?1 "
                                 "OR COALESCE(f.notes, '') LIKE ?1 OR COALESCE(f.source_url, '') LIKE ?1 "
                                 "ORDER BY f.uploaded_at DESC, f.id DESC LIMIT 6",
                                 {like})
                           .fetchall()) {
    const std::string type = r["doc_type"].text_or_empty();
    // Decides both the text and the address: a file with a lot leads to that lot's page, one
    // without to the documents page. Taking 10 characters of the upload time cuts "2024-05-01
    // 12:30" to "2024-05-01".
    const bool has_lot = r["lot_id"].truthy();
    found.push_back(
        result(type.empty() ? "COA" : type, r["filename"],
               joined({has_lot ? r["lot_id"].text_or_empty() : "no lot", r["product_name"].text_or_empty(),
                       r["uploaded_at"].text_or_empty().substr(0, 10)}),
               has_lot ? app.url_for("lot_detail", Map{{"lot_id", r["lot_id"]}}) : app.url_for("coa_documents")));
  }
  // Receipts without a date compare as empty text, which puts them last in descending order.
  for (const auto& r : c.execute("SELECT doc_type, receipt_date, vendor, amount, reference, filename FROM receipts "
                                 "WHERE COALESCE(vendor, '') LIKE ?1 OR COALESCE(reference, '') LIKE ?1 "
                                 "OR filename LIKE ?1 OR COALESCE(notes, '') LIKE ?1 "
                                 "ORDER BY COALESCE(receipt_date, '') DESC LIMIT 6",
                                 {like})
                           .fetchall()) {
    const std::string reference = r["reference"].text_or_empty(), vendor = r["vendor"].text_or_empty();
    const std::string filename = r["filename"].text_or_empty();
    // The label is the first of reference, vendor and filename that has a value. The vendor joins
    // the line beneath only when a reference took the label, otherwise it would appear twice. The
    // link searches the receipts page by reference, or by filename when there is none.
    Value label = r["reference"].truthy() ? r["reference"] : r["vendor"].truthy() ? r["vendor"] : r["filename"];
    found.push_back(result(r["doc_type"], label,
                           joined({reference.empty() ? "" : vendor, r["receipt_date"].text_or_empty(),
                                   r["amount"].is_none() ? "" : money_text(r["amount"]), filename}),
                           app.url_for("receipts", Map{{"q", Value(reference.empty() ? filename : reference)}})));
  }

  // Lower is better: for "bpc", a label "BPC" gets 0, "bpc-10" gets 1 and "my bpc" gets 2. Rows
  // that matched on another column, such as notes or an email, also get 2 unless their label fits.
  auto rank = [&](const Value& item) {
    const std::string label = text::lower(item.get("label").text_or_empty());
    return label == lowered ? 0 : text::starts_with(label, lowered) ? 1 : 2;
  };
  std::vector<std::pair<int, Value>> ranked;
  // The rank is worked out before emplace_back moves the item into the pair, so the label is still
  // there to read.
  for (auto& item : found) ranked.emplace_back(rank(item), std::move(item));
  // Stability matters: within a rank the results keep the order of the queries and of each ORDER
  // BY. Only the rank is compared.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  List out;
  // The cap counts results that passed _can_open, so one the person may not open takes no place
  // from a later one. Permission is judged by the result's address, so each result needs a url
  // that stands for its page.
  for (auto& [_, item] : ranked) {
    if (out.size() >= MOST) break;
    if (_can_open(viewer, req, item.get("url").str())) out.push_back(std::move(item));
  }
  return out;
}

}  // namespace kr::page_context
