// Trying waiting EZFormz orders again: one, from its kept copy or as
// EZFormz has it now, or every waiting order in turn.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "ezformz/intake.h"
#include "ezformz/submission.h"

namespace kr::ezformz {

// Tries the waiting order `ez_id` again through _try, inside a
// db::books_unlocked scope, with `forms` or the forms as last seen. None
// for a missing or non-waiting row, with nothing read or written. With
// `fresh` and a key saved, it first commits the caller's writes (so no
// write lock is held across the network) and asks EZFormz for the order: a
// non-empty object answer, its id set to `ez_id`, is tried instead of the
// kept copy; every EzError of that read is swallowed. A row whose details
// EZFormz wouldn't send answers its problem unchanged while the order to
// try has no lines. Throws EzError when the kept copy isn't JSON. Takes the
// write lock before the try; the caller commits.
std::optional<TryResult> retry(db::Connection& conn, std::string_view ez_id, const Forms* forms = nullptr,
                               bool fresh = false, Pass* pass = nullptr);

// Tries every waiting row once, oldest first (created, then ez_id), read
// before any is tried, passing over `skip` and the forms left out of the
// checks (a row without a form counting as ""). What the caller left
// uncommitted is committed first; each order runs under its own savepoint
// and is committed, and an order whose try fails is rolled back alone,
// noted "Couldn't be brought in: ..." (300 characters at most) while it
// still waits, and the pass goes on. Answers (ez id, order id) for each
// order brought in, in the order tried.
std::vector<std::pair<std::string, std::string>> retry_waiting(db::Connection& conn, const Forms* forms = nullptr,
                                                               const std::set<std::string>& skip = {});

}  // namespace kr::ezformz
