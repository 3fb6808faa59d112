// The owner's choices for waiting EZFormz orders under Needs a look: the
// products not matched to a product here, picking them (for this order or
// for every order), saying a buyer isn't the blocked customer they look
// like, skipping an order, and clearing an order's change flags. These take
// no lock: the page holds the shared sync lock around them and commits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "ezformz/intake.h"
#include "ezformz/submission.h"

namespace kr::ezformz {

inline constexpr std::string_view NOT_MATCHED = "not matched to a product here yet";

// (line key, label, why).
using Problem = std::tuple<std::string, std::string, std::string>;

// The kept copy's product lines (an ezformz_orders row) whose pick names no
// product here, each key once at its first line, in line order: charge
// lines and COA or testing lines passed over, this order's own picks laid
// over the saved matches of its form, SKUs compared lower-cased. The label
// is the catalogue's name for the key, else the line's name as shown. An
// empty list when the copy itself can't be read. Without `forms` the forms
// as last seen are read.
std::vector<Problem> problems(db::Connection& conn, const db::Row& row, const Forms* forms = nullptr);

// The owner's picks for a waiting order (line key to SKU, in order; units
// "kit", "vial" or "" per key, "" taking the proposed kit flag), then a
// fresh try. With `always` they are saved for every order and this order's
// own picks for those keys go, so the saved match is what the try uses;
// otherwise they are laid over this order's earlier picks. None, with
// nothing remembered, when the order isn't waiting.
std::optional<TryResult> resolve(db::Connection& conn, std::string_view ez_id,
                                 const std::vector<std::pair<std::string, std::string>>& picks,
                                 const std::map<std::string, std::string>& units, bool always);

// Remembers (once, the list sorted) that the order's buyer isn't the blocked
// customer they look like, whatever its state, then tries it fresh.
std::optional<TryResult> not_them(db::Connection& conn, std::string_view ez_id);

// Skips a waiting order with "Skipped here on " and today's day; true when
// a row changed.
bool skip(db::Connection& conn, std::string_view ez_id);

// Clears the order's change flags (attention), whatever its state.
void dismiss(db::Connection& conn, std::string_view ez_id);

// ---- test seam: while set, problems throws an Error with this message ----
void set_problems_failure_for_tests(std::optional<std::string> message);

}  // namespace kr::ezformz
