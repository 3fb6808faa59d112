#include "app/app.h"

#include "calc/reports/undated.h"
#include "page_context/context.h"
#include "page_context/stored.h"
#include "pages/catalog/routes.h"
#include "pages/coa/routes.h"
#include "pages/customers/routes.h"
#include "pages/data/routes.h"
#include "pages/home/routes.h"
#include "pages/inventory/routes.h"
#include "pages/money/routes.h"
#include "pages/orders/routes.h"
#include "pages/sales/routes.h"
#include "pages/settings/routes.h"
#include "pages/signin/routes.h"
#include "secrets/secrets.h"
#include "shipping/carriers.h"
#include "site/effects.h"
#include "site/site.h"
#include "site/tables.h"
#include "stores/catalog_links.h"
#include "stores/push.h"
#include "woo/neighbours.h"

namespace kr::app {

std::unique_ptr<web::App> make_site(web::AppOptions options) {
  if (!options.data_key) options.data_key = [] { return secrets::data_key(); };
  auto app = std::make_unique<web::App>(std::move(options));
  site::install(*app);
  // The header badge on every page, its background recount and the sidebar.
  site::run_state(*app).exception_count = [](db::Connection& conn) { return calc::exception_count(conn); };
  // The page filters and the context every template sees.
  page_context::install(*app);
  // A save that doesn't stand leaves none of the files it stored behind.
  page_context::remove_unsaved_files(*app);
  // A carrier's tracking page, and the words for why an order can't ship.
  app->templates().add_global("track_url", Value(Function([](Args& a) {
                                auto url = shipping::tracking_url(a.get(0, "carrier"), a.get(1, "number"));
                                return url ? Value(*url) : Value();
                              })));
  Map attention;
  for (const auto& [code, label] : site::ATTENTION_LABEL()) attention.set(code, Value(label));
  app->templates().add_global("attention_label", Value(std::move(attention)));
  // The stores are told about changes here by the store check's own pushes.
  stores::push_hooks().woo = [](db::Connection& c) { woo::push_changes(c); };
  stores::push_hooks().woo_prices = [](db::Connection& c) {
    stores::push_prices_everywhere(c);
    woo::push_prices_everywhere(c);
  };
  return app;
}

void add_pages(web::App& app) {
  // Page groups register here, in their loading order.
  pages::routes_pages::register_routes(app);
  pages::routes_orders::register_routes(app);
  pages::routes_inventory::register_routes(app);
  pages::routes_coa::register_routes(app);
  pages::routes_customers::register_routes(app);
  pages::money::register_routes(app);
  pages::catalog::register_routes(app);
  pages::routes_settings::register_routes(app);
  pages::home::register_routes(app);
  pages::routes_data::register_routes(app);
  pages::routes_sales::register_routes(app);
}

std::unique_ptr<web::App> make_app(web::AppOptions options) {
  auto app = make_site(std::move(options));
  add_pages(*app);
  add_placeholders(*app);
  return app;
}

}  // namespace kr::app
