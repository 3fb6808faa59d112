// The addresses of pages not built yet, answered 501 until their page group
// registers the endpoint itself.
#include "app/app.h"
#include "pages/shared/placeholder.h"
#include "site/effects.h"

namespace kr::app {

namespace {

// The rows run in order of endpoint name, not of address, and add_placeholders registers them in
// that order: the affiliate_detail address with its variable part comes before /affiliates/new.
// The endpoint is what ties a row to the real page, so it must be spelled exactly as the page
// group registers it; under another spelling the row would be added beside the finished page. A
// row can stay after its page is built, since it is then skipped.
const std::vector<pages::RouteRow>& PLACEHOLDERS() {
  // Built on the first call, not at program start, and kept until the program ends, so the
  // reference handed out stays good for as long as an application runs.
  static const std::vector<pages::RouteRow> table{
      {"/about/open-source", "about_licenses", {"GET"}},
      {"/about", "about_page", {"GET"}},
      {"/account/password", "account_password", {"GET", "POST"}},
      {"/account/two-step", "account_two_step", {"GET", "POST"}},
      {"/affiliates/<affiliate_id>", "affiliate_detail", {"GET", "POST"}},
      {"/affiliates/new", "affiliate_new", {"GET", "POST"}},
      {"/agreement", "agreement_page", {"GET", "POST"}},
      {"/settings/stop", "app_quit", {"POST"}},
      {"/settings/background", "background_setting", {"POST"}},
      {"/prefs/card-fields", "card_fields_pref", {"POST"}},
      {"/catalog", "catalog", {"GET"}},
      {"/codes/new", "code_form", {"GET", "POST"}},
      {"/", "dashboard", {"GET"}},
      {"/dashboard/layout", "dashboard_customize", {"POST"}},
      {"/ezformz/check", "ezformz_check", {"POST"}},
      {"/ezformz/coupons", "ezformz_coupons", {"POST"}},
      {"/ezformz/<ez_id>/dismiss", "ezformz_dismiss", {"POST"}},
      {"/ezformz/import/match", "ezformz_import_match", {"GET", "POST"}},
      {"/ezformz/import/preview", "ezformz_import_preview", {"POST"}},
      {"/ezformz/import/run", "ezformz_import_run", {"POST"}},
      {"/ezformz/match/forget", "ezformz_match_forget", {"POST"}},
      {"/ezformz/<ez_id>/not-them", "ezformz_not_them", {"POST"}},
      {"/ezformz", "ezformz_page", {"GET"}},
      {"/ezformz/prices", "ezformz_prices", {"POST"}},
      {"/ezformz/<ez_id>/resolve", "ezformz_resolve", {"POST"}},
      {"/ezformz/<ez_id>/skip", "ezformz_skip", {"POST"}},
      {"/ezformz/stock", "ezformz_stock", {"POST"}},
      {"/ezformz/units", "ezformz_units", {"POST"}},
      {"/prefs/list-view", "list_view_pref", {"POST"}},
      {"/my/orders/<order_id>/lines/add", "my_order_line_add", {"POST"}},
      {"/my/orders/<order_id>/lines/<int:line_id>/remove", "my_order_line_remove", {"POST"}},
      {"/my/orders/<order_id>/ship", "my_order_ship", {"POST"}},
      {"/my/own/<int:sale_id>/add", "my_own_add", {"POST"}},
      {"/my/own/<int:sale_id>/cancel", "my_own_cancel", {"POST"}},
      {"/my/own/new", "my_own_new", {"POST"}},
      {"/my/own/<int:sale_id>/paid", "my_own_paid", {"POST"}},
      {"/my/own/<int:sale_id>/lines/<int:line_id>/remove", "my_own_remove", {"POST"}},
      {"/my/own/<int:sale_id>", "my_own_sale", {"GET"}},
      {"/my/own", "my_own_sales", {"GET"}},
      {"/my/own/<int:sale_id>/ship", "my_own_ship", {"POST"}},
      {"/settings/network", "network_setting", {"POST"}},
      {"/catalog/price-lists/<int:list_id>", "price_list_detail", {"GET", "POST"}},
      {"/catalog/price-lists", "price_lists_page", {"GET", "POST"}},
      {"/codes", "promo_codes_page", {"GET"}},
      {"/sales-people/<int:pid>/move-back", "sales_move_back", {"POST"}},
      {"/sales-people/<int:pid>/move-out", "sales_move_out", {"POST"}},
      {"/sales-people/<int:pid>/moves/<int:move_id>/undo", "sales_move_undo", {"POST"}},
      {"/settings/connect", "settings_connect", {"POST"}},
      {"/settings/ezformz", "settings_ezformz", {"POST"}},
      {"/settings/ezformz/wording", "settings_ezformz_wording", {"POST"}},
      {"/settings/shortcuts", "settings_shortcuts", {"POST"}},
      {"/settings/woocommerce", "settings_woo", {"POST"}},
      {"/settings/woocommerce/brand", "settings_woo_brand", {"POST"}},
      {"/settings/sign-in", "sign_in_setting", {"POST"}},
      {"/catalog/<path:sku>", "sku_detail", {"GET"}},
      {"/support/bundle.zip", "support_bundle", {"GET"}},
      {"/support", "support_page", {"GET"}},
      {"/settings/users/<int:uid>/two-step-reset", "user_two_step_reset", {"POST"}},
      {"/welcome", "welcome", {"GET"}},
      {"/woocommerce/check", "woo_check", {"POST"}},
      {"/woocommerce/coupons", "woo_coupons", {"POST"}},
      {"/woocommerce/<int:woo_id>/dismiss", "woo_dismiss", {"POST"}},
      {"/woocommerce/import/preview", "woo_import_preview", {"POST"}},
      {"/woocommerce/import/run", "woo_import_run", {"POST"}},
      {"/woocommerce/match/forget", "woo_match_forget", {"POST"}},
      {"/woocommerce/<int:woo_id>/not-them", "woo_not_them", {"POST"}},
      {"/woocommerce", "woo_page", {"GET"}},
      {"/woocommerce/prices", "woo_prices", {"POST"}},
      {"/woocommerce/<int:woo_id>/resolve", "woo_resolve", {"POST"}},
      {"/woocommerce/<int:woo_id>/skip", "woo_skip", {"POST"}},
      {"/woocommerce/stock", "woo_stock", {"POST"}},
      {"/woocommerce/units", "woo_units", {"POST"}},
  };
  return table;
}

}  // namespace

// Works by asking the router what it already has, so the result depends on when it is called. Run
// before add_pages, it would find none of the page groups' endpoints, take their addresses with
// the 501 answer, and the groups would then register the same endpoints a second time. make_app
// keeps the right order.
void add_placeholders(web::App& app) {
  for (const auto& p : PLACEHOLDERS()) {
    // The endpoint name alone decides; address and methods aren't compared. If a page group has
    // registered "affiliate_new" for GET only, the whole row is skipped and POST to
    // /affiliates/new gets no placeholder either.
    if (app.router().has(p.endpoint)) continue;
    // The real address and methods go in with the shared not_built handler, so the endpoint name
    // is known to the router just as the finished page's would be.
    app.route(p.rule, p.endpoint, p.methods, pages::not_built);
    // Recorded after the route is in, so a route call that throws leaves no name behind. The set
    // belongs to this application's run state: two applications in one process each keep their
    // own, and an endpoint skipped above never enters it.
    site::run_state(app).not_built.insert(p.endpoint);
  }
}

}  // namespace kr::app
