// Stored documents and the rows that name them: a stored file is removed
// only once no row of its store's table names it any more, since one file
// can be named by several rows.
#pragma once

#include <filesystem>
#include <optional>

#include "core/value.h"
#include "db/connection.h"

namespace kr::helpers {

// The tables whose rows name the stored files of one store.
enum class Stored { receipt, payment_proof, custom_coa, tax_certificate, ruo_copy, packing_photo, coa_document };

// The table kind of a store's root folder (files::roots()), or none for a
// store whose files no such table names. The COA store answers none: its
// filing pages clear up their own copies, so no request-end sweep runs there.
std::optional<Stored> stored_in(const std::filesystem::path& root);

// Whether a row of `kind`'s table names the stored file.
bool is_named(db::Connection& conn, Stored kind, const Value& stored_name);

// Removes the stored file once no row of `kind`'s table names it; call
// after the commit that dropped the last row. A blank name, a name outside
// `root` or a file already gone does nothing. False only when the file was
// to go but is still there (its removal failed).
bool drop_if_unnamed(db::Connection& conn, Stored kind, const Value& stored_name, const std::filesystem::path& root);

}  // namespace kr::helpers
