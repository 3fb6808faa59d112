// The page toolkit: small, stateless helpers every page group uses to write
// money and quantities into messages, name who is acting, cut a long list,
// set one query value of a local address, clear unticked messaging
// handles and link a messaging handle to its app; and the permission and
// feature tests that decide what a page offers (they only shape what is
// shown: the request gate still refuses what a person may not do).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "site/tables.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class MultiDict;
}

namespace kr::helpers {

// ---- text for messages and replies ----

// "$1,234.50"; a negative amount keeps its sign after the dollar sign
// ("$-36.05"); none, 0, false or empty text is "$0.00". Throws kr::Error
// on text (callers pass amounts already read as numbers).
std::string _money(const Value& v);
// A quantity: "2" when whole, else two decimals ("2.50", "3.00" for 2.999).
// Numeric text is read; throws kr::Error on other text and on inf or nan.
std::string calc_qty(const Value& v);

// ---- who is acting ----

// The request's person's display name, or none (nobody, or an empty name).
std::optional<std::string> _who();
// The name for "made by" fields: none for nobody and for the implicit owner
// of sign-in off; else the display name, or the user name when that's empty.
std::optional<std::string> _who_name();

// ---- long lists ----

// The address of this request's page with its query's first values and
// all=1 (a local address), or none when the list of `count` rows is drawn
// whole (at most LIST_LIMIT rows, or the query already asks for all).
std::optional<std::string> _all_rows_link(size_t count);
// The rows to draw and the "show all" address, or every row and none.
template <class T>
std::pair<std::vector<T>, std::optional<std::string>> _first_rows(std::vector<T> rows) {
  std::optional<std::string> link = _all_rows_link(rows.size());
  if (link) rows.resize(static_cast<size_t>(site::LIST_LIMIT));
  return {std::move(rows), std::move(link)};
}

// ---- addresses ----

// `url` as a local address (scheme and host dropped) with every `key` of
// its query removed and key=value appended last; blank values are kept, a
// piece without "=" is kept as a blank value, empty pieces are dropped;
// the fragment stays. The result is not yet checked: pass it through
// web::local before redirecting to it.
std::string _with_arg(std::string_view url, std::string_view key, const Value& value);

// ---- messaging handles ----

// When the form showed the messaging boxes (msg_shown), sets prefix+app of
// `data` to none for every app whose msg_on_<app> box is not ticked.
Map& _messaging_off(const web::MultiDict& form, Map& data, std::string_view prefix = "");
// The link that opens a handle in its app, or none: WhatsApp by its digits
// (7 or more), Telegram by "+digits" or by a user name of 5 to 32
// characters; Discord and any other app never. Digits are ASCII only.
std::optional<std::string> contact_link(const Value& handle, std::string_view app_key);
inline constexpr const char* WHATSAPP_LINK = "https://wa.me/";
inline constexpr const char* TELEGRAM_LINK = "https://t.me/";

// ---- pages, capabilities and switches ----

// May the person open this in-app address (its query cut off)? True with
// nobody on the request and for a person who holds every capability; true
// when no GET route of this application matches (outside links are never
// hidden); else what the access rules say of the matched endpoint.
bool _can_open(std::string_view url);
// The feature switches: once per request (kept on the request), or read
// afresh on `conn` outside a request. A key never saved is on.
Map _features();
Map _features(db::Connection& conn);
// The same switches as one value (a map) shared with the request, not copied.
Value _features_value(db::Connection& conn);
// Should a page draw the section `key`? False only when SECTION_FEATURE
// names a feature that is off.
bool _section_on(std::string_view key);
// Sections of pages that belong to a switchable part of the app.
const site::Labels& SECTION_FEATURE();

}  // namespace kr::helpers
