/*
 * Erases the business in stages whose order decides what a failure means. A reversible erase first
 * takes a snapshot, then the records go in one transaction, and only after its commit are the
 * documents, waiting uploads and, for a permanent erase, the backups dealt with. Errors up to that
 * commit pass through as they are; later ones are wrapped as an incomplete erase carrying the
 * snapshot's name, because the records are already gone.
 */
#include "restore/erase.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "access/access.h"
#include "backups/backups.h"
#include "backups/services.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "paths/paths.h"
#include "restore/files.h"
#include "upgrade/upgrade.h"

namespace kr::restore {

namespace fs = std::filesystem;

namespace {

// The tables an erase empties, in the order SQLite lists them.
std::vector<std::string> tables_to_empty(db::Connection& conn, bool keep_settings, bool permanent) {
  std::vector<std::string> out;
  for (auto& row : conn.execute_plain("SELECT name FROM sqlite_master WHERE type = 'table'").fetchall()) {
    const std::string name = row[0].text_or_empty();
    // meta is skipped here because it is cleared by key later; names beginning with "sqlite_"
    // belong to SQLite, and those beginning with an underscore are left alone too.
    if (name == "meta" || text::starts_with(name, "sqlite_") || text::starts_with(name, "_")) continue;
    if (keep_settings && (name == "users" || name == "tax_rates")) continue;
    if (!permanent && name == "activity_log") continue;
    out.push_back(name);
  }
  return out;
}

// Sessions are ended before the UPDATE because the affected users are found by `sales_person_id`,
// which the UPDATE clears. Everything here shares one transaction, committed at the very end, so
// an exception leaves the caller something to roll back.
void erase_records(db::Connection& conn, bool keep_settings, bool permanent) {
  const auto tables = tables_to_empty(conn, keep_settings, permanent);
  const bool users_stay = std::find(tables.begin(), tables.end(), "users") == tables.end();
  const auto user_columns = db::table_columns(conn, "users");
  if (users_stay && std::find(user_columns.begin(), user_columns.end(), "sales_person_id") != user_columns.end()) {
    // Sales people go with the records; their logins stay, switched off.
    for (auto& row : conn.execute_plain("SELECT id FROM users WHERE sales_person_id IS NOT NULL").fetchall())
      access::end_sessions(conn, row[0].as_int());
    conn.execute_plain("UPDATE users SET active = 0, sales_person_id = NULL WHERE sales_person_id IS NOT NULL");
  }
  {
    auto books = db::books_unlocked(conn);
    auto sales = db::sales_unlocked(conn);
    // Tables are emptied in listing order, parents possibly before children, which works only
    // because the caller has switched foreign keys off.
    for (const auto& t : tables) conn.execute_plain("DELETE FROM " + db::quote_ident(t));
  }
  // SQLite creates this table only once some table uses AUTOINCREMENT, so it may be absent.
  // Emptying it makes those ids start from 1 again.
  if (conn.execute_plain("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'").fetchone())
    conn.execute_plain("DELETE FROM sqlite_sequence");
  if (keep_settings) {
    db::Params keys(SETTINGS_KEYS.begin(), SETTINGS_KEYS.end());
    conn.execute_plain("DELETE FROM meta WHERE k NOT IN (" + db::placeholders(keys.size()) + ")", keys);
  } else {
    conn.execute_plain("DELETE FROM meta");
  }
  // This comes after meta is cleared, so anything it stores there isn't deleted again, and before
  // the commit, so the sign-ins end together with the records.
  access::new_session_epoch(conn);
  conn.commit();
}

}  // namespace

std::optional<std::string> erase_all(db::Connection& conn, bool keep_settings, bool permanent) {
  std::optional<std::string> name;
  std::optional<fs::path> side;
  if (!permanent) {
    auto snap = backups::snapshot(ERASE_REASON);
    if (!snap) throw Refused("The backup couldn't be saved, so nothing was erased.");
    name = snap->filename().string();
    side = backups::sidecar(*snap);
  }

  // SQLite ignores a change of foreign_keys inside a transaction, so any open one is committed
  // first. Changes the caller had pending are therefore kept even if the erase then fails.
  conn.commit();
  conn.execute_plain("PRAGMA foreign_keys = OFF");
  // Makes SQLite overwrite deleted content with zeros, so it has to be on before the first DELETE.
  if (permanent) conn.execute_plain("PRAGMA secure_delete = ON");
  try {
    erase_records(conn, keep_settings, permanent);
  } catch (...) {
    // The switch is ignored inside a transaction: end the failed one first.
    conn.rollback();
    conn.execute_plain("PRAGMA foreign_keys = ON");
    throw;
  }
  conn.execute_plain("PRAGMA foreign_keys = ON");

  try {
    upgrade::seed_testing_sku(conn, true);
    // Branding is emptied only when the settings go, since the kept ones include the logo file
    // keys. Each store lands in a subfolder named by its label, the layout `return_files` expects
    // when it brings the documents back.
    for (const auto& [label, folder] : stores(!keep_settings))
      empty_folder(folder, side ? std::optional<fs::path>(*side / label) : std::nullopt);
    for (const char* f : WAITING_UPLOADS) backups::remove_quietly({paths::data_dir() / f});
    if (permanent) {
      const fs::path dir = backups::backup_dir();
      std::error_code ec;
      if (fs::is_directory(dir, ec))
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
      conn.execute_plain("PRAGMA mmap_size = 0");
      // Deleted rows leave free pages in the file; VACUUM rebuilds it without them. It fails
      // inside an open transaction, so no step before it may leave one open.
      conn.execute_plain("VACUUM");
      conn.execute_plain("PRAGMA secure_delete = OFF");
    }
  } catch (const std::exception& e) {
    std::string detail = e.what();
    if (detail.empty()) detail = log::kind(e);
    // The original exception stays nested for the log, while `name` lets the caller point to the
    // snapshot; it is nullopt after a permanent erase.
    std::throw_with_nested(backups::EraseIncomplete(detail, name));
  }
  return name;
}

}  // namespace kr::restore
