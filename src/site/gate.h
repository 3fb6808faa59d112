// The sign-in gate: who may see a page, and where the others are sent.
#pragma once

#include <optional>
#include <string>

#include "db/connection.h"
#include "web/app.h"

namespace kr::site {

// The before-request hook `_sign_in_gate`: sends a visitor who must sign in
// to the sign-in page and refuses a person whose role doesn't allow the page.
std::optional<web::Response> sign_in_gate(web::Request& req);
// "users" while people must sign in (always in server mode), else nothing.
std::optional<std::string> sign_in_mode(const web::App& app, db::Connection& c);
// The same for a copy that runs with a server password or without one.
std::optional<std::string> sign_in_mode(bool server_mode, db::Connection& c);
// Sends the caller to the sign-in page; with a reason, signs out and flashes it.
web::Response to_sign_in(web::Request& req, const std::optional<std::string>& why);
// Refuses a person whose role doesn't allow the request.
web::Response forbidden(web::Request& req);

}  // namespace kr::site
