// Blocking problems, store statuses, quantities and coupon parts.
#include "woo/problems.h"

#include <algorithm>
#include <cmath>

#include "core/json.h"
#include "core/num.h"
#include "core/text.h"
#include "stores/woo.h"
#include "woo/items.h"
#include "woo/payment.h"

namespace kr::woo {

// Answers questions about a store order from its JSON: which lines can't be matched to the
// Catalog, what its status means here, how many of an item were ordered and what a coupon took
// off. Line matching also takes the picks kept for that order, so a line with a usable pick is no
// problem. An order without lines yields one problem with empty key and name. The status functions
// read fixed tables, and their order matters where a status is in more than one.
std::vector<Problem> problems(db::Connection& conn, const Json& w) {
  const Json picks = order_matches(conn, field(w, "id"));
  const Json& lines = field(w, "line_items");
  std::vector<Problem> out;
  if (lines.is_array())
    for (const auto& line : lines) {
      const stores::StoreItem item = stores::item_of(line);
      if (match_sku(conn, item, true, picks)) continue;
      std::string name = item.name.empty() ? "a product" : item.name;
      out.emplace_back(
          line_key(conn, item), std::move(name),
          text::strip(item.sku).empty() ? "it has no SKU in the store" : "SKU " + item.sku + " isn't in your Catalog");
    }
  if (!lines.is_array() || lines.empty()) out.emplace_back("", "", "it has no products");
  return out;
}

const std::vector<std::pair<std::string_view, std::string_view>>& HISTORY_STATUS() {
  static const std::vector<std::pair<std::string_view, std::string_view>> t{
      {"completed", "Delivered"}, {"cancelled", "Cancelled"}, {"refunded", "Refunded"}};
  return t;
}

const std::vector<std::string_view>& NOT_SHIPPED() {
  static const std::vector<std::string_view> t{"on-hold", "processing", "pending", "checkout-draft"};
  return t;
}

const std::vector<std::pair<std::string_view, std::string_view>>& GONE() {
  static const std::vector<std::pair<std::string_view, std::string_view>> t{
      {"cancelled", "cancelled"}, {"refunded", "refunded"}, {"failed", "marked failed"}, {"trash", "deleted"}};
  return t;
}

std::optional<std::string> gone_wording(std::string_view status) {
  for (const auto& [s, wording] : GONE())
    if (s == status) return std::string(wording);
  return std::nullopt;
}

// HISTORY_STATUS must be asked first: cancelled and refunded are also in GONE and would otherwise
// give none. Failed and trash do give none, as do the open statuses, and a status in no table
// counts as Delivered.
std::optional<std::string> history_status(std::string_view status) {
  for (const auto& [s, here] : HISTORY_STATUS())
    if (s == status) return std::string(here);
  const auto& open = NOT_SHIPPED();
  if (status.empty() || std::find(open.begin(), open.end(), status) != open.end() || gone_wording(status))
    return std::nullopt;
  return "Delivered";
}

int64_t _qty(const Json& v) {
  // Missing and empty quantities are 0, while other unreadable values throw.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  double x = 0;
  std::string as_sent;
  if (v.is_number_float()) {
    x = v.get<double>();
    as_sent = num::repr(x);
  } else if (v.is_string()) {
    // The text is kept as sent for the error message, and only the parsing ignores blanks around
    // it. So " 3 " and "2.0" give 3 and 2, while "2.5" throws.
    as_sent = v.get<std::string>();
    const auto n = num::parse_float(text::strip(as_sent));
    if (!n) throw QuantityError("a quantity of " + text::repr(as_sent) + " isn't a whole number");
    x = *n;
  } else {
    throw QuantityError("a quantity of " + json::dumps(v) + " isn't a whole number");
  }
  // Within the range of a whole number here; a larger one is no quantity.
  if (!std::isfinite(x) || std::floor(x) != x || std::fabs(x) >= 9.2e18)
    throw QuantityError("a quantity of " + as_sent + " isn't a whole number");
  // The cast is defined only because the check above keeps the value below 9.2e18, just under the
  // 64-bit limit.
  return static_cast<int64_t>(x);
}

std::optional<double> coupon_part(const Json& w, std::string_view code) {
  const Json& lines = field(w, "coupon_lines");
  if (!lines.is_array()) return std::nullopt;
  const std::string wanted = text::lower(code);
  for (const auto& line : lines) {
    if (text::lower(text_field(line, "code")) != wanted) continue;
    const Json& discount = field(line, "discount");
    // A matching line with no discount is passed over, so a later line with the same code can
    // still answer: "" followed by "5.00" gives 5.00. A discount that is present but unreadable
    // gives 0, not none.
    if (discount.is_null() || (discount.is_string() && discount.get_ref<const std::string&>().empty())) continue;
    return _money(discount);
  }
  return std::nullopt;
}

}  // namespace kr::woo
