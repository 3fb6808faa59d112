// kr::privacy: a customer's privacy requests. Everything kept about one
// customer as one download, and the removal of their personal details
// while the books keep their orders and money.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "exchange/privacy/scrub.h"

namespace kr::privacy {

// The name a customer takes when their details are removed ("{}": the id).
inline constexpr const char* REMOVED_NAME = "Removed customer {}";
// REMOVED_NAME with the customer's id in place of the braces.
std::string removed_name(std::string_view customer_id);
// The reason an EZFormz order waiting for a customer whose details were
// removed is left out with ("{}": the day).
inline constexpr const char* EZ_DETAILS_REMOVED_ON = "The customer's details were removed here on {}.";
// The customer columns a removal clears, in order: all become null but
// `notes`, which then holds only the note of the removal. Nothing may write
// them back from outside (the spreadsheet round-trip holds a removed
// customer's row to this list too).
inline constexpr std::array<const char*, 13> WIPED = {
    "email",   "phone",    "address_line1", "address_line2", "city",    "postal_code",  "whatsapp",
    "discord", "telegram", "notes",         "ship_to_state", "country", "tax_exempt_id"};

// (file name, zip bytes): a workbook with a sheet per kind of record about
// the customer (their row, orders, lines, payments, refunds, store credit,
// agreements, certificates, custom COAs, emails, the stores' and EZFormz's
// copies of their orders, changes from the stores), their stored files
// under "files/", and a read-me. The name is "<name> - customer data
// <today>.zip", the name (else the id) kept to letters, digits, "_", " ",
// "." and "-", trimmed and cut to 40 characters (the id when nothing is
// left). Reads only; the workbook is written to a private temporary file
// that is removed before returning.
std::pair<std::string, std::string> export_zip(db::Connection& conn, const Value& customer_id);

// The file name part of export_zip's name.
std::string export_name(const Value& customer);

// A stored file a removal dropped: its folder root and stored name.
struct StoredFile {
  std::filesystem::path root;
  std::string stored_name;
};

struct Removal {
  Map counts;                     // what_is_removed before the removal
  std::vector<StoredFile> files;  // to delete after the commit
  std::vector<std::string> order_ids;
};

// Wipes the customer's contact and address details and handles, gives them
// the removed name, sets removed_at, replaces the notes with when and by
// whom; drops the rows of their payment proofs, custom COA files, signed
// agreement copies and tax-exempt certificates, the stores' copies of their
// orders' details and the store-followed details. Each kept EZFormz order of
// theirs (linked to one of their orders, or unlinked and carrying their
// e-mail in any letter case or their Telegram handle) keeps only its
// scrubbed copy and the removed name; such an unlinked order still waiting
// is skipped with EZ_DETAILS_REMOVED_ON and the day. Orders, payments,
// refunds and store credit stay. Does not commit.
Removal remove_details(db::Connection& conn, const Value& customer_id, const std::optional<std::string>& who);

// Deletes each file (and its folder when left empty); a file already gone
// or that can't be removed is passed over.
void delete_files(const std::vector<StoredFile>& files);

}  // namespace kr::privacy
