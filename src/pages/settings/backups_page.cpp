// The Backups page and its folder and download actions.
#include "backups/backups.h"
#include "backups/offsite.h"
#include "backups/page.h"
#include "core/text.h"
#include "db/db.h"
#include "pages/settings/inside_app_folder.h"
#include "pages/settings/routes.h"
#include "pages/settings/spool_answer.h"
#include "paths/paths.h"
#include "site/effects.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

// Hands page_values the two facts that backups_save also weighs, server mode and whether the
// request comes from this PC, since together with the owner check they decide whether a posted
// folder counts.
Response backups_page(Request& req) {
  db::Connection& c = req.conn();
  Map values = backups::page_values(c, req.app().server_mode(), web::from_this_pc(req));
  return req.app().render(req, "backups.html", std::move(values));
}

// Anyone who reaches this handler can start a backup, but the folder and the on-launch choice are
// taken from the form only for the owner, at this PC or in server mode. Everyone else's save runs
// with the stored values, whatever they posted.
Response backups_save(Request& req) {
  db::Connection& c = req.conn();
  const bool server = req.app().server_mode();
  const bool owner = site::viewer_of(req).can("admin");
  std::string folder;
  bool on_launch = false;
  if (owner && (web::from_this_pc(req) || server)) {
    folder = text::strip(req.form().value("folder"));
    on_launch = req.form().value("on_launch") == "1";
  } else {
    // An owner on another machine, outside server mode, lands here too, so the posted folder is
    // ignored and the remembered one used. With none remembered there is nowhere to write, and the
    // save is refused before any backup work starts.
    folder = db::get_meta(c, "backup_folder").text_or_empty();
    on_launch = db::get_meta(c, "backup_on_launch").text_or_empty() == "1";
    if (folder.empty()) {
      req.refused = true;
      web::flash(req,
                 owner ? paths::pc_words("Choose the backup folder at the PC that runs Kestrum first.")
                       : std::string("The owner chooses the backup folder first."),
                 "error");
      return to_backups_page(req);
    }
  }
  // Declared outside the try because the success message below needs the result after both kinds
  // of failure have returned.
  backups::SaveResult saved;
  try {
    saved = backups::save_and_remember(c, folder, on_launch);
  } catch (const backups::SaveRefused& e) {
    req.refused = true;
    web::flash(req, std::string("Backup not saved: ") + e.what(), "error");
    return to_backups_page(req);
  } catch (const backups::SaveFsError& e) {
    req.refused = true;
    web::flash(req, std::string("Backup not saved: ") + e.what(), "error");
    return to_backups_page(req);
  }
  web::flash(req, backups::saved_message(saved, on_launch, server), "ok");
  // The backup is already saved at this point. This only adds a second message, a warning, and
  // doesn't undo the save.
  if (_inside_app_folder(folder))
    web::flash(req,
               "That folder is inside the app's own folder, so a disk failure would lose both the app and this backup. "
               "Point it at a USB drive or a synced cloud folder instead.",
               "warn");
  return to_backups_page(req);
}

// Answers in JSON. The available flag is false when there is no dialog to show, the request comes
// from elsewhere or the dialog throws. It is true with a null folder when the dialog closed with
// nothing chosen.
Response backups_pick_folder(Request& req) {
  const Value unavailable(Map{{"available", Value(false)}});
  const site::RunState::FolderDialog dialog = site::folder_dialog(req.app());
  if (!dialog || !web::from_this_pc(req)) return Response::json(unavailable);
  // The dialog waits on the person for as long as they like: no read may be
  // held open on the database meanwhile, or every write would wait with it.
  req.close_conn();
  std::vector<std::string> chosen;
  try {
    chosen = dialog();
  } catch (const std::exception&) {
    return Response::json(unavailable);
  }
  return Response::json(
      Value(Map{{"available", Value(true)}, {"folder", chosen.empty() ? Value() : Value(chosen.front())}}));
}

Response backups_download(Request& req) {
  // The lock is read once and drives all three parts of the answer: how the archive is built, its
  // download name and its content type. A locked archive goes out as plain bytes because it can't
  // be opened as a zip.
  const std::optional<backup_lock::Lock> lock = backup_lock::load(req.conn());
  const bool locked = backup_lock::present(lock);
  return spool_download(backups::full_archive(lock, site::viewer_of(req).can("admin")), backups::download_name(locked),
                        locked ? "application/octet-stream" : "application/zip");
}

}  // namespace kr::pages::routes_settings
