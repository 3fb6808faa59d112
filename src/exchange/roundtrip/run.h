// A compared upload run against the live data one row at a time: the trial
// run behind the preview (a merge inside a savepoint always rolled back,
// with the totals of what the upload adds), and the apply, as a merge (add
// new rows, update changed ones) or a replace (also remove what is gone
// from the sheet), after which the commission terms, the stock moves' order
// links and the movement log are brought up to date. A row that can't go in
// costs one message and the run goes on.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/roundtrip/checks.h"
#include "exchange/roundtrip/diff.h"
#include "exchange/roundtrip/rows.h"

namespace kr::roundtrip {

struct TabSummary {
  std::string label;
  int64_t added = 0, updated = 0, removed = 0;
};

// What a run did: its mode as passed, one record per tab compared (in tab
// order) and every message in the order the run made them.
struct ApplySummary {
  std::string mode;
  std::vector<std::pair<std::string, TabSummary>> tables;
  std::vector<std::string> errors;
};

// What an upload adds, each figure only when it applies (see _adds).
struct Totals {
  std::optional<int64_t> orders, lines;
  std::optional<double> vials;
  std::optional<int64_t> payments;
  std::optional<double> paid, refunds, expenses, sales;
};

// The time each stage of an apply took, in seconds.
struct ApplyTimes {
  double run = 0, commit = 0, commission = 0, links = 0, upfront = 0, commit_after = 0, movements = 0;
};

// A refused row's reason in plain words, from the error's text: the
// database's guard codes and constraint failures reworded, anything else
// (the row writes' own refusals, bad values) as it is.
std::string _friendly(const std::string& text);

// Runs one row's writes. A whole-row tab's writes run inside a savepoint
// of their own: an error undoes all of them and goes on to the caller.
void _row(db::Connection& conn, bool whole, const std::function<void()>& fn);

// For price_list_prices, finds the stored (price list name, sku) of a match
// key pair; the look-up is made once from the stored rows and kept. A pair
// not found comes back as it is.
class ExistingKeys {
 public:
  RowKey find(db::Connection& conn, const std::string& table, const RowKey& match);

 private:
  std::optional<std::map<std::string, RowKey>> by_code_;
};

// Runs the compared upload `d`: new then changed rows, tab by tab in
// workbook order; for "replace" then the removals, tabs in reverse order;
// then the store-credit check. Neither commits nor rolls back, apart from
// each row's own savepoint. `ctx` receives the run's context (new stock
// moves waiting for their order among it).
ApplySummary _run(db::Connection& conn, const std::string& mode, const DiffResult& d, RunContext& ctx);

// The totals of what the upload adds, read inside the trial run: counts
// and cell sums from the comparison alone (a cell adds when it reads as a
// number, text of a CSV upload included), the sales of the orders the
// orders and order lines tabs name from the data as the run left it.
Totals _adds(db::Connection& conn, const DiffResult& d);

// The totals present, by name (orders, lines, vials, payments, paid,
// refunds, expenses, sales, in that order), counts as integers.
Map totals_map(const Totals& t);

// The trial run: commits what the connection held, then runs the upload as
// a merge and works out its totals inside a savepoint that is always rolled
// back, also when an error passes through. Gives the run's messages and
// the totals.
std::pair<std::vector<std::string>, Totals> check(db::Connection& conn, UploadData& data);

// The apply in one transaction begun at once for writing (what the
// connection held is committed first): an error that is not a row's
// refusal rolls the whole run back and goes on to the caller. Commits,
// then the commission terms (each order whose promo_code cell changed,
// then all), the new stock moves' order links and the up-front moves named
// in their notes, commits again and rebuilds the movement log. Any mode
// other than "replace" runs as a merge and comes back as given. Takes no
// snapshot: the caller does. `times`, when given, receives each stage's time.
ApplySummary apply(db::Connection& conn, UploadData& data, const std::string& mode, ApplyTimes* times = nullptr);

// For tests: called with each tab's name once its new and changed rows are
// done; what it throws passes through the run as an error that is not a
// row's refusal. Empty by default.
void set_after_tab_hook(std::function<void(const std::string&)> hook);

}  // namespace kr::roundtrip
