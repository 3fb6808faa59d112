// The few figures only the owner knows, kept in `money_entries`: opening
// cash, money put in or taken out, sales tax paid to the states and the bank
// balance on a day. The balance sheet reads them with the helpers here; the
// balance-sheet page adds and removes them with the writers at the end,
// which never commit.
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

// ---- the entries list and its writers ----

// Every entry, newest date first and, within a day, highest id first.
std::vector<MoneyEntry> all_entries(db::Connection& conn);

// An entry as the form sent it: the kind as posted, the date and notes as
// typed, the amount already read as a number (none when it isn't one) and
// the state as typed.
struct TypedEntry {
  std::string kind, date;
  std::optional<double> amount;
  std::string state, notes;
};
// An entry ready to store: a strict day, the state only for tax_paid
// (upper-cased), the notes trimmed (none when empty).
struct NewEntry {
  std::string kind, day;
  double amount = 0;
  Value state, notes;
};
inline constexpr const char* ENTRY_NO_KIND = "Nothing saved: choose what the entry is.";
inline constexpr const char* ENTRY_NO_DATE = "Nothing saved: enter the date, e.g. 2026-01-01.";
inline constexpr const char* ENTRY_NO_AMOUNT = "Nothing saved: enter the amount as a number, e.g. 1200 or 12.50.";
inline constexpr const char* ENTRY_NO_STATE = "Nothing saved: choose the state the sales tax was paid to.";
inline constexpr const char* ENTRY_OPENING_TAKEN =
    "There's already a starting cash entry: delete it first to enter a new one.";
// Amounts of this size or more, either way, are typing mistakes.
inline constexpr double ENTRY_AMOUNT_LIMIT = 1e10;
// The typed entry checked in the form's order (kind, date, amount, state,
// one opening entry at most): the entry, or the first problem's message.
struct EntryCheck {
  std::optional<NewEntry> entry;
  std::string problem;
};
EntryCheck check_entry(db::Connection& conn, const TypedEntry& typed);
// Stores the entry, made at `created_at` by `created_by`; its id, or none
// when a second opening entry was refused (the one written at the same
// moment by another form won). Never commits.
std::optional<int64_t> add_entry(db::Connection& conn, const NewEntry& entry, const std::string& created_at,
                                 const std::optional<std::string>& created_by);
// Removes the entry; false when there was none with that id. Never commits.
bool delete_entry(db::Connection& conn, int64_t id);

}  // namespace kr::balance
