// Refunds on the books by their own day: each refund of a sale split into
// the parts of its order it takes back, and each group of vials returned
// into stock giving back its cost. Nothing here writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "calc/base/vocab.h"
#include "calc/reports/report.h"

namespace kr::calc {

// What refunds take back, in dollars, one field per name of REFUND_PARTS.
struct RefundParts {
  double revenue = 0.0, cogs = 0.0, shipping = 0.0, tax = 0.0, commission = 0.0, refunded = 0.0;
  RefundParts& operator+=(const RefundParts& o);
  // (name, amount) in the order of REFUND_PARTS.
  std::vector<std::pair<std::string_view, double>> items() const;
};

// One dated effect of a refund. `day` is the refund's date, else its
// order's ("" when both are missing). A refund's event carries the six
// parts (its "cogs" 0.0); returned vials carry "cogs" alone.
struct RefundEvent {
  std::string order;  // order id in lower case
  std::string day;
  RefundParts parts;
  bool vials = false;  // the returned-vials event
  // The event's part names in their own order: "refunded", "revenue",
  // "commission", "cogs", "shipping", "tax"; or "cogs" alone.
  std::vector<std::pair<std::string_view, double>> items() const;
};

// Every refund event: the refunds of sales on orders not cancelled (never an
// overpayment return), undated refunds first, then by day, then by id (the
// order in which they take the order's commission back, never more in all
// than its gross commission), then the returned vials, one event per
// refund of an order. Four statements.
std::vector<RefundEvent> refund_events(db::Connection& conn);

// While one lives on this thread, refund_events on its connection works the
// events out once and gives the same ones back: for a run of reports over
// data that stays the same (a page's pass over its figures). Scopes nest.
class SameRefundEvents {
 public:
  explicit SameRefundEvents(db::Connection& conn);
  ~SameRefundEvents();
  SameRefundEvents(const SameRefundEvents&) = delete;
  SameRefundEvents& operator=(const SameRefundEvents&) = delete;

 private:
  friend std::vector<RefundEvent> refund_events(db::Connection& conn);
  db::Connection& conn_;
  std::optional<std::vector<RefundEvent>> events_;
  SameRefundEvents* outer_;
};

// The parts summed over the events in the window: every event in all time,
// else only dated events whose first ten characters fall in it.
RefundParts refund_totals(db::Connection& conn, const Window& w = {});
// The same over a given list of events, reading nothing.
RefundParts refund_totals(const std::vector<RefundEvent>& events, const Window& w = {});

// The same per order, the orders in the order of their first counted event.
using RefundsByOrder = std::vector<std::pair<std::string, RefundParts>>;
RefundsByOrder _refunds_by_order(db::Connection& conn, const Window& w);

}  // namespace kr::calc
