/*
 * Decides whether a day lies in a window, cutting it to ten characters so that a time on the last
 * day still counts, and reads whether shipping counts in profit.
 */
#include "calc/reports/report.h"

namespace kr::calc {

bool Window::holds(std::string_view day) const {
  if (all_time()) return true;
  if (day.empty()) return false;
  std::string_view d = day.substr(0, 10);
  if (!start.empty() && d < start) return false;
  if (!end.empty() && d > end) return false;
  return true;
}

bool shipping_in_profit(db::Connection& conn) {
  auto row = conn.execute("SELECT v FROM meta WHERE k = 'profit_shipping'").fetchone();
  return row && (*row)[0].is_text() && (*row)[0].text() == "include";
}

}  // namespace kr::calc
