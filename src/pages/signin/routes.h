// kr::routes_pages: the sign-in page, the 2-step code page and sign-out.
//
// /login checks the visitor's address against the sign-in limit, applies a
// waiting reset file and checks the password; a person with 2-step sign-in
// on a browser that is not remembered goes on to /login/code with a pending
// entry in the session; either page then finishes the sign-in with a fresh
// session, an activity-log entry and the known-device cookie. /logout ends
// the one sign-in on the server too, so a copied cookie stops working.
//
// All three are public endpoints: they answer whether or not anyone is
// signed in. The helpers below are shared by the two sign-in pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "access/access.h"
#include "web/app.h"

namespace kr::pages::routes_pages {

// Days a known-device cookie lasts from the last sign-in on the browser.
inline constexpr int KNOWN_DAYS = 180;
// Fixed salt of the known-device signer; used by that signer only.
inline constexpr const char* KNOWN_SALT = "kr-known-device";
static_assert(std::char_traits<char>::length(KNOWN_SALT) == 15);

// Registers share_login (/login), login_code (/login/code) and
// share_logout (/logout).
void register_routes(web::App& app);

// The page handlers.
web::Response share_login(web::Request& req);
web::Response login_code(web::Request& req);
web::Response share_logout(web::Request& req);

// Finishes a sign-in: a cleared session with the new session record
// (permanent in server mode), the activity-log entry `how`, one commit
// (covering what the caller left uncommitted), and a redirect to
// `safe_next` (else the home page) carrying the known-device cookie.
web::Response _signed_in(web::Request& req, db::Connection& c, const access::User& user,
                         const std::optional<std::string>& safe_next, const std::string& how = "Signed in");

// The pause after a wrong password or code: about a second while one of
// two shared slots is free, otherwise none at all. Never waits for a slot.
void _wrong_wait();

// Whether this browser holds a valid known-device cookie for that user id.
bool _known_device(const web::Request& req, int64_t uid);
// A known-device token for the id, signed now.
std::string _known_token(const web::App& app, int64_t uid);
// The remembered-browser cookie's name for a user id.
std::string _two_step_cookie(int64_t uid);

}  // namespace kr::pages::routes_pages
