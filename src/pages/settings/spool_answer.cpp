/*
 * Builds a redirect and a streamed download. The download is read from the spool piece by piece,
 * by offset, as the callback is asked for it, so this code never copies the whole backup into the
 * response.
 */
#include "pages/settings/spool_answer.h"

#include "web/app.h"

namespace kr::pages::routes_settings {

web::Response to_backups_page(web::Request& req) { return web::Response::redirect(req.app().url_for("backups_page")); }

web::Response spool_download(std::shared_ptr<backups::Spool> spool, const std::string& filename,
                             const std::string& mimetype) {
  web::Response r;
  r.mimetype = mimetype;
  // Emptied because the body is a backup's raw bytes, not text in some encoding.
  r.charset.clear();
  r.kind = web::Response::Kind::Streamed;
  r.stream_length = spool->size();
  // Runs on the listener's network thread: only reads, never waits.
  r.stream = [spool](uint64_t offset, char* buf, size_t max) {
    return static_cast<int64_t>(spool->read_at(offset, buf, max));
  };
  r.set_header("Content-Disposition", web::attachment_disposition(filename));
  r.set_header("Cache-Control", "no-store");
  return r;
}

}  // namespace kr::pages::routes_settings
