// Per-person list columns, their layout, the column picker and phone cards.
#include "page_context/lists.h"

#include <algorithm>
#include <set>

#include "access/access.h"
#include "calc/customers/ruo.h"
#include "core/json.h"
#include "db/db.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "page_context/context.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "web/app.h"

namespace kr::page_context {

namespace {

// Whom a list is drawn for: what they may see, whose preferences apply,
// and the request whose switches count (none: every part of the app on).
struct For {
  access::Viewer can;
  access::Viewer prefs;
  web::Request* req;
};

// The request's person, for both.
For of(web::Request& req) { return {site::viewer_of(req), site::viewer_of(req), &req}; }

// A column with no need is open to everybody. "ruo" is the one need that is not a capability: the
// database's warnings setting answers it, so it comes out the same for each person. Anything else
// is put to the viewer.
bool allowed(db::Connection& c, const For& w, const site::Column& col) {
  if (!col.needs) return true;
  if (*col.needs == "ruo") return calc::ruo_warnings_on(c);
  return w.can.can(*col.needs);
}

bool holds(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The text values of a saved JSON list.
std::vector<std::string> saved_keys(const Value& saved) {
  std::vector<std::string> out;
  for (const auto& v : saved.as_list())
    if (v.is_string()) out.push_back(v.str());
  return out;
}

// The preset's keys that are offered to this person, in the preset's order.
std::vector<std::string> finance_keys(const ListColumns& cols, std::string_view page) {
  std::vector<std::string> out;
  if (const auto* preset = site::lookup(site::FINANCE_COLUMNS(), page))
    for (const auto& key : *preset)
      for (const auto& [k, _] : cols.offered)
        if (k == key) out.push_back(key);
  return out;
}

Value key_list(const std::vector<std::string>& keys) {
  List out;
  for (const auto& k : keys) out.push_back(Value(k));
  return Value(std::move(out));
}

Value offered_pairs(const std::vector<std::pair<std::string, Value>>& offered) {
  List out;
  for (const auto& [k, label] : offered) out.push_back(Value::tuple({Value(k), label}));
  return Value(std::move(out));
}

Value label_map(const std::vector<std::pair<std::string, Value>>& offered) {
  Map out;
  for (const auto& [k, label] : offered) out.set(k, label);
  return Value(std::move(out));
}

}  // namespace

namespace {

// The stored text is replaced as a whole, so `data` must already hold each key worth keeping. The
// commit covers whatever else is pending on this connection.
void save_prefs(db::Connection& c, const For& w, const Map& data) {
  const std::string text = json::dumps(Value(data));
  const access::User* u = w.prefs.person;
  if (u && u->id)
    c.execute("UPDATE users SET ui_prefs = ? WHERE id = ?", {Value(text), Value(*u->id)});
  else
    db::set_meta(c, "ui_prefs", Value(text));
  c.commit();
}

// Works in two steps: the page's table is cut down to what may be offered, then the shown keys are
// picked from that offer alone. A saved tick therefore cannot bring back a column the person may
// no longer see.
ListColumns list_columns(db::Connection& c, const For& w, std::string_view page) {
  ListColumns out;
  // The table depends on the list view as well as the page, so the view has to be read first. A
  // page with no table leaves both lists empty.
  const site::Columns* table = site::columns_for(page, _list_view(c, w.prefs));
  if (!table) return out;
  for (const auto& col : *table) {
    if (const auto* feature = site::lookup(site::COLUMN_FEATURES(), col.key); feature && !_feature(w.req, *feature))
      continue;
    if (!allowed(c, w, col)) continue;
    out.offered.emplace_back(col.key, col.label);
  }
  const Value saved = _prefs(c, w.prefs).get(std::string(page) + "_cols");
  // Any saved list counts as a choice, an empty one included, and then no default is applied.
  // Looping over the offer gives its order: with a, b, c offered and c, a saved, a and c are
  // shown.
  if (saved.is_list()) {
    const std::vector<std::string> ticked = saved_keys(saved);
    for (const auto& [k, _] : out.offered)
      if (holds(ticked, k)) out.shown.push_back(k);
  } else {
    // Only Shown::yes is a default here; Shown::nomoney has an effect in cards() alone.
    for (const auto& col : *table)
      if (col.shown == site::Shown::yes)
        for (const auto& [k, _] : out.offered)
          if (k == col.key) out.shown.push_back(k);
  }
  return out;
}

// Builds on list_columns: shown keys are divided into guests stacked beneath a host and columns of
// their own, and the latter are reordered for the compact view. The picker's variables come from
// the same offer, so the table and its picker agree.
Map list_layout(db::Connection& c, const For& w, std::string_view page) {
  const ListColumns cols = list_columns(c, w, page);
  const std::string view = _list_view(c, w.prefs);
  const auto* pairs = site::lookup(view == "compact" ? site::COMPACT_PAIRS() : site::DETAILED_PAIRS(), page);
  Map beneath;
  // A guest is stacked only while its host is on the page too; if the host is hidden, the guest
  // keeps a column of its own and its value stays visible. "_id" needs no such test, since it is
  // not a column that can be unticked.
  if (pairs)
    for (const auto& [host, guest] : *pairs)
      if (holds(cols.shown, guest) && (host == "_id" || holds(cols.shown, host))) beneath.set(guest, Value(host));
  std::vector<std::string> own;
  for (const auto& k : cols.shown)
    if (!beneath.contains(k)) own.push_back(k);
  if (view == "compact")
    if (const auto* first = site::lookup(site::COMPACT_FIRST(), page)) {
      // Keys named in the page's compact order come first, then the rest as they stood. With own
      // a, b, c and an order of c, x the result is c, a, b: x is not shown, so it is passed over.
      std::vector<std::string> ordered;
      for (const auto& k : *first)
        if (holds(own, k)) ordered.push_back(k);
      for (const auto& k : own)
        if (!holds(ordered, k)) ordered.push_back(k);
      own = std::move(ordered);
    }
  const bool has_preset = site::lookup(site::FINANCE_COLUMNS(), page) != nullptr;
  const std::vector<std::string> preset = finance_keys(cols, page);
  const std::set<std::string> shown_set(cols.shown.begin(), cols.shown.end());
  const std::set<std::string> preset_set(preset.begin(), preset.end());
  Map out;
  out.set("col_offered", offered_pairs(cols.offered));
  out.set("col_shown", key_list(cols.shown));
  out.set("cols", key_list(own));
  out.set("beneath", Value(std::move(beneath)));
  out.set("list_view", Value(view));
  out.set("col_labels", label_map(cols.offered));
  out.set("finance_preset", Value(has_preset && w.can.can("view_money")));
  // Compared as sets, so a different order still counts as the preset. Without has_preset, a page
  // that has none and shows no columns would match, as both sets are empty.
  out.set("finance_on", Value(has_preset && shown_set == preset_set));
  return out;
}

Map cards(db::Connection& c, const For& w, std::string_view page);

}  // namespace

// Saving never asks about switches, so no request is needed and null is passed.
void _save_prefs(db::Connection& c, const access::Viewer& viewer, const Map& data) {
  save_prefs(c, {viewer, viewer, nullptr}, data);
}
ListColumns _list_columns(web::Request& req, db::Connection& c, std::string_view page) {
  return list_columns(c, of(req), page);
}
Map _list_layout(web::Request& req, db::Connection& c, std::string_view page) { return list_layout(c, of(req), page); }
Map card_fields(web::Request& req, db::Connection& c, std::string_view page) { return cards(c, of(req), page); }

web::Response _save_columns(web::Request& req, std::string_view page, const std::string& label,
                            const std::string& back) {
  db::Connection& c = req.conn();
  const For w = of(req);
  Map prefs = _prefs(c, w.prefs);
  const std::string key = std::string(page) + "_cols";
  const std::string action = req.form().value("action");
  auto go_back = [&] { return _back_to_next(req, back); };
  if (action == "reset") {
    // Erasing the key, not storing today's defaults, lets list_columns fall back to the table, so
    // later changes to the standard set reach this person.
    prefs.erase(key);
    web::flash(req, label + " columns are back to the standard set.", "ok");
  } else if (action == "finance") {
    // Leaves before save_prefs, so a refusal keeps the earlier choice. A page without a preset
    // takes the same way out.
    if (!site::lookup(site::FINANCE_COLUMNS(), page) || !w.can.can("view_money")) {
      req.refused = true;
      web::flash(req, "The Cost and profits columns need permission to see costs.", "error");
      return go_back();
    }
    prefs.set(key, key_list(finance_keys(list_columns(c, w, page), page)));
    web::flash(req, label + " now shows every cost and profit column.", "ok");
  } else {
    // Any action other than the two above lands here, a missing one included. Only offered keys
    // are looked up in the form, so a posted field for a column this person may not have is
    // ignored. With nothing ticked an empty list is saved, which list_columns honours as a choice.
    std::vector<std::string> ticked;
    for (const auto& [k, _] : list_columns(c, w, page).offered)
      if (req.form().value("col_" + k) == "1") ticked.push_back(k);
    prefs.set(key, key_list(ticked));
    web::flash(req, label + " columns saved.", "ok");
  }
  save_prefs(c, w, prefs);
  return go_back();
}

web::Response _back_to_next(web::Request& req, const std::string& back) {
  auto next = web::local(req, req.form().value("next"));
  return web::Response::redirect(next ? *next : back);
}

namespace {

Map cards(db::Connection& c, const For& w, std::string_view page) {
  Map out;
  const site::Columns* spec = site::lookup(site::CARD_FIELDS(), page);
  std::vector<std::pair<std::string, Value>> offered;
  const bool money = w.can.can("view_money");
  std::vector<std::string> shown;
  // Each need is put to the viewer as a capability; unlike list_columns, no feature switch is
  // consulted.
  if (spec)
    for (const auto& col : *spec)
      if (!col.needs || w.can.can(*col.needs)) offered.emplace_back(col.key, col.label);
  const Value all = _prefs(c, w.prefs).get("card_fields");
  // One map under "card_fields" holds the choices of all pages, keyed by page. Anything but a map
  // reads as no choice.
  const Value saved = all.is_map() ? all.get(std::string(page)) : Value();
  if (saved.is_list()) {
    // The saved list drives the outer loop, so the person's order is kept: saved c, a gives c, a,
    // where list_columns would give a, c.
    for (const auto& k : saved_keys(saved))
      for (const auto& [o, _] : offered)
        if (o == k) shown.push_back(k);
  } else if (spec) {
    // Shown::nomoney makes a field a default only for somebody without view_money. This loop reads
    // the full table and not the offer, so the capability test has to be repeated.
    for (const auto& col : *spec)
      if ((col.shown == site::Shown::yes || (col.shown == site::Shown::nomoney && !money)) &&
          (!col.needs || w.can.can(*col.needs)))
        shown.push_back(col.key);
  }
  out.set("offered", offered_pairs(offered));
  out.set("shown", key_list(shown));
  out.set("labels", label_map(offered));
  out.set("custom", Value(saved.is_list()));
  return out;
}

}  // namespace

}  // namespace kr::page_context
