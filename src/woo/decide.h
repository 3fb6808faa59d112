// kr::woo, the decision for one store order a check reads: bring it in,
// keep it waiting, let it go, or, for an order already here, act once on
// what the store changed; and the retry of every waiting store order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "woo/json.h"
#include "woo/result.h"

namespace kr::woo {

// The decision for store order `w` (`wanted`: the statuses brought in;
// `start`: the first day brought in), inside db::books_unlocked so that an
// order dated in closed books passes the guard. Adds to `out`'s imported,
// waiting, paid and flagged. Catches nothing and commits nothing.
void _one(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted, const std::string& start,
          CheckResult& out);
// Work run inside _one after the decision, before the check commits the
// order: empty but in tests, which raise a store error there to see the
// check take the order back.
std::function<void(db::Connection&, const Json& w)>& after_decision();

// The same without the unlocking scope.
void _one_order(db::Connection& conn, const Json& w, const std::vector<std::string>& wanted, const std::string& start,
                CheckResult& out);

// Whether the store finished `w` (by its completion time, else its creation
// time, in GMT) before the store was last brought back here (back_at).
bool _finished_while_gone(db::Connection& conn, const Json& w);

// The time `field` of `w` in GMT, "YYYY-MM-DDTHH:MM:SS": its _gmt twin
// when given, else the local value moved by the offset of the first time
// given both ways (date_created, date_modified, date_paid,
// date_completed); none when that can't be told.
std::optional<std::string> _gmt_time(const Json& w, const std::string& field);

// Every waiting record of the current store (all read first) tried again,
// each committed on its own; one that fails is rolled back and, while it
// still waits, keeps "Couldn't be brought in: {}" (300 characters at most)
// as its problem. The (store order id, order id) of those brought in.
std::vector<std::pair<std::string, std::string>> retry_waiting(db::Connection& conn);

// "Couldn't be brought in: {}" for an error of `message`, cut to 300
// characters; the closed-books refusal told in words.
std::string could_not_bring_in(const std::string& message);

}  // namespace kr::woo
