// The kept copy of each EZFormz order read: its ezformz_orders row read and
// written, whether a new reading differs from it, when the order was
// placed, and whether its customer had their personal details removed.
// Nothing here commits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/forms/records.h"
#include "ezformz/call.h"

namespace kr::ezformz {

// An EZFormz id (order, form, option) as the text it is stored and looked
// up by: a text as sent, a number as its decimal digits (a real as 12.0).
std::string id_text(const Json& id);
// The order's `id` as text; throws EzError naming the member when the order
// has none (absent, null or empty text), so no row is ever keyed "None".
std::string order_id_of(const Json& o);

// The order's row (every column), or none.
std::optional<db::Row> _row(db::Connection& conn, std::string_view ez_id);

// EZFormz's change stamp, `updated_at` as text; none when it is absent,
// null or empty.
std::optional<std::string> _stamp(const Json& o);

// When the order was placed, in unix seconds to sort by: a number or
// numeric text (Python's float(): no hexadecimal) as seconds, divided by
// 1000 only above 10^12; ISO 8601 text with "Z" read as UTC, an offset as
// given, a naive time or a date alone in this computer's zone. 0 for
// anything unreadable, not finite or out of range.
double _created(const Json& o);

// Whether the kept copy `raw` (JSON text; none or "" read as "{}") equals
// `o` as JSON values: objects in any member order, arrays in order, numbers
// by value (1 equals 1.0), the top-level `updated_at` of each side left out.
// Kept text that isn't JSON is never equal. About linear in the sizes.
bool _same(const std::optional<std::string>& raw, const Json& o);
// The same comparison of a kept copy already read.
bool _same_values(const Json& kept, const Json& o);

// Whether EZFormz's order is what the row keeps: a stamp decides alone when
// the order has one; otherwise the whole order, scrubbed first when its
// customer's details were removed.
bool _unchanged(db::Connection& conn, const db::Row& row, const Json& o);

// The columns of ezformz_orders, for _keep's caller-named values.
enum class Col {
  ez_id,
  form_id,
  state,
  order_id,
  problem,
  attention,
  data,
  customer,
  ez_status,
  total,
  created,
  updated_at,
  seen_at,
  imported_at,
  history,
  note,
  push_error,
  sent,
  tracking_sent,
  paid_seen,
  shipped_pushed_at,
  cancel_pushed_at
};
const char* col_name(Col c);
// The column of that exact name, or none.
std::optional<Col> col_named(std::string_view name);
using Cols = std::vector<std::pair<Col, Value>>;

// Makes or updates the order's row: form_id, ez_status, total, customer,
// created, updated_at, data and seen_at from the order and its submission,
// then `cols` (a named base column takes the caller's value in its place;
// others follow in the caller's order). Never scrubs by itself. Throws
// EzError for an order without an id.
void _keep(db::Connection& conn, const Json& o, const forms::Submission& sub, const Cols& cols = {});

// Whether the order's customer had their personal details removed: its
// order here belongs to a customer with removed_at set, or its `customer`
// begins with the removed name's fixed words (letters in any case). False
// for an id with no row.
bool _removed(db::Connection& conn, std::string_view ez_id);
// The customer of order `order_id` here when their details were removed.
std::optional<std::string> _removed_customer(db::Connection& conn, std::string_view order_id);

// Refreshes an order's row (ez_status, updated_at, data, seen_at only); a
// removed customer's copy is scrubbed first. No row: nothing changes.
// Throws EzError for an order without an id.
void _seen(db::Connection& conn, const Json& o);

}  // namespace kr::ezformz
