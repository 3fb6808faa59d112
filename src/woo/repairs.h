// kr::woo, one-time repairs of store orders brought in by earlier
// releases, each guarded by a meta flag holding the moment it finished
// (a repair that finds nothing still sets it), and the block of store
// repairs the program runs at every launch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "db/connection.h"

namespace kr::woo {

inline constexpr const char* PAST_RETRIES_FLAG = "woo_repair_past_retries";
inline constexpr const char* FEES_FLAG = "woo_backfill_fees";
inline constexpr const char* COA_HEADERS_FLAG = "woo_coa_headers_backfilled";
inline constexpr const char* TELEGRAM_FLAG = "woo_backfill_telegram";
inline constexpr const char* PAST_RETRIES_REASON = "before fixing past store orders brought in as open";

// Store orders of the current store the store had finished (completed,
// cancelled, refunded) that a retry brought in as open, never-shipped
// Pending orders after the store's past orders were imported: each made
// again as the past order it is, in a savepoint of its own, after a
// snapshot. An order dated in closed books is left out; one whose store
// order would now have to wait keeps its old order and record as they
// were (logged). Sets the flag whatever happened to each order; rebuilds
// the movement log when any was selected. Returns how many were selected.
int64_t repair_past_retries(db::Connection& conn);
// Orders from any store with no fee get the store's fee lines' total and
// label. Returns how many.
int64_t backfill_store_fees(db::Connection& conn);
// Orders from any store whose store order bought a custom COA get their
// first unmarked Testing service line marked, with the typed header as
// client where it has none; a header typed without buying one goes into
// the order's notes once. Returns the lines marked.
int64_t backfill_coa_headers(db::Connection& conn);
// Customers of every imported store order, newest first, get the checkout's
// messaging handles where theirs are blank. Returns the fields filled.
int64_t backfill_telegram(db::Connection& conn);

// The store repairs of a launch, in their order, each given the launch's
// connection and answering a count. Steps built elsewhere above this
// module (the form import's own wordings) or not built yet are hooks that
// do nothing until set.
struct RepairStep {
  std::string name;
  std::function<int64_t(db::Connection&)> run;
};
struct RepairHooks {
  std::function<int64_t(db::Connection&)> baseline_store_customers, review_old_links, adopt_own_wordings,
      backfill_packed;
};
RepairHooks& repair_hooks();
std::vector<RepairStep> startup_repairs();

// An error of one repair step, naming it.
class RepairFailed : public kr::Error {
 public:
  RepairFailed(const std::string& step, const std::string& kind, const std::string& message)
      : kr::Error(step + " failed (" + kind + "): " + message), step(step) {}
  std::string step;
};

// Runs the launch's store repairs on one connection of their own (closed
// in every case), the last four inside one books_unlocked scope; the first
// error stops the block and is thrown as RepairFailed. Each step's
// (name, count) in order.
std::vector<std::pair<std::string, int64_t>> run_startup_repairs();

}  // namespace kr::woo
