#include "page_context/stored.h"

#include <vector>

#include "core/log.h"
#include "core/re.h"
#include "files/access.h"
#include "helpers/stored.h"

namespace kr::page_context {

namespace {

// A stored content type is sent only when it is a well-formed type: a value
// taken from an upload must not carry anything else into the header.
std::string content_type(std::string_view mime) {
  static const re::Pattern type(
      R"re([A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+(?:[ \t]*;[ \t]*[A-Za-z0-9!#$&^_.+-]+=(?:[A-Za-z0-9!#$&^_.+-]+|"[^"\\\r\n]*"))*)re");
  if (!type.fullmatch(mime)) return "application/octet-stream";
  return std::string(mime);
}

}  // namespace

web::Response send_stored(web::Request& req, const std::filesystem::path& path, std::string_view mime,
                          std::string_view download_name, bool attachment) {
  web::Response r = web::Response::send_file(req, path, content_type(mime));
  r.set_header("Content-Disposition",
               attachment ? web::attachment_disposition(download_name) : web::inline_disposition(download_name));
  r.set_header("X-Content-Type-Options", "nosniff");
  r.set_header("Content-Security-Policy", DOCUMENT_CSP);
  return r;
}

void remove_unsaved_files(web::App& app) {
  app.teardown("remove_unsaved_files", [](web::Request& req) {
    if (req.created_files.empty()) return;
    std::vector<web::Request::CreatedFile> listed;
    listed.swap(req.created_files);
    db::Connection& c = req.conn();
    // Whatever the request did not commit is not kept: the check below
    // must see only saved rows.
    try {
      c.rollback();
    } catch (const std::exception& e) {
      log::exception("the request's writes couldn't be rolled back", e);
      return;
    }
    for (const auto& f : listed) {
      const auto kind = helpers::stored_in(f.root);
      if (kind && !helpers::is_named(c, *kind, Value(f.stored_name))) files::delete_file(f.stored_name, f.root);
    }
  });
}

}  // namespace kr::page_context
