// POST /backups/restore: a snapshot put back from the Backups page.
#include "backups/backups.h"
#include "core/log.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/store_wait.h"
#include "paths/paths.h"
#include "restore/restore.h"
#include "site/gate.h"
#include "upgrade/upgrade.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// Ends the message in the Refused and catch-all branches. The RestoreIncomplete branch shows the
// exception's own text without this promise.
constexpr const char* NOTHING_CHANGED = "Nothing was changed: your data is as it was.";

// Restores first, then upgrades the restored database, then reports on sign-ins. Each outcome ends
// on the Backups page with a flashed message. The caller must already hold the store lock.
Response restore_now(Request& req) {
  const std::optional<std::string> name = req.form().get("name");
  const Response to_page = Response::redirect(req.app().url_for("backups_page"));
  restore::Restored done;
  try {
    // Lets go of this request's database connections before the database under them is replaced.
    // The req.conn() call further down comes after the restore, so it asks the restored data.
    web::drop_connections(req);
    done = restore::restore(name);
  } catch (const backups::RestoreIncomplete& e) {
    log::warning("restore incomplete: " + log::repr(e));
    web::flash(req, e.what(), "error");
    return to_page;
  } catch (const restore::Refused& e) {
    log::warning("restore failed: " + log::repr(e));
    web::flash(req, std::string(e.what()) + " " + NOTHING_CHANGED, "error");
    return to_page;
  } catch (const std::exception& e) {
    log::warning("restore failed: " + log::repr(e));
    web::flash(req,
               std::string("That snapshot couldn't be restored (it's missing or can't be read). ") + NOTHING_CHANGED,
               "error");
    return to_page;
  }
  const std::string shown = done.snapshot.filename().string();
  try {
    // A snapshot may be older than the running program, so it is brought up to date here. Only
    // that effect is wanted, so the connection handed back is closed at once.
    upgrade::init_db(paths::db_path())->close();
  } catch (const std::exception& e) {
    // Names the safety snapshot this restore took, the way back.
    std::string msg = "Restored from " + shown + ", but bringing it up to date stopped (" + e.what() +
                      "). Close Kestrum and open it again";
    msg += done.safety ? "; if it still stops, restore the snapshot " + *done.safety + "." : ".";
    web::flash(req, msg, "warn");
    return to_page;
  }
  web::flash(req, "Restored from " + shown + ". A safety snapshot of the previous database was saved first.", "ok");
  // The sign-in mode is read from the restored database, which may differ from the mode in force
  // when the form was posted.
  if (site::sign_in_mode(req.app(), req.conn()) == std::optional<std::string>("users")) {
    if (backups::LAST_RESTORE)
      web::flash(req, "Everyone who was signed in, you included, signs in again.", "ok");
    else
      web::flash(req,
                 "Signing everyone out after the restore didn't work, so sign-ins from before it may still work. To "
                 "end them, open Users and switch off and on anyone who shouldn't be signed in, or change their "
                 "password.",
                 "warn");
  }
  return to_page;
}

}  // namespace

Response backups_restore(Request& req) {
  // Held until this function returns, so the lock covers both the restore and the upgrade after
  // it. Narrowing its scope would let a store check write between the two.
  auto held = wait_for_store_lock();
  if (!held) {
    web::flash(req,
               "A WooCommerce or EZFormz check or import is running right now, so nothing was restored. Try again in "
               "a minute.",
               "warn");
    return Response::redirect(req.app().url_for("backups_page"));
  }
  return restore_now(req);
}

}  // namespace kr::pages::routes_settings
