// The status lines of the Settings overview.
#include "pages/settings/status.h"

#include <functional>
#include <optional>

#include "access/access.h"
#include "backup_lock/backup_lock.h"
#include "backups/prune.h"
#include "calc/customers/ruo.h"
#include "calc/money/invoice.h"
#include "calc/money/tax.h"
#include "calc/reports/books.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "ezformz/settings.h"
#include "page_context/context.h"
#include "site/gate.h"
#include "site/tables.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "vocab/vocab.h"

namespace kr::pages::routes_settings {

namespace {

using Line = std::optional<StatusLine>;

// Leaves the key empty; put() in _settings_status fills it in, so the helpers need not know which
// entry they serve.
Line plain(std::string text, bool warn = false) { return StatusLine{{}, std::move(text), warn}; }

std::string meta_text(const Map& meta, std::string_view key) { return meta.get(key).text_or_empty(); }

const char* const EVERY_15 = " \u00b7 checks every 15 min";

Line company(const Map& meta) {
  const std::string name = meta_text(meta, "company_name");
  if (name.empty()) return plain("not named yet", true);
  return plain(name);
}

// Turns the stored view and theme keys into their labels. A key that matches nothing leaves its
// half blank, but the separator keeps the text from being empty, so the line still shows.
Line appearance(db::Connection& c, const Map& meta, const StatusAsker& a) {
  const std::string view = page_context::_list_view(c, a.viewer);
  std::string label;
  for (const auto& v : site::LIST_VIEWS())
    if (v.key == view) label = v.label;
  const std::string theme = vocab::theme_of(meta.get("theme"));
  std::string theme_label;
  for (const auto& t : vocab::THEMES)
    if (t.key == theme) theme_label = t.label;
  return plain(label + " \u00b7 " + theme_label);
}

// A default rate of 7.5 with three states listed gives "7.5% · 3 states". A rate of 0 still counts
// as set and shows "0%"; only a missing one reads "typed on each order".
Line tax(db::Connection& c) {
  const calc::TaxSettings t = calc::tax_settings(c);
  std::string out = t.default_rate ? num::general(*t.default_rate) + "%" : std::string("typed on each order");
  if (!t.states.empty()) out += " \u00b7 " + text::plural(static_cast<int64_t>(t.states.size()), "state");
  return plain(out);
}

// Counts methods, not fees: one with both a percentage and a flat cost adds 1. A method whose
// three amounts are all zero or blank isn't counted.
Line payments(db::Connection& c) {
  int64_t n = 0;
  for (const auto& [method, costs] : calc::payment_method_costs(c))
    if (costs.cost_pct.truthy() || costs.cost_flat.truthy() || costs.surcharge_pct.truthy()) ++n;
  return plain(n ? std::to_string(n) + " set up" : std::string("no fees set"));
}

// "sign-in off" needs both a mode other than "users" and no server mode. In server mode the active
// accounts are counted whatever the mode says.
Line users(db::Connection& c, const StatusAsker& a) {
  if (site::sign_in_mode(a.server_mode, c) != "users" && !a.server_mode) return plain("sign-in off");
  return plain(text::plural(access::account_counts(c).active, "person", "people"));
}

Line woo(db::Connection& c) {
  const auto sid = stores::any_connected(c);
  if (!sid) return plain("not connected");
  // Makes the connected store the current one for as long as this guard lives, so it must stay in
  // scope while the settings are read.
  auto in = stores::using_store(*sid);
  const Map s = stores::settings(c);
  if (s.get("last_error").truthy()) return plain("can't reach the store", true);
  return plain(std::string("connected") + (s.get("auto").truthy() ? EVERY_15 : ""));
}

// A missing key and a null both come out as empty text, and a value that isn't a string comes out
// as its JSON form, so the caller can compare two fields as plain text.
std::string json_text(const stores::ezformz::Record& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

Line ezformz_line(db::Connection& c) {
  if (!ezformz::connected(c)) return plain("not connected");
  const auto s = ezformz::settings(c);
  auto err = s.find("last_error");
  if (err != s.end() && json::truthy(*err)) {
    // Compared as text, so this relies on both times being written in one sortable layout. An
    // empty last_ok sorts before any recorded check and reads as unreachable. When last_ok is
    // level with last_check, the error is shown as a problem in a check that did get through.
    if (json_text(s, "last_ok") < json_text(s, "last_check")) return plain("can't reach EZFormz", true);
    return plain("connected \u00b7 last check had a problem", true);
  }
  auto autocheck = s.find("auto");
  return plain(std::string("connected") + (autocheck != s.end() && json::truthy(*autocheck) ? EVERY_15 : ""));
}

// Takes the front of the list as the latest snapshot, so it depends on list_snapshots giving the
// newest first. The day shows without a year, as in "last snapshot Mar 4". The lock prefix is
// added either way, so "locked · no snapshots yet" is possible.
Line backups_line(db::Connection& c) {
  const auto snaps = backups::list_snapshots();
  std::string out = "no snapshots yet";
  if (!snaps.empty()) {
    const clock::Day d = snaps.front().when.day;
    out = "last snapshot " + text::cut(clock::month_name(d.month), 3) + " " + std::to_string(d.day);
  }
  if (backup_lock::load(c)) out = "locked \u00b7 " + out;
  return plain(out);
}

// Gives no line when there is no person, an implicit one or one without an id, since there is no
// account to look up. An admin also sees the totals: with 3 of 5 active accounts using it, "on for
// you · 3 of 5 on".
Line two_step(db::Connection& c, const StatusAsker& a) {
  const access::User* me = a.viewer.person;
  if (!me || me->implicit || !me->id) return std::nullopt;
  std::string out = access::two_step_on(c, *me->id) ? "on for you" : "off for you";
  if (a.viewer.can("admin")) {
    const auto n = access::account_counts(c);
    out += " \u00b7 " + std::to_string(n.two_step) + " of " + std::to_string(n.active) + " on";
  }
  return plain(out);
}

Line features(db::Connection& c) {
  const Map f = calc::features(c);
  int64_t on = 0, all = 0;
  for (const auto& [key, v] : f) {
    ++all;
    if (v.truthy()) ++on;
  }
  return plain(std::to_string(on) + " of " + std::to_string(all) + " on");
}

}  // namespace

// The order of the put() calls below is the order of the lines on the page; the order of `keys`
// plays no part.
std::vector<StatusLine> _settings_status(db::Connection& c, const Map& meta, const std::set<std::string>& keys,
                                         const StatusAsker& a) {
  std::vector<StatusLine> out;
  // A line is a convenience: one that can't be worked out is simply left
  // off, so a broken integration never keeps the page from opening.
  auto put = [&](const char* key, const std::function<Line()>& fn) {
    // Checked before fn runs, so an entry the person doesn't see costs no query.
    if (!keys.count(key)) return;
    try {
      Line line = fn();
      if (!line || line->text.empty()) return;
      line->key = key;
      out.push_back(std::move(*line));
    } catch (...) {
    }
  };
  put("company", [&] { return company(meta); });
  put("appearance", [&] { return appearance(c, meta, a); });
  put("orders", [&] { return plain(text::lower(calc::lot_pick_info(calc::lot_pick(c)).full)); });
  put("tax", [&] { return tax(c); });
  put("payments", [&] { return payments(c); });
  put("research",
      [&] { return plain(calc::ruo_mode(c) == "website" ? "agreed on your website" : "signed copies kept"); });
  put("invoices", [&] {
    // Zero and negative terms both read as "due on receipt"; 30 gives "due in 30 days".
    const int64_t terms = calc::invoice_settings(c).terms;
    return plain(terms > 0 ? "due in " + std::to_string(terms) + " days" : std::string("due on receipt"));
  });
  put("shipping", [&] {
    return plain(std::string("tracking email: ") +
                 (meta_text(meta, "ship_email_subject").empty() ? "standard" : "your wording"));
  });
  put("slips", [&] { return plain(meta_text(meta, "packing_slip").empty() ? "standard layout" : "your layout"); });
  put("email", [&] {
    // Both a host and a from address are needed; with just one of them the line still warns "not
    // set up".
    const auto m = mailer::settings(c);
    if (!m.host.empty() && !m.from_addr.empty()) return plain("set up");
    return plain("not set up", true);
  });
  put("users", [&] { return users(c, a); });
  put("network", [&] { return plain(db::get_meta(c, "lan_access").text_or_empty() == "1" ? "on" : "off"); });
  put("woo", [&] { return woo(c); });
  put("ezformz", [&] { return ezformz_line(c); });
  put("activity", [&] { return plain(std::to_string(access::activity_since(c, clock::today())) + " today"); });
  put("backups", [&] { return backups_line(c); });
  put("two_step", [&] { return two_step(c, a); });
  put("features", [&] { return features(c); });
  return out;
}

Map status_value(const std::vector<StatusLine>& lines) {
  Map out;
  for (const auto& l : lines) out.set(l.key, Value::list({Value(l.text), Value(l.warn)}));
  return out;
}

}  // namespace kr::pages::routes_settings
