// What the EZFormz check shares with the connection: an order's status as
// compared, the Testing service products, and the check's tally of what
// became of the orders it read.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ezformz/call.h"

namespace kr::ezformz {

// The order's status as text, trimmed and in lower case; "" unless the
// order is a non-empty object, and for a status that is absent or false.
std::string _status_of(const Json& o);

// The SKUs of the products that are a Testing service. Reads only.
std::set<std::string> _testing_skus(db::Connection& conn);

// One run's tally, made by the caller and filled by the order steps: ids of
// EZFormz orders (imported, waiting, skipped, already) and of orders here
// (flagged, each at most once; paid). `more` holds the lists a caller adds
// of its own, by name.
struct Tally {
  std::vector<std::string> imported, waiting, skipped, already, flagged, paid;
  std::map<std::string, std::vector<std::string>> more;
  // The lists as one object, the six first in that order, then `more`.
  Json to_json() const;
};

}  // namespace kr::ezformz
