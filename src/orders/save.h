// kr::orders, the money, customer, price-list and tax stage of saving the
// order page's header form. It runs after the save's changed-field filter,
// its projection on the order's columns and its status, date and held-stock
// checks, and before anything of the order row is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// The price list wasn't applied because the order is past being put
// together: its prices are its record.
struct Kept {};
// None: the price list didn't change; Kept; or what the lines are now priced
// on (the list's name, or "retail prices").
using Repriced = std::variant<std::monostate, Kept, std::string>;

struct MoneyStage {
  // A refusal for the person ("... Nothing was saved."); `to_order_page`
  // when it goes back to the order page itself rather than the posted next.
  std::optional<std::string> refusal;
  bool to_order_page = false;
  // Warnings to show whatever happens after (category warn).
  std::vector<std::string> warnings;
  Repriced repriced;
  std::optional<std::string> tax_note;
  // The automatic fee label added by choosing a payment method.
  std::optional<std::string> fee_added;
};

// `stored`: the order row as read before the save; `changed`: the posted
// fields the changed-field filter left (first values, as posted); `data`:
// `changed` projected on the order's writable columns, adjusted here in
// place. Lines may be repriced (not committed): on a refusal the caller
// rolls back.
MoneyStage money_stage(db::Connection& conn, const Value& stored, const Map& changed, Map& data);

// ---- the readers and the write around the stages ----

// Whether a return on one of the order's lines put vials back in stock.
bool has_restocked_returns(db::Connection& conn, const Value& order_id);
// Writes the checked header fields `data` on the order (`stored`: its row
// as read before): the code discount follows the products unless the
// discount was typed (`discount_typed`), the status before a refund is kept
// while Refunded and dropped on any other status set, and the automatic
// card fee follows. Does not commit.
void write_header(db::Connection& conn, const Value& stored, const Map& data, bool discount_typed);
// The order's tax and tax rate as the view works them out (nulls for an
// unknown order).
std::pair<Value, Value> tax_and_rate(db::Connection& conn, const Value& order_id);
// The order's stored payment fee.
Value payment_fee(db::Connection& conn, const Value& order_id);

}  // namespace kr::orders
