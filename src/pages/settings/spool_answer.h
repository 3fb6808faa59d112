// The answers the Backups page's actions share: back to the page, and a
// backup held in a spool sent as a download.
#pragma once

#include <memory>
#include <string>

#include "backups/spool.h"
#include "web/http.h"

namespace kr::pages::routes_settings {

// A redirect to the Backups page.
web::Response to_backups_page(web::Request& req);

// Streams the spool from its start under `filename`; the answer holds the
// only reference, so the spool (its memory or unnamed file) goes when the
// answer is dropped, sent whole or not.
web::Response spool_download(std::shared_ptr<backups::Spool> spool, const std::string& filename,
                             const std::string& mimetype);

}  // namespace kr::pages::routes_settings
