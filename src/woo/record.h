// kr::woo, the store order record: one woo_orders row per store order seen,
// addressed by the current store and the store's own order id, with the
// store order kept as it was last seen. Nothing here commits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "woo/json.h"

namespace kr::woo {

// A kept copy longer than this, in characters (it is ASCII), is kept
// without the store order's plugin data and links.
inline constexpr size_t KEPT_COPY_LIMIT = 200000;

// The record of store order `woo_id` of the current store, or none.
std::optional<db::Row> _row(db::Connection& conn, const Json& woo_id);

// The kept copy of a store order: its JSON text as Python writes it by
// default (ASCII with \u escapes, ", " and ": ", keys in the order
// received); over KEPT_COPY_LIMIT, the same without the top-level keys
// meta_data and _links; never cut.
std::string _dump(const Json& w);

// A record's kept copy (its `data`) as the store order it holds; none when
// it isn't text of a JSON record.
std::optional<Json> kept_record(const Value& data);

// Writes the record of store order `w`: number, woo_status, total,
// customer, created, data and seen_at worked out from it, then `fields`
// (named columns of the record, replacing worked-out ones). A record
// waiting and kept waiting again keeps the store status it began waiting
// with. One UPDATE of exactly those columns, or one INSERT with the store
// and order ids. Throws kr::Error for a field that is not a column a
// caller may write. The caller commits.
void _keep(db::Connection& conn, const Json& w, const Map& fields = {});

}  // namespace kr::woo
