// kr::orders, the stock and date checks an order change goes through: what
// an order takes from each lot, the first lot a change would take below
// zero, and whether a typed date sent can stand.
//
// None of these writes. Callers that act on a stock answer hold the write
// lock (db::_write_lock) from the read to their commit, so the stock can't
// move in between.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// Lot id to vials: positive is what the order's lines take from the lot less
// what its restocked returns put back there; negative when its returns put
// more back into the lot than its lines take. One entry per lot, whatever
// letter case the lines and returns spell it in (the lot's stored id when
// the lot exists). Lot ids order by code point.
using StockEffect = std::map<std::string, double>;
StockEffect _stock_effect(db::Connection& conn, std::string_view order_id);

// The first lot (by code point of its id) that a change would take below
// zero: what it has left to sell now (may be negative; 0 for a lot that
// doesn't exist), and the vials the change takes, as a positive number.
struct Shortfall {
  std::string lot_id;
  double left = 0;
  double change = 0;
};
// `changes`: lot id to vials given back (positive) or taken (negative).
// Changes of -1e-9 or more take nothing and are skipped. A pre-sale lot has
// what is left to pre-sell (no limit while its count isn't set).
std::optional<Shortfall> _below_zero(db::Connection& conn, const StockEffect& changes);

// Whether `day` (a date sent, blanks already stripped) can stand for the
// order (any record with order_date): none, or the reason. Tomorrow is
// allowed, as the person typing and the server can be a day apart.
std::optional<std::string> _ship_date_problem(db::Connection& conn, const Value& order, std::string_view day);

}  // namespace kr::orders
