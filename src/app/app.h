// The program's application: the framework's App with everything this
// product puts on it. The one place the parts are put together; the desktop
// start-up, kestrum-dev and the tests all make their application here.
#pragma once

#include <memory>

#include "web/app.h"

namespace kr::app {

// An App with the installation's data key (unless `options` brings one),
// the shared site behaviour, the page helpers and every page group, in
// their loading order.
std::unique_ptr<web::App> make_app(web::AppOptions options = web::options_from_environment());

// The same App without the page groups: the site behaviour and page helpers
// only, for a test that registers pages of its own.
std::unique_ptr<web::App> make_site(web::AppOptions options = web::options_from_environment());

// Registers every page group on `app`, in their loading order.
void add_pages(web::App& app);
// Registers a 501 answer for every known page address whose endpoint no
// page group has registered, so links, menus and permission tests work
// before those pages exist. Call after every page group.
void add_placeholders(web::App& app);

}  // namespace kr::app
