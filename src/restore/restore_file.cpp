/*
 * Replaces the live database and the stores' documents with a staged backup. restore_staged makes
 * its checks and reads this computer's settings while nothing has changed, then takes a safety
 * snapshot whose sidecar folder receives the current documents. The database goes in next, then
 * the kept settings, then the documents. The `written` flag, turned on by write_live, splits later
 * failures in two: before it the documents are returned and the snapshot removed, after it nothing
 * is undone and the message names the snapshot. The helpers just throw and leave that choice to
 * restore_staged's one catch.
 */
#include "restore/restore_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backups/backups.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "db/db.h"
#include "exchange/archive/reader.h"
#include "paths/paths.h"
#include "restore/files.h"
#include "restore/preconditions.h"
#include "restore/restore.h"
#include "restore/stage.h"
#include "restore/zip_checks.h"
#include "upgrade/upgrade.h"

namespace kr::restore {

namespace {

// Whether `p` lies below `base`, part by part.
bool below(const fs::path& p, const fs::path& base) {
  auto b = base.begin(), i = p.begin();
  for (; b != base.end(); ++b, ++i)
    if (i == p.end() || *i != *b) return false;
  // `p` used up here means it is `base` itself, which doesn't count. Comparing parts rather than
  // text keeps "/s/docs2/x" from passing as below "/s/docs".
  return i != p.end();
}

// Streams one entry into `to` in pieces, making its parent folders first. A file already there is
// truncated, so of two entries with the same name the later one stays.
void unpack_entry(const archive::Reader& zip, int64_t index, const fs::path& to) {
  fs::create_directories(to.parent_path());
  archive::EntryStream in(zip, index);
  // Never through a link someone left where the file goes.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw fs::filesystem_error("can't write the file", to, {errno, std::generic_category()});
  try {
    auto write = [&](const char* data, size_t n) {
      // A write may take fewer bytes than asked: with n = 1000 and w = 600 the next round starts
      // 600 bytes on with 400 left. An interrupted call is simply repeated.
      while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw fs::filesystem_error("can't write the file", to, {errno, std::generic_category()});
        data += w;
        n -= static_cast<size_t>(w);
      }
    };
    std::string buf(COPY_PIECE, '\0');
    for (size_t n; (n = in.read(buf.data(), buf.size())) > 0;) write(buf.data(), n);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Some file systems report a failed write only at close. This sits outside the try so the
  // descriptor isn't closed twice.
  if (::close(fd) != 0) throw fs::filesystem_error("can't write the file", to, {errno, std::generic_category()});
}

// The backup's documents into the stores, each entry confined to its
// store's real folder.
void unpack_documents(const fs::path& zpath) {
  archive::Reader zip(zpath);
  // Staging made this check too, but the zip has waited on disk since and is read afresh here.
  check_entries(zip);
  const auto folders = stores(true);
  for (int64_t i = 0, n = zip.count(); i < n; ++i) {
    const std::string name = normalised(zip.member(i).name);
    const auto parts = name_parts(name);
    // "kestrum.db" has a single part and "docs/" ends in a slash, so top files and bare folder
    // entries are passed over.
    if (parts.size() < 2 || name.back() == '/') continue;
    const fs::path* folder = nullptr;
    for (const auto& [label, path] : folders)
      if (parts.front() == label) folder = &path;
    if (!folder) continue;
    fs::create_directories(*folder);
    // Links in the store's own path are resolved here, so that `dest`, resolved the same way, can
    // be compared with it part by part.
    const fs::path base = fs::weakly_canonical(fs::absolute(*folder));
    fs::path rest;
    for (size_t k = 1; k < parts.size(); ++k) rest /= parts[k];
    // A link inside the store that leads elsewhere shows up in the resolved path; such an entry
    // fails below() and is skipped without an error.
    const fs::path dest = fs::weakly_canonical(base / rest);
    if (!below(dest, base)) continue;
    unpack_entry(zip, i, dest);
  }
}

// This computer's own settings back over the backup's, and sign-in kept
// required when either side required it.
void put_back_pc_keys(const MetaValues& ours, const std::optional<std::string>& theirs_login) {
  auto conn = db::Connection::open(paths::db_path());
  try {
    sqlite3_busy_timeout(conn->handle(), 15000);
    for (const char* key : backups::PC_KEYS) {
      const auto& v = ours.at(key);
      // A setting this computer never had is deleted, or the backup's value would stay in its
      // place.
      if (!v)
        conn->execute_plain("DELETE FROM meta WHERE k = ?", {Value(key)});
      else
        conn->execute_plain("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", {Value(key), Value(*v)});
    }
    // Ours unset and theirs "1" gives "1", and so does ours "1" with theirs "0". `theirs_login` is
    // passed in because the loop above may already have changed the live row.
    if (ours.at("require_login") == std::optional<std::string>("1") || theirs_login == std::optional<std::string>("1"))
      conn->execute_plain("INSERT OR REPLACE INTO meta (k, v) VALUES ('require_login', '1')");
    conn->commit();
  } catch (...) {
    conn->close();
    throw;
  }
  conn->close();
}

}  // namespace

FileRestored restore_staged(const std::optional<std::string>& token) {
  const auto info = staged_info(token);
  const fs::path zpath = staged(token, ".zip"), dbpath = staged(token, ".db");
  std::error_code ec;
  if (!info || !fs::exists(zpath, ec) || !fs::exists(dbpath, ec)) throw backups::BackupFileError(NO_LONGER_WAITING);
  if (auto problem = backups::check_snapshot(dbpath)) throw backups::BackupFileError(backup_database_wording(*problem));

  std::vector<std::string> keys(std::begin(backups::PC_KEYS), std::end(backups::PC_KEYS));
  keys.push_back("require_login");
  // Has to be read before write_live, which replaces the table these values come from.
  // put_back_pc_keys looks each key up with at(), so the list must cover PC_KEYS and
  // require_login.
  const MetaValues ours = meta_of(paths::db_path(), keys);
  const auto theirs_login = meta_of(dbpath, {"require_login"}).at("require_login");
  FileRestored out;
  out.redo = redo_list(dbpath, ours);
  if (info->is_object() && info->contains("sign_ins") && (*info)["sign_ins"] == false) out.redo.push_back("sign_ins");
  room_for(zpath, dbpath);

  // Outside the try: when the snapshot itself fails, no document has moved and there is nothing to
  // put back.
  const auto safety = backups::snapshot(backups::FILE_RESTORE);
  if (safety) out.snapshot = safety->filename().string();

  bool written = false;
  try {
    // The stores are emptied before the database is written, so old documents don't mix with the
    // backup's and return_files can still bring them back.
    if (safety)
      for (const auto& [label, folder] : stores(true)) empty_folder(folder, backups::sidecar(*safety) / label);
    write_live(dbpath, written);
    put_back_pc_keys(ours, theirs_login);
    unpack_documents(zpath);
    relock_secrets();
    upgrade::init_db(paths::db_path())->close();
  } catch (const std::exception& e) {
    // `written` is passed by reference because write_live can throw after its copy is complete; a
    // return value would be lost then.
    if (written)
      std::throw_with_nested(backups::BackupFileError("The restore stopped part-way (" + std::string(e.what()) +
                                                      "). To go back to how things were, restore the snapshot " +
                                                      out.snapshot.value_or("taken just before") +
                                                      " on the Backups page."));
    if (safety) {
      // Documents go back first: should that throw, the safety snapshot hasn't been removed yet.
      return_files(backups::sidecar(*safety));
      backups::remove_quietly({*safety, fs::path(safety->string() + ".txt")});
    }
    std::throw_with_nested(backups::BackupFileError(
        "The restore couldn't start (" + std::string(e.what()) +
        "). Nothing was changed: your records and files are as they were. Close any program that has one of the "
        "app's files open, then try again."));
  }
  out.signed_out = backups::LAST_RESTORE;
  // Reached only on success; a failed restore leaves the staged files where they are.
  discard_staged(token);
  return out;
}

}  // namespace kr::restore
