// The store rows a thread's work needs, renaming a store, and the store locks.
#include "stores/current.h"

#include "core/clock.h"
#include "core/text.h"

namespace kr::stores {

namespace {

// Store 1 gets "My store"; store 3 gets "Store 3".
std::string starting_name(int64_t sid) { return sid == 1 ? "My store" : "Store " + std::to_string(sid); }

constexpr size_t NAME_LIMIT = 40;

}  // namespace

void _listed(db::Connection& conn) {
  const int64_t sid = _sid(conn);
  // An existing row ends the call here, so a name given by rename_store isn't overwritten.
  if (conn.execute("SELECT 1 FROM woo_stores WHERE id = ?", {Value(sid)}).fetchone()) return;
  conn.execute("INSERT INTO woo_stores (id, name, active, created_at) VALUES (?, ?, 1, ?)",
               {Value(sid), Value(starting_name(sid)), Value(clock::now_iso())});
}

std::string rename_store(db::Connection& conn, std::string_view name) {
  // Blanks are squeezed before the cut, so runs of spaces don't use up the 40.
  const std::string clean = text::cut(text::squeeze_spaces(name), NAME_LIMIT);
  if (clean.empty()) return clean;
  // Without a row the UPDATE would match nothing, yet the name would still be returned as kept.
  _listed(conn);
  conn.execute("UPDATE woo_stores SET name = ? WHERE id = ?", {Value(clean), Value(_sid(conn))});
  return clean;
}

std::timed_mutex& _sync_lock() {
  static std::timed_mutex lock;
  return lock;
}

std::mutex& _push_lock() {
  static std::mutex lock;
  return lock;
}

std::mutex& _price_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kr::stores
