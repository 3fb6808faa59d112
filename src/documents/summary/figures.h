// The weekly summary's content: one week's figures beside the week before,
// where the business stands now, the week's best sellers, low stock and
// lots about to expire; and from them the email's subject, plain text and
// HTML. Everything here only reads, on the caller's connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::summary {

// The figures of one week, first and last day included.
struct Week {
  int64_t orders = 0;         // not cancelled, dated in the week
  double revenue = 0;         // the P&L's sales after refunds, no tax
  double profit = 0;          // the P&L's gross profit
  double vials = 0;           // on those orders
  double cash = 0;            // payments in less money paid back
  double refunds = 0;         // any kind, but not overpayments or cancelled orders
  int64_t new_customers = 0;  // first order dated in the week
};

struct Seller {
  std::string sku;
  std::string name;  // empty when the lines carry none
  double vials = 0, sales = 0;
};

struct LowStock {
  std::string sku;
  double vials_on_hand = 0;  // free to sell
  double reorder_point_vials = 0;
  double on_order = 0;
};

struct Expiring {
  std::string lot_id;
  std::string expiration_date;  // as stored
  double vials_on_hand = 0;
};

struct Figures {
  clock::Day start, end;
  Week this_week;  // start..end
  Week before;     // the seven days before
  // As of the moment the figures are worked out, not of the week.
  int64_t owed_n = 0;
  double owed = 0;
  int64_t to_ship = 0;
  std::vector<LowStock> low;       // at most 10, most short first
  std::vector<Seller> top;         // at most 5, by sales; lines without a product left out
  std::vector<Expiring> expiring;  // at most 10, within 30 days, by expiry
  int64_t exceptions = 0;          // the header badge's count
};

// The figures of start..end and of the same days a week earlier.
Figures figures(db::Connection& conn, clock::Day start, clock::Day end);

struct Message {
  std::string subject, text, html;
};

// The email of the figures. The company name goes into the subject only.
Message build(const Figures& f, const std::optional<std::string>& company = std::nullopt);

// The first column of the first row of `sql`, or 0 when there is no row or
// that value is null, empty or 0.
Value _one(db::Connection& conn, const std::string& sql, const std::vector<Value>& args = {});
// Money text: "$1,234.50", "-$20.00".
std::string _m(double x);
// What follows a figure to compare it with the week before: empty when both
// are 0, " (same as the week before)" when they differ by less than half a
// cent, else " (up $120.00 on the week before)" or " (down 3 on the week
// before)" (money text, or the "%g" form when `money` is false).
std::string _change(double now, double then, bool money = true);
// "Mon 01 Dec to Sun 07 Dec 2025".
std::string week_span(clock::Day start, clock::Day end);

}  // namespace kr::summary
