// The customer forms: the new-customer form and customer edit (one
// template), the blocked-customer rules both call, and blocking from the
// customer page.
#include <set>

#include "access/access.h"
#include "calc/blocked.h"
#include "calc/customers.h"
#include "calc/guards.h"
#include "calc/movements.h"
#include "core/clock.h"
#include "core/text.h"
#include "db/db.h"
#include "page_context/context.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "page_context/toolkit.h"
#include "pages/customers/internal/common.h"
#include "pages/customers/routes.h"
#include "site/effects.h"
#include "stores/customers.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::pages {

List internal::hits_value(const std::vector<calc::BlockedMatch>& hits) {
  List out;
  for (const auto& h : hits) {
    List reasons;
    for (const auto& r : h.reasons) reasons.push_back(Value(r));
    out.push_back(Value(
        Map{{"customer", h.customer.to_value()}, {"reasons", Value(std::move(reasons))}, {"level", Value(h.level)}}));
  }
  return out;
}

namespace routes_customers {

using web::Request;
using web::Response;

namespace {

std::string text_of(const Value& v) { return v.is_none() ? std::string() : v.str(); }

std::string id_and_reasons(const calc::BlockedMatch& h) { return text::join(h.reasons, ", "); }

// The refusal of an action the person's role doesn't allow, naming what
// was missing.
Response refuse(Request& req, const char* cap) {
  return req.app().render(req, "forbidden.html", Map{{"missing", Value(List{Value(access::cap_description(cap))})}},
                          403);
}

std::string cleared_text(const std::set<std::string>& ids) {
  std::vector<std::string> v;
  for (const auto& id : ids)
    if (!id.empty()) v.push_back(id);
  return text::join(v, ",");
}

}  // namespace

// ---------------------------------------------------------------- blocked customers

Map& _without_block_fields(Map& data) {
  for (const char* k : {"blocked_reason", "blocked_at", "blocked_by", "blocked_cleared"}) data.erase(k);
  return data;
}

Map _block_stamp(const std::optional<std::string>& reason) {
  std::string why = text::cut(text::strip(reason.value_or("")), REASON_MAX);
  if (why.empty()) why = NO_REASON;
  std::string by = "Owner";
  if (const access::User* me = helpers::_me(); me && !me->implicit && me->username && !me->username->empty())
    by = *me->username;
  return Map{{"status", Value("Blocked")},
             {"blocked_reason", Value(why)},
             {"blocked_at", Value(clock::today())},
             {"blocked_by", Value(by)}};
}

std::vector<calc::BlockedMatch> _serious(const std::vector<calc::BlockedMatch>& hits) {
  std::vector<calc::BlockedMatch> out;
  for (const auto& h : hits)
    if (h.level != "weak") out.push_back(h);
  return out;
}

bool _blocked_gate(Request& req, const std::vector<calc::BlockedMatch>& hits, const web::MultiDict& form) {
  const auto serious = _serious(hits);
  if (serious.empty()) return false;
  const std::string choice = form.value("blocked_choice");
  if (choice == "block") return false;
  if (choice == "override") {
    if (helpers::_can("unblock")) return false;
    web::flash(req, "Only an owner or a manager can say this isn't the blocked customer.", "error");
    return true;
  }
  const auto& first = serious.front();
  web::flash(req,
             "This looks like blocked customer " + text_of(first.customer["customer_id"]) + " " +
                 text_of(first.customer["name"]) + ": " + id_and_reasons(first) + ". Choose what to do below.",
             "error");
  return true;
}

void _apply_blocked_choice(Map& data, const web::MultiDict& form, const std::vector<calc::BlockedMatch>& hits,
                           const Map* existing) {
  const auto serious = _serious(hits);
  if (serious.empty()) return;
  const std::string choice = form.value("blocked_choice");
  if (choice == "block") {
    const auto& first = serious.front();
    for (auto& [k, v] : _block_stamp("Matches blocked customer " + text_of(first.customer["customer_id"]) + " (" +
                                     id_and_reasons(first) + ")"))
      data.set(k, v);
  } else if (choice == "override") {
    std::set<std::string> ids = existing ? calc::cleared_ids(*existing) : std::set<std::string>{};
    for (const auto& h : serious) ids.insert(text::lower(text_of(h.customer["customer_id"])));
    data.set("blocked_cleared", Value(cleared_text(ids)));
  }
}

void _note_weak_matches(Request& req, const std::vector<calc::BlockedMatch>& hits) {
  for (const auto& h : hits) {
    if (h.level != "weak") continue;
    web::flash(req,
               "Note: blocked customer " + text_of(h.customer["customer_id"]) +
                   " has the same name. Nothing else matches, so it's probably someone else.",
               "warn");
    return;
  }
}

Response customer_block(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  auto row = c.execute("SELECT * FROM customers WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!row) throw web::HttpError(404);
  const Value id = (*row)["customer_id"];
  const std::string name = text_of((*row)["name"]);
  std::string action = req.form().value("action");
  if (action.empty()) action = "block";
  if (action == "unblock") {
    if (!helpers::_can("unblock")) return refuse(req, "unblock");
    c.execute(
        "UPDATE customers SET status = 'Active', blocked_reason = NULL, blocked_at = NULL, blocked_by = NULL "
        "WHERE customer_id = ?",
        {id});
    c.commit();
    web::flash(req, name + " is unblocked and can order again.", "ok");
  } else if (action == "clear") {
    if (!helpers::_can("admin")) return refuse(req, "admin");
    const std::string blocked_id = req.form().value("blocked_id");
    auto ids = calc::cleared_ids(row->to_map());
    ids.insert(text::lower(blocked_id));
    c.execute("UPDATE customers SET blocked_cleared = ? WHERE customer_id = ?", {Value(cleared_text(ids)), id});
    c.commit();
    web::flash(req, "Noted: " + name + " isn't blocked customer " + blocked_id + ".", "ok");
  } else {
    auto reason = req.form().get("reason");
    Map stamp = _block_stamp(reason);
    c.execute(
        "UPDATE customers SET status = 'Blocked', blocked_reason = ?, blocked_at = ?, blocked_by = ? "
        "WHERE customer_id = ?",
        {stamp.get("blocked_reason"), stamp.get("blocked_at"), stamp.get("blocked_by"), id});
    c.commit();
    const int64_t n =
        c.execute("SELECT COUNT(*) FROM orders WHERE customer_id = ? AND status = 'Pending'", {id}).scalar().as_int();
    std::string message = name + " is blocked: no new orders.";
    if (n > 0)
      message += " They have " + std::to_string(n) + " open order" + (n == 1 ? "" : "s") + ": check " +
                 (n == 1 ? "it" : "them") + " before shipping.";
    web::flash(req, message, n > 0 ? "warn" : "ok");
  }
  return Response::redirect(req.app().url_for("customer_detail", Map{{"customer_id", id}}));
}

// ---------------------------------------------------------------- the forms

bool _no_such_price_list(db::Connection& c, const Map& data) {
  return calc::no_such_price_list(c, data.get("price_list_id"));
}

namespace {

bool is_blocked(const Value& status) { return status.is_text() && status.str() == "Blocked"; }

// The reason a status chosen on the form blocks with: what was typed, or
// the form's own words when the box was left empty or not shown.
std::optional<std::string> form_reason(const web::MultiDict& form) {
  auto typed = form.get("blocked_reason");
  if (!typed || typed->empty()) return std::string(FORM_BLOCK_REASON);
  return typed;
}

// The form's values every drawing shares: the price lists as choices
// (retail first) and the messaging apps.
void form_choices(Map& ctx, const List& price_lists) {
  List options{Value::tuple({Value(""), Value("Retail prices")})};
  for (const auto& pl : price_lists) options.push_back(Value::tuple({pl.get("id"), pl.get("name")}));
  List apps;
  for (const auto& a : vocab::MESSAGING_APPS)
    apps.push_back(Value::tuple({Value(a.column), Value(a.label), Value(a.example)}));
  ctx.set("price_lists", Value(price_lists));
  ctx.set("price_list_options", Value(std::move(options)));
  ctx.set("messaging_apps", Value(std::move(apps)));
}

void merge(Map& into, const Map& from) {
  for (const auto& [k, v] : from) into.set(k, v);
}

// The values of the form a page draws: the stored row with what was posted
// laid over it.
Map laid_over(Map base, const Map& posted) {
  merge(base, posted);
  return base;
}

}  // namespace

Response customer_new(Request& req) {
  db::Connection& c = req.conn();
  const bool post = req.method == "POST";
  auto posted = [&](const char* key) {
    std::string v = req.args.value(key);
    if (v.empty() && post) v = req.form().value(key);
    return v;
  };
  Value order;
  if (const std::string asked = posted("for_order"); !asked.empty())
    order = c.execute("SELECT order_id FROM orders WHERE order_id = ?", {Value(asked)}).scalar();
  const bool steps = !posted("steps").empty();
  Map form;
  std::vector<calc::SimilarCustomer> matches;
  auto draw = [&]() {
    List shown;
    for (const auto& m : matches)
      shown.push_back(Value(Map{{"score", Value(m.score)}, {"customer", m.customer.to_value()}}));
    List hits;
    if (!form.empty()) hits = internal::hits_value(_serious(calc::blocked_matches(c, form)));
    Map ctx{{"customer", Value()},
            {"matches", Value(std::move(shown))},
            {"form", Value(form)},
            {"for_order", order},
            {"steps", Value(steps)},
            {"next_id", Value(db::next_id(c, "customers", "customer_id", "C-", 3))},
            {"blocked_hits", Value(std::move(hits))},
            {"form_action", Value(req.full_path())}};
    form_choices(ctx, orders::_active_price_lists(c));
    return req.app().render(req, "customer_form.html", std::move(ctx));
  };
  if (!post) return draw();

  // A form sent again after it saved goes where it went the first time,
  // before its name meets the customer it made as a duplicate. A sending
  // stopped below gives its code back.
  if (auto again = site::once_claim(req)) return *again;
  auto stopped = [&]() {
    site::once_release(req);
    req.refused = true;
    return draw();
  };
  form = req.form().to_map();
  const std::string name = text::strip(text_of(form.get("name")));
  if (name.empty()) {
    web::flash(req, "A customer name is required.", "error");
    return stopped();
  }
  matches = calc::similar_customers(c, Value(name));
  const auto hits = calc::blocked_matches(c, form);
  const bool stop = _blocked_gate(req, hits, req.form());
  if (!matches.empty() && text_of(form.get("confirm_new")).empty()) {
    web::flash(req, "Possible duplicate of an existing customer \u2014 confirm before creating a new ID.", "warn");
    return stopped();
  }
  if (!order.is_none()) {
    if (stores::held_order(c, order.str())) {
      web::flash(req,
                 "Not added: order " + order.str() +
                     " is to a sales person, so its customer can't change. Add the customer from Customers instead.",
                 "error");
      return stopped();
    }
  }
  if (_no_such_price_list(c, db::clean("customers", form))) {
    web::flash(req, "Not added: that price list doesn't exist. Pick one from the list.", "error");
    return stopped();
  }
  if (stop) return stopped();

  Map data = db::clean("customers", form);
  _without_block_fields(data);
  helpers::_messaging_off(req.form(), data);
  db::_write_lock(c);
  const std::string id = db::next_id(c, "customers", "customer_id", "C-", 3);
  data.set("customer_id", Value(id));
  if (is_blocked(data.get("status"))) merge(data, _block_stamp(form_reason(req.form())));
  _apply_blocked_choice(data, req.form(), hits, nullptr);
  db::insert(c, "customers", data);
  // The customer's own commit: from here a second sending of this form
  // lands on the new customer instead of making another.
  std::string target = site::once_done(req, req.app().url_for("customer_detail", Map{{"customer_id", Value(id)}}));
  _note_weak_matches(req, hits);
  const bool blocked = is_blocked(data.get("status"));
  std::string message;
  if (!order.is_none() && !blocked) {
    const std::string note = orders::_assign_customer(c, order.str(), Value(id));
    c.commit();
    calc::regenerate_movements(c, calc::Ids{order.str()});
    message = "Customer " + id + " created and put on " + order.str() + (note.empty() ? "" : " (" + note + ")") + ".";
    target = steps ? req.app().url_for("order_steps", Map{{"order_id", order}, {"step", Value("items")}})
                   : req.app().url_for("order_detail", Map{{"order_id", order}, {"_anchor", Value("order-entry")}});
    target = site::once_done(req, target);
  } else {
    message = "Customer " + id + " created.";
    if (blocked) message += " Blocked: " + text_of(data.get("blocked_reason"));
  }
  web::flash(req, message, "ok");
  return Response::redirect(target);
}

Response customer_edit(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  auto cust = c.execute("SELECT * FROM v_customer WHERE customer_id = ?", {Value(customer_id)}).fetchone();
  if (!cust) throw web::HttpError(404);
  const Value id = (*cust)["customer_id"];
  auto draw = [&](const Map& form, const std::vector<calc::BlockedMatch>& hits) {
    Map ctx{{"customer", cust->to_value()},
            {"matches", Value(List{})},
            {"form", Value(form)},
            {"for_order", Value()},
            {"steps", Value(false)},
            {"next_id", Value()},
            {"blocked_hits", Value(internal::hits_value(_serious(hits)))},
            {"form_action", Value(req.app().url_for("customer_edit", Map{{"customer_id", id}}))}};
    form_choices(ctx, orders::_active_price_lists(c, (*cust)["price_list_id"]));
    return req.app().render(req, "customer_form.html", std::move(ctx));
  };
  if (req.method != "POST") return draw(Map{}, {});

  const web::MultiDict& posted = req.form();
  const Map stored = c.execute("SELECT * FROM customers WHERE customer_id = ?", {id}).fetchone()->to_map();
  Map data = db::clean("customers", posted.to_map());
  _without_block_fields(data);
  helpers::_messaging_off(posted, data);
  if (_no_such_price_list(c, data)) {
    req.refused = true;
    web::flash(req, "Not saved: that price list doesn't exist. Pick one from the list.", "error");
    return Response::redirect(req.app().url_for("customer_edit", Map{{"customer_id", id}}));
  }
  const bool was_blocked = is_blocked(stored.get("status"));
  const bool now_blocked = data.contains("status") ? is_blocked(data.get("status")) : was_blocked;
  if (was_blocked && !now_blocked && !helpers::_can("unblock")) {
    req.refused = true;
    web::flash(req, "Only an owner or a manager can unblock a customer.", "error");
    return Response::redirect(req.app().url_for("customer_detail", Map{{"customer_id", id}}));
  }
  if (now_blocked && !was_blocked) merge(data, _block_stamp(form_reason(posted)));
  if (was_blocked && !now_blocked)
    for (const char* k : {"blocked_reason", "blocked_at", "blocked_by"}) data.set(k, Value());

  // Only a new way of reaching someone (email, phone, street, ZIP) can make
  // a customer look like a blocked one they didn't before.
  bool contact_changed = false;
  for (const char* f : {"email", "phone", "address_line1", "postal_code"})
    if (auto v = posted.get(f); v && *v != text_of(stored.get(f))) contact_changed = true;
  std::vector<calc::BlockedMatch> hits;
  if (contact_changed && !now_blocked) {
    const auto cleared = calc::cleared_ids(stored);
    Map candidate = stored;
    for (const char* f : {"name", "email", "phone", "address_line1", "postal_code", "city"})
      if (auto v = posted.get(f)) candidate.set(f, Value(*v));
    for (auto& h : calc::blocked_matches(c, candidate, text_of(id)))
      if (!cleared.count(text::lower(text_of(h.customer["customer_id"])))) hits.push_back(std::move(h));
  }
  if (_blocked_gate(req, hits, posted)) {
    req.refused = true;
    site::keep_typed(req);
    return draw(laid_over(stored, posted.to_map()), hits);
  }
  _apply_blocked_choice(data, posted, hits, &stored);
  db::update(c, "customers", data, "customer_id", id);
  stores::edited_here(c, id, stored, data, helpers::_who());
  c.commit();
  std::string message = "Customer saved.";
  if (is_blocked(data.get("status")) && !was_blocked) message += " Blocked: " + text_of(data.get("blocked_reason"));
  web::flash(req, message, "ok");
  const std::string next = posted.value("next");
  if (auto inside = next.empty() ? std::nullopt : web::local(req, next)) return Response::redirect(*inside);
  return Response::redirect(req.app().url_for("customer_detail", Map{{"customer_id", id}}));
}

}  // namespace routes_customers
}  // namespace kr::pages
