/*
 * Tests one order against a chain of conditions and stops at the first that fails, so the sequence
 * of the checks decides which reason is shown. The status is taken from the value passed in, while
 * lines and lots are read from the database by order id. The advice is chosen by finding phrases
 * inside the refusal sentence, so the wording of the two functions has to change together.
 */
#include "shipping/ready.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "wording/wording.h"

namespace kr::shipping {

namespace {

// The figure in the last bracketed part of a short-of-stock check: its
// digits, full stops and minus signs, in order.
std::string quantity_left(const std::string& check) {
  // Starts at the last opening bracket: "! short (2.5 left)" gives "2.5". A check without a
  // bracket gives empty text.
  const size_t open = check.rfind('(');
  if (open == std::string::npos) return "";
  std::string kept;
  for (size_t i = open + 1; i < check.size(); ++i)
    if ((check[i] >= '0' && check[i] <= '9') || check[i] == '.' || check[i] == '-') kept += check[i];
  return kept;
}

// Shared by the lot status check and the stock check. Its ", which is " is one of the phrases
// ready_advice looks for.
const char* const LOT_STATUS = "{} has vials from lot {}, which is {}.";

}  // namespace

std::optional<std::string> _not_ready(db::Connection& conn, const Value& order) {
  const std::string id = order.get("order_id").text_or_empty();
  const std::string status = order.get("status").text_or_empty();
  if (status == "Cancelled") return id + " is cancelled.";
  if (status == "Refunded") return id + " is refunded.";
  const db::Params key{Value(id)};
  // A null quantity counts as zero and a null is_service as a product, so an order made up of
  // service lines alone is refused here.
  if (!conn.execute("SELECT 1 FROM v_order_line WHERE order_id = ? AND NOT COALESCE(is_service, 0) "
                    "AND COALESCE(quantity, 0) > 0 LIMIT 1",
                    key)
           .fetchone())
    return id + " has no products to send yet.";

  std::vector<std::string> on_order;
  for (const auto& r : conn.execute("SELECT DISTINCT ol.lot_id FROM order_lines ol JOIN lots l ON l.lot_id = ol.lot_id "
                                    "WHERE ol.order_id = ? AND l.status = 'On Order'",
                                    key))
    on_order.push_back(r[0].text_or_empty());
  if (!on_order.empty()) {
    // Sorting gives the sentence a fixed order: lots B and A are listed as "A, B".
    std::sort(on_order.begin(), on_order.end());
    return text::fill(wording::say("{} has vials from {}, which hasn't come in yet."),
                      {id, text::join(on_order, ", ")});
  }

  if (auto r = conn.execute("SELECT ol.lot_id, l.status FROM order_lines ol JOIN lots l ON l.lot_id = ol.lot_id "
                            "WHERE ol.order_id = ? AND COALESCE(ol.quantity, 0) > 0 "
                            "AND l.status IN ('Recalled', 'Quarantine', 'Hold', 'Disposed', 'Expired') "
                            "ORDER BY ol.seq, ol.id LIMIT 1",
                            key)
                   .fetchone())
    return text::fill(wording::say(LOT_STATUS), {id, (*r)[0].text_or_empty(), text::lower((*r)[1].text_or_empty())});

  auto flagged = conn.execute(
                         "SELECT lot_id, stock_check FROM v_order_line_full WHERE order_id = ? "
                         "AND NOT COALESCE(is_service, 0) AND COALESCE(quantity, 0) > 0 "
                         "AND substr(stock_check, 1, 1) IN ('!', '\u2014') ORDER BY seq, id LIMIT 1",
                         key)
                     .fetchone();
  if (!flagged) return std::nullopt;
  const std::string lot = (*flagged)[0].text_or_empty();
  const std::string check = (*flagged)[1].text_or_empty();
  // A search limited to position 0 is a test of how the text begins; the dash marks a line without
  // a lot.
  if (check.rfind("\u2014", 0) == 0) return id + " has a line with no lot picked.";
  // "! lot recalled" loses its first six characters and leaves "recalled". The SKU mismatch begins
  // the same way but names no status, so it is passed on to the last return.
  if (check.rfind("! lot ", 0) == 0 && check != "! lot \u2260 SKU")
    return text::fill(wording::say(LOT_STATUS), {id, lot, check.substr(6)});
  if (check.rfind("! short", 0) == 0) {
    const std::string left = quantity_left(check);
    // With no figure found the bracket is dropped whole, so the sentence doesn't read "(only
    // left)".
    return text::fill("{} has a line short of stock on lot {}{}. Pick another lot or lower the quantity.",
                      {id, lot, left.empty() ? "" : " (only " + left + " left)"});
  }
  // The SKU mismatch ends here, as does any other "!" text not matched above.
  return text::fill("{} has a line on another product's lot ({}).", {id, lot});
}

std::string ready_advice(const std::string& reason) {
  // The phrases avoid the word "vials", which the business's own count word may replace.
  auto has = [&reason](std::string_view part) { return reason.find(part) != std::string::npos; };
  if (has("come in yet")) return reason + " Receive it first.";
  if (has("no products")) return reason + " Add them to the order first.";
  if (has("no lot picked") || has("short of stock") || has("another product's lot") || has(", which is "))
    return reason + " Fix the line on the order first.";
  return reason;
}

}  // namespace kr::shipping
