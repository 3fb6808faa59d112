// The frame's sidebar: the menu tables filtered for the person looking.
#include <optional>

#include "helpers/context.h"
#include "site/tables.h"
#include "web/app.h"

namespace kr::helpers {

namespace {

struct Item {
  std::string tab;  // the phone tab a top entry stands for; empty in the groups
  std::string endpoint, label, url, icon;
  std::optional<int64_t> badge;
  bool current = false;
};

struct Group {
  std::string heading;
  std::vector<Item> items;
};

Value item_value(const Item& it) {
  return Value(Map{
      {"endpoint", Value(it.endpoint)},
      {"label", Value(it.label)},
      {"url", Value(it.url)},
      {"icon", it.icon.empty() ? Value() : Value(it.icon)},
      {"current", Value(it.current)},
      {"badge", Value(it.badge)},
  });
}

// The request's page, or failing that the top entry of the tab its page
// lights: the first entry that matches is the one marked.
void mark_current(std::vector<Group>& groups, const std::string& here) {
  for (auto& g : groups)
    for (auto& it : g.items)
      if (it.endpoint == here) {
        it.current = true;
        return;
      }
  const std::string lit = site::phone_tab_of(here);
  for (auto& it : groups.front().items)
    if (it.tab == lit) {
      it.current = true;
      return;
    }
}

}  // namespace

List _sidebar(int64_t exceptions, bool workbook_tools) {
  List out;
  web::Request* r = web::App::current();
  if (!r) return out;
  web::App& app = r->app();
  // A page this copy doesn't serve has nothing to link to.
  auto shown = [&](const std::string& endpoint) { return app.router().has(endpoint) && _menu_ok(endpoint); };

  std::vector<Group> groups(1);
  for (const auto& tab : site::PHONE_TABS()) {
    // The More page gathers what the sidebar lists itself.
    if (tab.key == "more" || !shown(tab.endpoint)) continue;
    groups[0].items.push_back({tab.key, tab.endpoint, tab.label, app.url_for(tab.endpoint), tab.icon, {}, false});
  }
  for (const auto& g : site::MORE_GROUPS()) {
    Group group{g.heading, {}};
    for (const auto& e : g.entries) {
      // The one-off workbook import's check is offered only where it applies.
      if (e.endpoint == "reconciliation" && !workbook_tools) continue;
      if (!shown(e.endpoint)) continue;
      Item it{{}, e.endpoint, e.title, app.url_for(e.endpoint, e.args), {}, {}, false};
      if (e.endpoint == "exceptions_page") it.badge = exceptions;
      group.items.push_back(std::move(it));
    }
    groups.push_back(std::move(group));
  }
  mark_current(groups, r->endpoint);

  for (const auto& g : groups) {
    if (g.items.empty()) continue;
    List items;
    for (const auto& it : g.items) items.push_back(item_value(it));
    out.push_back(Value(Map{{"heading", g.heading.empty() ? Value() : Value(g.heading)}, {"entries", Value(items)}}));
  }
  return out;
}

}  // namespace kr::helpers
