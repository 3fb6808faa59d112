// kestrum-dev web: the application's address map, a page as a limited role
// sees it, and the clean-up of stale pending uploads.
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <iterator>

#include "access/access.h"
#include "app/app.h"
#include "core/text.h"
#include "dev.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "web/app.h"

namespace {

// Picks one of three jobs by the first word; each loads the paths before its main work. The routes
// and lock verbs also build the whole application, one to list its router's rules, the other to
// give lock_page a request. Anything else prints the usage and returns 2.
int web_cmd(const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "routes") {
    kr::paths::load();
    auto app = kr::app::make_app();
    auto rules = app->router().rules();
    std::sort(rules.begin(), rules.end(), [](const auto& x, const auto& y) { return x.endpoint < y.endpoint; });
    // The endpoint column is at least 8 wide and gets 2 spaces more: a longest name of 20 makes it
    // 22.
    size_t w = 8;
    for (const auto& r : rules) w = std::max(w, r.endpoint.size());
    for (const auto& r : rules) {
      std::vector<std::string> shown;
      for (const auto& m : r.methods)
        if (m != "HEAD" && m != "OPTIONS") shown.push_back(m);
      std::cout << std::left << std::setw(static_cast<int>(w) + 2) << r.endpoint << std::setw(18)
                << kr::text::join(shown, ",") << r.rule << "\n";
    }
    return 0;
  }
  if (a.size() == 3 && a[0] == "lock") {
    // kestrum-dev web lock ROLE PATH < page.html
    if (!kr::access::is_role(a[1])) {
      std::cerr << "no such role: " << a[1] << "\n";
      return 2;
    }
    kr::paths::load();
    auto app = kr::app::make_app();
    kr::access::User who(std::nullopt, std::string("dev"), "Dev", a[1]);
    kr::web::Request req(*app, "GET", a[2]);
    // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
    // iterators keep whitespace, so the page arrives unchanged.
    std::string html((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::cout << (who.is_full() ? html : kr::site::lock_page(req, who, html));
    return 0;
  }
  if (!a.empty() && a[0] == "clean-pending") {
    kr::paths::load();
    // Fractions work: 0.5 is thirty minutes.
    double hours = a.size() > 1 ? std::stod(a[1]) : 24;
    for (const auto& name : kr::site::clean_pending(kr::paths::data_dir(), hours)) std::cout << name << "\n";
    return 0;
  }
  std::cerr << "usage: kestrum-dev web routes | lock ROLE PATH < page.html | clean-pending [HOURS]\n";
  return 2;
}

KR_DEV_COMMAND("web", "routes | lock ROLE PATH | clean-pending [HOURS]", web_cmd);

}  // namespace
