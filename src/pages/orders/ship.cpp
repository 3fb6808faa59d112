// The Shipping page, the label services' upload file and the packing slips.
#include <map>
#include <set>

#include "calc/stock/coa.h"
#include "coa_share/coa_share.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/exporter/stamp.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "orders/orders.h"
#include "pages/orders/routes.h"
#include "shipping/batch.h"
#include "shipping/labels.h"
#include "shipping/packing.h"
#include "shipping/page.h"
#include "shipping/queue.h"
#include "shipping/shipping.h"
#include "site/viewer.h"
#include "slips/slips.h"
#include "stores/brand.h"
#include "stores/stores.h"

namespace kr::pages::routes_orders {

using web::Request;
using web::Response;

namespace {

// The settings a page of slips may see: the business's details, its logo,
// the count word; never stored secrets or store keys.
Map slip_settings(const Map& meta) {
  Map out;
  // Keys are matched by prefix, so a new setting named company_ or logo_ something reaches the
  // slips without a change here; a private value must not take such a name.
  for (const auto& [k, v] : meta)
    if (k.starts_with("company_") || k.starts_with("logo_") || k == "count_word") out.set(k, v);
  return out;
}

// What a slip keeps of an order and its lines for a person who may not see
// money: everything a slip draws but the amounts.
Value without_money(const Value& record, std::initializer_list<const char*> keep) {
  // A value that isn't a map has no fields to drop and goes back as it came. A map is rebuilt from
  // the list in keep, so a field added to orders later stays off these slips until it is named at
  // the call.
  if (!record.is_map()) return record;
  Map out;
  for (const char* k : keep) out.set(k, record.get(k));
  return Value(std::move(out));
}

}  // namespace

// Builds the lists of recently sent orders, claims and waiting orders for the whole business
// first, then narrows all three by the store in the query just before they are drawn.
Response shipping_page(Request& req) {
  db::Connection& c = req.conn();
  const std::shared_ptr<const Map> meta = db::meta_all(c);
  // The window opens 30 days before today: on 2026-03-31 it starts at 2026-03-01.
  const std::string since = clock::iso(clock::add_days(clock::today_day(), -30));
  const std::vector<db::Row> sent = shipping::sent_since(c, since);
  // The ids are gathered first so that customers, lines and lab links each come from one call for
  // the whole list, not one per order in the loop below.
  std::vector<Value> customer_ids, order_ids;
  for (const auto& o : sent) {
    customer_ids.push_back(o.get("customer_id"));
    order_ids.push_back(o.get("order_id"));
  }
  const shipping::RowsByKey customers = shipping::rows_by_key(c, shipping::Source::customers, customer_ids);
  const shipping::LinesByOrder lines = shipping::lines_by_order(c, order_ids);
  std::vector<std::string> sent_ids;
  for (const auto& id : order_ids) sent_ids.push_back(id.text_or_empty());
  const std::map<std::string, std::string> lab_links = coa_share::page_urls(c, sent_ids);
  // An order without lines still needs a list to point at when its email is written; being static,
  // this empty one outlives the loop.
  static const std::vector<db::Row> no_lines;

  // The order id is kept beside the finished record so the store test can use it without digging
  // through the nested map.
  struct Recent {
    std::string order_id;
    Value record;
  };
  std::vector<Recent> recent;
  for (const auto& o : sent) {
    Value cust;
    const std::string cid = o.get("customer_id").text_or_empty();
    // The maps of customers, orders and lines are searched by lower-cased id throughout these
    // pages, so a new lookup must lower its id too. A customer that isn't found leaves cust as
    // none.
    if (!cid.empty())
      if (auto f = customers.find(text::lower(cid)); f != customers.end()) cust = f->second.to_value();
    Value email;
    // The email is written only when there is an address to send it to and a tracking number to
    // tell; otherwise it stays none in the record.
    if (cust.is_map() && cust.get("email").truthy() && o.get("tracking_number").truthy()) {
      auto l = lines.find(text::lower(o.get("order_id").text_or_empty()));
      email = Value(shipping::tracking_email(c, o.to_value(), cust,
                                             *orders::_order_meta(c, o.get("order_id").text_or_empty()),
                                             l == lines.end() ? &no_lines : &l->second, &lab_links));
    }
    recent.push_back(
        {o.get("order_id").text_or_empty(), Value(Map{{"o", o.to_value()}, {"cust", cust}, {"email", email}})});
  }

  const std::vector<db::Row> claims = shipping::claim_orders(c);
  const std::vector<shipping::QueueEntry> queue = shipping::_ship_queue(c);

  const std::string store = req.args.get("store").value_or("");
  const std::optional<stores::OrderTest> keep = stores::store_pick(c, store);
  // With no store test everything passes; with one, the order id decides, in the same way for the
  // queue, the recent orders and the claims.
  auto kept = [&](const Value& id) { return !keep || (*keep)(id.text_or_empty()); };
  List queue_out, recent_out, claims_out;
  for (const auto& e : queue)
    if (kept(e.o.get("order_id"))) queue_out.push_back(e.to_value());
  // The records are moved out here, so recent must not be read after this loop.
  for (auto& r : recent)
    if (kept(Value(r.order_id))) recent_out.push_back(std::move(r.record));
  for (const auto& row : claims)
    if (kept(row.get("order_id"))) claims_out.push_back(row.to_value());

  List formats;
  for (const auto& f : shipping::EXPORT_FORMATS)
    formats.push_back(Value::tuple({Value(f.key), Value(f.label), Value(f.hint)}));
  Map ctx;
  ctx.set("queue", Value(std::move(queue_out)));
  ctx.set("recent", Value(std::move(recent_out)));
  ctx.set("claims", Value(std::move(claims_out)));
  ctx.set("store", Value(store));
  ctx.set("formats", Value(std::move(formats)));
  ctx.set("weight", meta->get("ship_weight_oz"));
  return req.app().render(req, "shipping.html", std::move(ctx));
}

// Finds its orders through _picked_orders with the query's ids and store, the same call the
// packing slips make, so one selection gives the same orders to both.
Response shipping_export(Request& req) {
  db::Connection& c = req.conn();
  std::string fmt = req.args.get("fmt").value_or("");
  if (fmt.empty()) fmt = "generic";
  const std::vector<std::string> ids = shipping::_picked_orders(c, req.args.getlist("id"), req.args.get("store"));
  // An empty selection goes back to the Shipping page with a warning instead of downloading a file
  // with no orders in it.
  if (ids.empty()) {
    web::flash(req, "Nothing is waiting to ship, so there's nothing to export.", "warn");
    return Response::redirect(req.app().url_for("shipping_page"));
  }
  const std::string file = shipping::export_csv(c, ids, fmt, db::get_meta(c, "ship_weight_oz"));
  // The three bytes in front are the UTF-8 byte order mark. Excel needs it to read the file as
  // UTF-8; without it accented names can come out garbled.
  Response r = Response::text("\xEF\xBB\xBF" + file, 200, "text/csv");
  r.set_header("Content-Disposition",
               "attachment; filename=\"" + shipping::export_stem(fmt) + "-orders-" + exporter::stamp() + ".csv\"");
  return r;
}

// Works in two modes. A normal call prints the picked orders with the saved template; preview=1
// draws one slip with the template values sent in the query, using the newest order that has
// lines. Rows are loaded in bulk first, and the loop then only puts each slip together from them
// and its store's brand.
Response packing_slips(Request& req) {
  db::Connection& c = req.conn();
  const Map meta = slip_settings(*db::meta_all(c));
  const bool preview = req.args.get("preview").value_or("") == "1";
  Map tpl = preview ? slips::from_form([&](std::string_view name) { return req.args.get(name); }) : slips::load(c);
  const bool money = site::viewer_of(req).can("view_sales");
  // This overrides the template's own choice, and must come before the slips are built, since
  // _slip reads tpl.
  if (!money) tpl.set("show_prices", Value(false));

  std::vector<std::string> ids;
  if (preview) {
    // With no such order ids stays empty, the loop below does nothing and the sample slip takes
    // its place.
    if (auto newest = shipping::newest_order_with_lines(c)) ids.push_back(*newest);
  } else {
    ids = shipping::_picked_orders(c, req.args.getlist("id"), req.args.get("store"));
  }
  const std::vector<Value> id_values(ids.begin(), ids.end());
  const shipping::RowsByKey orders = shipping::rows_by_key(c, shipping::Source::v_order, id_values);
  std::vector<Value> customer_ids;
  for (const auto& [_, o] : orders) customer_ids.push_back(o.get("customer_id"));
  const shipping::RowsByKey customers = shipping::customers_by_id(c, customer_ids);
  const shipping::LinesByOrder lines = shipping::lines_by_order(c, id_values);

  // Expiry dates and lab links are looked up only when the template shows them; otherwise the
  // empty maps are passed on to _slip.
  std::map<std::string, Value> expiry;
  if (tpl.get("show_expiry").truthy()) expiry = shipping::lot_expiry(c);
  std::map<std::string, std::string> links;
  if (tpl.get("show_coa_qr").truthy()) {
    std::vector<std::string> lot_ids;
    for (const auto& [_, order_lines] : lines)
      for (const auto& line : order_lines)
        if (line.get("lot_id").truthy()) lot_ids.push_back(line.get("lot_id").str());
    links = calc::coa_verify_links(c, lot_ids, false, true);
  }
  // A preview never asks for lab pages. The same flag decides on the commit after the loop, so the
  // two must stay tied together.
  const bool make_pages = tpl.get("show_coa_page").truthy() && !preview;
  std::set<std::string> waiting;
  if (!preview)
    for (const auto& id : stores::customers_with_address_waiting(c, customer_ids)) waiting.insert(text::lower(id));
  const bool several = !stores::store_choices(c).empty();

  List printed;
  List checks;
  // Walking ids rather than the orders map keeps the slips in the order they were picked. An id
  // without a row is passed over.
  for (const auto& id : ids) {
    auto found = orders.find(text::lower(id));
    if (found == orders.end()) continue;
    const db::Row& o = found->second;
    Value cust;
    const std::string cid = o.get("customer_id").text_or_empty();
    if (!cid.empty())
      if (auto f = customers.find(text::lower(cid)); f != customers.end()) cust = f->second.to_value();
    // A waiting address doesn't hold the slip back: the order goes on a list for the page to show,
    // and its slip is still printed.
    if (cust.is_map() && waiting.contains(text::lower(cid)))
      checks.push_back(Value::tuple({o.get("order_id"), cust.get("name")}));
    // Without a brand the business's own settings are used and the slip gets no brand entry.
    const std::optional<int64_t> brand = stores::brand_store(c, {o.get("order_id")}, several);
    const Map settings = brand ? stores::with_brand(c, meta, *brand) : meta;
    List slip_lines;
    // Service lines are left off, as there is nothing of them to pack.
    if (auto l = lines.find(text::lower(o.get("order_id").text_or_empty())); l != lines.end())
      for (const auto& line : l->second)
        if (!line.get("is_service").truthy()) slip_lines.push_back(line.to_value());
    std::optional<std::string> page;
    if (make_pages) page = coa_share::page_url(c, o.get("order_id").text_or_empty());
    Map slip = shipping::_slip(o.to_value(), cust, slip_lines, tpl, settings, expiry, &links, page);
    if (brand) {
      const Map own = stores::store_brand(c, *brand);
      Map b{{"seller", Value(settings.get("company_name").text_or_empty())},
            {"meta", Value(settings)},
            {"return_address", own.get("address")}};
      // The logo's version is part of its address, so a changed logo isn't hidden by the browser's
      // cached copy. A logo with no stored version counts as version 1.
      if (own.get("logo_file").truthy())
        b.set("logo_url", Value(req.app().url_for(
                              "branding_logo",
                              Map{{"store", Value(*brand)},
                                  {"v", own.get("logo_ver").truthy() ? own.get("logo_ver") : Value(int64_t{1})}})));
      slip.set("brand", Value(std::move(b)));
    }
    printed.push_back(Value(std::move(slip)));
  }
  // One commit after the loop covers the lab pages of the whole print run.
  if (make_pages) c.commit();
  if (preview && printed.empty()) printed.push_back(Value(shipping::_sample_slip(tpl, meta)));

  if (!money) {
    // The template hides prices already; the amounts leave the page too.
    for (Value& slip : printed) {
      // This is a copy, so the trimmed map has to be put back into the list at the end of the
      // loop. Both the order and its lines are trimmed, as either can carry amounts.
      Map s = slip.as_map();
      s.set("o", without_money(s.get("o"), {"order_id", "order_date", "customer_id", "customer_name", "reship_of",
                                            "notes", "status", "ship_date"}));
      List kept;
      for (const Value& line : s.get("lines").as_list())
        kept.push_back(without_money(line, {"product_name", "sku", "lot_id", "quantity", "is_service", "line_number"}));
      s.set("lines", Value(std::move(kept)));
      slip = Value(std::move(s));
    }
  }

  // A blank address in the template falls back to the business's address; a brand's address
  // travels separately, inside its slip.
  std::string return_address = tpl.get("return_address").text_or_empty();
  if (return_address.empty()) return_address = meta.get("company_address").text_or_empty();
  Map ctx;
  ctx.set("slips", Value(std::move(printed)));
  ctx.set("meta", Value(meta));
  ctx.set("t", Value(tpl));
  ctx.set("preview", Value(preview));
  ctx.set("check_address", Value(std::move(checks)));
  ctx.set("logo_px", Value(int64_t{slips::logo_px(tpl)}));
  ctx.set("page_size", Value(slips::page_size(tpl)));
  ctx.set("return_address", Value(return_address));
  Response r = req.app().render(req, "packing_slips.html", std::move(ctx));
  // Lets the site's own pages show the preview in a frame, while browsers refuse to frame it on
  // other sites.
  if (preview) r.set_header("X-Frame-Options", "SAMEORIGIN");
  return r;
}

}  // namespace kr::pages::routes_orders
