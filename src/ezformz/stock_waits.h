// The stock questions an EZFormz order's bring-in depends on, and the
// order's product lines in one comparable shape. Nothing here writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "ezformz/call.h"
#include "ezformz/submission.h"

namespace kr::ezformz {

// No stock entered yet at all: no opening-stock moment stored and not one
// lot (one meta value and at most one lots row read).
bool _import_first(db::Connection& conn);

// Whether the order holds a line that takes stock: a line picked for a
// Testing service product takes none, nor an unpicked one named like a COA
// or testing charge. An order whose lines or picks can't be read, or that
// has no order_items, answers true; one of charges only answers false.
bool _needs_stock(db::Connection& conn, const Json& o, const Forms* forms);

// Whether an order EZFormz sent already takes its stock as it comes in:
// placed at or after the opening stock's moment, or still open then
// (listed in the opening's open orders). False before any opening stock,
// and for an open list that isn't JSON.
bool _takes_stock(db::Connection& conn, const Json& o);

// One product line key's name and summed quantity.
struct LineSum {
  std::string name;
  int64_t qty = 0;
  bool operator==(const LineSum&) const = default;
};
// Line key to its name and quantity, keys in the order first met.
using Lines = std::vector<std::pair<std::string, LineSum>>;

// The order's product lines without its charges: keyed by option key or
// name key, named by the form's catalogue when it has a name for the key,
// quantities summed. None when the order has no order_items. Throws the
// EzError of _form_of for an order without an id.
std::optional<Lines> _lines(db::Connection& conn, const Json& o, const Forms* forms);

}  // namespace kr::ezformz
