// Closing the books and what each payment method costs, as Settings keep
// it.
//
// Closing the books through a day keeps, at that moment, the five book
// figures of every month from the first dated record up to the day and the
// stock value at its end (meta `books_closed_figures`, beside the day in
// `books_closed_through`); the P&L page later asks which have moved. Only
// close_books writes, and it leaves the commit to its caller.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/reports/pnl.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::calc {

// ---- Payment-method costs ----

// What a payment method costs the business and what it adds for the
// customer, each figure exactly as stored (a field not set is null).
struct MethodCosts {
  Value cost_pct, cost_flat, surcharge_pct;
};
// Every method with a row, keyed exactly as stored, in method order
// without regard to case. Empty on a file without the table; any other
// database error (a busy file among them) reaches the caller.
std::vector<std::pair<std::string, MethodCosts>> payment_method_costs(db::Connection& conn);

// The customer surcharge percent of the method, looked up by the trimmed
// name whatever its case (the method column compares without case); 0 for
// a blank method, a method without a row or a value, or a file without the
// table.
double payment_surcharge(db::Connection& conn, std::string_view method);

// The methods recorded on payments, trimmed, the blank ones left out, each
// distinct text once, in the order the database gives them.
std::vector<std::string> recorded_payment_methods(db::Connection& conn);
// Stores the three figures of a method, on the row that has its name in
// any case when there is one; and removes a method's row whatever its case.
// Never commit.
void save_method_costs(db::Connection& conn, const std::string& method, double cost_pct, double cost_flat,
                       double surcharge_pct);
void delete_method_costs(db::Connection& conn, const std::string& method);

// A stored payment method as the reports show it: trimmed, case kept, or
// "Not recorded" when blank or null.
std::string _method_label(const Value& m);

// ---- Closing the books ----

// The day (YYYY-MM-DD) the books are closed through, as stored, or none
// while they are open.
std::optional<std::string> books_closed(db::Connection& conn);

// "2026-10-05" as "Oct 5, 2026"; a text that is not a day comes back as it is.
std::string _longdate(std::string_view day);

// The page's sentence for a change the closed-books guard refused (`err`
// is the database error's text), naming the closing day in long form, or
// "a date" while the books are open.
std::string books_message(db::Connection& conn, std::string_view err = "");

// The five book figures (BOOKS_FIGURES order) of a P&L, and of the P&L of
// the days start..end.
std::array<double, 5> book_figures(const Pnl& p);
std::array<double, 5> _books_figures(db::Connection& conn, const std::string& start, const std::string& end);

inline constexpr const char* BOOKS_DAY_FORMAT = "Enter the date as YYYY-MM-DD, e.g. 2025-12-31.";
inline constexpr const char* BOOKS_DAY_AHEAD = "The books can be closed only through today or an earlier day.";
inline constexpr const char* BOOKS_NOTHING_TO_ACCEPT =
    "The books aren't closed, so there are no closed figures to accept.";

// Closes the books through `day` (YYYY-MM-DD, today or earlier), keeping
// each month's book figures (whole months kept before under the current
// rule are reused unless `accept`, which works every month out again) and
// the stock value at the end of the day; an empty `day` opens them again
// and drops everything kept. Accepting while the books are open is
// refused. Returns none when done, else the operator's message and nothing
// written. Never commits: the caller commits after none.
std::optional<std::string> close_books(db::Connection& conn, std::string_view day, bool accept = false);

// A kept figure that has moved: its label, its value at closing, its value now.
struct DriftRow {
  std::string label;
  double kept = 0, now = 0;
};
// The kept figures of the days start..end that differ from today's by a
// cent or more, with the stock value at the closing day's end when the
// period ends in the closing month. None unless the books are closed, both
// days are given, `end` is on or before the closing day and usable kept
// figures exist. `p`, when given, is the caller's P&L of exactly that
// period. Figures kept under an older counting rule are kept again now and
// committed (once per call; when the stored closing day no longer allows
// it, nothing is written, a warning is logged and the answer is none).
std::optional<std::vector<DriftRow>> books_drift(db::Connection& conn, const std::string& start, const std::string& end,
                                                 const Pnl* p = nullptr);

}  // namespace kr::calc
