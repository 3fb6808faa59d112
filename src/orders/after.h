// kr::orders, after the sale: what the printable document reads, the
// stamps of telling the customer, and the new orders made from an order (a
// repeat and a reship).
//
// Nothing here commits: the caller commits, under the write lock where it
// says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::orders {

// ---- reading ----

// The order's lines as the line view works them out (v_order_line_full), by
// line number.
List order_lines_full(db::Connection& conn, const Value& order_id);
// The order's lines as stored, by seq then id.
List line_records(db::Connection& conn, const Value& order_id);
// The customer's v_customer row, or none.
std::optional<Value> customer_view(db::Connection& conn, const Value& customer_id);
// The customer's customers row, or none.
std::optional<Value> customer_record(db::Connection& conn, const Value& customer_id);
// The customer's customer_id, price_list_id, status and name, or none.
std::optional<Value> customer_basics(db::Connection& conn, const Value& customer_id);
// Every setting, read now, by key.
Map settings_now(db::Connection& conn);
// The order's payments as the printable document lists them: by date (none
// first), then id.
List document_payments(db::Connection& conn, const Value& order_id);
// The vials a lot has to sell now (0 for an unknown lot).
double lot_available(db::Connection& conn, const std::string& lot_id);

// Whether the order has a line.
bool has_lines(db::Connection& conn, const std::string& order_id);

// Gives the order its invoice number when the person may change orders
// (`may_edit`) and the request came from this application (`fetch_site`,
// its Sec-Fetch-Site, isn't "cross-site"; a missing header passes),
// committing the number at once under the write lock. Returns the order's
// v_order row after, or none for an unknown order.
std::optional<Value> issue_if(db::Connection& conn, const std::string& order_id, bool may_edit,
                              std::string_view fetch_site);

// ---- telling the customer ----

// The order's lab-results link stops working.
void reset_coa_link(db::Connection& conn, const std::string& order_id);

// ---- new orders ----

// A new Pending order dated today, numbered ORD- and the next four digits,
// for the customer (or none) on the price list (or none), with the
// customer's tax rate; returns its id. Hold the write lock.
std::string insert_new_order(db::Connection& conn, const Value& customer_id, const Value& price_list);

// A repeat of `source` (its orders row) made as a new order: its customer,
// `price_list`, and each of `lines` (its stored lines) again at today's
// prices, a line split over lots by the owner's lot choice (the store's and
// the holder's lots) or given the lot the picker takes; a testing service
// keeps its price and custom-COA details. A sales person's order stays
// theirs with their code when they earn commission. Returns the new id and
// the SKUs split over lots. Hold the write lock.
struct Repeated {
  std::string order_id;
  std::vector<std::string> split;
};
Repeated write_repeat(db::Connection& conn, const Value& source, const Value& price_list, const List& lines,
                      std::optional<int64_t> store, std::optional<int64_t> holder);

// The order's lines a reship can send again: a product line with a SKU that
// is no testing service (v_order_line_full rows, by line number).
List reship_lines(db::Connection& conn, const Value& order_id);
// The order's earlier reships: order_id, order_date and reship_reason.
List earlier_reships(db::Connection& conn, const Value& order_id);

// One line of a reship: the original line (a reship_lines row), the vials
// and the lot (or none).
struct ReshipItem {
  Value line;
  double qty = 0;
  Value lot;
};
struct Reship {
  std::string new_id;  // orders::_reship_id
  std::string reason;
  std::string detail;  // added to the notes when not empty
  std::optional<int64_t> holder;
  bool billed = false;  // the lines at their prices, else at $0
  std::string claim;    // the claim number filed on `order`, when not empty
};
// Writes the reship of `order` (its v_order row): the new order, its lines
// and the claim. Hold the write lock.
void write_reship(db::Connection& conn, const Value& order, const Reship& reship, const std::vector<ReshipItem>& items);

}  // namespace kr::orders
