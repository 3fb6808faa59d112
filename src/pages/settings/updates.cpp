// The Updates box's actions: check now, the daily check switch, installing
// the update on offer or an update file, going back to the previous
// version, and closing the what's-new note; the install flow they share.
#include "updates/updates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "access/access.h"
#include "backups/backups.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "paths/paths.h"
#include "platform/placement_host.h"
#include "site/effects.h"
#include "site/tables.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

// The fragment follows the query in the address, so the browser lands on the box within the tab
// that VERSION_TAB names.
Response to_updates_box(Request& req) {
  return Response::redirect(_settings(req.app(), site::VERSION_TAB) + "#updates");
}

// Only flashes and redirects; it leaves req.refused alone. A caller that has already changed files
// or notes puts them back before it comes here.
Response refuse(Request& req, const std::string& message) {
  web::flash(req, message, "error");
  return to_updates_box(req);
}

// Throws instead of returning, so a handler can call it as a bare first statement and nothing
// below it runs when updates are compiled out.
void require_updates_on() {
  if (!updates::ENABLED) throw web::HttpError(404);
}

// The connection's own peer is this computer: never what a proxy reports.
bool peer_is_this_pc(const Request& req) { return req.peer_addr == "127.0.0.1" || req.peer_addr == "::1"; }

// Nothing when KR_DATA_DIR is unset or empty, so restart is told of a folder only if this run was
// given one. The path passed on is the one paths::data_dir() gives, not the raw text of the
// variable.
std::optional<std::string> data_dir_to_pass() {
  const char* set = std::getenv("KR_DATA_DIR");
  if (!set || !*set) return std::nullopt;
  return paths::data_dir().string();
}

// A system_error's what() mixes in the context it was thrown with; its code's message is the
// system's reason alone, such as "No such file or directory". The cast also catches filesystem
// errors, which derive from system_error.
std::string os_message(const std::exception& e) {
  if (auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().message();
  return e.what();
}

// The first two refusals of the install flow, asked before anything is
// fetched or read: this copy may install, and the request comes from this
// computer inside the program. Nothing when both hold.
std::optional<std::string> install_refusal(Request& req) {
  // `why` is read only when `may` is false, and that reason wins over the one about where the
  // request comes from.
  const auto [may, why] = updates::can_install(req.conn());
  if (!may) return why;
  if (!peer_is_this_pc(req) || !site::quit_hook(req.app()))
    return paths::pc_words("Install updates at the PC that runs Kestrum, in the program itself.");
  return std::nullopt;
}

// The update put back on offer and the note forgotten, after an install
// that didn't go through.
void undo_notes(db::Connection& c, const std::optional<std::string>& kept) {
  // `kept` must be the offer as read before the install began. Without one, null is written, so no
  // offer is invented. The commit is made here because the callers answer with a refusal straight
  // after.
  db::set_meta(c, "update_whats_new", Value());
  db::set_meta(c, "update_available", kept ? Value(*kept) : Value());
  c.commit();
}

}  // namespace

// Shared by the offered update and the uploaded file. The order matters: refusals first, then the
// backup, the notes, the swap of the program, the start of the new one, and last the quit of this
// one. Each failure undoes the steps before it, as far as that can be done.
Response _install(Request& req, db::Connection& c, const updates::Json& man, const std::string& exe) {
  // Asked again even though updates_install has asked already, because updates_file reaches this
  // point without having asked.
  if (auto refused = install_refusal(req)) return refuse(req, *refused);
  const std::string stamp = man.value("stamp", std::string());
  const std::string version = man.value("version", std::string());
  const updates::Current cur = updates::current();
  // Equal versions are refused too. A manifest with no version gives empty text, which is never
  // greater than a known version, so it is refused here as well. A running copy that has no
  // version of its own skips the comparison.
  if (cur.version && !(version > *cur.version))
    return refuse(req,
                  text::fill("That update ({}) isn't newer than this version ({}).", {stamp, cur.stamp.value_or("")}));
  try {
    // Taken before the notes or the program are touched, so a failed backup can stop the update
    // with nothing to undo.
    backups::snapshot("before updating to " + stamp);
  } catch (const std::exception& e) {
    return refuse(req, text::fill("The update was stopped: a backup couldn't be taken first ({}).", {e.what()}));
  }
  // Read before remember_whats_new, because undo_notes needs the offer as it stood before this
  // install.
  const auto kept = updates::_meta(c, "update_available");
  updates::remember_whats_new(c, man, cur.stamp);
  const fs::path folder = updates::install_dir();
  fs::path path;
  try {
    // The path that comes back is the program to start. Until this succeeds only the notes have
    // changed, so the handler below has just those to restore.
    path = updates::swap_in(exe, folder, cur.stamp);
  } catch (const std::system_error& e) {
    undo_notes(c, kept);
    return refuse(req, text::fill("The update couldn't be put in place ({}). Nothing was changed.", {os_message(e)}));
  }
  try {
    // The new program is started while this one is still running, so a failure can still be
    // answered and reversed from here.
    updates::restart(path.string(), data_dir_to_pass());
  } catch (const std::exception& err) {
    undo_notes(c, kept);
    const std::string why = os_message(err);
    try {
      // Passes the stamp of the version being moved out, here the new one that failed to start. If
      // this fails as well, the new program stays in place and the person is told to open it by
      // hand.
      updates::swap_back(folder, stamp);
    } catch (const std::exception&) {
      return refuse(req, text::fill("The new version ({}) is in place but couldn't be started ({}). Close Kestrum and "
                                    "open it again to start it.",
                                    {stamp, why}));
    }
    return refuse(req, text::fill("The new version couldn't be started ({}), so this version was put back. Nothing "
                                  "changed; try the update again later.",
                                  {why}));
  }
  // Reached only after restart returned without throwing; quitting earlier could leave no copy
  // running.
  site::quit_soon(req.app(), 1.0);
  return req.app().render(req, "updating.html", Map{{"stamp", Value(stamp)}, {"going_back", Value(false)}});
}

Response updates_check(Request& req) {
  require_updates_on();
  // All three outcomes, a newer version, none, or a failed check, become a flashed message and end
  // at the same box.
  try {
    auto newer = updates::check(req.conn());
    if (newer)
      web::flash(req, text::fill("Version {} is available.", {newer->value("stamp", std::string())}), "ok");
    else
      web::flash(req, "This is the latest version.", "ok");
  } catch (const updates::UpdateError& e) {
    web::flash(req, e.what(), "error");
  }
  return to_updates_box(req);
}

Response updates_auto(Request& req) {
  require_updates_on();
  // Only "1" means on. A form without the field, as an unticked box sends, switches the check off,
  // which is stored as null rather than "0".
  const bool on = req.form().value("auto") == "1";
  db::Connection& c = req.conn();
  db::set_meta(c, "update_auto", on ? Value("1") : Value());
  c.commit();
  web::flash(req, on ? "The app will check for updates once a day." : "Automatic update checks are off.", "ok");
  return to_updates_box(req);
}

Response updates_install(Request& req) {
  require_updates_on();
  db::Connection& c = req.conn();
  const Value avail = updates::state(c).get("available");
  if (avail.is_null()) return refuse(req, "There's no newer version to install. Check for updates first.");
  // A copy that can't install says so before 400 MiB are fetched for nothing.
  if (auto refused = install_refusal(req)) return refuse(req, *refused);
  updates::Package pkg;
  try {
    // Download and reading share one handler, since both report trouble as UpdateError and neither
    // has changed anything yet.
    pkg = updates::read_package(updates::download(avail.to_json()));
  } catch (const updates::UpdateError& e) {
    return refuse(req, e.what());
  }
  return _install(req, c, pkg.manifest, pkg.exe);
}

Response updates_file(Request& req) {
  require_updates_on();
  // A form sent with no file chosen can still carry the part with an empty name, so both cases are
  // checked.
  const web::UploadedFile* up = req.file("file");
  if (!up || up->filename().empty()) return refuse(req, "Choose the update file (.krupdate) first.");
  std::string raw;
  {
    // O_CLOEXEC keeps the descriptor from being inherited by a program this process starts.
    const int fd = ::open(up->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "the uploaded file");
    // One byte past the limit, so a file that is too big still yields a string longer than
    // MAX_PACKAGE instead of one cut to a size that would fit.
    const uint64_t most = updates::MAX_PACKAGE + 1;
    raw.resize(static_cast<size_t>(std::min<uint64_t>(up->size(), most)));
    size_t got = 0;
    // read may return fewer bytes than asked for, so it continues from `got`; an interrupted call
    // is simply repeated.
    while (got < raw.size()) {
      const ssize_t n = ::read(fd, raw.data() + got, raw.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Drops the zero bytes the first resize filled in beyond what was read, so they aren't taken
    // for part of the package.
    raw.resize(got);
  }
  updates::Package pkg;
  try {
    pkg = updates::read_package(raw);
  } catch (const updates::UpdateError& e) {
    return refuse(req, e.what());
  }
  // clear() alone keeps the memory. The package has been unpacked into `pkg`, so the raw copy
  // needn't be held through the backup and the swap.
  raw.clear();
  raw.shrink_to_fit();
  return _install(req, req.conn(), pkg.manifest, pkg.exe);
}

// Runs in the opposite order to _install: the files are swapped and the other version started
// before the database is touched, so a failure has only the files to put back.
Response updates_back(Request& req) {
  require_updates_on();
  db::Connection& c = req.conn();
  if (!platform::installed() || !peer_is_this_pc(req) || !site::quit_hook(req.app()))
    return refuse(req, paths::pc_words("Go back at the PC that runs Kestrum, in the program itself."));
  const auto now = updates::current().stamp;
  const fs::path folder = updates::install_dir();
  fs::path path;
  std::string stamp;
  try {
    // Returns the program to start and the stamp of the version now in place. That stamp is what a
    // second swap_back needs to reverse this one.
    std::tie(path, stamp) = updates::swap_back(folder, now);
  } catch (const updates::UpdateError& e) {
    return refuse(req, text::fill("Couldn't go back: {}", {e.what()}));
  } catch (const std::system_error& e) {
    return refuse(req, text::fill("Couldn't go back: {}", {e.what()}));
  }
  try {
    updates::restart(path.string(), data_dir_to_pass());
  } catch (const std::exception& err) {
    const std::string why = os_message(err);
    try {
      // Swapping a second time returns the version that is still running to its place.
      updates::swap_back(folder, stamp);
    } catch (const std::exception&) {
      return refuse(req, text::fill("The previous version is in place but couldn't be started ({}). Close Kestrum "
                                    "and open it again.",
                                    {why}));
    }
    return refuse(req, text::fill("The previous version couldn't be started ({}), so this version was kept. Nothing "
                                  "changed.",
                                  {why}));
  }
  // Cleared only once the previous version has started; the note describes the version being left.
  db::set_meta(c, "update_whats_new", Value());
  c.commit();
  site::quit_soon(req.app(), 1.0);
  // The stamp may be empty, in which case the page names the version in words.
  return req.app().render(
      req, "updating.html",
      Map{{"stamp", Value(stamp.empty() ? std::string("the previous version") : stamp)}, {"going_back", Value(true)}});
}

// Works even when updates are compiled out, as it only forgets the note. The person returns to the
// page they came from if web::local accepts the referrer, otherwise to the dashboard.
Response updates_seen(Request& req) {
  db::Connection& c = req.conn();
  db::set_meta(c, "update_whats_new", Value());
  c.commit();
  const std::string referer = req.referrer();
  if (auto back = web::local(req, referer)) return Response::redirect(*back);
  return Response::redirect(req.app().url_for("dashboard"));
}

// Null stands for every case without a note: no request under way, nobody signed in, a person
// without the admin right, no record, or an error. Errors are swallowed so that a problem with the
// note can't break the page showing it.
Value _whats_new_for_page() {
  Request* req = web::App::current();
  if (!req) return Value();
  try {
    // Nobody signed in (a sign-in page, a public page) sees no note.
    const access::User* person = site::user_of(*req);
    if (!person || !person->can("admin")) return Value();
    auto record = updates::whats_new(req->conn());
    return record ? Value::from_json(*record) : Value();
  } catch (const std::exception&) {
    return Value();
  }
}

}  // namespace kr::pages::routes_settings
