// kr::page_context: what every page's template context gets besides its own
// values (the person, the switches, the menus, the business, the word
// lists), the context processor that puts it there, and the small rules of
// it that pages call too.
//
// Functions given a request work for that request and its person; those
// given a viewer, for that person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "helpers/looking.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class App;
class Request;
}  // namespace kr::web

namespace kr::page_context {

// The research-use line printed on customer documents: the packing slip
// template's text (trimmed) when show_ruo is on, with " Terms: " and the
// terms address when one is set; none when off or the text is blank.
// Reads only.
std::optional<std::string> _ruo_line(db::Connection& c);

// The business's initials: the first three characters of a one-word name,
// else the first character of each of the first three words (hyphens count
// as spaces), in capitals; "KR" for a blank name.
std::string _initials(const Value& name);

// Whether the one-off import of the business's earlier workbook is offered:
// KR_WORKBOOK_IMPORT exactly "1", or a database set up from such a workbook
// (meta imported_from not empty). Reads only.
bool _workbook_tools(db::Connection& c);

// ---- the person and what they may open ----

// May `viewer` open the page of `endpoint`? With nobody signed in, only the
// pages open to all.
bool _may(const access::Viewer& viewer, std::string_view endpoint);
// Is the part of the app `key` switched on for the request? Its switches
// are read once per request; a key they don't hold, or no request, counts
// as on.
bool _feature(web::Request* req, std::string_view key);
// Is the part of the app the endpoint's page belongs to switched on (always
// for a page of no part)?
bool _feature_page_on(web::Request* req, std::string_view endpoint);
// Does the page belong in the viewer's menus: may open it, its part of the
// app is on for the request, and the person holds one of the capabilities
// MENU_NEEDS names.
bool _menu_ok(const access::Viewer& viewer, web::Request* req, std::string_view endpoint);
// One line of the menus' groups: a row of MORE_GROUPS with its address
// (its "_anchor" made the address's fragment).
struct MenuLine {
  std::string endpoint, title, subtitle, url;
};
struct MenuGroup {
  std::string heading;
  std::vector<MenuLine> lines;  // may be empty
};
// The groups of MORE_GROUPS, in order, as the viewer's menus hold them:
// only pages this copy serves that _menu_ok accepts, and Reconciliation
// only with `workbook_tools`. The More page and the frame's sidebar both
// list these, so the two always agree.
std::vector<MenuGroup> _menu_groups(const access::Viewer& viewer, web::Request* req, bool workbook_tools);
// The phone's bottom bar: (key, label, address, icon, current) for each tab
// whose page this copy serves and the request's person may open; current
// marks the tab the request's page lights.
List _phone_tabs(web::Request& req);
// The frame's sidebar for the request's person: the pages of the phone tabs
// but More, unheaded, then the More page's groups, [{heading, entries:
// [{endpoint, label, url, icon, current, badge}]}], holding only the pages
// this copy serves that belong in the person's menus (Reconciliation only
// with `workbook_tools`); empty groups are left out. The entry of the
// request's page is current, else the top entry of the tab the page
// lights. The Exceptions entry's badge is `exceptions`. Without a request:
// empty.
List _sidebar(web::Request& req, int64_t exceptions, bool workbook_tools);
// The viewer's page preferences: their account's own, else (sign-in off,
// nobody signed in) the shared ones; empty when none can be read.
Map _prefs(db::Connection& c, const access::Viewer& viewer);
// "detailed" or "compact", from the preferences; "detailed" by default.
std::string _list_view(db::Connection& c, const access::Viewer& viewer);
// Where a business with no records starts: the workbook import when it is
// offered, the first-run features question for an admin who hasn't
// answered it, else the Welcome page.
std::string _start_page(web::Request& req);
// Whether the person at the browser uses a Mac: always on a Mac, else the
// request's User-Agent holds "Macintosh" (as written); false without a
// request.
bool mac_visitor(const web::Request* req);

// ---- the template context ----

// The names every page template sees, built afresh for this render.
Map inject(web::Request& req);
// The same names set into `ctx` (a name already there is replaced).
void inject_into(web::Request& req, Map& ctx);
// Registers on the app: the display filters, the page globals (may,
// menu_ok, feature, lot_states, card_fields, store_choices, ...) and the
// context processor "inject".
void install(web::App& app);

}  // namespace kr::page_context
