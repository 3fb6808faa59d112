// kr::stores, more about the store list and the store a thread works on
// (store_ids, _sid and using_store are in stores/woo.h), and the store locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "stores/woo.h"

namespace kr::stores {

// The store set by this thread's innermost open using_store, without the
// fallback to the first store in use: none outside every scope (and for a
// scope opened on 0).
std::optional<int64_t> current_raw();

// True when this thread is still inside a using_store, which is then
// closed for it (the thread goes back to no store chosen). Worker threads
// serve request after request, so a scope a request left open would move
// the next request's work to another store; the server asks after each one.
bool scope_left_open();

// Calls fn(conn) once for each store in use (the ids read once, at the
// start), inside a using_store for that store; the (id, result) pairs in
// store order. An error of fn closes that store's scope and reaches the
// caller: the stores after it are not run and no pairs are returned.
template <class F>
auto each_store(db::Connection& conn, F&& fn)
    -> std::vector<std::pair<int64_t, std::invoke_result_t<F&, db::Connection&>>> {
  std::vector<std::pair<int64_t, std::invoke_result_t<F&, db::Connection&>>> out;
  for (int64_t id : store_ids(conn)) {
    auto in = using_store(id);
    out.emplace_back(id, fn(conn));
  }
  return out;
}

// The store being worked on has its row in woo_stores afterwards: made in
// use, named "My store" (store 1) or "Store N", the first time; a row that
// exists is left as it is. Database errors reach the caller.
void _listed(db::Connection& conn);

// Names the store being worked on: blanks squeezed to one space, ends
// trimmed, the first 40 characters kept. Returns the name kept; "" writes
// nothing. Makes the row first when there is none.
std::string rename_store(db::Connection& conn, std::string_view name);

// Held while a store check runs; the EZFormz side takes this same object.
// Waits may be bounded (try_lock_for).
std::timed_mutex& _sync_lock();
// How long the store's settings tab waits for _sync_lock before a
// Disconnect, a store brought back or a different store at the address;
// when it doesn't come free in time, nothing changes.
inline constexpr std::chrono::seconds CHECK_WAIT{20};
// Held while orders are told to a store.
std::mutex& _push_lock();
// Held while prices are sent to a store.
std::mutex& _price_lock();

}  // namespace kr::stores
