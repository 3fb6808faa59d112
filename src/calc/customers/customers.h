// Customer readers: store credit, an order's refunds, and existing customers
// whose name is close to a typed one. All of them only read, on the caller's
// connection.
#pragma once

#include <string>
#include <vector>

#include "calc/base/base.h"

namespace kr::calc {

// The customer's store-credit balance (grants less uses), rounded to the
// cent half to even; 0.0 for an empty or missing id, read without a query.
// May be negative when more was used than given.
double credit_balance(db::Connection& conn, const Value& customer_id);

// The order's refunds, undated first, then by date, then as recorded. Each
// record holds every column of its refunds row plus `items`: a list of its
// returned items (every returned_items column plus the sold line's `sku`,
// `product_name` (null when the product is gone) and `sold_lot`). An item
// whose order line no longer exists is left out.
std::vector<Map> refunds_for(db::Connection& conn, const Value& order_id);

// Similarity of two texts by longest common runs, as difflib's
// SequenceMatcher(None, a, b).ratio() gives it, on code points (a long `b`
// has its popular characters kept from starting a run, as there).
double sequence_ratio(std::u32string_view a, std::u32string_view b);

// An upper bound of sequence_ratio(a, b): twice the characters the two
// texts share (counted with repeats) over their lengths together, as
// difflib's quick_ratio gives it.
double _ratio_bound(std::u32string_view a, std::u32string_view b);

struct SimilarCustomer {
  double score;
  db::Row customer;  // its v_customer row
};
inline constexpr double SIMILAR_THRESHOLD = 0.72;
// Existing customers (any status) whose trimmed, lower-cased name scores at
// least `threshold` against the typed name, best first, ties in the order
// read. Equal names score 1.0; a name containing the other scores at least
// 0.9. An empty typed name lists nobody and reads nothing.
std::vector<SimilarCustomer> similar_customers(db::Connection& conn, const Value& name,
                                               double threshold = SIMILAR_THRESHOLD);

// A product's name from its compound and its strength in mg per vial:
// "BPC-157 10 mg" (the strength as %g), the compound alone when there is no
// usable, non-zero strength, none when the compound is blank. White space in
// the compound is tidied to single spaces; a strength that does not read as
// a number (a unit typed with it, spaces only) counts as none.
std::optional<std::string> auto_product_name(const Value& compound, const Value& strength);

}  // namespace kr::calc
