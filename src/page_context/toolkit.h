// The page toolkit's part that needs the request: who is acting, cutting a
// long list, and the permission and switch tests that decide what a page
// offers (they only shape what is shown: the request gate still refuses
// what a person may not do).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"
#include "helpers/looking.h"
#include "helpers/toolkit.h"
#include "site/tables.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class Request;
}

namespace kr::page_context {

// ---- who is acting ----

// The person's display name, or none (nobody, or an empty name).
std::optional<std::string> _who(const access::Viewer& viewer);
// The name for "made by" fields: none for nobody and for the implicit owner
// of sign-in off; else the display name, or the user name when that's empty.
std::optional<std::string> _who_name(const access::Viewer& viewer);

// ---- long lists ----

// The address of the request's page with its query's first values and
// all=1 (a local address), or none when the list of `count` rows is drawn
// whole (at most LIST_LIMIT rows, or the query already asks for all) or
// there is no request.
std::optional<std::string> _all_rows_link(const web::Request* req, size_t count);
// The address of the request's page with its query's first values and
// page=`page` (none for the first page), or none without a request.
std::optional<std::string> _page_link(const web::Request* req, int64_t page);
// The page of a long list the request asks for: its "page" query value, a
// whole number from 1 (anything else is the first page).
int64_t _list_page(const web::Request* req);
// The rows to draw and the "show all" address, or every row and none.
template <class T>
std::pair<std::vector<T>, std::optional<std::string>> _first_rows(const web::Request* req, std::vector<T> rows) {
  std::optional<std::string> link = _all_rows_link(req, rows.size());
  if (link) rows.resize(static_cast<size_t>(site::LIST_LIMIT));
  return {std::move(rows), std::move(link)};
}

// ---- pages, capabilities and switches ----

// May the viewer open this in-app address (its query cut off)? True with
// nobody and for a person who holds every capability; true when no GET
// route of the request's application matches (outside links are never
// hidden) or there is no request; else what the access rules say of the
// matched endpoint.
bool _can_open(const access::Viewer& viewer, const web::Request* req, std::string_view url);
// The feature switches as one value (a map): once per request (kept on the
// request and shared with it, not copied), or read afresh on `conn` without
// a request (null). A key never saved is on.
Value _features_value(web::Request* req, db::Connection& conn);
// Should a page draw the section `key`? False only when SECTION_FEATURE
// names a feature that is off for the request.
bool _section_on(web::Request* req, std::string_view key);
// Sections of pages that belong to a switchable part of the app.
const site::Labels& SECTION_FEATURE();

}  // namespace kr::page_context
