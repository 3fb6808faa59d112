/*
 * Works out what a promo code takes off, whether an order may use it, how it is worded, and which
 * commission terms orders carry from it. The discount, refusal and wording functions only read the
 * code's row, passed in as a map. Commission terms are copied from promo_codes onto the orders, so
 * a later edit of a code reaches an order only when that order is synced by id or still has no
 * commission terms.
 */
#include "calc/money/promo.h"

#include <algorithm>

#include "calc/money/money.h"
#include "core/num.h"
#include "core/text.h"
#include "wording/wording.h"

namespace kr::calc {

namespace {

// Tells a missing field from an empty one, so a partial row without "active" isn't refused as
// turned off.
bool has_field(const Value& row, std::string_view key) { return row.is_map() && row.as_map().contains(key); }

std::string plural(double n) { return n == 1 ? "" : "s"; }

std::string join_dot(const std::vector<std::string>& parts) { return text::join(parts, " \xC2\xB7 "); }

// Replaces the first "{...}" placeholder of a format text with `with`.
std::string fill_one(std::string fmt, const std::string& with) {
  size_t a = fmt.find('{');
  // Searching from npos finds nothing, so a text without an opening brace reaches the check below
  // and comes back unchanged.
  size_t b = fmt.find('}', a);
  if (a == std::string::npos || b == std::string::npos) return fmt;
  return fmt.replace(a, b - a + 1, with);
}

// At most one of rate and per_vial is filled. When both are empty, sync_commission_rates treats
// the order as still waiting for its terms.
struct CodeTerms {
  Value rate, per_vial, rep_pays;
};

// The commission terms an order takes from the code of that text with an
// affiliate; all empty when there is none.
CodeTerms terms_of(db::Connection& conn, const Value& promo_code) {
  auto row = conn.execute(
                     "SELECT commission_type, commission_pct, commission_per_vial, rep_pays_discount "
                     "FROM promo_codes WHERE code = ? AND affiliate_id IS NOT NULL",
                     {promo_code})
                 .fetchone();
  if (!row) return {};
  bool per_vial = text_or((*row)[0]) == "per_vial";
  CodeTerms t;
  t.rate = per_vial ? Value() : (*row)[1];
  // A missing amount is stored as 0, not null, so the order no longer looks as if it were waiting
  // for terms.
  t.per_vial = per_vial ? Value(num_or((*row)[2], 0.0)) : Value();
  t.rep_pays = (*row)[3];
  return t;
}

void set_terms(db::Connection& conn, const Value& order_id, const CodeTerms& t) {
  conn.execute(
      "UPDATE orders SET commission_rate = ?, commission_per_vial = ?, rep_pays_discount = ? WHERE order_id = ?",
      {t.rate, t.per_vial, t.rep_pays, order_id});
}

}  // namespace

double code_discount(const Value& code, const Value& subtotal) {
  if (!code.is_map() && !code.truthy()) return 0.0;
  std::string type = text_or(code.get("discount_type"));
  double value = num_or(code.get("discount_value"), 0.0);
  if (type == "none" || value == 0) return 0.0;
  // A negative subtotal counts as 0, so a percentage code can't turn it into a surcharge or a
  // negative discount.
  double base = std::max(0.0, num_or(subtotal, 0.0));
  // 15 percent of 33.50 is 5.025, which cents rounds up to 5.03.
  if (type == "percent") return cents(base * value / 100);
  // Types other than "percent" and "none" are taken as a fixed amount, capped at the subtotal: 20
  // off 12.50 takes 12.50.
  return cents(std::min(value, base));
}

std::optional<db::Row> code_sales_person(db::Connection& conn, const Value& code) {
  if (is_blank(code)) return std::nullopt;
  try {
    return conn.execute("SELECT id, name FROM sales_people WHERE LOWER(promo_code) = LOWER(?)", {code}).fetchone();
  } catch (const db::OperationalError&) {
    // A failed lookup counts as no owner, so code_refused goes on to its other checks.
    return std::nullopt;
  }
}

std::optional<std::string> code_refused(db::Connection& conn, const Value& code,
                                        const std::optional<std::string>& order_id) {
  std::string text = text_or(code.get("code"));
  if (has_field(code, "active") && !code.get("active").truthy()) return "Code " + text + " is turned off.";
  if (auto sp = code_sales_person(conn, code.get("code"))) {
    // An id with no stored order finds no row, and a sales person's own code is then refused.
    auto order = conn.execute("SELECT sales_person_id FROM orders WHERE order_id = ?", {Value(order_id.value_or(""))})
                     .fetchone();
    if (!order || !((*order)[0] == (*sp)["id"]))
      return "Code " + text + " is " + text_or((*sp)["name"]) + "'s own code: it goes only on the orders they make.";
  }
  std::string expiry = text_or(code.get("expiry_date"));
  // Compared as text, which needs both dates as YYYY-MM-DD. The test is strict, so the code still
  // works on its expiry day.
  if (!expiry.empty() && expiry < clock::today()) return "Code " + text + " ended on " + expiry + ".";
  double limit = num_or(code.get("usage_limit"), 0.0);
  // A limit that is blank or 0 means no limit.
  if (limit != 0) {
    // The order being checked is left out, so saving it again doesn't count it twice: with a limit
    // of 5 and this order as the fifth, 4 are found and it passes. Cancelled and refunded orders
    // give their use back.
    int64_t used = conn.execute(
                           "SELECT COUNT(*) FROM orders WHERE promo_code = ? AND order_id <> ? "
                           "AND COALESCE(status, '') NOT IN ('Cancelled', 'Refunded')",
                           {code.get("code"), Value(order_id.value_or(""))})
                       .scalar()
                       .as_int();
    if (used >= limit)
      return "Code " + text + " is already on " + std::to_string(used) + " order" + plural(used) + ", its limit.";
  }
  return std::nullopt;
}

std::string commission_terms(const Value& code) {
  if (text_or(code.get("commission_type")) == "per_vial")
    return fill_one(wording::say(std::string("${:,.2f}/vial")),
                    num::fixed_grouped(num_or(code.get("commission_per_vial")), 2));
  return fmt_g(num_or(code.get("commission_pct"))) + "%";
}

std::string describe_code(const Value& code, bool with_commission) {
  if (!code.is_map()) return "";
  std::vector<std::string> parts;
  std::string type = text_or(code.get("discount_type"));
  double value = num_or(code.get("discount_value"));
  if (type == "percent" && value != 0) parts.push_back(fmt_g(value) + "% off");
  if (type == "amount" && value != 0) parts.push_back(fmt_money(value) + " off");
  if (with_commission && !text_or(code.get("affiliate_name")).empty()) {
    std::string c = commission_terms(code) + " to " + text_or(code.get("affiliate_name"));
    if (has_field(code, "rep_pays_discount") && code.get("rep_pays_discount") == Value(1)) c += ", less the discount";
    parts.push_back(c);
  }
  if (parts.empty()) return "No discount";
  return join_dot(parts);
}

std::string code_limits(const Value& code) {
  if (!code.is_map()) return "";
  std::vector<std::string> parts;
  std::string expiry = text_or(code.get("expiry_date"));
  if (!expiry.empty()) parts.push_back("ends " + expiry);
  double limit = num_or(code.get("usage_limit"), 0.0);
  if (limit != 0) parts.push_back("up to " + fmt_g(limit) + " order" + plural(limit));
  return join_dot(parts);
}

void sync_commission_rates(db::Connection& conn, const std::optional<std::string>& order_id) {
  if (order_id) {
    auto row =
        conn.execute("SELECT order_id, promo_code FROM orders WHERE order_id = ?", {Value(*order_id)}).fetchone();
    // Overwrites whatever the order held, even with empty terms, so an order whose code was
    // changed or removed drops the old ones.
    if (row) set_terms(conn, (*row)[0], terms_of(conn, (*row)[1]));
  }
  // Runs with or without an id. An order whose code has no affiliate stays empty and is looked up
  // again on each call, so it picks up terms once the code gains one.
  auto pending = conn.execute(
                         "SELECT order_id, promo_code FROM orders WHERE COALESCE(promo_code, '') <> '' "
                         "AND COALESCE(commission_rate, '') = '' AND COALESCE(commission_per_vial, '') = ''")
                     .fetchall();
  for (const auto& row : pending) set_terms(conn, row[0], terms_of(conn, row[1]));
  // Clears terms left on orders without a code. The IS NOT NULL tests limit the write to rows that
  // still hold something.
  conn.execute(
      "UPDATE orders SET commission_rate = NULL, commission_per_vial = NULL, rep_pays_discount = NULL "
      "WHERE COALESCE(promo_code, '') = '' AND (commission_rate IS NOT NULL OR commission_per_vial IS NOT NULL "
      "OR rep_pays_discount IS NOT NULL)");
}

std::vector<db::Row> unknown_codes(db::Connection& conn) {
  // With two arguments MAX works per row in SQLite, so an order of 50 with 60 off adds 0 instead
  // of lowering the sum. A null promo_code_known counts as unknown.
  return conn
      .execute(
          "SELECT promo_code AS code, COUNT(*) AS order_count, SUM(MAX(0, COALESCE(subtotal, 0) - COALESCE(discount, "
          "0))) AS sales, "
          "MAX(order_date) AS last_used FROM v_order WHERE COALESCE(promo_code, '') <> '' "
          "AND NOT COALESCE(promo_code_known, 0) AND COALESCE(status, '') NOT IN ('Cancelled', 'Refunded') "
          "GROUP BY promo_code ORDER BY order_count DESC, code")
      .fetchall();
}

}  // namespace kr::calc
