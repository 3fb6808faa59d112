// POST /settings/erase: every record erased from the Settings page.
#include "restore/erase.h"

#include "backups/backups.h"
#include "core/text.h"
#include "db/db.h"
#include "page_context/context.h"
#include "pages/settings/routes.h"
#include "pages/settings/store_wait.h"
#include "pages/settings/tabs.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// Any non-empty value counts as ticked, even "0", because a browser leaves an unticked box out of
// the form altogether.
bool ticked(Request& req, std::string_view box) { return !req.form().value(box).empty(); }

Response to_erase_tab(Request& req) { return Response::redirect(_settings(req.app(), "erase")); }

// Called only from settings_erase, after the typed confirmation and with the store lock held. It
// ends in one of three ways: erased, erased with some files left behind, or not erased.
Response erase_now(Request& req) {
  const bool permanent = ticked(req, "permanent");
  db::Connection& c = req.conn();
  try {
    restore::erase_all(c, ticked(req, "keep_settings"), permanent);
  } catch (const backups::EraseIncomplete& e) {
    web::flash(req,
               std::string("All records were erased, but some files couldn't be ") +
                   (permanent ? "deleted" : "set aside with the backup") + ": " + e.detail + ". " +
                   (permanent ? "Delete what's left by hand."
                              : "To undo the erase, open Backups and restore \u201cbefore erasing all data\u201d."),
               "error");
    return Response::redirect(page_context::_start_page(req));
  } catch (const std::exception& e) {
    // Drops whatever the failed erase had changed but not committed, before the message tells the
    // person that nothing was erased.
    c.rollback();
    web::flash(req, std::string("Nothing was erased: ") + e.what(), "error");
    return to_erase_tab(req);
  }
  web::flash(req,
             permanent ? "All data erased permanently, including the snapshots on this computer. Copies in your backup "
                         "folder (a USB drive or cloud folder) are still there: delete them yourself if they should go "
                         "too."
                       : "All data erased. A backup was saved first: to undo, open Backups and restore \u201cbefore "
                         "erasing all data\u201d.",
             "ok");
  // The extra message goes only to a viewer with a recorded name; without one there was no sign-in
  // to repeat.
  if (site::viewer_of(req).recorded_name())
    web::flash(req, "Everyone who was signed in, you included, signs in again.", "ok");
  return Response::redirect(page_context::_start_page(req));
}

}  // namespace

Response settings_erase(Request& req) {
  // Spaces around the word and its case don't matter: " erase " passes, while "erase all" doesn't.
  // This is tested first, so a missing confirmation never waits for the lock.
  if (text::upper(text::strip(req.form().value("confirm"))) != "ERASE") {
    web::flash(req, "Type ERASE in the box to confirm. Nothing was erased.", "error");
    return to_erase_tab(req);
  }
  // Keeps store checks and imports from running during the erase. The variable must live until
  // erase_now has returned; letting it go earlier would allow an import to write records while
  // they are being erased.
  auto held = wait_for_store_lock();
  if (!held) {
    web::flash(req,
               "A WooCommerce or EZFormz check or import is running right now, so nothing was erased. Try again in a "
               "minute.",
               "warn");
    return to_erase_tab(req);
  }
  return erase_now(req);
}

}  // namespace kr::pages::routes_settings
