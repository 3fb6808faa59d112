// The few figures only the owner knows, kept in `money_entries`: opening
// cash, money put in or taken out, sales tax paid to the states and the bank
// balance on a day. The balance sheet reads them with the helpers here;
// nothing here writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/base/base.h"
#include "core/error.h"
#include "nlohmann/json.hpp"

namespace kr::balance {

// A day that cannot be worked with (not a calendar day, or past the last one).
class BalanceError : public kr::Error {
 public:
  using kr::Error::Error;
};

struct Kind {
  std::string_view key, label;
};
// The entry kinds, in the order the entry form lists them.
inline constexpr std::array<Kind, 5> KINDS{{
    {"owner_in", "Money you put into the business"},
    {"owner_out", "Money you took out (owner's draw)"},
    {"tax_paid", "Sales tax paid to a state"},
    {"bank", "Bank balance on a day"},
    {"opening", "Cash on the day your records start"},
}};

// The typed text, trimmed, when it is exactly a real YYYY-MM-DD day (years
// 0001 to 9999); nothing otherwise. Other ISO shapes (20261231, 2026-W01-1,
// 2026-1-5) are refused: stored days compare as text.
std::optional<std::string> iso_day(std::string_view text);

// "Dated on or before `day`, or not dated at all": the condition on `col`
// and its one argument, `day`.
struct Upto {
  calc::SqlFragment sql;
  db::Params args;
};
Upto _upto(const calc::SqlFragment& col, const std::string& day);

// One row of money_entries, every column.
struct MoneyEntry {
  int64_t id = 0;
  std::string date, kind;
  double amount = 0;
  Value state, notes, created_at, created_by;
  nlohmann::ordered_json to_json() const;
};

// The entries of `kind` dated on or before `day`, by date then entry order.
// An entry without a date (NULL or empty) is never among them.
std::vector<MoneyEntry> _entries(db::Connection& conn, std::string_view kind, const std::string& day);

// The amounts of those entries added up, keeping only those dated after
// `after` when it is given; 0 when none counts.
double _sum(db::Connection& conn, std::string_view kind, const std::string& day, const std::string& after = "");

}  // namespace kr::balance
