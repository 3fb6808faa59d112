// Price lists: the lists page and creating one, a list's page and save
// (its own prices, its switch), and deleting a list.
#include <cmath>

#include "calc/money/prices.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "pages/catalog/internal/common.h"
#include "pages/catalog/routes.h"
#include "stores/catalog_links.h"

namespace kr::pages::catalog {

using internal::refuse;
using web::Request;
using web::Response;

namespace {

constexpr const char* NEED_NAME = "Give the price list a name.";
constexpr const char* NAME_TAKEN = "There is already a price list called {}.";
constexpr const char* BAD_PERCENT = "% off must be between 0 and 100.";

// The percentage as stored: none for none and for 0.
Value stored_percent(const std::optional<double>& pct) { return pct && *pct != 0 ? Value(*pct) : Value(); }

// A missing percentage passes, so a blank box is accepted. Both ends are allowed: 0 and 100 pass,
// while -1 and 100.5 are refused.
bool bad_percent(const std::optional<double>& pct) { return pct && (*pct < 0 || *pct > 100); }

// The separator goes in front of each name once something has been written, so {"A", "B"} with ",
// " gives "A, B", one name stands alone and an empty list gives "".
std::string joined(const std::vector<std::string>& names, const std::string& sep) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : sep) + n;
  return out;
}

// Saves the posted form of one list. The name and the percentage are checked before the first
// write, so a refusal has nothing to undo. A bad single price does not refuse the form: its SKU is
// noted and the rest is saved, all in one commit. The row pl was read before the update and
// supplies the old name and the old switch.
Response save_list(Request& req, int64_t list_id, const db::Row& pl) {
  db::Connection& c = req.conn();
  const std::string page = req.app().url_for("price_list_detail", Map{{"list_id", Value(list_id)}});
  const web::MultiDict& form = req.form();
  const std::string name = text::strip(form.value("name"));
  const auto pct = helpers::num_or_none(Value(form.value("percent_off")));
  const std::string was = pl["name"].text_or_empty();
  if (name.empty()) return refuse(req, NEED_NAME, page);
  // A name that differs from the stored one in letter case alone skips the lookup, so "Wholesale"
  // can become "wholesale". For a real rename, the id condition keeps the list from colliding with
  // itself.
  if (text::lower(name) != text::lower(was) &&
      c.execute("SELECT 1 FROM price_lists WHERE name = ? AND id <> ?", {Value(name), Value(list_id)}).fetchone())
    return refuse(req, text::fill(NAME_TAKEN, {name}), page);
  if (bad_percent(pct)) return refuse(req, BAD_PERCENT, page);

  // A browser sends nothing for an unticked box, so blank reads as off and other text as on.
  const int64_t active = text::strip(form.value("active")).empty() ? 0 : 1;
  const std::string notes = text::strip(form.value("notes"));
  // Blank notes are stored as null, as is a percentage of 0, so "nothing set" has one form in the
  // table.
  db::update(c, "price_lists",
             Map{{"name", Value(name)},
                 {"percent_off", stored_percent(pct)},
                 {"active", Value(active)},
                 {"notes", notes.empty() ? Value() : Value(notes)}},
             "id", Value(list_id));
  // This still sees the switch as it was, because pl was fetched before the update above. A stored
  // value that is not an integer counts as off.
  const int64_t stored_active = pl["active"].is_int() ? pl["active"].as_int() : 0;
  std::vector<std::string> stores;
  // Runs when the switch moved, in either direction, and not on an ordinary save of names or
  // prices. It comes before the commit, on the same connection as the list's own change. The
  // returned stores are named in the warning at the end.
  if (active != stored_active) stores = stores::pause_price_list(c, list_id);

  std::vector<std::string> not_saved;
  // The loop goes over the products, not over the posted fields, so a price_ field for a SKU that
  // is not in the products table is ignored.
  for (const auto& r : c.execute("SELECT sku FROM products ORDER BY rowid").fetchall()) {
    const std::string sku = r[0].str();
    auto field = form.get("price_" + sku);
    // An absent field and a blank one mean different things: absent leaves the list's price for
    // that SKU alone, blank removes it.
    if (!field) continue;
    const std::string typed = text::strip(*field);
    if (typed.empty()) {
      c.execute("DELETE FROM price_list_items WHERE price_list_id = ? AND sku = ?", {Value(list_id), Value(sku)});
      continue;
    }
    const auto price = num::typed_money(Value(typed)).amount;
    // A price of 0 is valid. On a bad or negative entry the SKU is reported and the price already
    // stored for it stays.
    if (!price || *price < 0) {
      not_saved.push_back(sku);
      continue;
    }
    // The amount is rounded to cents before it is stored, so 69.999 becomes 70.
    c.execute("INSERT OR REPLACE INTO price_list_items (price_list_id, sku, price) VALUES (?, ?, ?)",
              {Value(list_id), Value(sku), Value(num::round(*price, 2))});
  }
  c.commit();

  if (!not_saved.empty()) {
    // Everything else was saved: this is no refusal of the request.
    web::flash(req, text::fill("Not saved for {}: a price must be a number of 0 or more.", {joined(not_saved, ", ")}),
               "error");
  } else {
    web::flash(req, text::fill("Price list {} saved. Orders already on it keep the prices they were given.", {name}),
               "ok");
  }
  // The wording follows the number of stores and the new switch. One store switched off reads "A
  // is priced from this list, so it now gets the Catalog's prices"; two switched on read "A and B
  // are priced from this list, so they now get this list's prices again".
  if (!stores.empty()) {
    const bool one = stores.size() == 1;
    web::flash(req,
               text::fill("{} {} priced from this list, so {} now get{} {}: compare prices on the WooCommerce page "
                          "before anything is sent.",
                          {joined(stores, " and "), one ? "is" : "are", one ? "it" : "they", one ? "s" : "",
                           active ? "this list's prices again" : "the Catalog's prices"}),
               "warn");
  }
  return Response::redirect(page);
}

}  // namespace

// GET shows the lists, any other method creates one. A new list needs no more than a name. It is
// stored switched on, and the redirect leads to its own page, where its prices are typed.
Response price_lists_page(Request& req) {
  db::Connection& c = req.conn();
  const std::string lists = req.app().url_for("price_lists_page");
  if (req.method != "POST") {
    // Each count is its own subquery. Joining items, customers and orders together would multiply
    // the counts by each other and could drop lists that have none. Switched-on lists come first,
    // then by name.
    auto found = c.execute(
        "SELECT pl.*, (SELECT COUNT(*) FROM price_list_items i WHERE i.price_list_id = pl.id) AS item_count, "
        "(SELECT COUNT(*) FROM customers cu WHERE cu.price_list_id = pl.id) AS customer_count, "
        "(SELECT COUNT(*) FROM orders o WHERE o.price_list_id = pl.id) AS order_count "
        "FROM price_lists pl ORDER BY pl.active DESC, pl.name");
    return req.app().render(req, "price_lists.html", Map{{"lists", Value(found.fetchall_values())}});
  }
  const std::string name = text::strip(req.form().value("name"));
  if (name.empty()) return refuse(req, NEED_NAME, lists);
  // There is no id to leave out here, unlike in save_list, since the list does not exist yet.
  if (c.execute("SELECT 1 FROM price_lists WHERE name = ?", {Value(name)}).fetchone())
    return refuse(req, text::fill(NAME_TAKEN, {name}), lists);
  const auto pct = helpers::num_or_none(Value(req.form().value("percent_off")));
  if (bad_percent(pct)) return refuse(req, BAD_PERCENT, lists);
  const int64_t id =
      db::insert(c, "price_lists",
                 Map{{"name", Value(name)}, {"percent_off", stored_percent(pct)}, {"active", Value(int64_t(1))}});
  c.commit();
  web::flash(req, text::fill("Price list {} created. Set its prices below.", {name}), "ok");
  return Response::redirect(req.app().url_for("price_list_detail", Map{{"list_id", Value(id)}}));
}

// The row is looked up before the method is examined, so an unknown id answers 404 for a save as
// well as for a view, and save_list can rely on the list being there.
Response price_list_detail(Request& req, int64_t list_id) {
  db::Connection& c = req.conn();
  auto pl = c.execute("SELECT * FROM price_lists WHERE id = ?", {Value(list_id)}).fetchone();
  if (!pl) throw web::HttpError(404);
  if (req.method == "POST") return save_list(req, list_id, *pl);

  // Every list price in one query, the list's own prices in one more.
  const auto prices = calc::list_prices(c, Value(list_id));
  // The list's own prices are keyed by the SKU in lower case, while effective below is keyed by
  // the SKU as v_sku spells it. The template has to look each map up accordingly.
  Map items;
  for (const auto& r :
       c.execute("SELECT sku, price FROM price_list_items WHERE price_list_id = ?", {Value(list_id)}).fetchall())
    items.set(text::lower(r[0].str()), r[1]);
  List products;
  Map effective;
  // The comparison yields 0 or 1, so testing services sort after the other products.
  for (const auto& r : c.execute("SELECT * FROM v_sku ORDER BY product_type = 'Testing service', sku").fetchall()) {
    const std::string sku = r["sku"].str();
    auto it = prices.find(sku);
    // A product without an entry in prices still gets a key, with none as its value.
    effective.set(sku, it == prices.end() ? Value() : Value(it->second));
    products.push_back(r.to_value());
  }
  Map ctx{{"pl", pl->to_value()},
          {"items", Value(std::move(items))},
          {"products", Value(std::move(products))},
          {"effective", Value(std::move(effective))},
          {"customers", Value(c.execute("SELECT customer_id, name FROM customers WHERE price_list_id = ? "
                                        "ORDER BY name",
                                        {Value(list_id)})
                                  .fetchall_values())}};
  return req.app().render(req, "price_list_detail.html", std::move(ctx));
}

// Customers, orders and sales people are released and the list's items removed before the list
// itself goes. The stores follow, and a single commit covers it all, so a failure before it leaves
// no half-deleted list behind.
Response price_list_delete(Request& req, int64_t list_id) {
  db::Connection& c = req.conn();
  auto pl = c.execute("SELECT name FROM price_lists WHERE id = ?", {Value(list_id)}).fetchone();
  if (!pl) throw web::HttpError(404);
  const Value id(list_id);
  c.execute("UPDATE customers SET price_list_id = NULL WHERE price_list_id = ?", {id});
  // This clears the order's link to the list and touches no price, which is why the closing
  // message can say that past orders keep theirs.
  c.execute("UPDATE orders SET price_list_id = NULL WHERE price_list_id = ?", {id});
  // A list made later may be given the same id: it must start empty, and
  // no sales person may be left pointing at a list that is gone.
  c.execute("UPDATE sales_people SET price_list_id = NULL WHERE price_list_id = ?", {id});
  c.execute("DELETE FROM price_list_items WHERE price_list_id = ?", {id});
  c.execute("DELETE FROM price_lists WHERE id = ?", {id});
  // Returns the stores to name in the message. It must stay ahead of the commit to be part of the
  // same change as the deletion.
  const auto stores = stores::drop_price_list(c, list_id);
  c.commit();
  std::string tail;
  // With no store affected the tail stays empty and the message ends after its second sentence.
  // One store reads "A now uses", two read "A and B now use".
  if (!stores.empty())
    tail = text::fill(
        " {} now use{} the Catalog's prices: compare prices on the WooCommerce page before anything "
        "is sent.",
        {joined(stores, " and "), stores.size() == 1 ? "s" : ""});
  web::flash(req,
             text::fill("Price list {} deleted. Its customers are back on retail; past orders keep their prices.{}",
                        {(*pl)[0].str(), tail}),
             "ok");
  return Response::redirect(req.app().url_for("price_lists_page"));
}

}  // namespace kr::pages::catalog
