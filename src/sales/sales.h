// kr::sales: the business's sales people and how the money works with
// each of them: their records, their commission code, the store they work
// for, what they hold and what they owe. Every function works on the
// caller's connection and never commits: the caller commits, or rolls
// back after a MoveError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// A change that can't be made; the message says why in plain words, and
// nothing was changed by the call that raised it.
class MoveError : public Error {
 public:
  using Error::Error;
};

// The money modes in order, each with the owner's wording.
const std::vector<std::pair<std::string, std::string>>& MODES();
// Mode -> the owner's wording; mode -> the sales person's own wording.
const Map& MODE_NAMES();
const Map& MY_MODE_NAMES();
// Every mode can take stock; the priced ones pay the business at their
// price list's prices, so they need a price list.
bool movable_mode(std::string_view mode);
bool priced_mode(std::string_view mode);
inline constexpr const char* PRICED_MODE_KEYS[] = {"consign", "upfront"};

// The sales_people row, or none.
std::optional<Map> person(db::Connection& conn, int64_t person_id);

struct NewPerson {
  std::string name;
  std::string money_mode;
  std::string commission_type = "percent";
  double commission_value = 0;
  bool rep_pays = false;
  std::string email, phone;
  Value price_list_id;  // null or blank: none
  std::string notes;
};
// Adds the person (active, created now) and, on commission, their affiliate
// record and own code; the new id. Refuses an empty name (trimmed), an
// unknown mode and a percent above 100.
int64_t add_person(db::Connection& conn, const NewPerson& p);

// The person's commission terms on their own code: the affiliate record
// made the first time ("A-" numbering), their code kept unless another
// affiliate owns it, else "REP-<id>" (with "-2", "-3", ... while taken in
// any letter case), made or updated and switched on. Type "per_vial" or
// else percent; the value at least 0; a percent above 100 is refused.
void set_commission(db::Connection& conn, int64_t person_id, const std::string& commission_type, double value,
                    bool rep_pays);

// The store the person works for from its typed id: blank, not a whole
// number or not a connected store in use means any store. Refuses a store
// while they hold vials of lots tied to another one.
void set_store(db::Connection& conn, int64_t person_id, const std::string& store_id);

// (owed, paid) over the orders of the person's customer record that are
// not cancelled; (0, 0) without one.
std::pair<double, double> owed_by(db::Connection& conn, const Map& person);

// Whether the person's menu offers Own sales: anyone not on commission;
// on commission only once they hold a lot of their own or made an own sale.
bool own_sales_on(db::Connection& conn, const std::optional<Map>& person);

// The v_lot rows the person holds (with stock only: vials on hand),
// oldest first.
List held_lots(db::Connection& conn, int64_t person_id, bool with_stock = true);

// The business's lots that can move to the person now, by sku then lot.
List lots_they_can_get(db::Connection& conn, int64_t person_id);

// The ids of the person's commission orders still open (Pending, unsent).
std::vector<std::string> open_commission_orders(db::Connection& conn, int64_t person_id);

}  // namespace kr::sales
