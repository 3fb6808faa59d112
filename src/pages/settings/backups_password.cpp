// The backup password and opening a locked backup, from the Backups page.
#include <fcntl.h>
#include <unistd.h>

#include "backup_lock/backup_lock.h"
#include "backups/page.h"
#include "pages/settings/routes.h"
#include "pages/settings/spool_answer.h"
#include "site/effects.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// An open file descriptor closed on every way out.
struct Fd {
  // Negative means nothing was opened, so the destructor skips the close. The struct is the only
  // owner of the descriptor: a copy would close the same number twice.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The locked file to open and the name its plain copy is sent under, or
// the reason there is none.
struct Source {
  std::filesystem::path path;
  std::string base;
  std::string refusal;
};

// A posted name wins over an uploaded file. Exactly one outcome is filled in: path and base on
// success, or refusal alone, which is what backups_unlock tests.
Source pick_source(Request& req) {
  const std::string name = req.form().value("name");
  if (!name.empty()) {
    const std::string folder = backups::folder_in_effect(req.conn(), req.app().server_mode());
    // The path comes from the lookup in the backup folder, never from joining the posted name on
    // here, so a name that isn't listed there is refused.
    if (auto path = backups::listed_locked_file(folder, name)) return {*path, name, {}};
    return {{}, {}, "That backup isn't in the backup folder any more."};
  }
  const web::UploadedFile* up = req.file("file");
  if (up && !up->filename().empty()) {
    std::string base = up->filename();
    // Some browsers send a whole path as the file name. Both slash kinds are cut, so
    // "C:\old\june.bak" becomes "june.bak".
    const size_t slash = base.find_last_of("/\\");
    if (slash != std::string::npos) base = base.substr(slash + 1);
    return {up->path(), base, {}};
  }
  return {{}, {}, "Choose a locked backup to open."};
}

}  // namespace

Response backups_lock(Request& req) {
  db::Connection& c = req.conn();
  const web::MultiDict& form = req.form();
  // Only the exact action "off" removes the password; any other value, or none, goes on to set
  // one.
  const backups::PasswordOutcome done =
      form.value("action") == "off"
          ? backups::turn_password_off(c)
          : backups::set_password(c, form.value("password"), form.value("confirm"), form.value("hint"));
  if (done.refused) req.refused = true;
  web::flash(req, done.message, done.refused ? "error" : "ok");
  return to_backups_page(req);
}

// Opens a locked backup and sends its plain copy as a download; nothing is restored here. A
// refusal or a LockError goes back to the page with its message, while a file that can't be opened
// is thrown as a system error.
Response backups_unlock(Request& req) {
  const std::string password = req.form().value("password");
  const Source src = pick_source(req);
  if (!src.refusal.empty()) {
    req.refused = true;
    web::flash(req, src.refusal, "error");
    return to_backups_page(req);
  }
  // Must stay in scope until unlock_to_spool returns, since the reader is given only the raw
  // descriptor number. O_CLOEXEC keeps the descriptor from passing to a program started meanwhile.
  Fd in{::open(src.path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw std::system_error(errno, std::generic_category(), "can't open the locked backup");
  std::shared_ptr<backups::Spool> plain;
  try {
    plain = backups::unlock_to_spool(backup_lock::fd_reader(in.fd), password);
  } catch (const backup_lock::LockError& e) {
    req.refused = true;
    web::flash(req, e.what(), "error");
    return to_backups_page(req);
  }
  return spool_download(std::move(plain), backups::unlocked_name(src.base), "application/zip");
}

}  // namespace kr::pages::routes_settings
