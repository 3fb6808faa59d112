// POST /backups/snapshot: a snapshot taken by hand from the Backups page.
#include "backups/backups.h"
#include "core/log.h"
#include "pages/settings/routes.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

Response backups_snapshot(Request& req) {
  try {
    // Three outcomes are told apart: a path means saved, an empty result means there was nothing
    // to copy, and an exception means the attempt failed. The first two are not logged, and all
    // three go back to the Backups page.
    if (auto path = backups::snapshot("manual"))
      web::flash(req, "Snapshot saved: " + path->filename().string() + ".", "ok");
    else
      web::flash(req, "Nothing to back up yet.", "warn");
  } catch (const std::exception& e) {
    log::warning("snapshot failed: " + log::repr(e));
    web::flash(req,
               "The snapshot couldn't be saved (is the disk full, or the data folder read-only?). Nothing was changed.",
               "error");
  }
  return Response::redirect(req.app().url_for("backups_page"));
}

}  // namespace kr::pages::routes_settings
