// What the orders contribute to the balance sheet at the end of a day: each
// order's balance worked out as the order view does, but with only the
// payments and refunds dated by then (undated ones count as dated before any
// day). Nothing here writes.
#pragma once

#include <string>

#include "db/connection.h"

namespace kr::balance {

// Amounts nearer zero than half a cent count as nothing owed or held.
inline constexpr double kHalfCent = 0.005;

struct OrdersPosition {
  double owed = 0;        // what customers still owed on their orders
  double owed_back = 0;   // money held beyond what orders cost (overpaid, refunds owed, taken ahead, cancelled)
  double commission = 0;  // affiliate commission earned on orders paid in full
};

// One statement over every order, plus one read of the commission that
// refunds dated by the day took back. A cancelled order owes nothing and
// owes back all it still holds. Amounts count only above half a cent.
OrdersPosition orders_position(db::Connection& conn, const std::string& day);

// The statement itself, with its arguments, so that it can be run bare.
struct Statement {
  std::string sql;
  db::Params args;
};
Statement _orders_position_sql(const std::string& day);

}  // namespace kr::balance
