// kestrum-dev app: the whole application's address map.
//
//   app routes     every endpoint, its methods and its rule, by endpoint
#include "web/app.h"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "app/app.h"
#include "core/text.h"
#include "dev.h"
#include "paths/paths.h"

namespace app_verbs {

namespace {

int app_cmd(const std::vector<std::string>&) {
  kr::paths::load();
  auto app = kr::app::make_app();
  auto rules = app->router().rules();
  std::sort(rules.begin(), rules.end(), [](const auto& x, const auto& y) { return x.endpoint < y.endpoint; });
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

KR_DEV_COMMAND("app", "routes", app_cmd, "routes");

}  // namespace

}  // namespace app_verbs
