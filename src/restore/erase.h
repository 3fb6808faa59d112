// Erasing the business: every record gone, its documents set aside beside
// a snapshot (or deleted for good), the settings kept when asked.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "db/connection.h"

namespace kr::restore {

// The meta keys an erase that keeps the settings leaves in place.
inline constexpr std::array<const char*, 45> SETTINGS_KEYS = {
    "company_name",    "company_tagline",  "company_initials", "company_address",    "company_email",
    "company_phone",   "company_website",  "logo_file",        "logo_mime",          "logo_ver",
    "theme",           "ruo_version",      "ruo_warn",         "lot_pick",           "auto_sold_out",
    "auto_expire",     "auto_release",     "ship_weight_oz",   "ship_email_subject", "ship_email_body",
    "backup_folder",   "backup_on_launch", "last_cost_unit",   "last_received_unit", "require_login",
    "lan_access",      "lan_port",         "lan_keep_awake",   "run_in_background",  "dashboard_layout",
    "ui_prefs",        "tax_rate_default", "tax_shipping",     "profit_shipping",    "doc_logo_file",
    "doc_logo_mime",   "doc_logo_ver",     "packing_slip",     "email_settings",     "email_password",
    "email_templates", "backup_lock",      "backup_lock_hint", "eula_accepted",      "count_word"};

// The reason of the snapshot a reversible erase takes first.
inline constexpr const char* ERASE_REASON = "before erasing all data";

// The upload files waiting in the data folder for a second step; every
// erase deletes them.
inline constexpr std::array<const char*, 6> WAITING_UPLOADS = {"pending_import.xlsx",     "pending_upload.xlsx",
                                                               "pending_upload_csv.json", "pending_tracking.bin",
                                                               "pending_jotform.zip",     "pending_ezforms.json"};

// Empties every table of `conn` (users and tax rates stay with
// `keep_settings`, the activity log unless `permanent`) and ends every
// sign-in, in one committed transaction. Unless permanent a snapshot is
// taken first and the documents are moved beside it; a permanent erase
// deletes them and the backups folder's contents and compacts the file.
// Returns the snapshot's file name (nullopt when permanent). A failure
// before the records' commit is passed on and the caller rolls back;
// one after it is backups::EraseIncomplete.
std::optional<std::string> erase_all(db::Connection& conn, bool keep_settings = true, bool permanent = false);

}  // namespace kr::restore
