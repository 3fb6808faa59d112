// kestrum-dev backups: the snapshots, the full backup and the folder
// backups of the data folder in KR_DATA_DIR.
//
//   backups snapshot REASON [--keep PATH]   takes one; prints its path and its note
//   backups list                            name, when, size, reason, has_files (tab-separated)
//   backups check FILE                      "ok" or why it can't be restored
//   backups archive OUT [--no-sign-ins]     writes the full backup zip to OUT
//   backups save-to FOLDER                  saves a full backup into FOLDER
//   backups latest FOLDER                   the newest of ours there
//   backups launch                          the backup on launch
//   backups upkeep [--now ISO]              one daily upkeep pass
//   backups set-password                    sets the backup password read from standard input
//   backups password-off                    turns the backup password off
//   backups check-password                  "true" or "false": whether the password read matches
//   backups lock IN OUT                     locks IN into OUT with the stored record
//   backups unlock IN OUT                   opens IN into OUT with the password read
//   backups restore NAME                    restores a snapshot: {"snapshot", "safety", "signed_out"}
//   backups erase [--keep-settings] [--permanent]   erases all data: {"snapshot"}
//   backups return-files SNAPSHOT           puts the snapshot's set-aside documents back: {"count"}
//   backups stage FILE [--password-stdin]   stages a backup file: its description, with its token
//   backups staged TOKEN                    the staged backup's description, or null
//   backups restore-staged TOKEN            restores it: {"snapshot", "signed_out", "redo"}
//   backups check-zip FILE                  the Mac re-zip tidy on a copy, then the entry checks: "ok"
//   backups redo-list DB                    what a restore of DB leaves to set up again (JSON list)
//   backups room ZIP DB                     "ok" or the free-space refusal
//   backups clear-staged [--older-than SECONDS]   removes staged uploads: {"count"}
//
// While a backup password is set, archive, save-to, launch and upkeep write
// locked backups. A password is the whole of standard input but for one
// line ending. An error prints its exact text and exits 1 (a refused unlock
// leaves no OUT); wrong arguments exit 2. restore, erase and return-files
// and the backup-file verbs print an error as its kind and exact text
// ("Refused: Not a snapshot name.").
#include "backups/backups.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "backup_lock/backup_lock.h"
#include "backup_lock/format.h"
#include "backups/full_backup.h"
#include "backups/offsite.h"
#include "backups/prune.h"
#include "backups/services.h"
#include "backups/spool.h"
#include "backups/upkeep.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/log.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/archive/reader.h"
#include "exchange/archive/zip_writer.h"
#include "fixtures.h"
#include "paths/paths.h"
#include "restore/erase.h"
#include "restore/preconditions.h"
#include "restore/restore.h"
#include "restore/restore_file.h"
#include "restore/stage.h"
#include "restore/zip_checks.h"
#include "upgrade/upgrade.h"

namespace backups_verbs {

namespace {

namespace backups = kr::backups;
namespace clock = kr::clock;

std::string iso(const clock::Local& l) { return clock::iso(l.day, l.hour, l.minute, l.second); }

std::optional<clock::Local> parse_iso(const std::string& s) {
  auto day = clock::parse_day(s.substr(0, 10));
  if (!day || s.size() != 19 || (s[10] != 'T' && s[10] != ' ')) return std::nullopt;
  clock::Local l;
  l.day = *day;
  l.hour = std::stoi(s.substr(11, 2));
  l.minute = std::stoi(s.substr(14, 2));
  l.second = std::stoi(s.substr(17, 2));
  return l;
}

namespace lock = kr::backup_lock;

// The password as typed: all of standard input without its one line ending.
std::string read_password() {
  std::string pw((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (pw.ends_with('\n')) pw.pop_back();
  if (pw.ends_with('\r')) pw.pop_back();
  return pw;
}

std::optional<lock::Lock> stored_lock() {
  auto conn = kr::db::connect();
  auto l = lock::load(*conn);
  conn->close();
  return l;
}

int open_out(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "can't create " + path);
  return fd;
}

// Runs `body` on OUT, which is removed again when `body` fails.
void write_out(const std::string& path, const std::function<void(int)>& body) {
  int fd = open_out(path);
  try {
    body(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(path.c_str());
    throw;
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "can't write " + path);
}

int lock_verb(const std::vector<std::string>& a) {
  const std::string& verb = a[0];
  if (verb == "set-password" || verb == "password-off") {
    if (a.size() != 1) return 2;
    auto conn = kr::db::connect();
    if (verb == "set-password") {
      kr::crypto::Secret pw{read_password()};
      auto l = lock::new_lock(pw.bytes);
      l["set_on"] = clock::today();
      lock::save(*conn, l);
    } else {
      lock::save(*conn, std::nullopt);
    }
    conn->commit();
    conn->close();
    std::cout << (verb == "set-password" ? "backup password set\n" : "backup password off\n");
    return 0;
  }
  if (verb == "check-password") {
    if (a.size() != 1) return 2;
    auto l = stored_lock();
    if (!lock::present(l)) throw kr::Error("No backup password is set.");
    kr::crypto::Secret pw{read_password()};
    std::cout << (lock::matches(*l, pw.bytes) ? "true" : "false") << "\n";
    return 0;
  }
  if (a.size() != 3) return 2;
  int in = ::open(a[1].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), "can't open " + a[1]);
  try {
    if (verb == "lock") {
      auto l = stored_lock();
      if (!lock::present(l)) throw kr::Error("No backup password is set.");
      write_out(a[2], [&](int out) { lock::lock_stream(lock::fd_reader(in), lock::fd_writer(out), *l); });
    } else {
      kr::crypto::Secret pw{read_password()};
      write_out(a[2], [&](int out) { lock::unlock_stream(lock::fd_reader(in), lock::fd_writer(out), pw.bytes); });
    }
  } catch (...) {
    ::close(in);
    throw;
  }
  ::close(in);
  std::cout << a[2] << "\n";
  return 0;
}

// JSON's null for nothing.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json();
}

int restore_verb(const std::vector<std::string>& a) {
  namespace restore = kr::restore;
  const std::string& verb = a[0];
  nlohmann::ordered_json out;
  try {
    if (verb == "restore") {
      if (a.size() != 2) return 2;
      auto done = restore::restore(a[1]);
      kr::upgrade::init_db()->close();
      out["snapshot"] = done.snapshot.string();
      out["safety"] = text_or_null(done.safety);
      out["signed_out"] = backups::LAST_RESTORE.load();
    } else if (verb == "erase") {
      for (size_t i = 1; i < a.size(); ++i)
        if (a[i] != "--keep-settings" && a[i] != "--permanent") return 2;
      auto conn = kr::db::connect();
      try {
        out["snapshot"] = text_or_null(
            restore::erase_all(*conn, kr::dev::flag(a, "--keep-settings"), kr::dev::flag(a, "--permanent")));
      } catch (...) {
        conn->close();
        throw;
      }
      conn->close();
    } else {
      if (a.size() != 2) return 2;
      out["count"] = restore::return_files(backups::sidecar(restore::safe(a[1])));
    }
  } catch (const kr::backups::EraseIncomplete& e) {
    std::cout << kr::log::kind(e) << ": " << e.what() << "\n"
              << "snapshot: " << e.snapshot.value_or("none") << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout << kr::log::kind(e) << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << out.dump() << "\n";
  return 0;
}

// The verbs of restoring from a backup file.
int file_verb(const std::vector<std::string>& a) {
  namespace restore = kr::restore;
  const std::string& verb = a[0];
  nlohmann::ordered_json out;
  try {
    if (verb == "stage") {
      if (a.size() != 2 && !(a.size() == 3 && a[2] == "--password-stdin")) return 2;
      std::optional<std::string> password;
      if (a.size() == 3) password = read_password();
      out = restore::stage_upload_from_path(a[1], std::filesystem::path(a[1]).filename().string(), password);
    } else if (verb == "staged") {
      if (a.size() != 2) return 2;
      auto info = restore::staged_info(a[1]);
      out = info ? *info : nlohmann::ordered_json();
    } else if (verb == "restore-staged") {
      if (a.size() != 2) return 2;
      auto done = restore::restore_staged(a[1]);
      out["snapshot"] = text_or_null(done.snapshot);
      out["signed_out"] = done.signed_out;
      out["redo"] = done.redo;
    } else if (verb == "check-zip") {
      if (a.size() != 2) return 2;
      const std::filesystem::path copy =
          std::filesystem::temp_directory_path() / ("kr-check-zip-" + std::to_string(::getpid()) + ".zip");
      std::filesystem::copy_file(a[1], copy, std::filesystem::copy_options::overwrite_existing);
      try {
        restore::tidy_mac_zip(copy);
        kr::archive::Reader zip(copy);
        restore::check_entries(zip);
      } catch (...) {
        backups::remove_quietly({copy, std::filesystem::path(copy.string() + ".tidy")});
        throw;
      }
      backups::remove_quietly({copy});
      out = "ok";
    } else if (verb == "redo-list") {
      if (a.size() != 2) return 2;
      std::vector<std::string> keys(std::begin(backups::PC_KEYS), std::end(backups::PC_KEYS));
      out = restore::redo_list(a[1], restore::meta_of(kr::paths::db_path(), keys));
    } else if (verb == "room") {
      if (a.size() != 3) return 2;
      restore::room_for(a[1], a[2]);
      out = "ok";
    } else {
      std::optional<double> older_than;
      if (a.size() == 3 && a[1] == "--older-than")
        older_than = std::stod(a[2]);
      else if (a.size() != 1)
        return 2;
      out["count"] = backups::clear_staged(older_than);
    }
  } catch (const std::exception& e) {
    std::cout << kr::log::kind(e) << ": " << e.what() << "\n";
    return 1;
  }
  std::cout << out.dump() << "\n";
  return 0;
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  if (a[0] == "restore" || a[0] == "erase" || a[0] == "return-files") return restore_verb(a);
  if (a[0] == "stage" || a[0] == "staged" || a[0] == "restore-staged" || a[0] == "check-zip" || a[0] == "redo-list" ||
      a[0] == "room" || a[0] == "clear-staged")
    return file_verb(a);
  const std::string& verb = a[0];
  if (verb == "set-password" || verb == "password-off" || verb == "check-password" || verb == "lock" ||
      verb == "unlock")
    return lock_verb(a);
  if (verb == "snapshot") {
    if (a.size() != 2 && a.size() != 4) return 2;
    std::optional<std::filesystem::path> keep;
    if (a.size() == 4) {
      if (a[2] != "--keep") return 2;
      keep = a[3];
    }
    auto path = backups::snapshot(a[1], keep);
    if (!path) {
      std::cout << "no database yet\n";
      return 0;
    }
    std::ifstream note(path->string() + ".txt");
    std::string line;
    std::getline(note, line);
    std::cout << path->string() << "\n" << line << "\n";
    return 0;
  }
  if (verb == "list") {
    if (a.size() != 1) return 2;
    for (const auto& r : backups::list_snapshots())
      std::cout << r.name << "\t" << iso(r.when) << "\t" << r.size << "\t" << r.reason << "\t"
                << (r.has_files ? "true" : "false") << "\n";
    return 0;
  }
  if (verb == "check") {
    if (a.size() != 2) return 2;
    auto why = backups::check_snapshot(a[1]);
    std::cout << (why ? *why : "ok") << "\n";
    return 0;
  }
  if (verb == "archive") {
    if (a.size() != 2 && !(a.size() == 3 && a[2] == "--no-sign-ins")) return 2;
    const bool sign_ins = a.size() == 2;
    if (auto l = stored_lock(); lock::present(l)) {
      auto spool = backups::full_archive(l, sign_ins);
      write_out(a[1], [&](int out) {
        std::string buf(1 << 20, '\0');
        auto to = lock::fd_writer(out);
        while (size_t n = spool->read(buf.data(), buf.size())) to(buf.data(), n);
      });
    } else {
      write_out(a[1], [&](int out) {
        kr::archive::FdSink sink(out);
        backups::write_archive(sink, sign_ins);
      });
    }
    std::cout << a[1] << "\n";
    return 0;
  }
  if (verb == "save-to") {
    if (a.size() != 2) return 2;
    try {
      auto r = backups::save_archive_to(a[1], backups::KEEP_OFFSITE, stored_lock());
      std::cout << "Backed up to " << r.path.string() << " (" << backups::human(static_cast<double>(r.size)) << ").\n";
      return 0;
    } catch (const backups::SaveRefused& e) {
      std::cout << "Backup not saved: " << e.what() << "\n";
    } catch (const backups::SaveFsError& e) {
      std::cout << "Backup not saved: " << e.what() << "\n";
    }
    return 1;
  }
  if (verb == "latest") {
    if (a.size() != 2) return 2;
    auto s = backups::latest_offsite(a[1]);
    if (!s) {
      std::cout << "none\n";
    } else if (s->missing) {
      std::cout << "missing\t" << s->folder.string() << "\n";
    } else if (!s->path) {
      std::cout << "count\t0\t" << s->folder.string() << "\n";
    } else {
      std::cout << "count\t" << s->count << "\t" << s->path->string() << "\t" << iso(*s->when) << "\t" << s->size
                << "\n";
    }
    return 0;
  }
  if (verb == "launch") {
    if (a.size() != 1) return 2;
    auto conn = kr::db::connect();
    auto r = backups::launch_backup(*conn);
    conn->close();
    if (r.skipped)
      std::cout << "skipped: that folder isn't there (" << r.skipped->string() << ").\n";
    else if (r.saved)
      std::cout << r.saved->path.string() << "\n";
    else
      std::cout << "not asked for\n";
    return 0;
  }
  if (verb == "upkeep") {
    std::optional<clock::Local> now;
    if (a.size() == 3 && a[1] == "--now") {
      now = parse_iso(a[2]);
      if (!now) return 2;
    } else if (a.size() != 1) {
      return 2;
    }
    auto conn = kr::db::connect();
    auto done = backups::daily_upkeep(*conn, now);
    conn->close();
    for (const auto& [kind, place] : done) std::cout << "daily " << kind << ": " << place << "\n";
    return 0;
  }
  return 2;
}

int backups_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

KR_DEV_COMMAND("backups",
               "snapshot REASON [--keep PATH]\nlist\ncheck FILE\narchive OUT [--no-sign-ins]\nsave-to FOLDER\n"
               "latest FOLDER\nlaunch\nupkeep [--now ISO]\nset-password\npassword-off\ncheck-password\nlock IN OUT\n"
               "unlock IN OUT\nrestore NAME\nerase [--keep-settings] [--permanent]\nreturn-files SNAPSHOT\n"
               "stage FILE [--password-stdin]\nstaged TOKEN\nrestore-staged TOKEN\ncheck-zip FILE\nredo-list DB\n"
               "room ZIP DB\nclear-staged [--older-than SECONDS]",
               backups_cmd, "snapshot", "list", "check", "archive", "save-to", "latest", "launch", "upkeep",
               "set-password", "password-off", "check-password", "lock", "unlock", "restore", "erase", "return-files",
               "stage", "staged", "restore-staged", "check-zip", "redo-list", "room", "clear-staged");

}  // namespace

}  // namespace backups_verbs
