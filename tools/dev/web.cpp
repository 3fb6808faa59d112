// kestrum-dev web: the application's address map.
#include <algorithm>
#include <iomanip>
#include <iostream>

#include "core/paths.h"
#include "core/text.h"
#include "dev.h"
#include "web/app.h"

namespace {

int web_cmd(const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "routes") {
    kr::paths::load();
    auto app = kr::web::make_app();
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
  std::cerr << "usage: kestrum-dev web routes\n";
  return 2;
}

KR_DEV_COMMAND("web", "routes", web_cmd);

}  // namespace
