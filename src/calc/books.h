// The closed-books day and what each payment method costs, as Settings keep
// them. Both only read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"

namespace kr::calc {

// The day (YYYY-MM-DD) the books are closed through, or none while they are
// open.
std::optional<std::string> books_closed(db::Connection& conn);

// What a payment method costs the business and what it adds for the
// customer, as Settings, Payment methods keep it. A figure not set is none.
struct MethodCosts {
  std::optional<double> cost_pct;
  std::optional<double> cost_flat;
  std::optional<double> surcharge_pct;
};
// Every method with a row, by its name; empty on a file without the table.
std::map<std::string, MethodCosts> payment_method_costs(db::Connection& conn);

// The customer surcharge percent of the method (trimmed); 0 for an empty
// method, a method without a row or a value, or a file without the table.
double payment_surcharge(db::Connection& conn, std::string_view method);

}  // namespace kr::calc
