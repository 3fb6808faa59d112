// The frame's sidebar: the menu tables filtered for the person looking.
#include <optional>

#include "access/access.h"
#include "page_context/context.h"
#include "page_context/toolkit.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"
#include "web/app.h"

namespace kr::page_context {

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

// Everything a sidebar is drawn from besides the application's own tables
// and addresses: what the person may open (no one, or a role's rule for
// sales people and the capabilities), the switches the request sees, the
// page and the two arguments.
std::string sidebar_key(web::Request& r, int64_t exceptions, bool workbook_tools) {
  std::string key;
  if (const access::User* u = site::user_of(r)) {
    key += u->role == "sales" ? 's' : 'p';
    key += std::to_string(u->caps.bits());
  } else {
    key += '-';
  }
  key += '|';
  const Value features = _features_value(&r, r.conn());
  for (const auto& [name, on] : features.as_map()) {
    key += name;
    key += on.truthy() ? "=1;" : "=0;";
  }
  key += '|';
  key += r.endpoint;
  key += '|';
  key += std::to_string(exceptions);
  key += workbook_tools ? "|t" : "|f";
  return key;
}

// Sidebars kept per application; a frozen one no longer gains pages, so its
// menus and addresses stay what they were.
constexpr size_t SIDEBARS_KEPT = 256;

List draw_sidebar(web::Request* r, int64_t exceptions, bool workbook_tools);

}  // namespace

std::vector<MenuGroup> _menu_groups(const access::Viewer& viewer, web::Request* req, bool workbook_tools) {
  std::vector<MenuGroup> out;
  const web::App* app = req ? &req->app() : nullptr;
  for (const auto& g : site::MORE_GROUPS()) {
    MenuGroup group{g.heading, {}};
    for (const auto& e : g.entries) {
      // The one-off workbook import's check is offered only where it applies.
      if (e.endpoint == "reconciliation" && !workbook_tools) continue;
      // A page this copy doesn't serve has nothing to link to.
      if (!app || !app->router().has(e.endpoint) || !_menu_ok(viewer, req, e.endpoint)) continue;
      group.lines.push_back({e.endpoint, e.title, e.subtitle, app->url_for(e.endpoint, e.args)});
    }
    out.push_back(std::move(group));
  }
  return out;
}

List _sidebar(web::Request& req, int64_t exceptions, bool workbook_tools) {
  web::Request* r = &req;
  web::App& app = r->app();
  if (!app.frozen() || !app.run_state) return draw_sidebar(r, exceptions, workbook_tools);
  site::RunState& state = site::run_state(app);
  std::string key = sidebar_key(*r, exceptions, workbook_tools);
  {
    std::lock_guard lock(state.sidebar_mu);
    if (auto it = state.sidebars.find(key); it != state.sidebars.end()) return it->second;
  }
  // The template engine never changes a value in place, so pages share one.
  List out = draw_sidebar(r, exceptions, workbook_tools);
  std::lock_guard lock(state.sidebar_mu);
  if (state.sidebars.size() >= SIDEBARS_KEPT) state.sidebars.clear();
  state.sidebars.emplace(std::move(key), out);
  return out;
}

namespace {

List draw_sidebar(web::Request* r, int64_t exceptions, bool workbook_tools) {
  List out;
  web::App& app = r->app();
  // A page this copy doesn't serve has nothing to link to.
  const access::Viewer viewer = site::viewer_of(*r);
  auto shown = [&](const std::string& endpoint) { return app.router().has(endpoint) && _menu_ok(viewer, r, endpoint); };

  std::vector<Group> groups(1);
  for (const auto& tab : site::PHONE_TABS()) {
    // The More page gathers what the sidebar lists itself.
    if (tab.key == "more" || !shown(tab.endpoint)) continue;
    groups[0].items.push_back({tab.key, tab.endpoint, tab.label, app.url_for(tab.endpoint), tab.icon, {}, false});
  }
  for (auto& g : _menu_groups(viewer, r, workbook_tools)) {
    Group group{std::move(g.heading), {}};
    for (auto& line : g.lines) {
      Item it{{}, std::move(line.endpoint), std::move(line.title), std::move(line.url), {}, {}, false};
      if (it.endpoint == "exceptions_page") it.badge = exceptions;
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

}  // namespace

}  // namespace kr::page_context
