// The Users tab's account actions. Each answers the redirect to the Users
// tab after one flashed message; an id with no account answers 404.
#pragma once

#include <cstdint>
#include <optional>

#include "web/app.h"

namespace kr::pages::routes_settings {

// Whether the person behind the request may switch the account off, move
// it to or from Owner, or reset its password or 2-step sign-in: none when
// they hold remove_users or are signed in as that account; else the
// refusal (flashed, the request marked refused), to be answered as is.
std::optional<web::Response> _cant_touch_others(web::Request& req, int64_t uid);

// POST /settings/users/new: a new account, the password judged first. Any
// refusal writes nothing.
web::Response user_new(web::Request& req);
// POST /settings/users/<uid>/save: display name, role, money switch, on/off
// and sales link, under the write lock, keeping one active Owner; ends the
// person's sign-ins when switched off, moved to or from sales, or given
// another sales link.
web::Response user_save(web::Request& req, int64_t uid);
// POST /settings/users/<uid>/password: a new password, ending every sign-in
// of theirs but this browser's when it is their own.
web::Response user_password(web::Request& req, int64_t uid);
// POST /settings/users/<uid>/delete: removes the account (never one's own,
// never the last active Owner), keeping its activity-log rows.
web::Response user_delete(web::Request& req, int64_t uid);

}  // namespace kr::pages::routes_settings
