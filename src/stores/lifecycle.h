// kr::stores, the store list over time: adding a store under a number no
// store has ever had, taking one off (Disconnect, or a different store at
// the address) without losing what came in from it, and bringing a
// disconnected store back in place of a new, empty one.
//
// A store number is never given out twice: a new number is one more than
// the highest that the store rows, the noted "woo_store_last_id" or any
// record still names. A store taken off stays listed with its orders, lots
// and links; there is always one store in use.
//
// Nothing here commits. Operations on "the current store" work on the
// thread's store (_sid): the caller opens a using_store for the store it
// means. Disconnect, bringing back and a different store's address run
// while the caller holds _sync_lock (stores/current.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace kr::stores {

// Most stores in use at once.
inline constexpr int MAX_STORES = 5;
// Why a waiting store order was set aside when its store was taken off.
inline constexpr const char* DISCONNECTED = "The store was disconnected.";
// Every text that marks a store order set aside because its store went;
// older files may carry the second, the system writes only the first.
inline constexpr std::array<const char*, 2> SET_ASIDE{DISCONNECTED, "From the previous store"};
// Why a set-aside store order waits again.
inline constexpr const char* BACK = "Waiting again: its store is back. It's tried again at the next check.";
// Meta key of the highest store number noted so far, as decimal text.
inline constexpr const char* STORE_LAST = "woo_store_last_id";

// ---- numbers and adding ----

// The highest store number anything names, 0 when nothing does: the store
// rows, a whole number in STORE_LAST (other text is passed over), and the
// whole-number store ids of store orders, lots, sales people and sales
// people's orders (a table or column that can't be read is passed over).
int64_t _highest_store(db::Connection& conn);
// Notes `sid` in STORE_LAST when it is higher than the whole number there,
// or when what is there is not a whole number.
void _note_store_number(db::Connection& conn, int64_t sid);

// Adds a store in use under the next number and notes it; its name is
// `name` as given, or "Store N" when that is empty or none. Returns the
// number. Checks no limit: see add_store_checked.
int64_t add_store(db::Connection& conn, const std::optional<std::string>& name = std::nullopt);
// (true, none) while fewer than MAX_STORES stores are in use (store_ids,
// which counts store 1 when none is listed); else (false, "Up to 5 stores
// can be connected.").
std::pair<bool, std::optional<std::string>> can_add_store(db::Connection& conn);

// The settings tab's Add: takes the database's write lock first (nothing
// more when the open transaction holds it), then asks can_add_store and
// runs add_store, so two adds at once never both pass the limit nor work
// out one number twice. The new store's number, or the reason nothing was
// added. The caller commits.
struct Added {
  std::optional<int64_t> id;
  std::optional<std::string> problem;
};
Added add_store_checked(db::Connection& conn, const std::optional<std::string>& name = std::nullopt);

// ---- taking a store off ----

// The names of store `sid`'s sales people, in name order, who now work for
// store `to` (none: any store). A missing table or column moves nobody and
// gives no names; other database errors reach the caller.
std::vector<std::string> _free_sales_people(db::Connection& conn, int64_t sid,
                                            std::optional<int64_t> to = std::nullopt);
// Takes the current store off: its row made if it was never saved, the
// keys forgotten (its address stays, so it can be found again), the row
// not in use, its waiting store orders skipped with DISCONNECTED. Its
// other orders, links, maps and lots stay under it. Returns the names of
// its sales people, who now work for any store.
std::vector<std::string> _retire(db::Connection& conn);
// Disconnect of the current store (_retire); when no store is left in use,
// an empty store is added so that one always is. The freed names.
std::vector<std::string> let_go(db::Connection& conn);
// The current store is a different store now: none of its store orders
// waits for tracking any more, it is taken off (_retire), and an empty
// store is added whatever the count. (the new store's number, the freed
// names).
std::pair<int64_t, std::vector<std::string>> new_store(db::Connection& conn);

// The lots sold under store `sid` that would be stranded if it went, in
// lot id order: on order, with vials on hand, or on a line of a pending
// order not shipped yet. Empty on a database error.
std::vector<std::string> lots_left_under(db::Connection& conn, int64_t sid);
// Why store `sid` can't go (its stranded lots, the first six named, in the
// business's count word), or none when it may.
std::optional<std::string> leave_problem(db::Connection& conn, int64_t sid);

// ---- bringing a store back ----

// Another listed store at the address (as typed; cleaned first): the first
// one, lowest number first, that is not the current store and has an
// address that same_store holds for. None for an empty address.
struct FoundStore {
  int64_t id = 0;
  bool active = false;
};
std::optional<FoundStore> store_at(db::Connection& conn, std::string_view url);
// How many lots are sold under store `sid`; 0 on any database error.
int64_t lots_under(db::Connection& conn, int64_t sid);
// Only a new, empty store makes way for one coming back: not store 1, no
// lot under it, no store order of it.
bool can_bring_back(db::Connection& conn, int64_t sid);
// Store `old` is in use again in place of store `empty`: its record gets
// back_at (now, in UTC) and loses prices_ok, so prices go to it again only
// after a new compare; its set-aside orders wait again with BACK (orders
// skipped for any other reason stay skipped); the empty store's sales
// people and their orders become old's; the empty store's number stays
// noted while its row, its map rows and its per-store meta keys go.
// Returns the names of the sales people moved to `old`.
std::vector<std::string> bring_back(db::Connection& conn, int64_t old, int64_t empty);

}  // namespace kr::stores
