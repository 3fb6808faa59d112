// The Catalog list, the retail price change and the product pages.
#include "pages/catalog/routes.h"

#include "calc/customers/customers.h"
#include "calc/stock/reorder.h"
#include "core/money.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "db/kept.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "page_context/lists.h"
#include "page_context/pushes.h"
#include "pages/catalog/internal/common.h"
#include "pages/catalog/rules.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"

namespace kr::pages::catalog {

using web::Request;
using web::Response;

namespace {

// A handler given the address's part `name`, as text or as a number.
// The code form for the address's code, or a new code with no name.
web::Handler code_form_for(const char* name) {
  // The lambda keeps the pointer, not a copy of the text, so name must outlive the registered
  // handler. A string literal does. A null pointer makes the handler pass no code at all, which is
  // how the same function serves the blank form.
  return [name](Request& r) { return code_form(r, name ? std::optional(r.view_arg(name)) : std::nullopt); };
}

// The way back a form names with `next`, when it is inside the application.
Value back_of(Request& req) {
  // The posted field wins over the query, even when it is blank. The query covers the first GET of
  // a form, before anything has been posted. An address that web::local does not accept becomes
  // none, and the callers then use their own default page.
  auto typed = req.form().get("next");
  if (!typed) typed = req.args.get("next");
  auto ok = typed ? web::local(req, *typed) : std::nullopt;
  return ok ? Value(*ok) : Value();
}

// Both store price pushes, after the commit: WooCommerce first.
void prices_soon(Request& req) {
  // Both pushes belong after the caller's commit; started earlier, they could run while the new
  // price is not yet visible to other connections.
  page_context::_woo_prices_soon(req);
  page_context::_ezformz_prices_soon(req);
}

// A product row (v_sku) with the vials its lots still On Order are expected
// to bring as not_in, shown beside its stock on hand (which holds none of
// them) as not in yet.
Value with_not_in(const db::Row& r, const std::map<std::string, double>& expected) {
  // The key not_in is added just for SKUs found in expected. Other rows go out without the key,
  // not with a 0.
  Value row = r.to_value();
  if (const auto it = expected.find(r["sku"].str()); it != expected.end())
    row.as_map().set("not_in", Value(it->second));
  return row;
}

Value vendors(db::Connection& c) {
  return Value(c.execute("SELECT * FROM vendors ORDER BY vendor_name").fetchall_values());
}

// The product values of a posted form, completed, and the first problem.
std::optional<std::string> product_values(Request& req, Map& data) {
  // The order matters. Amounts become numbers first, then the unit and a retail price derived from
  // the kit price are filled in, then the name, and the completed values are checked last. A
  // naming problem therefore hides a price problem until it is solved. The data is changed in
  // place even when a problem is returned, so a caller must not store it in that case.
  data = db::clean("products", req.form().to_map());
  _not_for_sale(_typed_amounts(data), req.form());
  auto problem = _auto_name(data, req.form());
  if (!problem) problem = _product_problem(data);
  return problem;
}

}  // namespace

// Binds each address to its endpoint name, its methods and its handler. The with_text and with_int
// wrappers pull the named part out of the address and pass it as the second argument, so that name
// has to match the placeholder in the rule: "sku" for <path:sku>, "pid" for <int:pid>.
void register_routes(web::App& app) {
  // "/codes/new" is the code form's second address, added right after its
  // first, so the table is registered in two parts around it.
  add_routes(app, {
                      {"/catalog/columns", "catalog_columns", {"POST"}, catalog_columns},
                      {"/catalog", "catalog", {"GET"}, catalog},
                      {"/catalog/<path:sku>/price", "catalog_price", {"POST"}, with_text(catalog_price, "sku")},
                      {"/catalog/new", "sku_new", {"GET", "POST"}, sku_new},
                      {"/catalog/<path:sku>", "sku_detail", {"GET"}, with_text(sku_detail, "sku")},
                      {"/catalog/<path:sku>/edit", "sku_edit", {"GET", "POST"}, with_text(sku_edit, "sku")},
                      {"/codes", "promo_codes_page", {"GET"}, promo_codes_page},
                      {"/codes/<path:code>/edit", "code_form", {"GET", "POST"}, code_form_for("code")},
                  });
  // Adds a second address to an endpoint that must already exist, so this has to follow the list
  // above that registers code_form.
  app.route_also("/codes/new", "code_form", {"GET", "POST"}, code_form_for(nullptr));
  add_routes(
      app,
      {
          {"/codes/<path:code>/delete", "code_delete", {"POST"}, with_text(code_delete, "code")},
          {"/affiliates/new", "affiliate_new", {"GET", "POST"}, affiliate_new},
          {"/affiliates/<affiliate_id>", "affiliate_detail", {"GET"}, with_text(affiliate_detail, "affiliate_id")},
          {"/affiliates/<affiliate_id>/save", "affiliate_save", {"POST"}, with_text(affiliate_save, "affiliate_id")},
          {"/affiliates/<affiliate_id>/delete",
           "affiliate_delete",
           {"POST"},
           with_text(affiliate_delete, "affiliate_id")},
          {"/affiliates/<affiliate_id>/payouts", "payout_add", {"POST"}, with_text(payout_add, "affiliate_id")},
          {"/payouts/<int:pid>/delete", "payout_delete", {"POST"}, with_int(payout_delete, "pid")},
          {"/catalog/price-lists", "price_lists_page", {"GET", "POST"}, price_lists_page},
          {"/catalog/price-lists/<int:list_id>",
           "price_list_detail",
           {"GET", "POST"},
           with_int(price_list_detail, "list_id")},
          {"/catalog/price-lists/<int:list_id>/delete",
           "price_list_delete",
           {"POST"},
           with_int(price_list_delete, "list_id")},
      });
}

// ---- the Catalog list ----

Response catalog(Request& req) {
  // Builds the list, its totals and the vials on order in one pass over the matching rows. The
  // source, the search and the order are pieced together as text, while the search words
  // themselves travel as bound parameters.
  db::Connection& c = req.conn();
  const std::string q = text::strip(req.args.value("q"));
  // The kept figures while they are current: the whole catalog's rows
  // without working out every line of the business.
  std::string sql = db::kept_source(c, "v_sku");
  // Whichever source is used, it is given the alias v_sku, so the conditions and the order added
  // below read the same for the kept figures and for the live view. An empty answer from
  // kept_source falls back to the view.
  sql = "SELECT * FROM " + (sql.empty() ? std::string("v_sku") : sql) + " AS v_sku";
  db::Params params;
  if (!q.empty()) {
    // The search goes in as typed: "%" and "_" in it are wildcards.
    sql += " WHERE sku LIKE ? OR product_name LIKE ? OR peptide_compound LIKE ?";
    // One parameter for each of the three question marks above. A search for "abc" binds "%abc%"
    // three times and so matches anywhere in the SKU, the name or the compound.
    for (int i = 0; i < 3; ++i) params.push_back(Value("%" + q + "%"));
  }
  // CATALOG_ORDER starts with a space, so it can be appended directly after the alias or the last
  // condition.
  sql += CATALOG_ORDER;
  double sold = 0, revenue = 0, cogs = 0, value = 0, on_hand = 0;
  // A null or non-numeric figure adds 0, so a product without sales or stock does not spoil the
  // totals.
  auto figure = [](const Value& v) { return v.is_number() ? v.as_real() : 0.0; };
  List skus;
  // Worked out once, before the loop, and then looked up for each row.
  const auto expected = calc::expected_vials(c);
  for (const auto& r : c.execute(sql, params).fetchall()) {
    // The totals are summed from the same rows that are shown, so a search narrows them too. The
    // expected vials sit under not_in and are not part of the on-hand total.
    Value row = with_not_in(r, expected);
    sold += figure(row.get("vials_sold"));
    revenue += figure(row.get("revenue"));
    cogs += figure(row.get("cogs"));
    value += figure(row.get("inventory_value"));
    on_hand += figure(row.get("vials_on_hand"));
    skus.push_back(std::move(row));
  }
  // Covers the on-order SKUs regardless of the search; the page can look up the ones it shows.
  Map on_order;
  for (const auto& [sku, vials] : calc::on_order_vials(c)) on_order.set(sku, Value(vials));
  Map ctx{{"skus", Value(std::move(skus))},
          {"q", Value(q)},
          {"on_order", Value(std::move(on_order))},
          {"totals", Value(Map{{"sold", Value(sold)},
                               {"revenue", Value(revenue)},
                               {"cogs", Value(cogs)},
                               {"value", Value(value)},
                               {"on_hand", Value(on_hand)}})}};
  // The saved column layout is merged into the context last, so its keys must not clash with the
  // ones set above.
  for (auto& [k, v] : page_context::_list_layout(req, c, "catalog")) ctx.set(k, std::move(v));
  return req.app().render(req, "catalog.html", std::move(ctx));
}

Response catalog_columns(Request& req) {
  return page_context::_save_columns(req, "catalog", "Catalog", req.app().url_for("catalog"));
}

// ---- the retail price ----

Response catalog_price(Request& req, const std::string& sku) {
  // Changes one retail price from the posted box. A blank box is a valid entry that clears the
  // price, 0 is a valid price, and text that is not an amount or is below zero is refused before
  // the database is touched. The reply goes to the form's next address when that is accepted, else
  // to the Catalog.
  db::Connection& c = req.conn();
  const Value back = back_of(req);
  const std::string way_back = back.is_none() ? req.app().url_for("catalog") : back.str();
  const std::string typed = text::strip(req.form().value("retail_price"));
  const auto price = num::typed_money(Value(typed)).amount;
  // A missing price counts as an error just when something was typed; that is what separates a
  // cleared box from a mistyped one.
  if ((!typed.empty() && !price) || (price && *price < 0))
    return internal::refuse(req, "Enter the price as an amount, e.g. 70 or 69.99. Nothing was changed.", way_back);
  // Read before the update for two reasons: an unknown SKU gets a 404, where the update would
  // silently change no row, and the message needs the old price.
  auto old = c.execute("SELECT retail_price FROM products WHERE sku = ?", {Value(sku)}).fetchone();
  if (!old) throw web::HttpError(404);
  const Value was = (*old)[0];
  // No amount is written as null, meaning unpriced, which is not the same as a price of 0.
  const Value now = price ? Value(*price) : Value();
  c.execute("UPDATE products SET retail_price = ? WHERE sku = ?", {now, Value(sku)});
  // The commit has to come before prices_soon, so that the pushes find the new price.
  c.commit();
  prices_soon(req);
  web::flash(req,
             text::fill("{}: retail price {} \u2192 {}.",
                        {sku, was.is_none() ? std::string("none") : helpers::_money(was),
                         now.is_none() ? std::string("none (unpriced)") : helpers::_money(now)}),
             "ok");
  return Response::redirect(way_back);
}

// ---- the product pages ----

Response sku_new(Request& req) {
  db::Connection& c = req.conn();
  const Value back = back_of(req);
  // Draws the form for a first visit and again after a refused save. Nothing is redirected in
  // between, so the page is drawn from the same request that carried the typed values.
  auto form_page = [&](int status) {
    // With no posted value the automatic name starts ticked. Once a value is posted, "1" keeps it
    // ticked and other text unticks it.
    const auto ticked = req.form().get("auto_name");
    Map ctx{{"sku", Value()}, {"back", back}, {"auto_name", Value(!ticked || *ticked == "1")}, {"vendors", vendors(c)}};
    return req.app().render(req, "sku_form.html", std::move(ctx), status);
  };
  if (req.method != "POST") return form_page(200);

  Map data;
  // The checks below run just while no problem has been found, so the user sees one message at a
  // time: first the shared product rules, then a missing SKU, then a taken one.
  std::optional<std::string> problem = product_values(req, data);
  const std::string sku = data.get("sku").text_or_empty();
  if (!problem && sku.empty()) problem = "A SKU is required.";
  // Letter case and spaces around the stored SKU are ignored, so "abc-1" is taken when " ABC-1 "
  // exists. Without this, two products could differ in a way nobody sees on the page.
  if (!problem && c.execute("SELECT 1 FROM products WHERE TRIM(sku) = ? COLLATE NOCASE", {Value(sku)}).fetchone())
    problem = text::fill("SKU {} already exists. Pick another SKU; what you typed is still here.", {sku});
  if (problem) {
    // Set by hand because internal::refuse would redirect, and here the form is drawn again in
    // place.
    req.refused = true;
    web::flash(req, *problem, "error");
    site::keep_typed(req);
    return form_page(200);
  }
  db::insert(c, "products", data);
  c.commit();
  prices_soon(req);
  web::flash(req, text::fill("SKU {} created.", {sku}), "ok");
  // Someone who came from another page returns there with the new SKU added as the sku argument.
  // The finished address goes through web::local again, and if it is not accepted the product's
  // own page is used.
  if (!back.is_none())
    if (auto to = web::local(req, helpers::_with_arg(back.str(), "sku", Value(sku)))) return Response::redirect(*to);
  return Response::redirect(req.app().url_for("sku_detail", Map{{"sku", Value(sku)}}));
}

// Gathers the product's row, its lots, its order lines and its money changes. An unknown SKU is a
// 404 before the other queries run.
Response sku_detail(Request& req, const std::string& sku) {
  db::Connection& c = req.conn();
  auto row = c.execute("SELECT * FROM v_sku WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) throw web::HttpError(404);
  const Value key(sku);
  // Lots run from the oldest manufacturing date. Order lines run from the newest order, but within
  // one order by rising line number. Money changes are the latest 60, newest first.
  Map ctx{{"sku", with_not_in(*row, calc::expected_vials(c))},
          {"lots",
           Value(c.execute("SELECT * FROM v_lot WHERE sku = ? ORDER BY mfg_date, lot_id", {key}).fetchall_values())},
          // Every line of the product: the columns the page draws of each,
          // so a product sold for years costs its lines' keys, not their
          // every figure.
          {"lines", Value(c.execute("SELECT order_id, order_date, quantity, lot_id, line_number FROM "
                                    "v_order_line_full WHERE sku = ? "
                                    "ORDER BY order_date DESC, order_id DESC, line_number ASC",
                                    {key})
                              .fetchall_values())},
          {"money_changes", Value(c.execute("SELECT * FROM money_history WHERE record = 'product' AND "
                                            "record_id = ? ORDER BY id DESC LIMIT 60",
                                            {key})
                                      .fetchall_values())}};
  return req.app().render(req, "sku_detail.html", std::move(ctx));
}

// The stored row is read ahead of both branches. It gives the 404, fills the form on a GET and, on
// a save, supplies the name from before the change for the closing message.
Response sku_edit(Request& req, const std::string& sku) {
  db::Connection& c = req.conn();
  auto row = c.execute("SELECT * FROM v_sku WHERE sku = ?", {Value(sku)}).fetchone();
  if (!row) throw web::HttpError(404);
  const Value before_name = (*row)["product_name"];
  if (req.method != "POST") {
    const Value compound = (*row)["peptide_compound"];
    // The box starts ticked just when the stored name equals the one that compound and strength
    // would produce. A name typed by hand therefore opens unticked, and saving the form does not
    // replace it. A product with a blank compound also opens unticked.
    bool automatic = false;
    if (!text::strip(compound.text_or_empty()).empty()) {
      auto name = calc::auto_product_name(compound, (*row)["strength_mg_per_vial"]);
      automatic = name && before_name.is_string() && before_name.str() == *name;
    }
    Map ctx{{"sku", row->to_value()}, {"auto_name", Value(automatic)}, {"vendors", vendors(c)}};
    return req.app().render(req, "sku_form.html", std::move(ctx));
  }
  const std::string page = req.app().url_for("sku_edit", Map{{"sku", Value(sku)}});
  Map data;
  // The update is not reached when there is a problem, so the stored product stays as it was.
  // Unlike sku_new, this path redirects back to the form's own address.
  if (auto problem = product_values(req, data)) {
    // Back at the form with what was typed, as after a refused new product.
    site::keep_typed(req);
    return internal::refuse(req, *problem, page);
  }
  db::update(c, "products", data, "sku", Value(sku));
  c.commit();
  prices_soon(req);
  std::string message = text::fill("SKU {} saved.", {sku});
  const Value named = data.get("product_name");
  // The name is mentioned when it is not blank and differs from the stored one, so an unchanged
  // name adds nothing. It mainly tells the user what the automatic naming chose.
  if (named.is_string() && !named.str().empty() && !(before_name.is_string() && before_name.str() == named.str()))
    message += text::fill(" Named {}.", {named.str()});
  web::flash(req, message, "ok");
  return Response::redirect(req.app().url_for("sku_detail", Map{{"sku", Value(sku)}}));
}

}  // namespace kr::pages::catalog
