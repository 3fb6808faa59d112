// The lot writes of the inventory area: a new lot, lot edit, status
// changes, receiving and the Receiving list, QC and write-off entries, and
// opening stock.
#include <algorithm>
#include <cmath>
#include <set>

#include "backups/backups.h"
#include "calc/base.h"
#include "calc/movements.h"
#include "calc/pick.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "files/staging.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "lots/form.h"
#include "lots/guards.h"
#include "lots/held.h"
#include "lots/lots.h"
#include "lots/opening.h"
#include "lots/proposals.h"
#include "page_context/looking.h"
#include "pages/inventory/internal/common.h"
#include "pages/inventory/routes.h"
#include "site/effects.h"
#include "stores/woo.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_inventory {

using internal::refuse;
using internal::text_of;
using web::Request;
using web::Response;

namespace {

constexpr double SLACK = lots::SLACK;

bool one_of(const std::vector<std::string>& words, const std::string& w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::optional<Map> v_lot(db::Connection& c, const std::string& lot_id) {
  auto row = c.execute("SELECT * FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone();
  if (!row) return std::nullopt;
  return row->to_map();
}

std::string lot_page(Request& req, const std::string& id) {
  return req.app().url_for("lot_detail", Map{{"lot_id", Value(id)}});
}

// The posted `next` when it is a place inside the application, else `fallback`.
std::string back_to(Request& req, const std::string& fallback) {
  auto next = web::local(req, req.form().value("next"));
  return next && !req.form().value("next").empty() ? *next : fallback;
}

// Order ids, each once, sorted, joined by ", ".
std::string order_list(const std::vector<std::string>& ids) {
  std::set<std::string> once(ids.begin(), ids.end());
  return text::join(std::vector<std::string>(once.begin(), once.end()), ", ");
}

std::string qty(double v) { return helpers::calc_qty(Value(v)); }

}  // namespace

// ---------------------------------------------------------------- a new lot

Response lot_new_coa(Request& req) {
  if (auto held = lots::_stage_coa(req))
    return Response::redirect(req.app().url_for("lot_new", Map{{"coa", Value(*held)}}));
  return Response::redirect(req.app().url_for("lot_new"));
}

Response lot_new(Request& req) {
  db::Connection& c = req.conn();
  if (req.method != "POST") {
    const std::string held = req.args.value("coa");
    if (!held.empty() && req.method == "GET") {
      // The reading may still run: the still-reading page asks again by itself.
      if (auto info = files::staged_info(held); info && !lots::_finish_staged(held, *info))
        return lots::_reading_page(req, text_of(info->as_map().get("filename")), req.app().url_for("inventory"));
    }
    if (!held.empty()) {
      const auto info = files::staged_info(held);
      if (!info || !info->is_map()) {
        web::flash(req, "That COA is no longer waiting (they're kept for a day). Read it again.", "warn");
        return Response::redirect(req.app().url_for("lot_new"));
      }
      const Value fields = info->as_map().get("fields");
      auto [pre, filled] = lots::_prefill_from_coa(req, c, fields.is_map() ? fields : Value(Map{}));
      auto view = lots::_staged_view(c, held, text_of(pre.get("sku")));
      if (!view) {
        web::flash(req, "That COA is no longer waiting (they're kept for a day). Read it again.", "warn");
        return Response::redirect(req.app().url_for("lot_new"));
      }
      List labels;
      for (const auto& f : filled) labels.push_back(Value(f));
      view->set("filled", Value(std::move(labels)));
      return lots::_lot_form(req, c, std::nullopt, pre, Value(*view));
    }
    if (!req.args.value("presale").empty())
      return lots::_lot_form(req, c, std::nullopt, Map{{"presale", Value("1")}, {"status", Value("On Order")}});
    return lots::_lot_form(req, c, std::nullopt);
  }

  const web::MultiDict& form = req.form();
  const Map posted = form.to_map();
  Map data = db::clean("lots", posted);
  if (form.value("presale") == "1") {
    data.set("presale", Value(1));
    data.set("status", Value("On Order"));
  }
  const std::string lot_id = text_of(data.get("lot_id"));
  // A refusal shows the form again with what was typed; nothing is written.
  auto again = [&](const std::string& message, bool with_held) {
    req.refused = true;
    web::flash(req, message, "error");
    Value staged;
    if (with_held)
      if (auto view = lots::_staged_view(c, form.value("staged_coa"), form.value("sku"))) staged = Value(*view);
    return lots::_lot_form(req, c, std::nullopt, posted, staged);
  };
  if (lot_id.empty()) return again("A lot ID is required.", true);
  if (c.execute("SELECT 1 FROM lots WHERE lot_id = ?", {Value(lot_id)}).fetchone())
    return again("Lot " + lot_id + " already exists.", true);
  if (auto clash = lots::lot_id_clash(lot_id)) return again("Not saved: " + *clash, true);
  if (auto label = lots::_lot_negative(form)) return again("Not saved: " + *label + " can't be below zero.", false);
  if (auto why = lots::_lot_store_blocked(c, Map{{"lot_id", Value(lot_id)}, {"store_id", Value()}}, form))
    return again("Not saved: " + *why, false);

  lots::_cost_per_vial(c, data, form);
  db::insert(c, "lots", data);
  if (auto made = c.execute("SELECT vials_on_hand FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone()) {
    const double on_hand = lots::figure((*made)[0]);
    if (on_hand < -SLACK) {
      c.rollback();
      return again(text::fill(wording::say("Not saved: lot {} would start at {} vials. Check vials received and the "
                                           "overrides."),
                              {lot_id, qty(on_hand)}),
                   false);
    }
  }
  calc::regenerate_movements(c, std::nullopt, calc::Ids{lot_id});
  web::flash(req, "Lot " + lot_id + " created.", "ok");
  if (const std::string held = form.value("staged_coa"); !held.empty()) lots::_file_staged_coa(req, c, lot_id, held);
  return Response::redirect(lot_page(req, lot_id));
}

// ---------------------------------------------------------------- lot edit

Response lot_edit(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  auto found = v_lot(c, address_id);
  if (!found) throw web::HttpError(404);
  const Map before = *found;
  if (req.method != "POST") return lots::_lot_form(req, c, before);

  const std::string id = before.get("lot_id").str();
  const std::string edit_page = req.app().url_for("lot_edit", Map{{"lot_id", Value(id)}});
  const web::MultiDict& form = req.form();
  auto no = [&](const std::string& why) { return refuse(req, "Not saved: " + why, edit_page); };
  const std::string old_status = text_of(before.get("status"));
  const std::optional<std::string> posted_status = form.get("status");
  const std::string new_status = posted_status.value_or("");

  if (auto why = lots::_held_lot_problem(c, before, posted_status, &form)) return no(*why);
  if (new_status == "On Order" && old_status != "On Order" &&
      (!text_of(before.get("date_received")).empty() || lots::figure(before.get("vials_sold")) > 0))
    return no(id + " has already come in, so it can't be On Order again.");
  const std::string received = text::strip(form.value("date_received"));
  if (!received.empty() && received != text_of(before.get("date_received")) && calc::in_future(Value(received)))
    return no("the date received can't be in the future.");
  const std::string sku = text::strip(form.value("sku"));
  const std::string old_sku = text_of(before.get("sku"));
  if (!sku.empty() && text::lower(sku) != text::lower(old_sku) && lots::_lot_in_use(c, id))
    return no(
        text::fill("lot {} already has orders, QC entries, COAs or a sales person's stock for {}, so its product "
                   "can't change. Add a new lot for {} instead.",
                   {id, old_sku, sku}));
  if (auto label = lots::_lot_negative(form)) return no(*label + " can't be below zero.");
  if (auto why = lots::_lot_store_blocked(c, before, form)) return no(*why);

  const std::string dead_since = text::strip(form.value("dead_since"));
  if (!dead_since.empty() && helpers::_can("admin") && one_of(vocab::DEAD_STATUSES, old_status)) {
    std::string came = received.empty() ? text_of(before.get("date_received")) : received;
    came = came.substr(0, 10);
    if (!helpers::_is_date(Value(dead_since)) || dead_since > clock::today() || (!came.empty() && dead_since < came))
      return no("'Written off on' has to be a date between the lot's date received and today.");
    const std::string last =
        text_of(c.execute("SELECT MAX(d) FROM ("
                          "SELECT o.order_date AS d FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id "
                          "WHERE ol.lot_id = ?1 AND COALESCE(o.status, '') <> 'Cancelled' "
                          "UNION ALL SELECT r.date FROM returned_items ri JOIN refunds r ON r.id = ri.refund_id "
                          "WHERE ri.lot_id = ?1 "
                          "UNION ALL SELECT date FROM qc_entries WHERE lot_id = ?1) WHERE COALESCE(d, '') <> ''",
                          {Value(id)})
                    .scalar());
    if (!last.empty() && dead_since < last.substr(0, 10))
      return no(
          text::fill("'Written off on' can't be before {}, the lot's last sale, return or write-off. Its stock "
                     "was still moving then.",
                     {last.substr(0, 10)}));
    c.execute("UPDATE lots SET dead_since = ? WHERE lot_id = ?", {Value(dead_since), Value(id)});
  }

  db::_write_lock(c);
  const bool status_changes = !new_status.empty() && new_status != old_status;
  std::optional<std::string> pair;
  if (status_changes) pair = db::clear_split_pair(c, id, new_status);
  Map data = db::clean("lots", form.to_map());
  lots::_cost_per_vial(c, data, form);
  db::update(c, "lots", data, "lot_id", Value(id));
  if (status_changes) c.execute("UPDATE lots SET status_auto = NULL WHERE lot_id = ?", {Value(id)});
  std::vector<std::string> released;
  if (old_status == "On Order") released = lots::_release_oversold(c, id);

  const Map after = *v_lot(c, id);
  const double on_before = lots::figure(before.get("vials_on_hand")),
               on_after = lots::figure(after.get("vials_on_hand"));
  if (on_after < -SLACK && on_after < on_before - SLACK) {
    c.rollback();
    return no(text::fill(wording::say("that leaves lot {} at {} vials. It has sold, tested and written off {} more "
                                      "than that allows."),
                         {id, qty(on_after), qty(-on_after)}));
  }
  const double held_before = lots::figure(before.get("vials_reserved")),
               held_after = lots::figure(after.get("vials_reserved"));
  const double free_after = lots::figure(after.get("vials_available"));
  if (held_after > held_before + SLACK && free_after < -SLACK) {
    c.rollback();
    return no(text::fill(wording::say("lot {} can hold back at most {} vials (what it has, less its orders)."),
                         {id, qty(std::max(0.0, free_after + held_after))}));
  }
  if (calc::is_presale(c, id) && !calc::presale_open(after)) {
    const double left = calc::presale_left(after);
    if (left < -SLACK)
      web::flash(req,
                 text::fill(wording::say("{} vials more are sold than the total you set: raise the total, or the "
                                         "newest of those orders go back to waiting when it's received."),
                            {qty(-left)}),
                 "warn");
  }
  c.commit();
  calc::Ids touched{id};
  if (pair) touched.push_back(*pair);
  calc::regenerate_movements(c, std::nullopt, touched);
  web::flash(req, "Lot " + id + " saved.", "ok");
  if (pair) web::flash(req, lots::_pair_words(id, *pair), "ok");
  if (!released.empty())
    web::flash(req,
               text::fill(wording::say("Fewer vials than were pre-sold: {} went back to waiting for the next lot "
                                       "(newest orders first)."),
                          {order_list(released)}),
               "warn");
  return Response::redirect(lot_page(req, id));
}

// ---------------------------------------------------------------- status and receiving

Response lot_status(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  const std::optional<std::string> posted = req.form().get("status");
  if (!posted || !one_of(vocab::LOT_STATUSES, *posted)) throw web::HttpError(400);
  const std::string status = *posted;
  auto found = v_lot(c, address_id);
  if (!found) throw web::HttpError(404);
  const Map lot = *found;
  const std::string id = lot.get("lot_id").str();
  const std::string back = back_to(req, req.app().url_for("inventory"));
  const std::string current = text_of(lot.get("status"));

  if (auto why = lots::_held_lot_problem(c, lot, status)) return refuse(req, "Not changed: " + *why, back);
  if (status == "On Order" && current != "On Order" &&
      (!text_of(lot.get("date_received")).empty() || lots::figure(lot.get("vials_sold")) > 0))
    return refuse(req, id + " has already come in, so it can't be On Order again.", back);
  const bool came_in = current == "On Order" && status != "On Order";
  const bool same = status == current;
  std::optional<std::string> pair;
  if (!same) pair = db::clear_split_pair(c, id, status);
  c.execute(
      "UPDATE lots SET status = ?1, status_auto = CASE WHEN ?2 THEN status_auto ELSE NULL END, "
      "date_received = CASE WHEN ?3 THEN COALESCE(NULLIF(date_received, ''), ?4) ELSE date_received END "
      "WHERE lot_id = ?5",
      {Value(status), Value(same ? 1 : 0), Value(came_in ? 1 : 0), Value(clock::today()), Value(id)});
  std::vector<std::string> released;
  if (came_in) released = lots::_release_oversold(c, id);
  c.commit();
  calc::Ids touched{id};
  if (pair) touched.push_back(*pair);
  calc::regenerate_movements(c, std::nullopt, touched);

  web::flash(req, id + " set to " + status + ".", "ok");
  if (pair) web::flash(req, lots::_pair_words(id, *pair), "ok");
  if (status == "Recalled")
    web::flash(req, "Next: Recall list on the lot's page shows every customer who got it, to contact them.", "ok");
  if (!released.empty())
    web::flash(req,
               text::fill(wording::say("Fewer vials came than were pre-sold: {} went back to waiting for the next lot "
                                       "(newest orders first)."),
                          {order_list(released)}),
               "warn");
  return Response::redirect(back);
}

Response lot_receive(Request& req, const std::string& address_id) {
  db::Connection& c = req.conn();
  auto found = c.execute("SELECT * FROM lots WHERE lot_id = ?", {Value(address_id)}).fetchone();
  if (!found) throw web::HttpError(404);
  const Map lot = found->to_map();
  const std::string id = lot.get("lot_id").str();
  const web::MultiDict& form = req.form();
  const std::string back = back_to(req, lot_page(req, id));
  std::string target = form.value("status");
  if (target.empty()) target = "Available";
  if (target != "Available" && target != "Quarantine" && target != "Hold") throw web::HttpError(400);

  const std::string status = text_of(lot.get("status"));
  const std::string parent = text_of(lot.get("parent_lot_id"));
  if (!parent.empty())
    return refuse(
        req, id + " is a sales person's share of batch " + parent + ": receive the batch itself; their lot follows it.",
        back);
  if (status != "On Order" && status != "Quarantine")
    return refuse(req, id + " is " + status + ", so there's nothing to receive. Use Edit on the lot page to change it.",
                  back);
  std::string day = text::strip(form.value("date_received"));
  if (day.empty()) day = clock::today();
  if (!helpers::_is_date(Value(day)))
    return refuse(req, "Type the date received as a date (YYYY-MM-DD). Nothing was changed.", back);
  if (calc::in_future(Value(day))) return refuse(req, "The date can't be in the future. Nothing was changed.", back);
  const bool came_before = status != "On Order" && !text_of(lot.get("date_received")).empty();
  const auto amount = helpers::num_or_none(Value(form.value("vials_received")));
  if (amount && *amount < 0)
    return refuse(req, wording::say("Vials received can't be below zero. Nothing was changed."), back);

  Map fields{{"status", Value(target)}};
  if (!came_before) fields.set("date_received", Value(day));
  if (const std::string by = form.value("released_by"); !by.empty()) {
    fields.set("released_by", Value(by));
    fields.set("released_date", Value(day));
  }
  if (amount) {
    fields.set("vials_received", Value(*amount));
    lots::_received_in_vials(c, fields, form);
  }
  db::update(c, "lots", fields, "lot_id", Value(id));
  const std::vector<std::string> released = lots::_release_oversold(c, id);
  c.commit();
  calc::regenerate_movements(c, std::nullopt, calc::Ids{id});

  auto now = c.execute("SELECT vials_received, date_received FROM lots WHERE lot_id = ?", {Value(id)}).fetchone();
  web::flash(req,
             text::fill(wording::say("Received {} \u2014 {} vials, status {}, dated {}."),
                        {id, helpers::calc_qty((*now)[0]), target, text_of((*now)[1])}),
             "ok");
  if (!released.empty())
    web::flash(req,
               text::fill(wording::say("Fewer vials came than were pre-sold: {} went back to waiting for the next lot "
                                       "(newest orders first)."),
                          {order_list(released)}),
               "warn");
  return Response::redirect(back);
}

Response receiving(Request& req) {
  List out;
  for (const auto& r : req.conn()
                           .execute("SELECT * FROM v_lot WHERE status IN ('On Order', 'Quarantine') "
                                    "ORDER BY status, lot_id")
                           .fetchall())
    out.push_back(r.to_value());
  return req.app().render(req, "receiving.html",
                          Map{{"lots", Value(std::move(out))}, {"today", Value(clock::today())}});
}

// ---------------------------------------------------------------- QC and write-offs

Response qc(Request& req) {
  db::Connection& c = req.conn();
  const std::string list = req.app().url_for("qc");
  if (req.method != "POST") {
    List rows, lot_choices, lot_options, categories;
    for (const auto& r :
         c.execute("SELECT * FROM v_qc ORDER BY COALESCE(date, '') = '', date DESC, id DESC").fetchall())
      rows.push_back(r.to_value());
    for (const auto& r :
         c.execute("SELECT lot_id, product_name, vials_available FROM v_lot ORDER BY lot_id").fetchall()) {
      lot_choices.push_back(r.to_value());
      lot_options.push_back(Value::tuple(
          {r[0],
           Value(text::join_filled({r[0].str(), text_of(r[1]), qty(lots::figure(r[2])) + " available"}, " \u00b7 "))}));
    }
    for (const auto& k : vocab::QC_CATEGORIES) categories.push_back(Value::tuple({Value(k), qc_label(Value(k))}));
    return req.app().render(req, "qc.html",
                            Map{{"rows", Value(std::move(rows))},
                                {"lots", Value(std::move(lot_choices))},
                                {"lot_options", Value(std::move(lot_options))},
                                {"category_options", Value(std::move(categories))},
                                {"today", Value(clock::today())}});
  }
  if (auto again = site::once_claim(req)) return *again;
  const web::MultiDict& form = req.form();
  Map data = db::clean("qc_entries", form.to_map());
  const std::string lot_id = text_of(data.get("lot_id"));
  const std::string category = text_of(data.get("category"));
  if (lot_id.empty() || !one_of(vocab::QC_CATEGORIES, category))
    return refuse(req, "A lot and a valid category are required.", list);
  const auto vials = helpers::num_or_none(Value(form.value("vials")));
  if (!vials || *vials <= 0)
    return refuse(req, wording::say("Nothing recorded: enter the vials as a number more than 0, e.g. 2."), list);

  // Nobody else writes between the stock check and the insert.
  db::_write_lock(c);
  if (auto lot = c.execute("SELECT vials_on_hand FROM v_lot WHERE lot_id = ?", {Value(lot_id)}).fetchone()) {
    const double on_hand = lots::figure((*lot)[0]);
    if (*vials > std::max(0.0, on_hand) + SLACK)
      return refuse(req,
                    text::fill(wording::say("Nothing recorded: lot {} has {} vials on hand, fewer than {}."),
                               {lot_id, qty(on_hand), qty(*vials)}),
                    list);
  }
  std::string day = text::strip(form.value("date"));
  if (day.empty()) day = clock::today();
  if (calc::in_future(Value(day))) return refuse(req, "Nothing recorded: the date can't be in the future.", list);
  const std::string came =
      text_of(c.execute("SELECT date_received FROM lots WHERE lot_id = ?", {Value(lot_id)}).scalar());
  if (!came.empty() && day < came)
    return refuse(req,
                  text::fill("Nothing recorded: {} is before lot {} came in ({}).",
                             {helpers::f_date(Value(day)).str(), lot_id, helpers::f_date(Value(came)).str()}),
                  list);
  double fee = std::max(0.0, helpers::num_or_none(Value(form.value("lab_fee"))).value_or(0.0));
  double dropped = 0;
  if (category != "QC / Testing" && fee > 0) {
    dropped = fee;
    fee = 0;
  }
  data.set("date", Value(day));
  data.set("vials", Value(*vials));
  data.set("lab_fee", Value(fee));
  db::insert(c, "qc_entries", data);
  c.commit();
  calc::regenerate_movements(c, std::nullopt, calc::Ids{lot_id});
  web::flash(req, "QC entry recorded against " + lot_id + ".", "ok");
  const std::string to = site::once_done(req, list);
  if (dropped > 0)
    web::flash(req,
               "The " + helpers::_money(Value(dropped)) +
                   " lab fee wasn't saved: a lab fee only counts on QC / Testing. If it's a lab bill, add it in "
                   "Expenses \u2192 Testing/Lab.",
               "warn");
  return Response::redirect(to);
}

Response qc_delete(Request& req, int64_t qc_id) {
  db::Connection& c = req.conn();
  auto row = c.execute("SELECT lot_id FROM qc_entries WHERE id = ?", {Value(qc_id)}).fetchone();
  c.execute("DELETE FROM qc_entries WHERE id = ?", {Value(qc_id)});
  c.commit();
  calc::regenerate_movements(c, std::nullopt, row ? calc::Ids{(*row)[0].str()} : calc::Ids{});
  web::flash(req, "QC entry removed.", "ok");
  return Response::redirect(req.app().url_for("qc"));
}

// ---------------------------------------------------------------- opening stock

namespace {

// The products offered: for sale, vials, no lot of any status yet.
std::vector<db::Row> offered(db::Connection& c) {
  return c
      .execute(
          "SELECT p.sku, p.product_name, p.retail_price FROM products p WHERE COALESCE(p.not_for_sale, 0) = 0 "
          "AND p.product_type = 'Vial' AND NOT EXISTS (SELECT 1 FROM lots l WHERE l.sku = p.sku) "
          "ORDER BY lower(p.product_name)")
      .fetchall();
}

// The waiting lines (no lot, open order): "" for every order, or orders
// that came from a store.
constexpr const char* WAITING =
    "FROM order_lines ol JOIN orders o ON o.order_id = ol.order_id WHERE COALESCE(ol.lot_id, '') = '' "
    "AND o.status = 'Pending' AND COALESCE(o.ship_date, '') = ''";

Map need_by_sku(db::Connection& c, bool from_stores) {
  Map out;
  std::string sql = std::string("SELECT ol.sku, SUM(ol.quantity) ") + WAITING;
  if (from_stores) sql += " AND EXISTS (SELECT 1 FROM woo_orders w WHERE w.order_id = o.order_id)";
  for (const auto& r : c.execute(sql + " AND ol.sku IS NOT NULL GROUP BY ol.sku").fetchall()) out.set(r[0].str(), r[1]);
  return out;
}

// A count as a whole number when it is one (12, not 12.0).
Value count_value(double v) {
  v = num::round(v, 6);
  return v == std::floor(v) && std::abs(v) < 1e15 ? Value(static_cast<int64_t>(v)) : Value(v);
}

struct Planned {
  std::string sku;
  double vials, cost;
  std::optional<std::string> batch, expiry;
};

}  // namespace

Response opening_stock(Request& req) {
  db::Connection& c = req.conn();
  const std::string page = req.app().url_for("opening_stock");
  if (req.method != "POST") {
    std::map<std::string, double> store;
    std::map<std::string, std::pair<int64_t, int64_t>> kits;
    Value store_error;
    if (auto sid = stores::any_connected(c)) {
      try {
        auto in = stores::using_store(*sid);
        const Map s = stores::_meta(c);
        db::let_go_of_reads();
        for (const auto& item_v : stores::store_products(s)) {
          const Map& item = item_v.as_map();
          const auto sku = stores::match_sku(c, item);
          if (!sku || !item.get("manage_stock").truthy() || item.get("stock").is_none()) continue;
          const std::string key = text_of(item.get("key"));
          const int64_t kit = stores::item_kit(c, sku, stores::store_unit(c, key)).value_or(1);
          const Value stock = item.get("stock");
          int64_t n = stock.is_number() ? static_cast<int64_t>(std::trunc(stock.as_real())) : 0;
          if (n < 0) n = 0;
          store[*sku] += static_cast<double>(n * kit);
          if (kit > 1) {
            auto& k = kits[*sku];
            k = {k.first + n, kit};
          }
        }
      } catch (const stores::WooError& e) {
        store_error = Value(std::string(e.what()));
      }
    }
    const Map open_need = need_by_sku(c, false), store_open = need_by_sku(c, true);
    Map store_shown, kits_shown;
    for (const auto& [sku, n] : store) {
      const Value waiting = store_open.get(sku);
      store_shown.set(sku, count_value(n + lots::figure(waiting)));
    }
    for (const auto& [sku, k] : kits) kits_shown.set(sku, Value::tuple({Value(k.first), Value(k.second)}));
    // Each product with what the page says beside it.
    List rows;
    for (const auto& r : offered(c)) {
      Map row = r.to_map();
      const std::string sku = r["sku"].str();
      row.set("need", open_need.get(sku));
      row.set("store_count", store_shown.contains(sku) ? store_shown.get(sku) : Value());
      row.set("store_kit", kits_shown.contains(sku) ? kits_shown.get(sku) : Value());
      row.set("store_waiting", store_open.get(sku));
      rows.push_back(Value(std::move(row)));
    }
    return req.app().render(req, "opening_stock.html",
                            Map{{"rows", Value(std::move(rows))},
                                {"store", Value(std::move(store_shown))},
                                {"store_error", store_error},
                                {"open_need", Value(open_need)},
                                {"store_kits", Value(std::move(kits_shown))},
                                {"store_open", Value(store_open)},
                                {"money", Value(helpers::_can("view_money"))},
                                {"today", Value(clock::today())}});
  }

  const web::MultiDict& form = req.form();
  const std::string today = clock::today();
  std::vector<std::string> problems;
  std::vector<Planned> plan;
  for (const auto& row : offered(c)) {
    const std::string sku = row["sku"].str();
    const auto vials = helpers::num_or_none(Value(form.value("vials_" + sku)));
    if (!vials || *vials <= 0) continue;
    const std::string cost_typed = form.value("cost_" + sku);
    const auto cost = helpers::num_or_none(Value(cost_typed));
    if (!text::strip(cost_typed).empty() && (!cost || *cost < 0)) {
      problems.push_back(sku + ": the cost isn't an amount");
      continue;
    }
    const std::string expiry = text::strip(form.value("exp_" + sku));
    if (!expiry.empty() && !helpers::_is_date(Value(expiry))) {
      problems.push_back(sku + ": the expiry isn't a date");
      continue;
    }
    const std::string batch = text::strip(form.value("batch_" + sku));
    plan.push_back({sku, num::round(*vials, 6), cost ? num::round(*cost, 6) : 0.0,
                    batch.empty() ? std::nullopt : std::optional(batch),
                    expiry.empty() ? std::nullopt : std::optional(expiry)});
  }
  if (!problems.empty()) {
    if (problems.size() > 6) problems.resize(6);
    return refuse(req, "Nothing was saved. " + text::join(problems, "; ") + ".", page);
  }
  if (plan.empty()) return refuse(req, wording::say("Type how many vials are on hand for at least one product."), page);

  backups::snapshot("before opening stock");
  const std::string mmdd = today.substr(5, 2) + today.substr(8, 2);
  int64_t made = 0, no_cost = 0;
  for (const auto& p : plan) {
    const std::string lot_id = lots::_coa_lot_id(c, p.sku, p.batch.value_or("open-" + mmdd)).first;
    if (auto clash = lots::lot_id_clash(lot_id)) {
      c.rollback();
      return refuse(req, "Nothing was saved. " + p.sku + ": " + *clash, page);
    }
    db::insert(c, "lots",
               Map{{"lot_id", Value(lot_id)},
                   {"sku", Value(p.sku)},
                   {"cdmo_lot_number", p.batch ? Value(*p.batch) : Value()},
                   {"vials_received", Value(p.vials)},
                   {"received_unit", Value("vial")},
                   {"vial_cost", Value(p.cost)},
                   {"cost_unit", Value("vial")},
                   {"status", Value("Available")},
                   {"date_received", Value(today)},
                   {"expiration_date", p.expiry ? Value(*p.expiry) : Value()},
                   {"notes", Value("Opening stock entered " + today)}});
    ++made;
    if (p.cost == 0) ++no_cost;
  }

  const int64_t given = lots::_give_waiting_lines(c);
  c.commit();
  calc::regenerate_movements(c);

  std::string message = text::fill("Opening stock entered: {} lot{}.", {std::to_string(made), made == 1 ? "" : "s"});
  if (given > 0)
    message += text::fill(" {} open order line{} now take{} stock from them.",
                          {std::to_string(given), given == 1 ? "" : "s", given == 1 ? "s" : ""});
  web::flash(req, message, "ok");
  if (no_cost > 0)
    web::flash(req,
               text::fill("{} lot{} {} no cost yet, so profit on {} sales can't be worked out: add it in Inventory -> "
                          "Lot costs when you have it.",
                          {std::to_string(no_cost), no_cost == 1 ? "" : "s", no_cost == 1 ? "has" : "have",
                           no_cost == 1 ? "its" : "their"}),
               "warn");
  return Response::redirect(req.app().url_for("inventory"));
}

}  // namespace kr::pages::routes_inventory
