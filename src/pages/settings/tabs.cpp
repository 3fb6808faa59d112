// The Settings tabs and entries a person sees, and the role matrix.
#include "pages/settings/tabs.h"

#include <algorithm>

#include "access/access.h"
#include "page_context/context.h"
#include "paths/paths.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

// Server mode drops the "network" tab; the other tabs keep their order, with their labels passed
// through pc_words.
site::Labels _settings_tabs(const web::App& app) {
  const bool server = app.server_mode();
  site::Labels out;
  for (const auto& [key, label] : site::SETTINGS_TABS()) {
    if (server && key == "network") continue;
    out.emplace_back(key, paths::pc_words(label));
  }
  return out;
}

std::string _settings(const web::App& app, std::string_view tab) {
  return app.url_for("settings_page", {{"tab", Value(std::string(tab))}});
}

// Marks the request refused, flashes the reason and goes back to the tab the form came from. It
// saves and undoes nothing, so callers return its result straight away.
web::Response _refuse(web::Request& req, std::string_view message, std::string_view tab) {
  req.refused = true;
  web::flash(req, std::string(message), "error");
  return web::Response::redirect(_settings(req.app(), tab));
}

// The pointer leads into this object's own `groups`, so it is good only while the Entries lives
// and that list is unchanged.
const site::SettingsGroup* Entries::group_of(std::string_view key) const {
  for (const auto& g : groups)
    if (std::find(g.entries.begin(), g.entries.end(), key) != g.entries.end()) return &g;
  return nullptr;
}

bool Entries::has(std::string_view key) const { return site::lookup(labels, key) != nullptr; }

// Settles the labels first and the groups after. Grouping asks out.has(), which looks in those
// labels, so an entry added or removed later would leave the two disagreeing.
Entries _entries(web::Request& req, const site::Labels& tabs) {
  const access::Viewer viewer = site::viewer_of(req);
  Entries out;
  out.labels = tabs;
  if (page_context::_may(viewer, "backups_page")) out.labels.emplace_back("backups", "Backups");
  const access::User* me = helpers::_me(viewer);
  if (me && !me->implicit) out.labels.emplace_back("two_step", "2-Step Sign-In");
  if (helpers::_can(viewer, "admin")) out.labels.emplace_back("features", "Features");
  if (!page_context::_feature(&req, "research"))
    std::erase_if(out.labels, [](const auto& kv) { return kv.first == "research"; });
  for (const auto& g : site::SETTINGS_GROUPS()) {
    site::SettingsGroup kept{g.key, g.label, g.note, {}};
    for (const auto& e : g.entries)
      if (out.has(e)) kept.entries.push_back(e);
    // A group left with no visible entry is dropped, so the page shows no bare heading.
    if (!kept.entries.empty()) out.groups.push_back(std::move(kept));
  }
  return out;
}

Map _role_matrix() {
  Map out;
  for (const auto& role : access::ROLES) {
    const access::CapSet caps = access::ROLE_CAPS().at(role.key);
    const bool optional = access::money_optional(role.key);
    const std::string_view key = role.key;
    Map row;
    for (const auto& [cap, heading] : site::ROLE_COLUMNS()) {
      std::string cell = caps.contains(cap) ? "yes" : "no";
      // Only a "no" can become "optional", and only for a role whose money access is optional.
      // "view_money" qualifies for any such role, "export" for read_only alone; another optional
      // role without export keeps its "no".
      if (optional && cell == "no" && (cap == "view_money" || (cap == "export" && key == "read_only")))
        cell = "optional";
      row.set(cap, Value(cell));
    }
    out.set(role.key, Value(std::move(row)));
  }
  return out;
}

web::Response _users_tab(web::Request& req) { return web::Response::redirect(_settings(req.app(), "users")); }

}  // namespace kr::pages::routes_settings
