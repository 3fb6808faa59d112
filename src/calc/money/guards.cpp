/*
 * Answers yes-or-no questions asked before a save, and fills in missing customer contacts. Most of
 * the guards look up one row by its key, and sent_not_cancelled and not_for_sale answer false when
 * that row is absent. fill_contacts is the one function that writes; it tidies messaging handles
 * with contact_value before storing them.
 */
#include "calc/money/guards.h"

#include <algorithm>

#include "calc/money/prices.h"
#include "core/num.h"
#include "core/text.h"

namespace kr::calc {

bool sent_not_cancelled(db::Connection& conn, const Value& order_id) {
  auto row = conn.execute("SELECT ship_date, status FROM orders WHERE order_id = ?", {order_id}).fetchone();
  if (!row) return false;
  return !is_blank((*row)[0]) && text_or((*row)[1]) != "Cancelled";
}

bool lot_came_in(const Value& lot) {
  // Sold vials count as proof of arrival even when no received date was entered.
  return !is_blank(lot.get("date_received")) || num_or(lot.get("vials_sold"), 0.0) > 0;
}

bool no_such_price_list(db::Connection& conn, const Value& v) {
  if (v.is_none()) return false;
  std::string t = text::strip(v.is_real() ? num::repr(v.as_real()) : v.str());
  if (t.empty()) return false;
  // A spreadsheet writes a whole number as "3.0": keep the part before the point.
  size_t dot = t.find('.');
  // "3.00" becomes "3", while "3.5" and "3." keep their point, fail the digits test below and are
  // reported as no such list.
  if (dot != std::string::npos && dot + 1 < t.size() && text::is_ascii_digits(t.substr(0, dot)) &&
      t.find_first_not_of('0', dot + 1) == std::string::npos)
    t = t.substr(0, dot);
  if (!text::is_ascii_digits(t)) return true;
  auto id = num::parse_int(t);
  if (!id) return true;
  return !conn.execute("SELECT 1 FROM price_lists WHERE id = ?", {Value(*id)}).fetchone();
}

bool not_for_sale(db::Connection& conn, const Value& sku) {
  if (is_blank(sku)) return false;
  auto row = conn.execute("SELECT not_for_sale, product_type FROM products WHERE sku = ?", {sku}).fetchone();
  if (!row) return false;
  return num_or((*row)[0], 0.0) == 1 && text_or((*row)[1]) != TESTING;
}

std::optional<std::string> contact_value(const Value& v) {
  std::string t = v.truthy() ? v.str() : "";
  t = text::squeeze_spaces(t);
  // The stripped text is only measured; the handle keeps its "@". "@al" is returned whole, "@a"
  // gives none.
  if (text::length(text::strip(t, "@+ ")) < 2) return std::nullopt;
  return text::cut(t, 60);
}

int64_t fill_contacts(db::Connection& conn, const Value& cid, const Value& found) {
  if (is_blank(cid)) return 0;
  int64_t filled = 0;
  auto fill = [&](std::string_view column, const std::string& value) {
    if (value.empty()) return;
    // A column name cannot be bound as a parameter, so it is joined into the SQL; keep the names
    // passed here fixed in code, as CONTACT_APPS and "phone" are. The blank test sits in the
    // UPDATE itself, so a filled field is not overwritten.
    std::string sql = "UPDATE customers SET " + std::string(column) + " = ? WHERE customer_id = ? AND TRIM(COALESCE(" +
                      std::string(column) + ", '')) = ''";
    // A negative row count must not lower the total.
    filled += std::max<int64_t>(0, conn.execute(sql, {Value(value), cid}).rowcount());
  };
  for (auto app : CONTACT_APPS) fill(app, contact_value(found.get(app)).value_or(""));
  Value phone = found.get("phone");
  // The phone skips contact_value: it has no minimum length and is cut at 40 characters.
  fill("phone", text::cut(text::strip(phone.truthy() ? phone.str() : ""), 40));
  return filled;
}

}  // namespace kr::calc
