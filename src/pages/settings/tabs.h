// The Settings page's tabs and entries as one person sees them, the address
// of a tab, the role matrix of the Users tab and the way back to it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "site/tables.h"
#include "web/app.h"

namespace kr::pages::routes_settings {

// The tabs of this copy in order, each label in this computer's words. The
// `network` tab is left out while the App runs with a server password
// (read now, never remembered).
site::Labels _settings_tabs(const web::App& app);

// The address of the Settings page on `tab` (/settings?tab=email). An
// address, not an answer: handlers redirect to it.
std::string _settings(const web::App& app, std::string_view tab);

// What the navigation lists for one person: the visible entries (tabs, and
// the link entries the person may use) with their labels, and the groups
// holding only those, empty groups left out.
struct Entries {
  site::Labels labels;                      // entry key -> label, tabs first
  std::vector<site::SettingsGroup> groups;  // SETTINGS_GROUPS order
  // The group row an entry is listed under; null when it is in none.
  const site::SettingsGroup* group_of(std::string_view key) const;
  bool has(std::string_view key) const;
};
Entries _entries(web::Request& req, const site::Labels& tabs);

// The role matrix: role key -> {capability -> "yes", "no" or "optional"},
// in the order of access::ROLES and site::ROLE_COLUMNS. "optional" marks
// what the person's costs-and-profit switch adds. A new value each call.
Map _role_matrix();

// A refused settings form: marks the request refused (so nothing it wrote
// stays), flashes `message` as an error and goes back to `tab`.
web::Response _refuse(web::Request& req, std::string_view message, std::string_view tab);

// A 302 to the Users tab; flashes nothing.
web::Response _users_tab(web::Request& req);

}  // namespace kr::pages::routes_settings
