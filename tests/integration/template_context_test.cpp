// The common template context on a page served on 127.0.0.1: the business's
// name, the visitor's platform, who may see amounts, menus and tabs.
#include <gtest/gtest.h>

#include <fstream>

#include "access/access.h"
#include "db/db.h"
#include "page_context/context.h"
#include "support/server.h"
#include "web/session.h"

namespace template_context_test {

namespace t = kr::testing;
namespace w = kr::web;
using kr::Map;
using kr::Value;

namespace {

// A page that prints the context's names and filter outputs, one per line.
const char* PAGE =
    "name={{ company_name }}\n"
    "initials={{ company_initials }}\n"
    "set={{ company_set }} brand={{ kr_brand }} logo={{ logo_url }}\n"
    "tagline={{ company_tagline }}\n"
    "mac={{ mac_visitor }} on_mac={{ on_mac }} os={{ os_name }} pcs={{ Other_PCs }} key={{ key }}\n"
    "money={{ 1234.5|money }} pct={{ 0.125|pct }}\n"
    "can={{ can('view_sales') }} user={{ current_user.name if current_user else 'nobody' }}\n"
    "menu={{ menu_ok('low_stock') }},{{ menu_ok('qc') }},{{ menu_ok('pnl_page') }}\n"
    "tabs={% for t in phone_tabs %}{{ t[0] }}{{ '*' if t[4] }} {% endfor %};\n"
    "off={{ feature_off_here }}\n"
    "view={{ list_view }} choices={{ status_choices|join(',') }}\n"
    "catalog={% for t in catalog_tabs %}{{ t[0] }} {% endfor %};\n"
    "logo_on={{ logo_on.invoices }},{{ logo_on.emails }},{{ 'slips' in logo_on }}\n"
    "theme={{ theme }} accent={{ print_accent }}\n"
    "states={% for k, v in lot_states([{'lot_id': 'L-1'}, {'lot_id': None}])|dictsort %}{{ k }}:{{ v }} {% endfor %};\n"
    "nav={{ nav_exceptions }}\n"
    "doc_logo={{ doc_logo_url }}\n"
    "coa_accept={{ coa_accept }} coa_max_mb={{ coa_max_mb }}\n"
    "side={% for g in sidebar() %}[{{ g.heading }}:{% for e in g.entries %} {{ e.endpoint }}{{ '*' if e.current }}"
    "{{ '#' ~ e.badge if e.badge is not none }}{% endfor %}]{% endfor %}\n";

struct Site {
  t::TempDir templates;
  std::unique_ptr<t::AppServer> server;

  explicit Site(const std::function<void(w::App&)>& more = {}) {
    std::ofstream(templates / "context.html") << PAGE;
    w::AppOptions o;
    o.template_dir = templates.path();
    o.testing = true;
    server = std::make_unique<t::AppServer>(
        [&](w::App& app) {
          auto page = [](w::Request& r) { return r.app().render(r, "context.html"); };
          app.route("/orders", "orders", {"GET"}, page);
          app.route("/dashboard", "dashboard", {"GET"}, page);
          app.route("/pnl", "pnl_page", {"GET"}, page);
          app.route("/lab", "coa_public", {"GET"}, page);
          app.route("/inventory", "inventory", {"GET"}, page);
          app.route("/more", "more_page", {"GET"}, page);
          app.route("/exceptions", "exceptions_page", {"GET"}, [](w::Request& r) {
            r.g.set("exceptions", Value(Map{{"open_balances", Value::list({1, 2, 3})},
                                            {"overpaid", Value::list({1, 2})},
                                            {"not_a_bucket", Value::list({1})}}));
            return r.app().render(r, "context.html");
          });
          // A document for one store's orders names that store's logo.
          app.route("/doc", "order_invoice", {"GET"}, [](w::Request& r) {
            r.g.set("brand_store", 2);
            return r.app().render(r, "context.html");
          });
          if (more) more(app);
        },
        o);
  }
  std::unique_ptr<kr::db::Connection> conn() { return kr::db::connect(); }
  // The page's line that starts with `name=`.
  static std::string line(const std::string& page, const std::string& name) {
    size_t at = page.find(name + "=");
    if (at == std::string::npos) return "(missing " + name + ")";
    at += name.size() + 1;
    return page.substr(at, page.find('\n', at) - at);
  }
};

// A browser signed in as a new account of `role`; sign-in is switched on.
t::Browser signed_in(Site& site, const std::string& role, const std::string& name) {
  auto c = site.conn();
  if (kr::access::active_owner_count(*c) == 0) kr::access::create_user(*c, "boss", "a long password 1", "owner");
  auto made = kr::access::create_user(*c, name, "a long password 1", role, name);
  kr::db::set_meta(*c, "require_login", "1");
  c->commit();
  Map session{
      {"uid", Value(*made.id)}, {"ver", 1}, {"sid", kr::access::new_sid()}, {"ep", kr::access::session_epoch(*c)}};
  t::Browser b(*site.server);
  b.set_cookie(w::encode_session(site.server->app().signer(), session));
  return b;
}

}  // namespace

TEST(TemplateContext, NewBusinessOnThisComputer) {
  Site site;
  t::Browser b(*site.server);
  auto r = b.get("/orders", {{"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string& p = r->body;
  EXPECT_EQ(Site::line(p, "name"), "Kestrum");
  EXPECT_EQ(Site::line(p, "initials"), "KES");
  EXPECT_EQ(Site::line(p, "set"), "False brand=True logo=None");
  EXPECT_EQ(Site::line(p, "tagline"), "operations");
  EXPECT_EQ(Site::line(p, "mac"), "True on_mac=False os=this computer pcs=Other PCs key=Ctrl");
  // Sign-in off: the implicit owner sees amounts and every menu.
  EXPECT_EQ(Site::line(p, "money"), "$1,234.50 pct=12.5%");
  EXPECT_EQ(Site::line(p, "can"), "True user=Owner");
  EXPECT_EQ(Site::line(p, "menu"), "True,True,True");
  // Only the tabs whose pages this copy serves; the page's own tab is lit.
  EXPECT_EQ(Site::line(p, "tabs"), "home orders* stock more ;");
  EXPECT_EQ(Site::line(p, "off"), "None");
  EXPECT_EQ(Site::line(p, "view"), "detailed choices=Pending,Shipped,Delivered,Cancelled,Refunded");
  EXPECT_EQ(Site::line(p, "catalog"), "catalog lists codes sales ;");
  EXPECT_EQ(Site::line(p, "logo_on"), "True,True,False");
  EXPECT_EQ(Site::line(p, "theme"), "brand accent=#0b726d");
  EXPECT_EQ(Site::line(p, "states"), ";");
  EXPECT_EQ(Site::line(p, "nav"), "0");  // the badge's count: nothing counts exceptions yet
  // What the document store takes, for file inputs.
  EXPECT_EQ(Site::line(p, "coa_accept"),
            ".csv,.docx,.eml,.gif,.jpeg,.jpg,.pdf,.png,.tif,.tiff,.txt,.webp,.xlsx coa_max_mb=25");

  // Other browsers: "Macintosh" only as written.
  for (const char* agent : {"Mozilla/5.0 (X11; Linux x86_64)", "mozilla/5.0 (macintosh)", ""}) {
    auto other = b.get("/orders", {{"User-Agent", agent}});
    EXPECT_EQ(Site::line(other->body, "mac").substr(0, 5), "False") << agent;
  }
}

TEST(TemplateContext, SettingsSavedShowOnTheNextPage) {
  Site site;
  {
    auto c = site.conn();
    kr::db::set_meta(*c, "company_name", "north-west labs");
    // Saved empty, which the meta store keeps only when written directly.
    c->execute("INSERT INTO meta (k, v) VALUES ('company_tagline', '')");
    kr::db::set_meta(*c, "logo_file", "logo.png");
    kr::db::set_meta(*c, "logo_on_invoices", "0");
    kr::db::set_meta(*c, "logo_on_emails", "no");
    kr::db::set_meta(*c, "theme", "no such theme");
    kr::db::set_meta(*c, "ui_prefs", R"({"list_view": "compact"})");
    kr::db::set_meta(*c, "features", R"({"wholesale": false, "reports": false})");
    c->execute("INSERT INTO products (sku, product_name) VALUES ('P1', 'Thing')");
    c->execute("INSERT INTO lots (lot_id, sku, status) VALUES ('L-1', 'P1', 'Hold')");
    c->commit();
  }
  t::Browser b(*site.server);
  auto r = b.get("/pnl");
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string& p = r->body;
  EXPECT_EQ(Site::line(p, "name"), "north-west labs");
  EXPECT_EQ(Site::line(p, "initials"), "NWL");
  EXPECT_EQ(Site::line(p, "set"), "True brand=False logo=/branding/logo?v=1");
  EXPECT_EQ(Site::line(p, "tagline"), "");
  EXPECT_EQ(Site::line(p, "logo_on"), "False,True,False");
  EXPECT_EQ(Site::line(p, "theme"), "brand accent=#0b726d");
  EXPECT_EQ(Site::line(p, "view"), "compact choices=Pending,Shipped,Delivered,Cancelled,Refunded");
  // The reports part is off: its pages leave the menus and this page says so.
  EXPECT_EQ(Site::line(p, "off"), "reports");
  EXPECT_EQ(Site::line(p, "menu"), "True,True,False");
  EXPECT_EQ(Site::line(p, "catalog"), "catalog codes sales ;");
  EXPECT_EQ(Site::line(p, "states"), "L-1:Hold ;");
  EXPECT_EQ(Site::line(p, "tabs"), "home orders stock more* ;");

  EXPECT_EQ(Site::line(p, "doc_logo"), "/branding/logo?v=1");
  auto doc = b.get("/doc");
  EXPECT_EQ(Site::line(doc->body, "doc_logo"), "/branding/logo?v=1&amp;store=2");

  auto exceptions = b.get("/exceptions");
  EXPECT_EQ(Site::line(exceptions->body, "nav"), "5");
}

TEST(TemplateContext, WhoMaySeeAmounts) {
  Site site;
  // A shipping clerk has neither view_sales nor the money menus.
  t::Browser clerk = signed_in(site, "shipping", "Sam");
  auto r = clerk.get("/orders");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(Site::line(r->body, "money"), "\u2014 pct=12.5%");
  EXPECT_EQ(Site::line(r->body, "can"), "False user=Sam");
  // receive opens the stock pages' menus, but not QC; no P&L for the clerk.
  EXPECT_EQ(Site::line(r->body, "menu"), "True,False,False");
  EXPECT_EQ(Site::line(r->body, "tabs"), "home orders* stock more ;");

  t::Browser manager = signed_in(site, "manager", "Max");
  auto m = manager.get("/orders");
  ASSERT_EQ(m->status, 200) << m->body;
  EXPECT_EQ(Site::line(m->body, "money"), "$1,234.50 pct=12.5%");
  EXPECT_EQ(Site::line(m->body, "can"), "True user=Max");

  // A page open to all, with nobody signed in: no person, so can() is false
  // for everything, while the money filter (nobody to hide it from) shows
  // the amount, as documents made in the background do.
  t::Browser anonymous(*site.server);
  auto a = anonymous.get("/lab");
  ASSERT_EQ(a->status, 200) << a->body;
  EXPECT_EQ(Site::line(a->body, "can"), "False user=nobody");
  EXPECT_EQ(Site::line(a->body, "money"), "$1,234.50 pct=12.5%");
  EXPECT_EQ(Site::line(a->body, "menu"), "False,False,False");
  EXPECT_EQ(Site::line(a->body, "tabs"), ";");
}

TEST(TemplateContext, StartPage) {
  std::string seen;
  Site site([&](w::App& app) {
    app.route("/start", "welcome", {"GET"}, [&](w::Request& r) {
      seen = kr::page_context::_start_page(r);
      return w::Response::html("ok");
    });
  });
  kr::testing::EnvVar wb("KR_WORKBOOK_IMPORT", std::nullopt);
  // The owner of a new business is asked which parts of the app it uses.
  t::Browser owner(*site.server);
  owner.get("/start");
  EXPECT_EQ(seen, "/settings/features?first=1");
  {
    auto c = site.conn();
    kr::db::set_meta(*c, "features_asked", "1");
    c->commit();
  }
  owner.get("/start");
  EXPECT_EQ(seen, "/start");
  {
    auto c = site.conn();
    kr::db::set_meta(*c, "features_asked", "");
    c->commit();
  }
  // Staff without admin are never asked.
  t::Browser staff = signed_in(site, "manager", "Max");
  staff.get("/start");
  EXPECT_EQ(seen, "/start");
  // The workbook import comes before any other start.
  {
    kr::testing::EnvVar on("KR_WORKBOOK_IMPORT", "1");
    staff.get("/start");
    EXPECT_EQ(seen, "/setup");
  }
}

TEST(TemplateContext, SidebarHoldsTheServedPagesOfThePersonsMenus) {
  auto page = [](w::Request& r) { return r.app().render(r, "context.html"); };
  Site site([&](w::App& app) {
    app.route("/lots/<lot_id>", "lot_detail", {"GET"}, page);
    app.route("/reconciliation", "reconciliation", {"GET"}, page);
  });
  t::Browser owner(*site.server);
  // Pages this copy doesn't serve are left out, and groups left empty with
  // them; the request's page is marked, and the badge sits on Exceptions.
  EXPECT_EQ(Site::line(owner.get("/orders")->body, "side"),
            "[None: dashboard orders* inventory][Money &amp; Checks: pnl_page exceptions_page#0]");
  EXPECT_EQ(Site::line(owner.get("/exceptions")->body, "side"),
            "[None: dashboard orders inventory][Money &amp; Checks: pnl_page exceptions_page*#5]");
  // A page the menus don't list marks the tab it lights; one in no tab's set
  // marks nothing.
  EXPECT_EQ(Site::line(owner.get("/lots/L-1")->body, "side"),
            "[None: dashboard orders inventory*][Money &amp; Checks: pnl_page exceptions_page#0]");
  EXPECT_EQ(Site::line(owner.get("/doc")->body, "side"),
            "[None: dashboard orders inventory][Money &amp; Checks: pnl_page exceptions_page#0]");
  // The workbook check only where the one-off import applies; a switched-off
  // part of the app leaves the menus.
  {
    auto c = site.conn();
    kr::db::set_meta(*c, "imported_from", "Books 2025.xlsx");
    kr::db::set_meta(*c, "features", R"({"reports": false})");
    c->commit();
  }
  EXPECT_EQ(Site::line(owner.get("/reconciliation")->body, "side"),
            "[None: dashboard orders inventory][Money &amp; Checks: exceptions_page#0][Varnel: reconciliation*]");
  // A shipping clerk's menus hold neither the money pages nor Exceptions.
  t::Browser clerk = signed_in(site, "shipping", "Sam");
  EXPECT_EQ(Site::line(clerk.get("/orders")->body, "side"), "[None: dashboard orders* inventory]");
}

}  // namespace template_context_test
