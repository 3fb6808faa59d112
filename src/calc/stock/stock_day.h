// Stock on any day, replayed from the dated records, and the figures for a
// period built on it: the roll-forward of the stock's value, the cost of
// lots that went dead and the sales that carry no cost at all.
//
// Stock is always valued at each lot's loaded cost per vial of today, also
// for a past day. A day is an ISO text compared as text; a record without a
// date counts on every day. Nothing here writes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calc/base/base.h"
#include "calc/stock/lot_vocab.h"

namespace kr::calc {

// What the records say about one lot at the end of a day.
struct LotTerms {
  std::string lot_id;   // as stored
  double received = 0;  // base vials once arrived, else 0
  bool arrived = false;
  double sold = 0;                        // order lines of orders that count by the day
  double returned = 0;                    // restocked returns that count by the day
  std::map<std::string, double> written;  // write-off category -> vials
  double moved = 0;                       // net vials moved in (+) or out (-) once arrived
  bool dead = false;
};
// Lower-case lot id -> terms.
using LotTermsMap = std::map<std::string, LotTerms>;

// Every lot's terms at the end of `day`. Not strict and `day` today: every
// record counts whatever its date, as live stock does. Strict: only what is
// dated on or before the day. A fixed number of statements, none per lot.
LotTermsMap _lot_terms(db::Connection& conn, const std::string& day, bool strict = false);
// Vials left: received - sold + returned - written off + moved. It does not
// look at `arrived` or `dead`.
double _lot_vials(const LotTerms& t);

struct StockLot {
  std::string lot_id;
  Value sku;
  Value product;  // null when the catalog has no such product
  double vials = 0, unit_cost = 0, value = 0;
};
struct Stock {
  std::string day;
  double total = 0.0, vials = 0.0;
  std::vector<StockLot> lots;  // lots holding stock, by lower-case id
  std::vector<std::string> warnings;
};
// The business's stock at the end of `day` and its value at cost, with the
// warnings an accountant must see (lots without a date received, lots sold
// below zero). Lots a sales person bought are not the business's stock.
Stock inventory_at(db::Connection& conn, const std::string& day, bool strict = false);

struct Rollforward {
  std::string start, end;
  double start_value = 0, received = 0, sold = 0, returned = 0;
  std::vector<std::pair<std::string, double>> written_off;  // label, value; the unlabelled pair first
  double dead = 0, presold = 0, other = 0, end_value = 0;
  double cogs_estimated = 0;
  std::vector<std::string> warnings;
};
// How the stock's value moved over the days start..end (strict at both
// ends): end_value = start_value + received - sold + returned - written off
// - dead + presold + other. `other` is 0.0 when it is 0.005 or less in size.
// Raises StockDayError when `start` is not a real day.
Rollforward inventory_rollforward(db::Connection& conn, const std::string& start, const std::string& end);

class StockDayError : public kr::Error {
 public:
  using kr::Error::Error;
};

// What the stock left in lots that went dead within the bounds cost (a lot
// without a dead day counts only when neither bound is given); 0.0 on a
// database not yet upgraded to record the dead day. A busy or damaged
// database raises its error: it is not "no dead stock".
double dead_stock(db::Connection& conn, const std::optional<std::string>& start = std::nullopt,
                  const std::optional<std::string>& end = std::nullopt);

struct CostlessProduct {
  std::string sku;
  std::string name;  // the product's name, else the SKU
  bool known = false;
  double vials = 0, revenue = 0;
};
struct CostlessSales {
  double revenue = 0, vials = 0;
  std::vector<CostlessProduct> products;  // biggest revenue first, then by SKU
};
// Vials sold in the period (by order date) that carry no cost of goods: no
// lot, no cost per vial, not a testing service; returned vials come off.
CostlessSales sales_without_cost(db::Connection& conn, const std::optional<std::string>& start = std::nullopt,
                                 const std::optional<std::string>& end = std::nullopt);

}  // namespace kr::calc
