#include <algorithm>

#include "core/text.h"
#include "shipping/shipping.h"
#include "wording/wording.h"

namespace kr::shipping {

namespace {

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The figure after the stock check's last "(": its digits, stops and minus
// signs in their order; none without a bracket or such characters.
std::string left_in(const std::string& check) {
  const size_t at = check.rfind('(');
  if (at == std::string::npos) return "";
  std::string out;
  for (char ch : check.substr(at + 1))
    if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '-') out += ch;
  return out;
}

}  // namespace

std::optional<std::string> _not_ready(db::Connection& conn, const Value& order) {
  const Value oid = order.get("order_id");
  const std::string id = oid.is_none() ? std::string() : oid.str();
  const Value status = order.get("status");
  if (status == Value("Cancelled")) return id + " is cancelled.";
  if (status == Value("Refunded")) return id + " is refunded.";
  if (!conn.execute("SELECT 1 FROM v_order_line WHERE order_id = ? AND COALESCE(is_service, 0) = 0 "
                    "AND COALESCE(quantity, 0) > 0 LIMIT 1",
                    {oid})
           .fetchone())
    return id + " has no products to send yet.";
  std::vector<std::string> waiting;
  for (const auto& r : conn.execute("SELECT DISTINCT ol.lot_id FROM order_lines ol JOIN lots l ON l.lot_id = ol.lot_id "
                                    "WHERE ol.order_id = ? AND l.status = 'On Order'",
                                    {oid})
                           .fetchall())
    waiting.push_back(r[0].str());
  if (!waiting.empty()) {
    std::sort(waiting.begin(), waiting.end());
    return text::fill(wording::say("{} has vials from {}, which hasn't come in yet."), {id, text::join(waiting, ", ")});
  }
  if (auto bad = conn.execute("SELECT ol.lot_id, l.status FROM order_lines ol JOIN lots l ON l.lot_id = ol.lot_id "
                              "WHERE ol.order_id = ? AND COALESCE(ol.quantity, 0) > 0 "
                              "AND l.status IN ('Recalled', 'Quarantine', 'Hold', 'Disposed', 'Expired') "
                              "ORDER BY ol.seq, ol.id LIMIT 1",
                              {oid})
                     .fetchone())
    return text::fill(wording::say("{} has vials from lot {}, which is {}."),
                      {id, (*bad)[0].str(), text::ascii_lower((*bad)[1].str())});
  auto flagged = conn.execute(
                         "SELECT lot_id, stock_check FROM v_order_line_full WHERE order_id = ? "
                         "AND COALESCE(is_service, 0) = 0 AND COALESCE(quantity, 0) > 0 "
                         "AND (stock_check LIKE '!%' OR stock_check LIKE '\xe2\x80\x94%') ORDER BY seq, id LIMIT 1",
                         {oid})
                     .fetchone();
  if (!flagged) return std::nullopt;
  const std::string lot = (*flagged)[0].is_none() ? std::string() : (*flagged)[0].str();
  const std::string check = (*flagged)[1].str();
  if (starts(check, "\xe2\x80\x94")) return id + " has a line with no lot picked.";
  if (starts(check, "! lot ") && check != "! lot \xe2\x89\xa0 SKU")
    return text::fill(wording::say("{} has vials from lot {}, which is {}."), {id, lot, check.substr(6)});
  if (starts(check, "! short")) {
    const std::string left = left_in(check);
    return id + " has a line short of stock on lot " + lot + (left.empty() ? "" : " (only " + left + " left)") +
           ". Pick another lot or lower the quantity.";
  }
  return id + " has a line on another product's lot (" + lot + ").";
}

std::string ready_advice(const std::string& reason) {
  auto has = [&](const char* piece) { return reason.find(piece) != std::string::npos; };
  if (has("come in yet")) return reason + " Receive it first.";
  if (has("no products")) return reason + " Add them to the order first.";
  if (has("no lot picked") || has("short of stock") || has("another product's lot") || has(", which is "))
    return reason + " Fix the line on the order first.";
  return reason;
}

}  // namespace kr::shipping
