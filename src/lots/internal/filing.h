// What the lot's document writers share: finding the lot's document with
// given bytes, and adding a coa_files row for a stored copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/value.h"
#include "db/connection.h"
#include "files/files.h"

namespace kr::lots::internal {

// The lot's document with these bytes, as (id, filename, stored_name).
std::optional<db::Row> same_bytes(db::Connection& conn, const std::string& lot_id, const std::string& sha256);

// A copy stored again for bytes the lot already has goes, unless the store
// gave it the existing row's own name (then it is that row's file).
void drop_copy(const files::Record& rec, const db::Row& existing);

// Inserts the coa_files row of `rec` on the lot (as stored), stamped now
// (local time), with the `extra` columns; returns its id. Doesn't commit.
int64_t insert_document(db::Connection& conn, const std::string& lot_id, const files::Record& rec, Map extra);

// Text, or none when empty.
inline Value text_or_none(const std::string& s) { return s.empty() ? Value() : Value(s); }

}  // namespace kr::lots::internal
