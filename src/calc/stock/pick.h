// Which lots a new order line may take, in which order, and the one it
// gets by itself.
//
// A lot record is one v_lot row with all its columns, by name. Lots that may
// not be sold are never offered; the rest come in the order of the owner's
// lot-pick method (meta lot_pick), Reserved lots after all others and
// pre-sale lots after every lot in stock. A Reserved lot is only ever chosen
// by hand. Everything here only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::calc {

using LotRecord = Map;

// ---- Methods ----

// The owner's method: the stored key when it is exactly one of the six
// (letter case counts), else "fifo".
std::string lot_pick(db::Connection& conn);

struct LotPickInfo {
  std::string key, name, full;
  Value meaning;        // the margin meanings follow the count word when shown
  std::string missing;  // what a lot the method can't rank lacks
};
// The method's record; an unknown key gives fifo's.
LotPickInfo lot_pick_info(std::string_view key);

// Whether the lot has what the method ranks on: an expiration date (fefo), a
// loaded cost above 0 (the margin methods), else a manufacture date or a
// date received. The row-level twin of UNRANKED_SQL.
bool lot_is_ranked(const LotRecord& lot, std::string_view method);
// The same of a v_lot row as read, without making a record of all of it.
bool lot_is_ranked(const db::Row& lot, std::string_view method);

// ---- Pre-sale lots ----
// A lot flagged presale that is still On Order: orders take vials from it
// before the stock is bought, up to its planned count (received less prior
// depletion), or without limit while no count is set.

// No count set yet: the planned count is 0 or less.
bool presale_open(const LotRecord& lot);
// What is left to pre-sell: PRESALE_OPEN while open, else the planned count
// less what orders and write-offs hold. Negative when sold past the count.
double presale_left(const LotRecord& lot);
// The lot exists, is flagged and is still On Order. False on a database
// without the flag.
bool is_presale(db::Connection& conn, std::string_view lot_id);
// The business's pre-sale lots of a product that may be sold (every product
// for an empty sku), under `store` and every store when one is given, by
// date received (undated first) then lot id. Each record's vials_available
// is what is left to pre-sell; presale (1) and presale_open are added.
// Empty on a database without the flag.
std::vector<LotRecord> presale_lots(db::Connection& conn, std::string_view sku = {},
                                    std::optional<int64_t> store = std::nullopt);

// ---- The picker ----

struct PickQuery {
  std::string sku = {};                              // empty: every product
  std::optional<std::string> method = std::nullopt;  // none or unknown: the owner's method
  std::optional<int64_t> store = std::nullopt;       // a store's own and Any-store lots; ANY_STORE: those only
  std::optional<int64_t> holder = std::nullopt;      // a sales person's id; none: the business
  // The lot columns read for each lot (names of v_lot's columns, comma
  // separated; never text from outside); empty: every column. Pre-sale
  // records always come whole.
  std::string columns = {};
};

// The lots that may be sold, in the method's order, then (for the business
// only) the pre-sale records. Lots past their expiration date are left out
// while automatic expiry is on. The business never sees a lot a sales person
// holds; a sales person sees only the lots they hold and did not buy.
std::vector<LotRecord> sellable_lots(db::Connection& conn, const PickQuery& q = {});

// The lot a new line gets by itself: the first listed with vials available
// that is not Reserved. None when nothing qualifies, and for the business
// under the manual method (a sales person's lines then go oldest first).
std::optional<LotRecord> pick_lot(db::Connection& conn, const PickQuery& q = {});

// The system may put the lot on a line by itself (it is not Reserved).
bool picks_itself(const LotRecord& lot);

// The oldest-first pick for the business and every store, whatever the
// owner chose.
std::optional<LotRecord> fifo_lot(db::Connection& conn, std::string_view sku);

}  // namespace kr::calc
