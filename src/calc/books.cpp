/*
 * Reads two kinds of settings from the database on the caller's connection: the day the books are
 * closed through, and the cost figures per payment method. Both readers of the cost table first
 * check that it has columns, so a database without it gives no costs and a surcharge of 0 rather
 * than a failed query.
 */
#include "calc/books.h"

#include "core/text.h"
#include "db/db.h"

namespace kr::calc {

namespace {

bool has_costs_table(db::Connection& conn) { return !db::table_columns(conn, "payment_method_costs").empty(); }

// Only a number counts: null and text both become none, so a word typed into a cost column reads
// as not set.
std::optional<double> figure(const Value& v) {
  if (v.is_none()) return std::nullopt;
  if (v.is_number()) return v.as_real();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> books_closed(db::Connection& conn) {
  Value v = db::get_meta(conn, "books_closed_through");
  if (!v.truthy()) return std::nullopt;
  return v.str();
}

std::map<std::string, MethodCosts> payment_method_costs(db::Connection& conn) {
  std::map<std::string, MethodCosts> out;
  if (!has_costs_table(conn)) return out;
  for (const auto& r :
       conn.execute("SELECT method, cost_pct, cost_flat, surcharge_pct FROM payment_method_costs").fetchall()) {
    if (r[0].is_none()) continue;
    out[r[0].str()] = MethodCosts{figure(r[1]), figure(r[2]), figure(r[3])};
  }
  return out;
}

double payment_surcharge(db::Connection& conn, std::string_view method) {
  const std::string m = text::strip(method);
  if (m.empty() || !has_costs_table(conn)) return 0;
  auto row = conn.execute("SELECT surcharge_pct FROM payment_method_costs WHERE method = ?", {Value(m)}).fetchone();
  if (!row) return 0;
  return figure((*row)[0]).value_or(0);
}

}  // namespace kr::calc
