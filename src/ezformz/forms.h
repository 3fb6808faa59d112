// The account's forms as this system remembers them (ezformz_forms), the
// business name and time zone learned from the forms answer, and Test
// connection. The caller commits.
#pragma once

#include <string>

#include "db/connection.h"
#include "ezformz/paging.h"

namespace date {
class time_zone;
}

namespace kr::ezformz {

// The account's business name in the forms answer's other members (`top`):
// user's, then account's business_name, then the top-level one, trimmed;
// "" when none.
std::string _business(const Json& top);
// Sets `s`'s timezone from top's user.timezone (trimmed) when there is one;
// only `user` is looked at.
void _note_zone(Record& s, const Json& top);
// The account's time zone from the stored record, read afresh; null for an
// unknown or missing name (dates then follow this computer's clock).
const date::time_zone* _tz(db::Connection& conn);

// Notes each listed form with an id: a new one watched, with the kind its
// title suggests; a known one gets its title and seen_at refreshed, its
// kind and watched flag kept.
void remember_forms(db::Connection& conn, const Json& forms);
// Every remembered form ({form_id, title, kind, watched}), by lower-case
// title (the id when untitled), then id; watched worked out from the
// settings' forms left out, not from the column.
Json known_forms(db::Connection& conn);
// Brings each row's watched flag in line with the settings' forms left out.
void mark_watched(db::Connection& conn);

// Test connection: lists the forms once, notes them and what the answer
// tells of the account, and answers "Connected to EZFormz: N form(s) (...)".
// Any EzError of the listing reaches the caller with nothing written.
std::string test(db::Connection& conn);

}  // namespace kr::ezformz
