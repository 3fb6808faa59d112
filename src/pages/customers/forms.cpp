// The customer forms: the new-customer form and customer edit (one
// template), the blocked-customer rules both call, and blocking from the
// customer page.
#include <set>

#include "access/access.h"
#include "calc/customers/blocked.h"
#include "calc/customers/customers.h"
#include "calc/money/guards.h"
#include "calc/stock/movements.h"
#include "core/text.h"
#include "customers/blocking.h"
#include "customers/read.h"
#include "customers/write.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/toolkit.h"
#include "orders/lines.h"
#include "page_context/context.h"
#include "page_context/toolkit.h"
#include "pages/customers/routes.h"
#include "site/effects.h"
#include "site/viewer.h"
#include "stores/stores.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_customers {

using web::Request;
using web::Response;

namespace {

std::string id_and_reasons(const calc::BlockedMatch& h) { return text::join(h.reasons, ", "); }

// The refusal of an action the person's role doesn't allow, naming what
// was missing.
Response refuse(Request& req, const char* cap) {
  // The missing right is shown in the words access::cap_description has for it, passed as a
  // one-item list, and the page answers 403 instead of redirecting.
  return req.app().render(req, "forbidden.html", Map{{"missing", Value(List{Value(access::cap_description(cap))})}},
                          403);
}

}  // namespace

// ---------------------------------------------------------------- blocked customers

bool _blocked_gate(Request& req, const std::vector<calc::BlockedMatch>& hits, const web::MultiDict& form) {
  // Returns true when the save must stop and the form be drawn again, with the reason already
  // flashed; false lets the save go on. Only the hits customers::serious keeps can stop it, so an
  // empty list passes straight through.
  const auto serious = customers::serious(hits);
  if (serious.empty()) return false;
  const std::string choice = form.value("blocked_choice");
  // Choosing to block passes the gate because the save itself carries it out:
  // _apply_blocked_choice puts the block on the row being saved.
  if (choice == "block") return false;
  if (choice == "override") {
    // An override counts only from someone with the "unblock" right, the same right customer_block
    // asks for. Anyone else is stopped even though they made a choice.
    if (site::viewer_of(req).can("unblock")) return false;
    web::flash(req, "Only an owner or a manager can say this isn't the blocked customer.", "error");
    return true;
  }
  // Reached with no choice or an unknown one. The message names the first serious hit alone; the
  // form drawn afterwards gets the whole list as blocked_hits.
  const auto& first = serious.front();
  web::flash(req,
             "This looks like blocked customer " + first.customer["customer_id"].text_or_empty() + " " +
                 first.customer["name"].text_or_empty() + ": " + id_and_reasons(first) + ". Choose what to do below.",
             "error");
  return true;
}

// Turns the choice the gate let through into columns of data, the row about to be saved. It
// doesn't check the role itself, so _blocked_gate must have run on the same hits first. existing
// is the stored row on an edit and null for a new customer.
void _apply_blocked_choice(Map& data, const web::MultiDict& form, const std::vector<calc::BlockedMatch>& hits,
                           const Map* existing, const access::Viewer& viewer) {
  const auto serious = customers::serious(hits);
  if (serious.empty()) return;
  const std::string choice = form.value("blocked_choice");
  if (choice == "block") {
    // The reason quotes the first serious hit: id 12 with the reasons a and b gives "Matches
    // blocked customer 12 (a, b)". Each stamped value replaces what data already held under that
    // key.
    const auto& first = serious.front();
    for (auto& [k, v] :
         customers::_block_stamp("Matches blocked customer " + first.customer["customer_id"].text_or_empty() + " (" +
                                     id_and_reasons(first) + ")",
                                 viewer))
      data.set(k, v);
  } else if (choice == "override") {
    // The new text replaces the old one, so it starts from the ids cleared earlier; otherwise an
    // override would forget them. Ids go in lower case because customer_edit looks them up that
    // way, and the set drops duplicates.
    std::set<std::string> ids = existing ? calc::cleared_ids(*existing) : std::set<std::string>{};
    for (const auto& h : serious) ids.insert(text::lower(h.customer["customer_id"].text_or_empty()));
    data.set("blocked_cleared", Value(customers::cleared_text(ids)));
  }
}

// Flashes one note at most, for the first weak hit, and changes no data. customer_new calls it
// once the customer is saved.
void _note_weak_matches(Request& req, const std::vector<calc::BlockedMatch>& hits) {
  for (const auto& h : hits) {
    if (h.level != "weak") continue;
    web::flash(req,
               "Note: blocked customer " + h.customer["customer_id"].text_or_empty() +
                   " has the same name. Nothing else matches, so it's probably someone else.",
               "warn");
    return;
  }
}

// Serves three actions of the customer page: "unblock" and "clear" each check a right first, and
// any other value blocks. All that succeed end on the customer page with a message.
Response customer_block(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto row = customers::stored_row(c, customer_id);
  if (!row) throw web::HttpError(404);
  const access::Viewer viewer = site::viewer_of(req);
  // The id as stored is used from here on, not the one from the address, which may be spelled in
  // another letter case.
  const Value id = row->get("customer_id");
  const std::string name = row->get("name").text_or_empty();
  std::string action = req.form().value("action");
  // A form without an action means block.
  if (action.empty()) action = "block";
  if (action == "unblock") {
    if (!viewer.can("unblock")) return refuse(req, "unblock");
    customers::unblock(c, id);
    web::flash(req, name + " is unblocked and can order again.", "ok");
  } else if (action == "clear") {
    if (!viewer.can("admin")) return refuse(req, "admin");
    const std::string blocked_id = req.form().value("blocked_id");
    // Notes that this customer isn't the given blocked one. The whole text is written back, so the
    // ids already on the row are read first and the new one added in lower case, the form
    // customer_edit compares with.
    auto ids = calc::cleared_ids(*row);
    ids.insert(text::lower(blocked_id));
    customers::set_cleared(c, id, customers::cleared_text(ids));
    web::flash(req, "Noted: " + name + " isn't blocked customer " + blocked_id + ".", "ok");
  } else {
    // The posted reason is handed on as it came, absent or empty included; the fallback of
    // form_reason applies to the forms only.
    customers::block(c, id, customers::_block_stamp(req.form().get("reason"), viewer));
    // The count only shapes the message: 0 leaves the short text, 1 gives "1 open order: check
    // it", 3 gives "3 open orders: check them", and any above 0 turns the message into a warning.
    const int64_t n = customers::pending_orders(c, id);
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
  // Both forms call this with data that went through db::clean, so the value checked is the one
  // that would be saved.
  return calc::no_such_price_list(c, data.get("price_list_id"));
}

namespace {

// The comparison is exact, letter case included. A null status or one that isn't text counts as
// not blocked, so callers needn't test for it first.
bool is_blocked(const Value& status) { return status.is_text() && status.str() == "Blocked"; }

// The reason a status chosen on the form blocks with: what was typed, or
// the form's own words when the box was left empty or not shown.
std::optional<std::string> form_reason(const web::MultiDict& form) {
  auto typed = form.get("blocked_reason");
  // Only a missing or empty box falls back; blanks alone count as typed. The result therefore
  // holds a text in either case.
  if (!typed || typed->empty()) return std::string(FORM_BLOCK_REASON);
  return typed;
}

// The form's values every drawing shares: the price lists as choices
// (retail first) and the messaging apps.
void form_choices(Map& ctx, const List& price_lists) {
  // The empty id stands for retail prices, so a customer without a price list has a choice to
  // match.
  List options{Value::tuple({Value(""), Value("Retail prices")})};
  for (const auto& pl : price_lists) options.push_back(Value::tuple({pl.get("id"), pl.get("name")}));
  List apps;
  for (const auto& a : vocab::MESSAGING_APPS)
    apps.push_back(Value::tuple({Value(a.column), Value(a.label), Value(a.example)}));
  ctx.set("price_lists", Value(price_lists));
  ctx.set("price_list_options", Value(std::move(options)));
  ctx.set("messaging_apps", Value(std::move(apps)));
}

// Values in from win over those in into, and keys from lacks stay as they were. That is how a
// block stamp replaces posted values.
void merge(Map& into, const Map& from) {
  for (const auto& [k, v] : from) into.set(k, v);
}

// The values of the form a page draws: the stored row with what was posted
// laid over it.
Map laid_over(Map base, const Map& posted) {
  // base is a copy, so the caller's stored row stays unchanged.
  merge(base, posted);
  return base;
}

}  // namespace

// A GET draws the form. A POST claims its once-only code, runs the checks, adds the customer and
// then, if asked, puts it on an order. Every refusal comes before customers::add; after it the
// request only goes forward to a redirect.
Response customer_new(Request& req) {
  db::Connection& c = req.conn();
  const bool post = req.method == "POST";
  // The address is looked at first and the posted fields second, the latter only on a POST.
  auto posted = [&](const char* key) {
    std::string v = req.args.value(key);
    if (v.empty() && post) v = req.form().value(key);
    return v;
  };
  Value order;
  // order stays none when no order was asked for, and the later steps test for that.
  if (const std::string asked = posted("for_order"); !asked.empty()) order = customers::order_for_new(c, asked);
  const bool steps = !posted("steps").empty();
  // draw captures these by reference and shows what they hold when it is called: nothing on a GET,
  // the typed values and the lookalikes found so far after a stop.
  Map form;
  std::vector<calc::SimilarCustomer> matches;
  auto draw = [&]() {
    List shown;
    for (const auto& m : matches)
      shown.push_back(Value(Map{{"score", Value(m.score)}, {"customer", m.customer.to_value()}}));
    List hits;
    // An empty form has nothing to compare, so the search for blocked customers is skipped.
    if (!form.empty()) hits = customers::hits_value(customers::serious(calc::blocked_matches(c, form)));
    Map ctx{{"customer", Value()},
            {"matches", Value(std::move(shown))},
            {"form", Value(form)},
            {"for_order", order},
            {"steps", Value(steps)},
            {"next_id", Value(customers::next_id(c))},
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
  const std::string name = text::strip(form.get("name").text_or_empty());
  if (name.empty()) {
    web::flash(req, "A customer name is required.", "error");
    return stopped();
  }
  matches = calc::similar_customers(c, Value(name));
  const auto hits = calc::blocked_matches(c, form);
  // The gate is asked here but its answer is used only after the other checks, so its message
  // appears together with a duplicate, order or price list message instead of one sending later.
  const bool stop = _blocked_gate(req, hits, req.form());
  // Any non-empty confirm_new counts as the confirmation.
  if (!matches.empty() && form.get("confirm_new").text_or_empty().empty()) {
    web::flash(req, "Possible duplicate of an existing customer \u2014 confirm before creating a new ID.", "warn");
    return stopped();
  }
  if (!order.is_none()) {
    // Checked before the customer is added, as afterwards the new customer would exist without
    // being able to go on the order.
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

  const access::Viewer viewer = site::viewer_of(req);
  Map data = db::clean("customers", form);
  // This has to come before the stamps below, which write the block's own columns into data.
  customers::_without_block_fields(data);
  helpers::_messaging_off(req.form(), data);
  // A status chosen on the form is stamped first. If the person also chose to block a lookalike,
  // _apply_blocked_choice stamps again and its reason is the one that stays.
  if (is_blocked(data.get("status"))) merge(data, customers::_block_stamp(form_reason(req.form()), viewer));
  _apply_blocked_choice(data, req.form(), hits, nullptr, viewer);
  const std::string id = customers::add(c, data);
  // The customer's own commit: from here a second sending of this form
  // lands on the new customer instead of making another.
  std::string target = site::once_done(req, req.app().url_for("customer_detail", Map{{"customer_id", Value(id)}}));
  _note_weak_matches(req, hits);
  // Read from data after both stamps, not from the posted form, so it reflects what was saved.
  const bool blocked = is_blocked(data.get("status"));
  std::string message;
  // A blocked customer is created but not put on the order.
  if (!order.is_none() && !blocked) {
    // The assignment is committed before the order's stock movements are worked out again. A note
    // that comes back is shown in brackets in the message.
    const std::string note = orders::_assign_customer(c, order.str(), Value(id));
    c.commit();
    calc::regenerate_movements(c, calc::Ids{order.str()});
    message = "Customer " + id + " created and put on " + order.str() + (note.empty() ? "" : " (" + note + ")") + ".";
    target = steps ? req.app().url_for("order_steps", Map{{"order_id", order}, {"step", Value("items")}})
                   : req.app().url_for("order_detail", Map{{"order_id", order}, {"_anchor", Value("order-entry")}});
    // Records the landing page a second time, so a repeated sending now goes to the order instead
    // of the customer page recorded above.
    target = site::once_done(req, target);
  } else {
    message = "Customer " + id + " created.";
    if (blocked) message += " Blocked: " + data.get("blocked_reason").text_or_empty();
  }
  web::flash(req, message, "ok");
  return Response::redirect(target);
}

// A GET draws the form; a POST checks the price list, the right to unblock and the likeness to
// blocked customers, in that order, before saving. cust is the row for drawing, while stored is
// the row that changes are compared with and saved against.
Response customer_edit(Request& req, const std::string& customer_id) {
  db::Connection& c = req.conn();
  const auto cust = customers::view_row(c, customer_id);
  if (!cust) throw web::HttpError(404);
  const Value id = cust->get("customer_id");
  auto draw = [&](const Map& form, const std::vector<calc::BlockedMatch>& hits) {
    Map ctx{{"customer", *cust},
            {"matches", Value(List{})},
            {"form", Value(form)},
            {"for_order", Value()},
            {"steps", Value(false)},
            {"next_id", Value()},
            {"blocked_hits", Value(customers::hits_value(customers::serious(hits)))},
            {"form_action", Value(req.app().url_for("customer_edit", Map{{"customer_id", id}}))}};
    form_choices(ctx, orders::_active_price_lists(c, cust->get("price_list_id")));
    return req.app().render(req, "customer_form.html", std::move(ctx));
  };
  if (req.method != "POST") return draw(Map{}, {});

  const web::MultiDict& posted = req.form();
  const access::Viewer viewer = site::viewer_of(req);
  // Taken without a test because view_row has just found this id.
  const Map stored = *customers::stored_row(c, id.str());
  Map data = db::clean("customers", posted.to_map());
  customers::_without_block_fields(data);
  helpers::_messaging_off(posted, data);
  if (_no_such_price_list(c, data)) {
    req.refused = true;
    web::flash(req, "Not saved: that price list doesn't exist. Pick one from the list.", "error");
    return Response::redirect(req.app().url_for("customer_edit", Map{{"customer_id", id}}));
  }
  const bool was_blocked = is_blocked(stored.get("status"));
  // A form sent without a status leaves the state as stored; read as "not blocked", it would
  // unblock the customer.
  const bool now_blocked = data.contains("status") ? is_blocked(data.get("status")) : was_blocked;
  if (was_blocked && !now_blocked && !viewer.can("unblock")) {
    req.refused = true;
    web::flash(req, "Only an owner or a manager can unblock a customer.", "error");
    return Response::redirect(req.app().url_for("customer_detail", Map{{"customer_id", id}}));
  }
  // Stamped only when the customer becomes blocked, so saving one who already is keeps the first
  // reason, time and person.
  if (now_blocked && !was_blocked) merge(data, customers::_block_stamp(form_reason(posted), viewer));
  // Unblocking through the form empties the three columns that describe the block.
  if (was_blocked && !now_blocked)
    for (const char* k : {"blocked_reason", "blocked_at", "blocked_by"}) data.set(k, Value());

  // Only a new way of reaching someone (email, phone, street, ZIP) can make
  // a customer look like a blocked one they didn't before.
  bool contact_changed = false;
  // A field that wasn't posted is no change, and a stored null equals an empty box. A stored phone
  // of 555 posted as empty does count as changed.
  for (const char* f : {"email", "phone", "address_line1", "postal_code"})
    if (auto v = posted.get(f); v && *v != stored.get(f).text_or_empty()) contact_changed = true;
  std::vector<calc::BlockedMatch> hits;
  // A customer who is blocked after this save needs no question about looking like a blocked one.
  if (contact_changed && !now_blocked) {
    const auto cleared = calc::cleared_ids(stored);
    // The comparison runs on the row as it would be after saving: stored values with the posted
    // ones on top. Name and city take part here although changing them alone doesn't start the
    // check.
    Map candidate = stored;
    for (const char* f : {"name", "email", "phone", "address_line1", "postal_code", "city"})
      if (auto v = posted.get(f)) candidate.set(f, Value(*v));
    // Matches someone has already cleared are left out, so the same question isn't asked again.
    for (auto& h : calc::blocked_matches(c, candidate, id.text_or_empty()))
      if (!cleared.count(text::lower(h.customer["customer_id"].text_or_empty()))) hits.push_back(std::move(h));
  }
  if (_blocked_gate(req, hits, posted)) {
    req.refused = true;
    site::keep_typed(req);
    // Fields that weren't posted show their stored values, and the hits are passed along so the
    // choice can be made on the form.
    return draw(laid_over(stored, posted.to_map()), hits);
  }
  // The stored row goes in so that an override adds to the ids cleared before.
  _apply_blocked_choice(data, posted, hits, &stored, viewer);
  customers::save_edit(c, id, stored, data, page_context::_who(site::viewer_of(req)));
  std::string message = "Customer saved.";
  if (is_blocked(data.get("status")) && !was_blocked)
    message += " Blocked: " + data.get("blocked_reason").text_or_empty();
  web::flash(req, message, "ok");
  const std::string next = posted.value("next");
  // The posted address is followed only when web::local accepts it; an empty or refused one leads
  // to the customer page.
  if (auto inside = next.empty() ? std::nullopt : web::local(req, next)) return Response::redirect(*inside);
  return Response::redirect(req.app().url_for("customer_detail", Map{{"customer_id", id}}));
}

}  // namespace kr::pages::routes_customers
