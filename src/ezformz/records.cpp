/*
 * Builds the waiting reason for an unknown status, where "on_hold" is shown as "on hold", and
 * hands out the connection's locks, each one object shared by the whole process.
 */
#include "ezformz/records.h"

#include "core/text.h"
#include "stores/current.h"

namespace kr::ezformz {

std::string unknown_status(const std::optional<std::string>& status) {
  const std::string shown = status && !status->empty() ? text::cut(text::replace(*status, "_", " "), 60) : "none";
  return text::fill(std::string(UNKNOWN_STATUS), {shown});
}

std::timed_mutex& _sync_lock() { return stores::_sync_lock(); }

std::recursive_mutex& _push_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::mutex& _price_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace kr::ezformz
