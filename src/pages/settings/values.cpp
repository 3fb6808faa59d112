// The Settings page's values: the frame, the chosen tab, the overview's
// status lines.
#include "pages/settings/values.h"

#include <algorithm>
#include <set>

#include "access/access.h"
#include "calc/base/vocab.h"
#include "calc/customers/ruo.h"
#include "calc/money/invoice.h"
#include "calc/money/tax.h"
#include "calc/stock/lot_status.h"
#include "calc/stock/lot_vocab.h"
#include "db/db.h"
#include "documents/mailer/account.h"
#include "documents/mailer/send.h"
#include "documents/mailer/wording.h"
#include "exchange/ezforms/kinds.h"
#include "ezformz/forms.h"
#include "ezformz/settings.h"
#include "page_context/context.h"
#include "pages/settings/activity.h"
#include "pages/settings/neighbours.h"
#include "pages/settings/routes.h"
#include "pages/settings/status.h"
#include "pages/settings/tabs.h"
#include "paths/paths.h"
#include "shipping/shipping.h"
#include "site/gate.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "slips/slips.h"
#include "stores/save.h"
#include "updates/updates.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::pages::routes_settings {

using web::Request;

// The stored settings the page may see, by tab; shown_meta copies these keys and no others. A new
// setting that the template reads through `meta` has to be added here. A key may stand under two
// tabs, as ruo_version does, since the result is one flat map.
const std::vector<std::pair<std::string, std::vector<std::string>>>& SHOWN_META() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> t{
      {"company",
       {"company_name", "company_tagline", "company_initials", "company_address", "company_email", "company_phone",
        "company_website", "company_whatsapp", "company_discord", "company_telegram", "ruo_version", wording::META_KEY,
        "logo_file", "logo_ver"}},
      {"appearance", {"theme"}},
      {"orders", {"lot_pick"}},
      {"tax", {"tax_rate_default", "tax_shipping"}},
      {"invoices", {"invoice_prefix", "invoice_next", "invoice_terms", "invoice_pdf"}},
      {"shipping", {"ship_weight_oz", "ship_email_subject", "ship_email_body", "profit_shipping"}},
      {"research", {"ruo_mode", "ruo_terms_url", "ruo_version", "ruo_warn"}},
  };
  return t;
}

// Returned by value, so page_values and the helpers it hands the map to work from a single
// reading.
Map read_meta(db::Connection& c) { return *db::meta_all(c); }

namespace {

// (key, label) pairs of any table as a list of pairs.
template <class Table>
Value pairs(const Table& t) {
  // Each entry becomes a two-item list, key first, which keeps the table's order for the template
  // to loop over.
  List out;
  for (const auto& [k, v] : t) out.push_back(Value::list({Value(k), Value(v)}));
  return Value(std::move(out));
}

// For tables the template looks into by key, where pairs() serves those it loops over.
Value as_map(const site::Labels& t) {
  Map out;
  for (const auto& [k, v] : t) out.set(k, Value(v));
  return Value(std::move(out));
}

// The template reads these by position: key, label, note, then the list of entry keys. Changing
// the order here changes what it shows.
Value group_value(const site::SettingsGroup& g) {
  List keys;
  for (const auto& e : g.entries) keys.push_back(Value(e));
  return Value::list({Value(g.key), Value(g.label), Value(g.note), Value(std::move(keys))});
}

Value shown_meta(const Map& meta) {
  Map out;
  // Goes through every tab's keys, not just the open one's. A key with no stored value is left out
  // of the map rather than set to null.
  for (const auto& [tab, keys] : SHOWN_META())
    for (const auto& k : keys)
      if (const Value* v = meta.find(k)) out.set(k, *v);
  return Value(std::move(out));
}

Value frame_themes() {
  List out;
  for (const auto& t : vocab::THEMES) out.push_back(Value::list({Value(t.key), Value(t.label), Value(t.description)}));
  return Value(std::move(out));
}

// Sorted by name because that is what a person scans for. By code Alaska (AK) would come before
// Alabama (AL); by name Alabama comes first.
Value us_states() {
  std::vector<std::pair<std::string, std::string>> states;
  for (const auto& s : vocab::STATE_TAX) states.emplace_back(s.code, s.name);
  std::stable_sort(states.begin(), states.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  List out;
  for (auto& [code, name] : states) out.push_back(Value::list({Value(code), Value(name)}));
  return Value(std::move(out));
}

// Reads through calc::tax_settings rather than the raw settings, so the tab shows the values the
// calculations use. `states` maps a state's code to its own rate.
Value tax_value(db::Connection& c) {
  const calc::TaxSettings t = calc::tax_settings(c);
  Map states;
  for (const auto& [code, rate] : t.states) states.set(code, rate);
  return Value(Map{{"default", Value(t.default_rate)}, {"shipping", Value(t.shipping)}, {"states", Value(states)}});
}

Value invoicing_value(db::Connection& c) {
  const calc::InvoiceSettings s = calc::invoice_settings(c);
  return Value(Map{{"prefix", Value(s.prefix)},
                   {"next", Value(s.next)},
                   {"terms", Value(s.terms)},
                   {"attach_pdf", Value(s.attach_pdf)}});
}

// Says whether a password is stored through has_password, but doesn't carry the password itself to
// the page.
Value email_value(db::Connection& c) {
  const mailer::MailSettings m = mailer::settings(c);
  return Value(Map{{"host", Value(m.host)},
                   {"port", Value(m.port)},
                   {"security", Value(m.security)},
                   {"username", Value(m.username)},
                   {"from_name", Value(m.from_name)},
                   {"from_addr", Value(m.from_addr)},
                   {"bcc_me", Value(m.bcc_me)},
                   {"has_password", Value(m.has_password)},
                   {"env", Value(m.env)}});
}

Value texts_value(const mailer::Texts& texts) {
  Map out;
  for (const auto& [k, v] : texts) out.set(k, Value(v));
  return Value(std::move(out));
}

Value names_list(const std::vector<std::string>& names) {
  List out;
  for (const auto& n : names) out.push_back(Value(n));
  return Value(std::move(out));
}

// The choices and fixed lists the page gets whichever tab is open, mostly from constant tables.
// Values that belong to one tab go in tab_values, which runs only for the tab asked for.
void frame_values(Request& req, db::Connection& c, Map& v) {
  List rules;
  // Four items by position: key, label, explanation, and whether the rule is on now. The last is
  // read from the database for each rule.
  for (const auto& r : calc::AUTO_STATUS_RULES())
    rules.push_back(Value::list({Value(r.key), wording::say(r.label), Value(wording::say(std::string(r.explanation))),
                                 Value(calc::auto_status_on(c, r.key))}));
  v.set("auto_rules", Value(std::move(rules)));
  v.set("us_states", us_states());
  List terms;
  for (const auto& t : calc::INVOICE_TERMS) terms.push_back(Value::list({Value(t.days), Value(t.label)}));
  v.set("invoice_terms", Value(std::move(terms)));
  List options;
  // Only the hint goes through wording::say; key and label are passed as they stand.
  for (const auto& o : slips::SHOW_OPTIONS())
    options.push_back(Value::list({Value(o.key), Value(o.label), wording::say(o.hint)}));
  v.set("slip_options", Value(std::move(options)));
  List papers, sizes;
  for (const auto& p : slips::PAPERS) papers.push_back(Value::list({Value(p.key), Value(p.label), Value(p.css)}));
  for (const auto& s : slips::LOGO_SIZES) sizes.push_back(Value::list({Value(s.key), Value(s.label), Value(s.px)}));
  v.set("slip_papers", Value(std::move(papers)));
  v.set("slip_logo_sizes", Value(std::move(sizes)));
  v.set("slip_placeholders", names_list(slips::PLACEHOLDERS));
  v.set("ship_placeholders", names_list(shipping::PLACEHOLDERS));
  List presets, security;
  for (const auto& p : mailer::PRESETS)
    presets.push_back(Value(Map{{"key", Value(p.key)},
                                {"label", Value(p.label)},
                                {"host", Value(p.host)},
                                {"port", Value(p.port)},
                                {"security", Value(p.security)},
                                {"tip", Value(p.tip)}}));
  for (const auto& s : mailer::SECURITY) security.push_back(Value::list({Value(s.key), Value(s.label)}));
  v.set("email_presets", Value(std::move(presets)));
  v.set("email_security", Value(std::move(security)));
  Map placeholders;
  // One list of names for each kind of email, keyed by the kind.
  for (const auto& [kind, names] : mailer::PLACEHOLDERS) placeholders.set(kind, names_list(names));
  v.set("email_placeholders", Value(std::move(placeholders)));
  List profit;
  for (const auto& p : calc::PROFIT_SHIPPING)
    profit.push_back(Value::list({Value(std::string(p.key)), Value(std::string(p.label))}));
  v.set("profit_shipping_choices", Value(std::move(profit)));
  List modes;
  for (const auto& m : calc::RUO_MODES)
    modes.push_back(Value::list({Value(std::string(m.mode)), Value(std::string(m.meaning))}));
  v.set("ruo_modes", Value(std::move(modes)));
  v.set("ruo_mode", Value(calc::ruo_mode(c)));
  v.set("ruo_terms_url", Value(text::strip(calc::ruo_terms_url(c))));
  v.set("woo_statuses", pairs(stores::STATUSES));
  v.set("woo_coupon_modes", pairs(stores::COUPON_MODES));
  v.set("woo_price_modes", Value(List{}));
  v.set("ez_kinds", pairs(ezforms::KINDS));
  List price_modes, coupon_modes;
  // Modes and labels are separate tables joined by index. The label table must have the same order
  // and at least as many items, or a mode gets the wrong label or the read runs past the end. The
  // coupon loop below relies on the same.
  for (size_t i = 0; i < ezformz::PRICE_MODES.size(); ++i)
    price_modes.push_back(Value::list({Value(ezformz::PRICE_MODES[i]), Value(ezformz::PRICE_LABELS[i])}));
  for (size_t i = 0; i < ezformz::COUPON_MODES.size(); ++i)
    coupon_modes.push_back(Value::list({Value(ezformz::COUPON_MODES[i]), Value(ezformz::COUPON_LABELS[i])}));
  v.set("ez_price_modes", Value(std::move(price_modes)));
  v.set("ez_coupon_modes", Value(std::move(coupon_modes)));
  List roles;
  for (const auto& r : access::ROLES) roles.push_back(Value::list({Value(r.key), Value(r.name), Value(r.description)}));
  v.set("roles", Value(std::move(roles)));
  List optional;
  // The roles whose money switch can be set. user_save asks access::money_optional before it keeps
  // that switch.
  for (const char* r : access::MONEY_OPTIONAL) optional.push_back(Value(r));
  v.set("money_optional", Value(std::move(optional)));
  v.set("role_short", pairs(site::ROLE_SHORT()));
  v.set("role_columns", pairs(site::ROLE_COLUMNS()));
  v.set("role_matrix", Value(_role_matrix()));
  // True only for the mode "users"; any other mode counts as sign-in off.
  v.set("sign_in_on", Value(site::sign_in_mode(req.app(), c) == "users"));
  v.set("sign_in_fixed", Value(req.app().server_mode()));
  v.set("min_password", Value(access::MIN_PASSWORD));
  // Both must hold: this installation offers shortcuts, and the request comes from this computer.
  v.set("shortcuts_here", Value(_shortcuts_offered() && web::from_this_pc(req)));
}

// Every tab-tied value in its empty form.
void empty_tab_values(Map& v) {
  // Null for single values, an empty list for those looped over and an empty map for lookups, so
  // the template can name them on any tab without first asking which is open.
  for (const char* k :
       {"tax", "invoicing", "last_invoice", "slip_ruo", "slip", "coa_public_url", "email", "weekly", "email_wording",
        "pay_methods", "woo", "ez", "agreement_wordings", "network", "connect_url", "upd"})
    v.set(k, Value());
  for (const char* k :
       {"logo_places", "email_log", "ez_forms", "users", "sales_people", "activity", "money_log", "activity_people"})
    v.set(k, Value(List{}));
  for (const char* k : {"slip_query", "activity_records"}) v.set(k, Value(Map{}));
}

// At most one branch runs, so opening a tab costs only that tab's queries. Each branch replaces
// some of the empty values set just before; a tab without a branch keeps them all.
void tab_values(Request& req, db::Connection& c, const Map& meta, const std::string& tab, bool money_view, Map& v) {
  if (tab == "company") {
    // Three items by position: key, label, and whether the logo is on in that place now.
    List places;
    for (const auto& [key, label] : site::LOGO_PLACES())
      places.push_back(Value::list({Value(key), Value(label), Value(site::_logo_on(c, key))}));
    v.set("logo_places", Value(std::move(places)));
    List apps;
    for (const auto& a : vocab::MESSAGING_APPS)
      apps.push_back(Value::tuple({Value(a.column), Value(a.label), Value(a.example)}));
    v.set("messaging_apps", Value(std::move(apps)));
    v.set("company_link", Value(db::web_link(meta.get("company_website"))));
  } else if (tab == "tax") {
    v.set("tax", tax_value(c));
  } else if (tab == "invoices") {
    v.set("invoicing", invoicing_value(c));
    v.set("last_invoice", Value(calc::last_invoice(c)));
    // The invoices tab loads the slip settings as well, but under `slip_ruo`, so `slip` stays null
    // here.
    v.set("slip_ruo", Value(slips::load(c)));
  } else if (tab == "slips") {
    v.set("slip", Value(slips::load(c)));
    v.set("coa_public_url", meta.get("coa_public_url"));
    v.set("slip_query", Value(_slip_query(slips::load(c))));
  } else if (tab == "email") {
    v.set("email", email_value(c));
    v.set("weekly", _weekly_settings(c));
    v.set("email_wording", texts_value(mailer::templates(c)));
    // At most 15 entries, the latest.
    v.set("email_log", Value(mailer::latest(c, 15)));
  } else if (tab == "payments") {
    v.set("pay_methods", _payment_method_rows(c));
  } else if (tab == "woo") {
    v.set("woo", _woo_tab(req, c));
  } else if (tab == "ezformz") {
    // These two arrive as JSON and are turned into template values here.
    v.set("ez", Value::from_json(ezformz::settings(c)));
    v.set("ez_forms", Value::from_json(ezformz::known_forms(c)));
  } else if (tab == "users") {
    // The accounts as the tab shows them: never their password hashes,
    // 2-step secrets or backup codes.
    List users;
    // Columns are copied by name instead of passing the row whole, so a column added to the
    // accounts later stays off the page until it is listed here.
    for (const auto& row : access::list_users(c)) {
      Map shown;
      for (const char* k : {"id", "username", "display_name", "role", "can_see_money", "can_remove_users", "active",
                            "created_at", "last_login_at", "locked_until", "sales_person_id", "mfa_on"})
        shown.set(k, row.get(k));
      users.push_back(Value(std::move(shown)));
    }
    v.set("users", Value(std::move(users)));
    v.set("sales_people", Value(access::sales_people_choices(c)));
  } else if (tab == "network") {
    v.set("network", Value(_network_status(c)));
  } else if (tab == "activity") {
    const std::string who = req.args.value("who");
    // An empty `who` means no filter, so ?who= shows everybody just as leaving it out does.
    const std::optional<std::string> person = who.empty() ? std::nullopt : std::optional<std::string>(who);
    // One of the two logs is read, never both. In the money view `activity` and `activity_records`
    // keep their empty forms; in the other `money_log` does.
    if (money_view) {
      v.set("money_log", Value(db::to_values(access::money_log(c, person, 300))));
    } else {
      // One read serves both the list and the records it links to.
      List rows = db::to_values(access::recent_activity(c, person, 300));
      // Has to come before the next line, which moves `rows` away.
      v.set("activity_records", Value(_activity_records(req.app(), c, rows)));
      v.set("activity", Value(std::move(rows)));
    }
    // Set for both views, as the filter by person is offered in each.
    v.set("activity_people", names_list(access::activity_people(c)));
  } else if (tab == site::VERSION_TAB) {
    v.set("upd", Value(updates::state(c)));
  }
}

}  // namespace

// Settles the tab first, then builds the values in layers: those of the page frame, the shared
// choices, the empty forms of the tab values, and last the open tab's own. A later layer
// overwrites an earlier one, so the order of the calls at the end matters.
Map page_values(Request& req, db::Connection& c) {
  Map v;
  const site::Labels tabs = _settings_tabs(req.app());
  const std::string asked = req.args.value("tab");
  // Kept apart from the value, because ?tab= with nothing after it and no tab at all both give
  // empty text.
  const bool asked_any = req.args.contains("tab");
  std::string tab;
  // `tab` is filled only with a key found among the tabs this copy offers; otherwise it stays
  // empty and the overview is shown. Asking for `network` under a server password ends there,
  // since _settings_tabs leaves that tab out.
  if (site::lookup(tabs, asked)) tab = asked;
  const Map meta = read_meta(c);
  // Takes the tabs already worked out, so the navigation and the check on the asked tab agree.
  const Entries entries = _entries(req, tabs);

  v.set("meta", shown_meta(meta));
  v.set("themes", frame_themes());
  v.set("tab", tab.empty() ? Value() : Value(tab));
  // Null for the overview, where `tab` is empty, which gives a null label.
  const std::string* label = site::lookup(tabs, tab);
  v.set("tab_label", label ? Value(*label) : Value());
  v.set("settings_tabs", pairs(tabs));
  List groups;
  for (const auto& g : entries.groups) groups.push_back(group_value(g));
  v.set("settings_groups", Value(std::move(groups)));
  v.set("settings_labels", as_map(entries.labels));
  // Null on the overview, and also for a tab listed in no group, hence the second check on the
  // next line.
  const site::SettingsGroup* group = tab.empty() ? nullptr : entries.group_of(tab);
  v.set("settings_group", group ? group_value(*group) : Value());
  v.set("settings_keywords", as_map(site::SETTINGS_KEYWORDS()));
  v.set("settings_icons", as_map(site::SETTINGS_ICONS()));
  // Taken from the entries this person may use, so the erase link follows the same rule as the
  // navigation.
  v.set("erase_ok", Value(entries.has("erase")));
  v.set("settings_links", as_map(site::SETTINGS_LINKS()));
  // True also when no tab was asked for; false only for a refused one.
  v.set("tab_chosen", Value(!asked_any || (!tab.empty() && asked == tab)));
  // Each note goes through paths::pc_words so that it speaks of this computer in its own terms.
  site::Labels notes;
  for (const auto& [k, note] : site::SETTINGS_TAB_NOTES()) notes.emplace_back(k, paths::pc_words(note));
  v.set("tab_notes", as_map(notes));
  if (tab.empty()) {
    // The status lines are worked out for the overview alone. The keys of the person's visible
    // entries go along so that the lines can be limited to them.
    std::set<std::string> keys;
    for (const auto& [k, label] : entries.labels) keys.insert(k);
    v.set("settings_status",
          Value(status_value(_settings_status(c, meta, keys, {site::viewer_of(req), req.app().server_mode()}))));
  } else {
    v.set("settings_status", Value(Map{}));
  }
  // show=money counts only on the activity tab; elsewhere it is ignored.
  const bool money_view = tab == "activity" && req.args.value("show") == "money";
  v.set("money_view", Value(money_view));
  const std::string who = req.args.value("who");
  v.set("activity_who", who.empty() ? Value() : Value(who));
  // The default stands in for an empty text as well as for a missing one, so clearing the field
  // brings the standard wording back.
  const Value subject = meta.get("ship_email_subject"), body = meta.get("ship_email_body");
  v.set("ship_subject", subject.truthy() ? subject : Value(shipping::DEFAULT_SUBJECT));
  v.set("ship_body", body.truthy() ? body : Value(shipping::DEFAULT_BODY));
  frame_values(req, c, v);
  // Must run before tab_values; after it, this would wipe what the open tab has just set.
  empty_tab_values(v);
  if (!tab.empty()) tab_values(req, c, meta, tab, money_view, v);
  return v;
}

}  // namespace kr::pages::routes_settings
