/*
 * Turns an uploaded file into a checked zip, an extracted database and a saved description, filed
 * together under one random token. stage_upload gets the .zip by unlocking the upload or renaming
 * it; check_and_describe then tidies the zip, checks its entries, copies the database out and
 * describes both. The .json is written last, after the rest has passed, and staged_info later
 * reads it back by token. A failure at any step after the token is made removes the token's files
 * in one place, so the helpers only close their descriptors and throw.
 */
#include "restore/stage.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/backups.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/text.h"
#include "db/db.h"
#include "exchange/archive/reader.h"
#include "paths/paths.h"
#include "restore/describe.h"
#include "restore/files.h"
#include "restore/zip_checks.h"

namespace kr::restore {

namespace {

// Opens a new file readable by this account alone; an existing one is
// truncated. A failure is the system's error.
int open_private(const fs::path& p) {
  // The mode given to open counts only for a newly created file; the fchmod after it narrows one
  // that was already there.
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't write " + p.filename().string());
  ::fchmod(fd, 0600);
  return fd;
}

// Every byte written and on disk, or the system's error; the descriptor
// is closed either way.
void finish_file(int fd, const fs::path& p) {
  // The error number is kept at once because close can overwrite it.
  const int rc = ::fsync(fd);
  const int err = errno;
  // close stands first in the condition so that it runs even when fsync failed. When both fail,
  // the fsync error is the one reported.
  if (::close(fd) != 0 || rc != 0)
    throw std::system_error(rc != 0 ? err : errno, std::generic_category(), "can't write " + p.filename().string());
}

void write_all(int fd, const char* data, size_t n) { backup_lock::fd_writer(fd)(data, n); }

// Whether the file begins with the locked backup's magic.
bool locked(const fs::path& p) {
  // A missing, empty or too short file yields fewer bytes than the magic and counts as not locked;
  // stage_upload then treats it as a zip and its probe decides.
  std::ifstream in(p, std::ios::binary);
  std::string head(backup_lock::MAGIC.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == backup_lock::MAGIC;
}

// Runs `body` from the file `from` into a new private file `to`, both
// closed on every path and `to` on disk at the end.
void file_to_file(const fs::path& from, const fs::path& to,
                  const std::function<void(const backup_lock::Reader&, const backup_lock::Writer&)>& body) {
  const int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) throw fs::filesystem_error("can't read the file", from, {errno, std::generic_category()});
  // -1 marks `to` as not opened yet, so the catch closes only what was really opened.
  int dst = -1;
  try {
    dst = open_private(to);
    body(backup_lock::fd_reader(src), backup_lock::fd_writer(dst));
  } catch (...) {
    ::close(src);
    if (dst >= 0) ::close(dst);
    throw;
  }
  ::close(src);
  // Outside the try because finish_file closes `dst` itself, also when it fails; inside, the catch
  // would close it a second time.
  finish_file(dst, to);
}

void unlock_into(const fs::path& upload, const fs::path& zip, const std::string& password) {
  file_to_file(upload, zip, [&](const backup_lock::Reader& in, const backup_lock::Writer& out) {
    try {
      backup_lock::unlock_stream(in, out, password);
    } catch (const backup_lock::LockError& e) {
      // A wrong password or a broken locked file becomes the same refusal type as the other
      // checks, with the lock's own text. The partly written zip is left to stage_upload's
      // cleanup.
      throw backups::BackupFileError(e.what());
    }
  });
}

// The database entry copied out whole, within its declared size, its
// checksum checked at its end.
void copy_entry(const archive::Reader& zip, int64_t index, const fs::path& to) {
  // The entry is opened before the target, so an entry that can't be opened creates no file.
  archive::EntryStream in(zip, index);
  const int fd = open_private(to);
  try {
    std::string buf(COPY_PIECE, '\0');
    for (size_t n; (n = in.read(buf.data(), buf.size())) > 0;) write_all(fd, buf.data(), n);
  } catch (...) {
    ::close(fd);
    throw;
  }
  finish_file(fd, to);
}

// Tells errors that blame the backup's content from those that blame the moment. A busy database
// or a full disk falls to the default and is passed on, so a good backup isn't called damaged.
bool damaged_database(const db::DbError& e) {
  switch (e.primary_code()) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return true;
    default:
      return false;
  }
}

nlohmann::ordered_json check_and_describe(const std::string& token, const std::optional<std::string>& filename,
                                          const fs::path& zpath, const fs::path& dbpath) {
  try {
    // Tidying comes first because check_entries wants the database at the top of the zip as
    // stored. It may also put a new file in the zip's place, which is why the mode is set after
    // it.
    tidy_mac_zip(zpath);
    ::chmod(zpath.c_str(), 0600);
    archive::Reader zip(zpath);
    check_entries(zip);
    // The result of find is used unchecked: check_entries has just refused a zip without this
    // entry.
    copy_entry(zip, *zip.find(paths::DB_NAME), dbpath);
    if (auto problem = backups::check_snapshot(dbpath))
      throw backups::BackupFileError(backup_database_wording(*problem));
    // Asked only once check_snapshot has found the database sound, since the version is read from
    // that same file.
    if (newer_version(dbpath))
      throw backups::BackupFileError(
          "This backup was made by a newer version of Kestrum. Update the app first, then restore it. Nothing was "
          "changed.");
    return describe(token, filename, zip, zpath, dbpath);
  } catch (const archive::ReadError&) {
    throw backups::BackupFileError(backups::DAMAGED);
  } catch (const db::DbError& e) {
    if (damaged_database(e)) throw backups::BackupFileError(backups::DAMAGED);
    throw;
  }
}

}  // namespace

std::string backup_database_wording(std::string message) {
  const std::string from = "That snapshot", to = "That backup's database";
  // The search goes on behind the text just put in: a match at 0 swaps 13 characters for 22 and
  // the next search starts at 22.
  for (size_t at = 0; (at = message.find(from, at)) != std::string::npos; at += to.size())
    message.replace(at, from.size(), to);
  return message;
}

nlohmann::ordered_json stage_upload(const std::function<void(const fs::path&)>& save_upload,
                                    const std::optional<std::string>& filename,
                                    const std::optional<std::string>& password) {
  backups::ensure_dir();
  backups::clear_staged(backups::STAGED_KEEP_SECONDS);
  // 16 random bytes make 32 hex digits, so uploads running side by side work on separate files.
  const std::string token = crypto::hex(crypto::random_bytes(16));
  const fs::path upload = staged(token, ".upload"), zpath = staged(token, ".zip"), dbpath = staged(token, ".db"),
                 info = staged(token, ".json");
  try {
    save_upload(upload);
    ::chmod(upload.c_str(), 0600);
    if (locked(upload)) {
      // This refusal goes through the catch below like the others, so the upload is removed and
      // has to be sent again together with the password.
      if (!password || password->empty())
        throw backups::NeedsPassword("This backup is locked: type the backup password it was made with.");
      unlock_into(upload, zpath, *password);
      // The locked original has served its purpose; a waiting backup consists of the .zip, .db and
      // .json alone.
      fs::remove(upload);
    } else {
      fs::rename(upload, zpath);
    }
    try {
      // Opened once just to give a file that isn't a zip its own refusal, before
      // check_and_describe turns read errors into DAMAGED.
      archive::Reader probe(zpath);
    } catch (const archive::NotAZip&) {
      throw backups::BackupFileError(backups::NOT_A_BACKUP);
    }
    auto description = check_and_describe(token, filename, zpath, dbpath);
    const int fd = open_private(info);
    const std::string text = json::dumps(description);
    try {
      write_all(fd, text.data(), text.size());
    } catch (...) {
      ::close(fd);
      throw;
    }
    // Kept out of the try above for the same reason as in file_to_file: the descriptor is closed
    // in here.
    finish_file(fd, info);
    return description;
  } catch (...) {
    // Lists every file the steps can have made, whichever of them exist by now, including the
    // ".tidy" one that tidy_mac_zip may leave behind.
    backups::remove_quietly({upload, zpath, dbpath, info, fs::path(zpath.string() + ".tidy")});
    throw;
  }
}

nlohmann::ordered_json stage_upload_from_path(const fs::path& path, const std::optional<std::string>& filename,
                                              const std::optional<std::string>& password) {
  // stage_upload renames or deletes the file it is handed, so it gets a copy and the one at `path`
  // stays.
  auto copy_in = [&](const fs::path& to) {
    file_to_file(path, to, [](const backup_lock::Reader& in, const backup_lock::Writer& out) {
      std::string buf(COPY_PIECE, '\0');
      for (size_t n; (n = in(buf.data(), buf.size())) > 0;) out(buf.data(), n);
    });
  };
  return stage_upload(copy_in, filename, password);
}

std::optional<nlohmann::ordered_json> staged_info(const std::optional<std::string>& token) {
  try {
    std::ifstream in(staged(token, ".json"), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A read that broke off would leave the text cut short, so it counts as no description.
    if (in.bad()) return std::nullopt;
    return json::parse(text.str());
  } catch (const backups::BackupFileError&) {
    return std::nullopt;
  }
}

void discard_staged(const std::optional<std::string>& token) {
  try {
    // The four paths are built before remove_quietly runs, so a malformed token throws out of
    // staged() with nothing removed yet.
    backups::remove_quietly(
        {staged(token, ".upload"), staged(token, ".zip"), staged(token, ".db"), staged(token, ".json")});
  } catch (const backups::BackupFileError&) {
  }
}

}  // namespace kr::restore
