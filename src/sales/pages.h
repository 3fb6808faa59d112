// What the sales people pages read and write: the owner's list and one
// person's page, the settings save, and each sales person's home, stock and
// customers. Plain values in and out; nothing here commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::sales {

// The list: `people` (every person with vials_held, earned, pending, owed,
// order_count and one active sign_in; active people first, then by name),
// `owes` (person id -> what they owe the business now), `modes`,
// `priced_modes` and `price_lists`.
Map people_page(db::Connection& conn);

// One person's page, `p` being their row: the code, moves (newest 50),
// lots held and lots they can get, shipments, sign-ins, payments waiting
// or decided in the last 30 days (newest 60), what they owe and the
// choices of its forms. `undoable` holds the moves the viewer may undo
// now; `admin` says whether the viewer may undo at all.
Map person_page(db::Connection& conn, const Map& p, bool admin);

// The vial products a shipment form offers: for sale, of type Vial, by
// name without regard to case (sku, product_name, kit_size).
List vial_products(db::Connection& conn);

// The settings form as typed.
struct Settings {
  std::string name, money_mode, email, phone, notes, price_list_id;
  bool active = false;
  std::string commission_type;
  double commission_value = 0;
  bool rep_pays = false;
  std::optional<std::string> store_id;  // only when the form carries it
};
// Saves the settings of person `p` (their row before the save): the mode
// kept when unknown; leaving commission with open commission orders
// refused; the personal code following the mode; the store only when
// given; every linked sign-in signed out when a person who was on is
// switched off. MoveError on a refusal (the caller rolls back).
void save_settings(db::Connection& conn, const Map& p, const Settings& s);

// The sales person's home: mode_name, owed (owed, paid), vials (available
// in every lot they hold), open_orders, can_start and aff.
Map my_home(db::Connection& conn, const Map& p);
// Their customers by name, blocked ones included.
List my_customers(db::Connection& conn, int64_t person_id);

// A customer a sales person types in.
struct NewCustomer {
  std::string name, email, phone, address_line1, address_line2, city, ship_to_state, postal_code;
};
// The refusal for a customer who looks like a blocked one (same email,
// phone or street, or the same name in the same ZIP or city), with the
// reasons of the surest match and never the blocked customer's name;
// none when they may be added. The name alone is no reason.
std::optional<std::string> blocked_refusal(db::Connection& conn, const NewCustomer& c);
// Inserts the customer (status Active, country US, blanks as nothing)
// under the next "C-" id of all customers, theirs; the new id. The caller
// holds the write lock from here to the commit.
std::string add_customer(db::Connection& conn, int64_t person_id, const NewCustomer& c);

}  // namespace kr::sales
