// kr::pages::home: the application's home and its small pages.
//
// GET / sends a business with no records to its start page, an
// order-entry or shipping person to their own home, and everyone else to
// the dashboard of their chosen sections, its figures read through the
// result cache. Both homes are made of Today cards: a short list of rows,
// worst first, with a summary, buttons and a tile in the strip of counts.
// The card makers only read, on the connection they are handed.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::home {

// A ready order waiting more than this many whole days is late.
inline constexpr int TODAY_LATE_DAYS = 3;

// Registers welcome, dashboard, dashboard_customize, the Exceptions, Help,
// More and search pages, robots_txt and favicon.
void register_routes(web::App& app);

web::Response welcome(web::Request& req);
// GET /favicon.ico: the program's icon, an SVG picture (image/svg+xml), the
// same bytes every time.
web::Response favicon(web::Request& req);
const std::string& ICON_SVG();
// GET /robots.txt (text/plain): every crawler, and each of AI_CRAWLERS by
// name, turned away from every address.
web::Response robots_txt(web::Request& req);
const std::string& ROBOTS_TXT();
web::Response dashboard(web::Request& req);
web::Response dashboard_customize(web::Request& req);

// ---- Exceptions ----

// The exception buckets (calc::to_value of calc::exceptions), worked out at
// most once per data key for the dashboard and this page together, and
// left on the request as g["exceptions"] for the frame's badge.
Value exception_buckets(web::Request& req, db::Connection& c);
// One entry {key, title, sev, why, rows, off} per row of EXCEPTION_CHECKS,
// in table order: the research-use check left out while agreements are
// taken on the website and `off` while its warnings are off; the unplaced
// lots worded for the lot-pick method; a bucket `ex` lacks gives no rows.
List exception_checks(db::Connection& c, const Value& ex);
// EXCEPTION_SEVERITIES as (key, heading, note) rows.
List severities_value();
// GET /exceptions.
web::Response exceptions_page(web::Request& req);

// ---- Help ----

// The set-up checklist {label, why, done, url, go}: a step's address only
// for a viewer who holds the capability its page asks for.
List setup_checklist(const web::App& app, const access::Viewer& viewer, const std::vector<bool>& done);
// GET /help: help_sales.html for a sales person's sign-in, else help.html.
web::Response help_page(web::Request& req);

// ---- More and search ----

// The More page's groups (heading, [{title, sub, url, ep}]) for the
// request's person: the menus' lines, each with its view-only note where
// the person may open the page but lacks the capability to change it.
List more_groups(web::Request& req);
// The results grouped by SEARCH_GROUPS as (heading, [{title, url, sub}]):
// a result of no named kind goes to Documents, led by its own type.
// Empty groups are left out; no result is lost or counted twice.
List search_groups(const List& found);
web::Response more_page(web::Request& req);
// GET /search?q=: q trimmed, the results grouped, and their total.
web::Response search_page(web::Request& req);

// ---- the Today card ----

// One row of a card; a field left out shows as nothing.
struct CardRow {
  std::optional<std::string> ref, name, detail, flag, flag_level, right, link, action, action_link, action_post;
  std::vector<std::pair<std::string, std::string>> action_fields;
  std::optional<int> n;  // the store card's group size, which orders its rows
  Value to_value() const;
};

// A button under a card's rows; `primary` on the one that opens the
// card's own list page.
struct Button {
  std::string label, href;
  bool primary = false;
};

struct TodayCard {
  std::string key, title, col, level;
  std::vector<CardRow> rows;  // the first 5 ("left") or 3 given
  double total = 0;
  std::string summary;
  std::vector<Button> buttons;
  std::string tile, tile_note;
  int more = 0;  // rows given beyond the limit
  std::string more_note;
  bool info = false, strip = true;
  std::string cls, href;  // the tile's style and where it leads
  Value to_value() const;
};

// The optional arguments of _tcard.
struct CardOptions {
  std::string level;
  std::optional<std::string> tile;
  std::string tile_note, more_note, tile_link;
  bool info = false, strip = true;
};

TodayCard _tcard(std::string key, std::string title, std::string col, std::vector<CardRow> rows, double total,
                 std::string summary, std::vector<Button> buttons, const CardOptions& opt = {});
// "1 order", "3 orders", "0 orders".
std::string _plural(int64_t n, const std::string& word);
List to_value(const std::vector<TodayCard>& cards);

// ---- the cards ----

struct ShipSwitches {
  std::string ready_title = "Ready to Pack";
  std::string ready_col = "left";
  std::string blocked_title = "Blocked Orders";
  std::string blocked_level = "bad";
  bool show_due = true;
  bool print_slips = true;
};

// The ready card and the blocked card of the ship queue (entries as
// shipping::QueueEntry::to_value gives them, `waiting` set).
std::vector<TodayCard> _ship_cards(const web::App& app, const List& queue, const ShipSwitches& sw = {});

// The store orders waiting to be brought in, grouped by what holds them up.
TodayCard _store_card(const web::App& app, db::Connection& c);
// The EZFormz rows of that card; empty on any failure.
std::vector<CardRow> _ez_store_rows(const web::App& app, db::Connection& c);

// The owner's Today: ready, blocked, store, overdue, low and nocost cards,
// each only when it has a total and its tile isn't hidden; the shipping
// cards need `viewer` to hold ship, the lots without cost view_money. The
// overdue orders and the lots without cost are kept in the result cache.
std::vector<TodayCard> _today(web::App& app, db::Connection& c, const access::Viewer& viewer, const List& ship_queue,
                              const List& low_stock, const std::set<std::string>& hidden = {});

// The order-entry home's cards for "order_entry", else the shipping home's,
// as `viewer` sees them (the ship queue only for one who may ship).
std::vector<TodayCard> role_cards(const web::App& app, db::Connection& c, const access::Viewer& viewer,
                                  const std::string& role);
// The sum of the totals of the cards that aren't only to glance at.
double n_attention(const std::vector<TodayCard>& cards);
// role_home.html for the role.
web::Response _role_home(web::Request& req, db::Connection& c, const std::string& role);

// The ship queue with `waiting` set on copies of its entries.
List waiting_queue(const Value& queue);

}  // namespace kr::pages::home
