// The common template context: what every page sees besides its own values.
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "access/access.h"
#include "calc/base/base.h"
#include "calc/base/vocab.h"
#include "calc/customers/ruo.h"
#include "calc/money/invoice.h"
#include "calc/stock/pick.h"
#include "core/clock.h"
#include "db/db.h"
#include "files/files.h"
#include "helpers/helpers.h"
#include "helpers/looking.h"
#include "helpers/pills.h"
#include "helpers/register.h"
#include "legal/legal.h"
#include "page_context/context.h"
#include "page_context/doc_logo.h"
#include "page_context/lists.h"
#include "page_context/toolkit.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "stores/brand.h"
#include "stores/stores.h"
#include "tmpl/tmpl.h"
#include "vocab/vocab.h"
#include "web/app.h"

namespace kr::page_context {

using namespace helpers;

namespace {

// The address of an endpoint; the pages these fall back for register later
// (or in another build) and keep these paths.
std::string address(web::App& app, const std::string& endpoint, const std::string& path, const Map& values = {}) {
  if (app.router().has(endpoint)) return app.url_for(endpoint, values);
  std::string q = web::encode_query(values);
  return q.empty() ? path : path + "?" + q;
}

Value words(const std::vector<std::string>& list) {
  List out;
  for (const auto& w : list) out.push_back(Value(w));
  return Value(std::move(out));
}

template <class Pairs>
Value pairs(const Pairs& list) {
  List out;
  for (const auto& [a, b] : list) out.push_back(Value::tuple({Value(a), Value(b)}));
  return Value(std::move(out));
}

template <class Pairs>
Value as_map(const Pairs& list) {
  Map out;
  for (const auto& [a, b] : list) out.set(std::string(a), Value(b));
  return Value(std::move(out));
}

// The person as pages read it: the account's fields and can(cap).
Value user_value(const std::shared_ptr<const access::User>& u) {
  Map m{
      {"id", Value(u->id)},
      {"username", Value(u->username)},
      {"name", Value(u->name)},
      {"role", Value(u->role)},
      {"role_name", Value(u->role_name())},
      {"can_see_money", Value(u->can_see_money)},
      {"implicit", Value(u->implicit)},
      {"sales_person_id", u->sales_person_id},
      {"is_full", Value(u->is_full())},
      {"can", Value(Function([u](Args& a) { return Value(u->can(a.get(0, "cap").str())); }))},
  };
  return Value(std::move(m));
}

Value tab_rows(std::initializer_list<std::array<const char*, 3>> rows) {
  List out;
  for (const auto& r : rows) out.push_back(Value::tuple({r[0], r[1], r[2]}));
  return Value(std::move(out));
}

bool filled(const Map& m, std::string_view key) { return m.get(key).truthy(); }

std::string text_or(const Map& m, std::string_view key, const std::string& fallback) {
  Value v = m.get(key);
  return v.truthy() ? v.str() : fallback;
}

// The sidebar's number: the lists the page worked out, when it did, so the
// menu agrees with the page; otherwise the badge's count, or none while the
// first count since the start is still being made.
Value nav_exceptions(web::Request& req) {
  Value lists = req.g.get("exceptions");
  if (!lists.is_map()) {
    const std::optional<int64_t> n = site::badge_count(req);
    return n ? Value(*n) : Value();
  }
  int64_t n = 0;
  for (auto bucket : calc::ACTIONABLE_EXCEPTIONS) {
    Value rows = lists.get(bucket);
    if (rows.is_list()) n += static_cast<int64_t>(rows.as_list().size());
  }
  return Value(n);
}

// The four ways the catalog's tabs can be, made once and shared.
Value catalog_tabs(web::Request& req) {
  static const std::array<Value, 4> made = [] {
    std::array<Value, 4> out;
    for (int i = 0; i < 4; ++i) {
      List tabs;
      tabs.push_back(Value::tuple({"catalog", "Catalog", "catalog"}));
      if (i & 1) tabs.push_back(Value::tuple({"lists", "Price lists", "price_lists_page"}));
      if (i & 2) tabs.push_back(Value::tuple({"codes", "Promo codes & affiliates", "promo_codes_page"}));
      tabs.push_back(Value::tuple({"sales", "Sales people", "sales_people_page"}));
      out[i] = Value(std::move(tabs));
    }
    return out;
  }();
  return made[(_feature(&req, "wholesale") ? 1 : 0) | (_feature(&req, "codes") ? 2 : 0)];
}

// Whether any lot exists yet, kept with the connection while nothing changes.
bool has_data(db::Connection& c) {
  return *c.kept<bool>("has_data", [&] { return !c.execute("SELECT 1 FROM lots LIMIT 1").fetchall().empty(); });
}

// The frame's research-use line, kept with the connection while nothing
// changes (it is worked out from the stored packing slip and settings).
Value ruo_line_value(db::Connection& c) {
  using Line = std::optional<std::string>;
  return Value(*c.kept<Line>("ruo_line", [&] { return _ruo_line(c); }));
}

Value lot_pick_value(db::Connection& c) {
  calc::LotPickInfo info = calc::lot_pick_info(calc::lot_pick(c));
  return Value::tuple({Value(info.key), Value(info.name), Value(info.full), info.meaning, Value(info.missing)});
}

}  // namespace

bool _may(const access::Viewer& viewer, std::string_view endpoint) {
  const access::User* u = viewer.person;
  if (!u) return access::PUBLIC().count(std::string(endpoint)) > 0;
  return access::allowed(*u, std::string(endpoint), "GET");
}

bool _feature(web::Request* r, std::string_view key) {
  if (!r) return true;
  const Value features = _features_value(r, r->conn());
  const Value* on = features.as_map().find(key);
  return !on || on->truthy();
}

bool _feature_page_on(web::Request* req, std::string_view endpoint) {
  auto it = site::PAGE_FEATURE().find(std::string(endpoint));
  return it == site::PAGE_FEATURE().end() || _feature(req, it->second);
}

bool _menu_ok(const access::Viewer& viewer, web::Request* req, std::string_view endpoint) {
  if (!_may(viewer, endpoint) || !_feature_page_on(req, endpoint)) return false;
  const site::Words* needs = site::lookup(site::MENU_NEEDS(), endpoint);
  if (!needs) return true;
  for (const auto& cap : *needs)
    if (viewer.can(cap)) return true;
  return false;
}

List _phone_tabs(web::Request& req) {
  List out;
  web::Request* r = &req;
  const access::Viewer viewer = site::viewer_of(req);
  std::string lit = site::phone_tab_of(r->endpoint);
  web::App& app = r->app();
  for (const auto& tab : site::PHONE_TABS()) {
    // A page this copy doesn't serve has no tab to open.
    if (!app.router().has(tab.endpoint) || !_may(viewer, tab.endpoint)) continue;
    out.push_back(Value::tuple(
        {Value(tab.key), Value(tab.label), Value(app.url_for(tab.endpoint)), Value(tab.icon), Value(tab.key == lit)}));
  }
  return out;
}

Map _prefs(db::Connection& c, const access::Viewer& viewer) {
  const access::User* u = viewer.person;
  Value stored;
  if (u && u->id) {
    auto rows = c.execute("SELECT ui_prefs FROM users WHERE id = ?", {Value(*u->id)}).fetchall();
    if (!rows.empty()) stored = rows[0][0];
  } else {
    stored = db::get_meta(c, "ui_prefs");
  }
  if (!stored.truthy() || !stored.is_string()) return {};
  auto j = nlohmann::ordered_json::parse(stored.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  return Value::from_json(j).as_map();
}

std::string _list_view(db::Connection& c, const access::Viewer& viewer) {
  Value v = _prefs(c, viewer).get("list_view");
  if (v.is_text())
    for (const auto& view : site::LIST_VIEWS())
      if (view.key == v.text()) return view.key;
  return "detailed";
}

namespace {
std::string start_page_on(web::Request& req, db::Connection& c);
}

std::string _start_page(web::Request& req) { return start_page_on(req, req.conn()); }

namespace {

std::string start_page_on(web::Request& req, db::Connection& c) {
  web::App& app = req.app();
  // A step whose page isn't built yet is skipped, so a new business still
  // lands somewhere it can start.
  const auto& not_built = site::run_state(app).not_built;
  if (_workbook_tools(c) && !not_built.contains("setup")) return address(app, "setup", "/setup");
  if (site::viewer_of(req).can("admin") && !db::get_meta(c, "features_asked").truthy() &&
      !not_built.contains("features_page")) {
    return address(app, "features_page", "/settings/features", Map{{"first", 1}});
  }
  return address(app, "welcome", "/welcome");
}

}  // namespace

bool mac_visitor(const web::Request* r) {
  if (paths::on_mac()) return true;
  if (!r) return false;
  return r->header("User-Agent").find("Macintosh") != std::string::npos;
}

namespace {

// The fixed word lists pages choose from: the same for every page, so made
// once and shared (the template engine never changes a value in place).
const Map& vocabularies() {
  static const Map made = [] {
    Map v;
    v.set("lot_statuses", words(vocab::LOT_STATUSES));
    v.set("order_statuses", words(vocab::ORDER_STATUSES));
    v.set("status_choices", words(site::STATUS_CHOICES()));
    v.set("customer_types", words(vocab::CUSTOMER_TYPES));
    v.set("customer_statuses", words(vocab::CUSTOMER_STATUSES));
    v.set("qc_categories", words(vocab::QC_CATEGORIES));
    v.set("expense_categories", words(vocab::EXPENSE_CATEGORIES));
    v.set("expense_tax_lines", as_map(vocab::EXPENSE_TAX_LINES));
    v.set("coa_flag_statuses", words(vocab::COA_FLAG_STATUSES));
    v.set("movement_types", words(vocab::MOVEMENT_TYPES));
    v.set("coa_doc_types", words(vocab::COA_DOC_TYPES));
    {
      List tests;
      for (const auto& t : vocab::COA_TESTS) tests.push_back(Value::tuple({t.key, t.label, t.usual}));
      v.set("coa_tests", Value(std::move(tests)));
    }
    v.set("coa_results", words(vocab::COA_RESULTS));
    v.set("payment_methods", words(vocab::PAYMENT_METHODS));
    v.set("carriers", words(vocab::CARRIERS));
    v.set("claim_statuses", words(vocab::CLAIM_STATUSES));
    v.set("kit_size", vocab::VIALS_PER_KIT);
    v.set("affiliate_statuses", words(vocab::AFFILIATE_STATUSES));
    v.set("discount_types", pairs(vocab::DISCOUNT_TYPES));
    v.set("commission_types", pairs(vocab::COMMISSION_TYPES));
    v.set("reship_reasons", words(vocab::RESHIP_REASONS));
    v.set("ruo_methods", words(vocab::RUO_METHODS));
    {
      List methods;
      for (const auto& m : vocab::LOT_PICK_METHODS) methods.push_back(Value::tuple({m.key, m.name, m.full, m.meaning}));
      v.set("lot_pick_methods", Value(std::move(methods)));
    }
    v.set("product_types", words(vocab::PRODUCT_TYPES));
    v.set("custom_coa_fields", pairs(vocab::CUSTOM_COA_FIELDS));
    v.set("receipt_doc_types", words(vocab::RECEIPT_DOC_TYPES));
    {
      List terms;
      for (const auto& t : calc::INVOICE_TERMS) terms.push_back(Value::tuple({t.days, Value(t.label)}));
      v.set("invoice_terms", Value(std::move(terms)));
    }
    // What the document store takes: the accept attribute of file inputs
    // and the size limit in whole MiB.
    v.set("coa_accept", files::allowed_accept());
    v.set("coa_max_mb", static_cast<int64_t>(files::MAX_BYTES / 1048576));
    return v;
  }();
  return made;
}

// The frame's words that are the same on every page of this program (the
// computer's words, the switch tests, the word lists, fixed tab rows): made
// once for the application as template globals, so no page sets them. A
// page's own value of the same name still comes first.
void install_fixed(web::App& app) {
  tmpl::Environment& env = app.templates();
  const bool mac = paths::on_mac();
  env.add_global("program_name", paths::PROGRAM_NAME);
  env.add_global("os_name", paths::os_name());
  env.add_global("on_mac", mac);
  env.add_global("pc", paths::pc());
  env.add_global("other_pcs", paths::other_pcs());
  env.add_global("Other_PCs", mac ? "Other Computers" : "Other PCs");
  env.add_global("key", paths::key());
  // These answer for the page that calls them: its person and its request.
  env.add_global(
      "may", Value(Function([](Args& a) { return Value(_may(helpers::viewer_in(a), a.get(0, "endpoint").str())); })));
  env.add_global("menu_ok", Value(Function([](Args& a) {
                   return Value(_menu_ok(helpers::viewer_in(a), web::request_of(a), a.get(0, "endpoint").str()));
                 })));
  env.add_global("feature",
                 Value(Function([](Args& a) { return Value(_feature(web::request_of(a), a.get(0, "key").str())); })));
  env.add_global(
      "feature_page_on",
      Value(Function([](Args& a) { return Value(_feature_page_on(web::request_of(a), a.get(0, "endpoint").str())); })));
  env.add_global(
      "section_on",
      Value(Function([](Args& a) { return Value(_section_on(web::request_of(a), a.get(0, "key").str())); })));
  {
    Map names;
    for (const auto& f : calc::FEATURES) names.set(std::string(f.key), Value(f.covers));
    env.add_global("feature_names", Value(std::move(names)));
  }
  // The what's-new note: none until the Settings pages register its function.
  env.add_global("update_whats_new", Value());
  env.add_global("server_mode", app.server_mode());
  env.add_global("list_views", site::list_views_value());
  for (const auto& [key, value] : vocabularies()) env.add_global(key, value);
  env.add_global("orders_tabs",
                 tab_rows({{{"orders", "Orders", "orders"}}, {{"shipping", "Shipping", "shipping_page"}}}));
  env.add_global("report_tabs", tab_rows({{{"pnl", "Profit & Loss", "pnl_page"}},
                                          {{"balance", "Balance Sheet", "balance_sheet_page"}},
                                          {{"states", "Sales by State", "sales_by_state"}},
                                          {{"salestax", "Sales Tax", "sales_tax_page"}}}));
  env.add_global("trademark", legal::SHOW ? std::string(legal::TRADEMARK) : std::string());
}

// What the frame shows of the business, its switches and the program's
// build: the same on every page until the data changes, so worked out once
// and kept with the connection while the database is unchanged. The
// documents' logo and colours are among them unless a store's brand stands
// in for the business's on this request (`branded`).
using Pairs = std::vector<std::pair<std::string, Value>>;

Pairs business_part(web::Request& req, db::Connection& c, const Map& settings, bool branded) {
  web::App& app = req.app();
  Pairs out;
  out.reserve(20);
  out.emplace_back("build_stamp", Value(paths::build_stamp()));
  out.emplace_back("workbook_tools", _workbook_tools(c));
  out.emplace_back("catalog_tabs", catalog_tabs(req));
  out.emplace_back("lot_pick", lot_pick_value(c));
  out.emplace_back("has_data", has_data(c));
  out.emplace_back("ruo_line", ruo_line_value(c));
  std::string name = text_or(settings, "company_name", paths::APP_NAME);
  out.emplace_back("company_name", name);
  out.emplace_back("company_set", filled(settings, "company_name"));
  {
    const Value* tagline = settings.find("company_tagline");
    out.emplace_back("company_tagline",
                     tagline ? Value(tagline->is_none() ? std::string() : tagline->str()) : Value("operations"));
  }
  out.emplace_back("company_initials", filled(settings, "company_initials")
                                           ? Value(settings.get("company_initials").str())
                                           : Value(_initials(Value(name))));
  out.emplace_back("logo_url", filled(settings, "logo_file") ? Value(logo_address(app, settings, Value())) : Value());
  out.emplace_back("kr_brand", !filled(settings, "logo_file") && !filled(settings, "company_name"));
  {
    Map logo_on;
    for (const auto& [place, label] : site::LOGO_PLACES()) {
      if (place == "slips") continue;
      logo_on.set(place, site::_logo_on(c, place));
    }
    out.emplace_back("logo_on", Value(std::move(logo_on)));
  }
  if (!branded) {
    out.emplace_back("doc_logo_url",
                     filled(settings, "logo_file") ? Value(logo_address(app, settings, Value())) : Value());
    std::string theme = vocab::theme_of(settings.get("theme"));
    out.emplace_back("print_accent", vocab::print_accent(theme));
    out.emplace_back("theme", std::move(theme));
  }
  return out;
}

std::shared_ptr<const Pairs> kept_business_part(web::Request& req, db::Connection& c, const Map& settings,
                                                bool branded) {
  // A store's brand is this request's own; the rest depends only on the
  // data and the application.
  if (branded) return std::make_shared<const Pairs>(business_part(req, c, settings, branded));
  // One connection may serve more than one application (tests do).
  char key[48];
  int n = std::snprintf(key, sizeof key, "frame:%p", static_cast<const void*>(&req.app()));
  const std::string_view name(key, static_cast<size_t>(n));
  return c.kept<Pairs>(name, [&] { return business_part(req, c, settings, false); });
}

// The person's list view, kept with the connection while nothing changes.
std::string kept_list_view(db::Connection& c, const access::User* u) {
  const std::string name = u && u->id ? "list_view:" + std::to_string(*u->id) : std::string("list_view");
  return *c.kept<std::string>(name, [&] { return _list_view(c, access::Viewer{u}); });
}

// The phone's tab bar. Nobody signed in and the owner of a computer with
// sign-in off have fixed rights, so theirs is kept with the connection per
// lit tab; a signed-in person's is worked out for each page.
Value kept_phone_tabs(web::Request& req, db::Connection& c) {
  const access::User* u = site::user_of(req);
  if (u && u != &access::NO_SIGN_IN()) return Value(_phone_tabs(req));
  const std::string lit = site::phone_tab_of(req.endpoint);
  const std::string name = std::string("tabs:") + (u ? "owner:" : "none:") + lit + ":" +
                           std::to_string(reinterpret_cast<uintptr_t>(&req.app()));
  return *c.kept<Value>(name, [&req] { return Value(_phone_tabs(req)); });
}

// The person as pages read it and their can(cap). The owner of a computer
// with sign-in off is one person for the life of the program: made once.
std::pair<Value, Value> person_values(const std::shared_ptr<const access::User>& user) {
  auto can = [](std::shared_ptr<const access::User> u) {
    return Value(Function([u](Args& a) { return Value(u && u->can(a.get(0, "cap").str())); }));
  };
  if (user && user.get() == &access::NO_SIGN_IN()) {
    static const std::pair<Value, Value> made{user_value(user), can(user)};
    return made;
  }
  return {user ? user_value(user) : Value(), can(user)};
}

}  // namespace

Map inject(web::Request& req) {
  Map ctx;
  inject_into(req, ctx);
  return ctx;
}

void inject_into(web::Request& req, Map& ctx) {
  db::Connection& c = req.conn();
  // Every row of the meta store, read once while the database is unchanged.
  const std::shared_ptr<const Map> kept_settings = db::meta_all(c);
  const Map& settings = *kept_settings;
  // What documents show: a store remembered for this request brings its
  // own details in place of the business's (the settings unchanged when
  // none is remembered).
  const Value brand_store = req.g.get("brand_store");
  const bool branded = brand_store.truthy();
  const std::shared_ptr<const access::User> user = site::shared_user_of(req);

  ctx.set("mac_visitor", mac_visitor(&req));

  // The person, permissions and switches.
  auto [person, can] = person_values(user);
  ctx.set("current_user", std::move(person));
  // What the display filters read the person from.
  ctx.set(helpers::VIEWER_NAME, helpers::viewer_value(user));
  ctx.set("can", std::move(can));
  Value off_here;
  if (!req.endpoint.empty() && !_feature_page_on(&req, req.endpoint))
    off_here = Value(site::PAGE_FEATURE().at(req.endpoint));
  ctx.set("feature_off_here", std::move(off_here));
  ctx.set("phone_tabs", kept_phone_tabs(req, c));
  const Value exceptions = nav_exceptions(req);
  ctx.set("nav_exceptions", exceptions);

  // The business, its switches and the program's build.
  const std::shared_ptr<const Pairs> business = kept_business_part(req, c, settings, branded);
  for (const auto& [key, value] : *business) ctx.set(key, value);
  // Worked out only by a page that draws the frame.
  ctx.set("sidebar", Value(Function([n = exceptions.is_null() ? int64_t{0} : exceptions.as_int(),
                                     tools = ctx.get("workbook_tools").truthy()](Args& a) {
            web::Request* r = web::request_of(a);
            return r ? Value(_sidebar(*r, n, tools)) : Value(List());
          })));
  ctx.set("list_view", kept_list_view(c, user.get()));
  ctx.set("today", clock::today());
  if (branded) {
    const Map doc = stores::brand_meta(c, settings, &req.g);
    ctx.set("doc_logo_url", filled(doc, "logo_file") ? Value(logo_address(req.app(), doc, brand_store)) : Value());
    std::string theme = vocab::theme_of(doc.get("theme"));
    ctx.set("theme", theme);
    ctx.set("print_accent", vocab::print_accent(theme));
  }
  ctx.set("copyright", legal::SHOW ? legal::copyright_line() : std::string());
}

void install(web::App& app) {
  helpers::register_filters(app.templates());
  install_fixed(app);
  // Drawn on the connection of the request that draws the page.
  app.templates().add_global("lot_states", Value(Function([](Args& a) {
                               web::Request* r = web::request_of(a);
                               if (!r) throw kr::Error("lot_states is drawn during a request");
                               return Value(lot_states(r->conn(), a.get(0, "lines")));
                             })));
  app.templates().add_global("card_fields", Value(Function([](Args& a) {
                               web::Request* r = web::request_of(a);
                               if (!r) throw kr::Error("card_fields is drawn during a request");
                               return Value(card_fields(*r, r->conn(), a.get(0, "page").str()));
                             })));
  app.templates().add_global("store_choices", Value(Function([](Args& a) {
                               web::Request* r = web::request_of(a);
                               if (!r) throw kr::Error("store_choices is drawn during a request");
                               List out;
                               for (const auto& [id, name] : stores::store_choices(r->conn()))
                                 out.push_back(Value::tuple({Value(id), Value(name)}));
                               return Value(std::move(out));
                             })));
  app.templates().add_global("store_tag", Value(Function([](Args& a) {
                               web::Request* r = web::request_of(a);
                               if (!r) throw kr::Error("store_tag is drawn during a request");
                               return Value(stores::store_tag(r->conn(), a.get(0, "order_id").str(), &r->g));
                             })));
  app.context_processor("inject", [](web::Request& req, Map& ctx) { inject_into(req, ctx); });
}

}  // namespace kr::page_context
