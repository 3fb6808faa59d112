// The document archives: every stored COA document foldered by lot, and a
// chosen set of receipts foldered by month, each with MANIFEST.csv (the
// SHA-256 recorded at upload, copied, never worked out again) and a
// README.txt. A document whose file is gone, unreadable or named outside
// its store is listed as "(missing from store)" and handed back; it never
// stops the archive. Files are read one at a time; nothing is written.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"
#include "db/connection.h"

namespace kr::exporter {

inline constexpr const char* MISSING_FROM_STORE = "(missing from store)";

struct CoaArchive {
  std::string bytes;
  int64_t count = 0;  // the documents on record, found or missing
  List missing;       // their rows, in archive order
};
// Every row of v_coa_file on `conn` (one query), by lot id, then upload
// time, read from the COA store. A database failure passes on.
CoaArchive coa_documents_zip(db::Connection& conn);

struct ReceiptsArchive {
  std::string bytes;
  List missing;
};
// The receipts `rows` (maps carrying the receipts table's columns), in that
// order, read from the receipts store. Reads no database.
ReceiptsArchive receipts_zip(const List& rows);

// The archive folder of a lot id: runs of characters other than ASCII
// letters, digits, ".", "_" and "-" as one "-", then "-", "." and "_"
// trimmed from both ends; "unfiled" when nothing is left.
std::string lot_folder(std::string_view lot_id);
// The archive folder of a receipt date: its first seven characters when
// they read YYYY-MM, else "undated".
std::string month_folder(std::string_view date);

}  // namespace kr::exporter
