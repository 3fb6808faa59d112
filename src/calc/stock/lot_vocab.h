// The stock and lot vocabulary: lot-pick sort orders and what a lot needs to
// be ranked, automatic status rules, COA report fields, and the statements
// that rebuild the movement log. This is the one home of these tables; the
// stock rules read them from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/base/base.h"
#include "core/value.h"
#include "vocab/vocab.h"

namespace kr::calc {

// Statuses whose stock is dead stock (the database layer's list).
inline const vocab::Words& DEAD = vocab::DEAD_STATUSES;

// The day a lot counts as used up by testing; expects the lot as `l`
// (lots) and its cost row as `c` (v_lot_cost).
const SqlFragment& USED_UP_ON();

// The lot-pick method keys, the first field of each of the database layer's
// methods; a stored method is honoured only when it is one.
const std::vector<std::string>& PICK_KEYS();
bool is_pick_key(std::string_view method);

// A lot's dating day: manufacturing date, else date received (blank = missing).
inline const SqlFragment DATED = "COALESCE(NULLIF(mfg_date,''), NULLIF(date_received,''))";
// True for a lot without a loaded cost per vial; ascending puts costed lots first.
inline const SqlFragment COSTED = "(COALESCE(loaded_vial_cost, 0) <= 0)";

// ORDER BY clause over v_lot rows for a method (null for an unknown key).
const SqlFragment* LOT_ORDER(std::string_view method);
// The condition true for a lot the method can't rank (null for an unknown key).
const SqlFragment* UNRANKED_SQL(std::string_view method);
// What such a lot lacks, in words; empty for methods whose lots are "undated".
std::string_view UNRANKED_WHY(std::string_view method);

// The store value that belongs to no store.
inline constexpr int64_t ANY_STORE = 0;
// What an open pre-sale lot still has to sell: no limit.
inline constexpr int64_t PRESALE_OPEN = 1000000000;

struct AutoStatusRule {
  std::string_view key;
  Value label;  // the first follows the count word when shown
  std::string_view explanation;
};
const std::vector<AutoStatusRule>& AUTO_STATUS_RULES();

struct TestLabel {
  std::string_view key, label;
};
inline constexpr std::array<TestLabel, 6> REPORT_TESTS{{
    {"mass", "Mass"},
    {"purity", "Purity"},
    {"endotoxin", "Endotoxin"},
    {"identity", "Identity (LCMS)"},
    {"sterility", "Sterility"},
    {"heavy_metals", "Heavy metals"},
}};
inline constexpr std::array<std::string_view, 10> REPORT_TO_COA{
    "purity_pct",      "endotoxin_value",  "endotoxin_result",   "identity_value",      "identity_result",
    "sterility_value", "sterility_result", "heavy_metals_value", "heavy_metals_result", "verify_url"};

// A number with comma-grouped thousands ("1,234", "12,500.5"): the first
// match at or after `from`, as (position, length).
std::optional<std::pair<size_t, size_t>> find_grouped(std::string_view text, size_t from = 0);

// Movement-log rebuild. Each statement is an INSERT into movements of the
// eleven columns below and holds one placeholder at the end of its WHERE
// conditions: {lots} (fill with "" or " AND lot_id " + IN) or {either}
// (fill with "" or " AND (order_id " + IN + " OR lot_id " + IN + ")"); inside
// each statement `lot_id` and `order_id` name the row's own lot and order.
inline const SqlFragment MV_COLS =
    "INSERT INTO movements (date, lot_id, transaction_type, qty_signed, reference, customer_recipient, "
    "unit_price, processed_by, notes, source, source_id) ";
// Tests a column, ignoring case, against the JSON array bound to its one ?.
inline const SqlFragment IN = "COLLATE NOCASE IN (SELECT value FROM json_each(?))";
struct MovementStatement {
  std::string_view name;
  std::string_view placeholder;  // "lots" or "either"
  SqlFragment sql;
};
// In rebuild order: receipts, moves, sales, QC, returns, prior use, set by hand.
const std::vector<MovementStatement>& MV_STATEMENTS();
const SqlFragment& MV_STATEMENT(std::string_view name);

}  // namespace kr::calc
