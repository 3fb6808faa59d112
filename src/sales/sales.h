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
#include "stores/stores.h"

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
inline constexpr const char* MOVABLE_MODES[] = {"commission", "consign", "upfront"};
inline constexpr const char* PRICED_MODES[] = {"consign", "upfront"};
// A business lot stock can move from, and a split lot more can move into:
// in and cleared to sell.
inline constexpr const char* MOVABLE_STATUSES[] = {"Available", "Reserved", "Sold Out"};
bool movable_status(std::string_view status);
// The condition on a v_lot row that an own sale may take vials from it.
inline constexpr const char* _SELLABLE = "is_sellable = 1 AND status <> 'Reserved' AND vials_available > 0";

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
// record and own code; the new id. Refuses an empty name (trimmed) and an
// unknown mode before writing; a percent above 100 is refused after the
// person's row went in, so the caller's rollback must take it away.
int64_t add_person(db::Connection& conn, const NewPerson& p);

// The person's commission terms on their own code: the affiliate record
// made the first time ("A-" numbering), their code kept unless another
// affiliate owns it, else "REP-<id>" (with "-2", "-3", ... while taken in
// any letter case), made or updated and switched on. Type "per_vial" or
// else percent; the value at least 0 (not a finite number: 0); a percent
// above 100 is refused before anything is written.
void set_commission(db::Connection& conn, int64_t person_id, const std::string& commission_type, double value,
                    bool rep_pays);

// The store the person works for, from a store id as a number or as typed:
// none, blank, not a whole number or not a connected store means any store.
// A store other than their present one is refused while they hold vials of
// lots tied to another store. Returns what was set (none: any store).
std::optional<int64_t> set_store(db::Connection& conn, int64_t person_id, const Value& store_id);

// ---- The business's stock moving to and from a person ----

// The person as the business's customer: their linked customer, or a new
// tax-exempt one (the next "C-" id) linked to them; its id.
std::string person_customer(db::Connection& conn, const Map& p);

// The person's split lot of a batch, "<lot>-S<id>" (or "-P<id>" bought up
// front, `owned`), made the first time with the batch's product facts,
// cost per vial and store; an existing one that is "Sold Out" is made
// "Available". Refuses a lot of that name that isn't this split, and a
// split that can't take more.
std::string child_lot(db::Connection& conn, const std::string& lot_id, int64_t person_id, bool owned = false);

// Moves whole vials (a number or text as typed) from a business lot to the
// person; the split lot's id. Up front, the business sells them the vials
// on an order of its own. Every refusal (MoveError) comes before the first
// write; a completed move is committed (the movement rows of the two lots
// and the order are rebuilt, which commits).
std::string move_out(db::Connection& conn, const std::string& lot_id, int64_t person_id, const Value& vials,
                     const std::optional<std::string>& by = std::nullopt,
                     const std::optional<std::string>& note = std::nullopt);

// Moves whole vials of the business's stock a person holds back to its
// batch: one "back" move, then the two lots' movement rows are rebuilt,
// which commits. A lot they bought up front never moves back.
void move_back(db::Connection& conn, const std::string& child_lot_id, const Value& vials,
               const std::optional<std::string>& by = std::nullopt,
               const std::optional<std::string>& note = std::nullopt);

// Why the up-front move (a stock_moves row) can't be undone, in the
// owner's words, or none when it can. With `person_id` the move must be
// theirs.
std::optional<std::string> undo_problem(db::Connection& conn, const std::optional<Map>& move,
                                        std::optional<int64_t> person_id = std::nullopt);

struct Undone {
  double vials = 0;
  std::string batch, lot, order_id;
  bool cancelled = false;  // it was the order's only line
};
// Undoes an up-front move: the move and its line go, the order is cancelled
// when that was its only line, the person's lot shrinks and goes once no
// move names it. Refuses what undo_problem names, and, after two deletes
// in the caller's open transaction, an order that would be overpaid: the
// caller must roll back on MoveError. Rebuilds movement rows, which commits.
Undone undo_move(db::Connection& conn, int64_t move_id, int64_t person_id);

// ---- Held orders, what a person owes, what they hold ----

// Why an order can't change because it holds a sales person's stock, and
// whose; none for an ordinary order.
using stores::held_order;
using stores::held_order_person;

// One of the business's orders to a person, with the figures they may see:
// never the order's notes.
struct OrderToPerson {
  Value order_id, order_date, order_total, amount_paid, balance_due;
  Value sale_id;  // the own sale it settles; none for stock bought up front
  // The six figures by name, for a page or a report.
  Map to_map() const;
};
// The orders of the person's customer record that are not cancelled,
// newest first (the higher id first on one day); none without one.
std::vector<OrderToPerson> orders_to_person(db::Connection& conn, const std::optional<Map>& p);

// (owed, paid) over the orders of the person's customer record that are
// not cancelled; (0, 0) without one.
std::pair<double, double> owed_by(db::Connection& conn, const std::optional<Map>& person);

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
