// kr::woo, what stops a store order coming in by itself, what a past store
// order's status means here, a store line's quantity and a coupon's part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// (store item key, item name, why).
using Problem = std::tuple<std::string, std::string, std::string>;

// The lines of store order `w` that no Catalog product answers for, matched
// as bringing the order in matches them (testing charges allowed, the
// order's one-order choices first), each under its line key with its name
// ("a product" without one) and "it has no SKU in the store" or "SKU {}
// isn't in your Catalog" (the SKU as sent); ("", "", "it has no products")
// for an order without lines. Empty: the order can come in. May add the
// Testing service product; the caller commits.
std::vector<Problem> problems(db::Connection& conn, const Json& w);

// Store status to order status, for a past order.
const std::vector<std::pair<std::string_view, std::string_view>>& HISTORY_STATUS();
// Store statuses of an order still open and not sent.
const std::vector<std::string_view>& NOT_SHIPPED();
// Store statuses of an order the store let go, with the wording for it.
const std::vector<std::pair<std::string_view, std::string_view>>& GONE();
// The wording GONE gives a status; none for a status not there.
std::optional<std::string> gone_wording(std::string_view status);

// How a past store order with this status comes in here: its
// HISTORY_STATUS entry; none for an empty status or one still open or let
// go; "Delivered" for any other (a shipping plugin's own statuses).
std::optional<std::string> history_status(std::string_view status);

// A store line's quantity was not a whole number. It is no store error: the
// order waits with the message in its reason.
class QuantityError : public kr::Error {
 public:
  using kr::Error::Error;
};
// A store line's quantity as a whole number: a number, or a text that reads
// as one (blanks around, "2.0", negatives); 0 for nothing or "". Throws
// QuantityError "a quantity of 'two' isn't a whole number" (the text as a
// quoted literal) for what isn't a number, and "a quantity of 1.5 isn't a
// whole number" (the value as sent) for a fraction, NaN or infinity.
int64_t _qty(const Json& v);

// What the coupon `code` (any letter case) took off store order `w`: the
// first coupon line of that code with a discount, as money; none when
// there is none.
std::optional<double> coupon_part(const Json& w, std::string_view code);

}  // namespace kr::woo
