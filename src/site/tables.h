// The application's fixed tables: list columns and phone cards, menus and
// phone tabs, the Settings page and roles, status words, checks and limits.
//
// Each table is built once, on first use (thread-safe), and only read
// afterwards; pages and the other modules read them by name. Labels typed
// Value are either plain text or count-word texts (wording::later): those
// compare as written and are said in the business's count word each time
// they are shown, so a change of the word shows on the very next page.
// Do not read them from another file's static initialiser.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "vocab/vocab.h"

namespace kr::db {
class Connection;
}

namespace kr::site {

// Ordered key -> value tables (the order is the display order).
template <class T>
using Table = std::vector<std::pair<std::string, T>>;
using Labels = Table<std::string>;  // key, label
using Words = std::vector<std::string>;

// The entry of `key`, or null.
template <class T>
const T* lookup(const Table<T>& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

// ================================================================ list columns

// Whether a column is ticked for a person who has not chosen: "nomoney"
// (phone cards only) means shown by default only to a person without
// view_money.
enum class Shown { no, yes, nomoney };

// A list column or phone card field.
struct Column {
  std::string key;  // the name templates and saved preferences use
  Value label;      // the heading; text or a count-word text
  Shown shown;
  // None: everyone; a capability the person must hold; or "ruo": offered
  // only while the research-use warnings are on.
  std::optional<std::string> needs;
};
using Columns = std::vector<Column>;

const Columns& INVENTORY_COLUMNS();
const Columns& ORDER_COLUMNS();
const Columns& CATALOG_COLUMNS();
const Columns& CUSTOMER_COLUMNS();
const Columns& COA_COLUMNS();
// List page -> its columns (those of the Compact view, and of the Detailed
// view for a page LIST_COLUMNS_DETAILED lacks): inventory, orders, catalog,
// customers, coa.
const Table<const Columns*>& LIST_COLUMNS();
// The pages whose Detailed view has columns of its own: customers, and
// inventory (INVENTORY_COLUMNS with expiry, sold, value and coa ticked).
const Table<const Columns*>& LIST_COLUMNS_DETAILED();
// The columns a page uses in a view ("detailed" or "compact"); null for a
// page with no list.
const Columns* columns_for(std::string_view page, std::string_view view);

struct ListView {
  std::string key, label, explanation;
};
// detailed (the standard), compact.
const std::vector<ListView>& LIST_VIEWS();
// [(key, label, explanation), ...] for the pages.
Value list_views_value();

using ColumnPairs = std::vector<std::pair<std::string, std::string>>;  // host, guest
// "_id" stands for the record's own identifier column.
const Table<ColumnPairs>& COMPACT_PAIRS();
const Table<ColumnPairs>& DETAILED_PAIRS();
const Table<Words>& COMPACT_FIRST();
// The "every cost and profit column" preset of the column picker.
const Table<Words>& FINANCE_COLUMNS();
// Column key -> the part of the app that must be on for it to be offered.
const Labels& COLUMN_FEATURES();
// List page -> the fields its phone cards can show: orders, inventory,
// catalog, customers.
const Table<Columns>& CARD_FIELDS();

// Rows a long list draws before it offers to show all.
inline constexpr int LIST_LIMIT = 300;

// ================================================================ menus and tabs

struct PhoneTab {
  std::string key, label, endpoint, icon;
};
// The phone's bottom tab bar, in order.
const std::vector<PhoneTab>& PHONE_TABS();
// Tab key -> the endpoints that light it; a page in none lights "more".
const Table<std::set<std::string>>& PHONE_TAB_PAGES();
// The tab a page lights.
std::string phone_tab_of(std::string_view endpoint);

struct MoreEntry {
  std::string endpoint;
  Map args;  // address arguments; "_anchor" becomes the fragment
  std::string title, subtitle;
};
struct MoreGroup {
  std::string heading;
  std::vector<MoreEntry> entries;
};
const std::vector<MoreGroup>& MORE_GROUPS();
struct ViewOnlyNote {
  std::string endpoint, capability, note;
};
// The More page's note under an entry the person may open but not change.
const std::vector<ViewOnlyNote>& MORE_VIEW_ONLY();

// Endpoint -> capabilities of which the person needs one for the page to
// appear in menus (on top of being allowed to open it).
const Table<Words>& MENU_NEEDS();
// Feature switch -> the endpoints it hides while off.
const Table<std::set<std::string>>& FEATURE_PAGES();
// Endpoint -> its feature, made from FEATURE_PAGES.
const std::map<std::string, std::string>& PAGE_FEATURE();

struct Tab {
  std::string key, label, endpoint;
};
const std::vector<Tab>& INVENTORY_TABS();
// The steps of a new order on a phone: key, label.
const Labels& ORDER_STEPS();
// Search result type (none: documents) -> heading, in display order.
const std::vector<std::pair<std::optional<std::string>, std::string>>& SEARCH_GROUPS();

// Help's quick answers: question, answer.
const Labels& HELP_FAQ();
struct MacAnswer {
  std::optional<std::string> question;  // none: the question keeps its words
  std::string answer;
};
// Question of HELP_FAQ -> its Mac wording.
const Table<MacAnswer>& HELP_FAQ_MAC();
// Where a copy of the program can be downloaded again (a build setting).
extern const char* const DOWNLOAD_PAGE;

// The crawlers the robots answer turns away by name, in order.
const Words& AI_CRAWLERS();

// ================================================================ Settings and roles

// The Settings tab with the version, its updates and the support bundle.
inline constexpr const char* VERSION_TAB = "license";
// The label of the Settings tab with the version, updates and support bundle.
inline constexpr const char* VERSION_TAB_LABEL = "Updates and Support";
// The tabs of the Settings page in order: key, label.
const Labels& SETTINGS_TABS();
// Settings entries that are pages of their own: key -> endpoint.
const Labels& SETTINGS_LINKS();
struct SettingsGroup {
  std::string key, label, note;
  Words entries;  // tabs of SETTINGS_TABS or links of SETTINGS_LINKS
};
const std::vector<SettingsGroup>& SETTINGS_GROUPS();
const Labels& SETTINGS_ICONS();
// Entry key -> the space-separated words the Settings search matches.
const Labels& SETTINGS_KEYWORDS();
const Labels& SETTINGS_TAB_NOTES();
// Role -> its one-line description on the Users tab.
const Labels& ROLE_SHORT();
// The capability columns of the role matrix: capability, heading.
const Labels& ROLE_COLUMNS();
// Where the company logo may print: key, label.
const Labels& LOGO_PLACES();
// Whether the logo prints at `place`: for "slips" the packing slip
// template's `logo` switch; for any other place the meta value
// "logo_on_<place>", off only when it is exactly "0" (missing or empty: on).
// Reads only.
bool _logo_on(db::Connection& conn, std::string_view place);

// ================================================================ status words, checks, limits

// The order statuses offered and shown: the stored ones with "Shipped" (a
// Pending order with a ship date, never stored) after the first.
const Words& STATUS_CHOICES();
// Lower-case lot status -> the word a line's stock check shows.
const Labels& LOT_PROBLEM_WORDS();
// Lot statuses nothing may be sold from.
const Words& CANT_SELL();
// A certificate's flag_status -> its label.
const Labels& COA_FLAG_LABEL();
// Why an open order can't ship yet: code -> label.
const Labels& ATTENTION_LABEL();

struct ExceptionCheck {
  std::string key;
  Value title;           // none for undated_lots: the Exceptions page words it
  std::string severity;  // blocking, action, review
  Value explanation;     // as title
};
// The Exceptions page's checks in display order.
const std::vector<ExceptionCheck>& EXCEPTION_CHECKS();
struct Severity {
  std::string key, heading, note;
};
const std::vector<Severity>& EXCEPTION_SEVERITIES();

const Words& SUPPLIER_CLAIM_STATUSES();
// An order not sent yet, as a condition on the orders' columns.
inline constexpr const char* NOT_SHIPPED = vocab::NOT_SHIPPED;
// The lot words that the lot library shares with the pages (vocab/vocab.h).
using vocab::COST_UNIT_KEYS;
using vocab::LOT_NOT_NEGATIVE;
// A certificate row's field -> label, for its edit log (14 pairs). (The
// name is private to the pages; C++ reserves a leading underscore and
// capital.)
const Labels& COA_LABELS();
using vocab::COA_AUTOFILL_CONFIDENCE;
// The fields of the Add COA page: field, label.
const Labels& COA_ADD_SHOWN();
inline constexpr int64_t TRACKING_MAX_BYTES = 10485760;  // 10 MiB
inline constexpr int64_t DATA_MAX_BYTES = 26214400;      // 25 MiB
// Spellings (lower case) of the United States, left off address labels.
const std::set<std::string>& US();
inline constexpr const char* NBSP = "\u00a0";
// A number followed by a unit; keepunits joins them with NBSP. Case-sensitive.
inline constexpr const char* UNIT = R"((\d)\s+(mg|mcg|µg|ug|ml|mL|iu|IU|g|kg|vials?|kits?|caps?|pack)\b)";

}  // namespace kr::site
