// Where the stock went, each lot's whole history to the end of a day valued
// at the lot's loaded cost per vial of today (as the stock valuation counts
// it). Nothing here writes.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kr::balance {

// Write-off categories that are stock taken without a sale.
inline constexpr std::array<std::string_view, 2> TAKEN_CATEGORIES{"Personal Use", "Sample/Promo"};

struct StockHistory {
  double sold = 0.0;   // sold from lots, net of vials returned into them
  double out = 0.0;    // written off, used up in testing, or left in a lot that went dead
  double taken = 0.0;  // taken without a sale (owner's draw, samples)
};

// Counted by the strict lot terms of the day: one computation of the terms
// and one read of the lots' cost per vial (0 when it is missing).
StockHistory stock_history(db::Connection& conn, const std::string& day);

}  // namespace kr::balance
