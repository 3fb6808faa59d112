// The application's own hooks and handlers, shared between its source files.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.h"
#include "web/app.h"

namespace kr::web {

// Opens the data folder's database for a request.
std::function<std::unique_ptr<db::Connection>()> default_connector();
// What every page gets before the context processors: request, session,
// url_for and the other names a page reaches through the request.
Map standard_context(Request& req);

// Before-request hooks.
std::optional<Response> sane_address(Request& req);
std::optional<Response> only_own_address(Request& req);
std::optional<Response> big_uploads(Request& req);
// Refuses what it can from the headers and the session; when the form code
// must come from the form it leaves the request marked (csrf_pending) for
// csrf_form_check, which the App runs after the last before-request hook, so
// no body is read before every check that needs none has passed.
std::optional<Response> csrf_check(Request& req);
std::optional<Response> csrf_form_check(Request& req);
// The address of an endpoint, or "/" while no page has that endpoint.
std::string endpoint_or_root(const App& app, const std::string& endpoint);

// After-request hooks.
void protect_pages(Request& req, Response& resp);
void not_for_search_engines(Request& req, Response& resp);
void keep_static(Request& req, Response& resp);

// The answers to refusals and failures.
Response number_too_big(Request& req);
Response rejected_save(Request& req, const std::string& err);
Response bad_value(Request& req, const std::string& err);
// A body over its limit: logged; the error flashed on the page the form
// came from when that is a page of ours, else the 413 error page.
Response too_large(Request& req);
Response not_found(Request& req);
Response wrong_method(Request& req);

// The static-file page and the address defaults that stamp its addresses.
Response serve_static(Request& req);
void stamp_static(const App& app, const std::string& endpoint, Map& values);

// The texts of the refusals.
inline constexpr const char* TOO_LONG_TEXT = "That address is too long. Search for something shorter.";
inline constexpr const char* NOT_OWN_TEXT = "This address isn't Kestrum's own. Open the app from its window.";

// The page rewrites of protect_pages, apart for testing: the hidden form
// code after every posting form's opening tag, and the nonce on every
// script tag that has none.
std::string add_form_codes(const std::string& html, const std::string& code);
std::string add_nonces(const std::string& html, const std::string& nonce);

}  // namespace kr::web
