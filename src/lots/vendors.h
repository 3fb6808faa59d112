// kr::lots, vendors: the suppliers and manufacturers the business buys
// from, listed by what was spent with them, added with the next V-number,
// and saved. Other records name a vendor by its name, not its id
// (lots.cdmo, supplier_orders.vendor, products.default_cdmo,
// receipts.vendor, expenses.payee_vendor), so a rename rewrites all five in
// the same commit as the vendor.
//
// Names are kept trimmed (Unicode white space included). Comparing names
// in the database folds ASCII letters only (NOCASE), so two names that
// differ only in the case of a non-ASCII letter count as two names.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}

namespace kr::lots {

// Every v_vendor row, most spent with first, then by name.
List vendor_list(db::Connection& conn);

// The vendor's v_vendor row, or none.
std::optional<Map> vendor_row(db::Connection& conn, const std::string& vendor_id);

// The v_lot rows naming the vendor as maker, latest received (else made)
// first, undated last, then by lot id.
List vendor_lots(db::Connection& conn, const std::string& vendor_name);

// Adds a vendor from `data` (vendors columns, already cleaned): the name
// trimmed, under the write lock the next id (V001, ... V999, V1000)
// replacing any given. Commits and returns the id. Throws LotError, adding
// nothing, for a blank name ("A vendor name is required.") or one a vendor
// has in any letter case.
std::string add_vendor(db::Connection& conn, Map data);

// Saves vendor `vendor_id` (stored name `stored`) from `data` (vendors
// columns, already cleaned; vendor_id is never changed). When `data` holds
// vendor_name it is saved trimmed; a name that differs from the stored one
// is a rename, done with foreign keys off in one commit together with
// every reference to the old name in any letter case. Throws LotError,
// changing nothing, for a blank name or one another vendor has; a value a
// column refuses (db::BadValue) or any database error leaves the vendor
// and every reference as they were, and the connection with foreign keys
// on and no transaction open. Doesn't commit a save that isn't a rename.
void save_vendor(db::Connection& conn, const std::string& vendor_id, const std::string& stored, Map data);

// The stored name of a vendor, or none for an unknown id.
std::optional<std::string> vendor_name_of(db::Connection& conn, const std::string& vendor_id);

}  // namespace kr::lots
