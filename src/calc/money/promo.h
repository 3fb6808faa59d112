// Promo codes: the discount a code gives, whether it may go on an order,
// the words describing its terms, and the commission terms orders keep.
//
// A code is a promo_codes (or v_promo_code) row given as a map; none means
// no code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// The discount on an order with this product subtotal, at least 0.
double code_discount(const Value& code, const Value& subtotal);

// The operator's message when the code may not go on the order, else none.
// `order_id` none: a new order without an id yet.
std::optional<std::string> code_refused(db::Connection& conn, const Value& code,
                                        const std::optional<std::string>& order_id = std::nullopt);

// The sales person (id, name) whose own code this text is, ignoring case;
// none for an empty text, no such person, or no sales people table.
std::optional<db::Row> code_sales_person(db::Connection& conn, const Value& code);

// "10% off · 15% to Ann, less the discount", or "No discount".
std::string describe_code(const Value& code, bool with_commission = true);
// "15%" or "$5.00/vial".
std::string commission_terms(const Value& code);
// "ends 2026-12-31 · up to 50 orders", or "".
std::string code_limits(const Value& code);

// Gives orders the commission terms of their codes: the named order afresh,
// every coded order without terms, and clears terms from orders without a
// code. The caller commits.
void sync_commission_rates(db::Connection& conn, const std::optional<std::string>& order_id = std::nullopt);

// Codes on live orders that were never set up: code, order_count, sales,
// last_used; most used first.
std::vector<db::Row> unknown_codes(db::Connection& conn);

}  // namespace kr::calc
