// GET and POST /setup: the workbook import, the one way a business moves in
// from its earlier inventory workbook.
#include <filesystem>
#include <system_error>

#include "backups/backups.h"
#include "core/crypto.h"
#include "core/num.h"
#include "exchange/importer/importer.h"
#include "page_context/context.h"
#include "pages/settings/routes.h"
#include "paths/paths.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

// The saved upload goes however the import ends.
struct RemoveAfter {
  fs::path path;
  ~RemoveAfter() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

int64_t counted(const importer::Summary& s, const std::string& table) {
  for (const auto& [t, n] : s.counts)
    if (t == table) return n;
  return 0;
}

}  // namespace

Response setup(Request& req) {
  db::Connection& c = req.conn();
  if (!page_context::_workbook_tools(c)) throw web::HttpError(404);
  if (req.method != "POST") {
    List lose;
    for (auto& l : importer::app_only_records(c)) lose.push_back(Value(std::move(l)));
    return req.app().render(req, "setup.html", Map{{"would_lose", Value(std::move(lose))}});
  }
  const Response back = Response::redirect(req.app().url_for("setup"));
  web::UploadedFile* upload = nullptr;
  for (const auto& f : req.files())
    if (f->field() == "workbook" && !upload) upload = f.get();
  if (!upload || upload->filename().empty()) {
    req.refused = true;
    web::flash(req, "Choose the inventory workbook (.xlsx) to import.", "error");
    return back;
  }
  paths::ensure_data_dir();
  RemoveAfter saved{paths::data_dir() / ("workbook-import-" + crypto::token_urlsafe(12) + ".xlsx")};
  upload->save(saved.path);
  std::optional<std::string> snapshot;
  importer::Summary s;
  try {
    importer::Importer imp(saved.path, c, fs::path(upload->filename()).filename().string());
    if (importer::has_business(c))
      if (auto taken = backups::snapshot("before workbook import")) snapshot = taken->filename().string();
    s = imp.run(false);
  } catch (const importer::WorkbookError& e) {
    c.rollback();
    req.refused = true;
    web::flash(req, e.what(), "error");
    return back;
  } catch (const importer::ImportIncomplete& e) {
    c.rollback();
    web::flash(req,
               std::string("The workbook was imported, but checking it against the workbook stopped: ") + e.what() +
                   "." +
                   (snapshot ? " To go back to how things were, restore the snapshot " + *snapshot +
                                   " (\u201cbefore workbook import\u201d) on the Backups page."
                             : ""),
               "error");
    return back;
  } catch (const std::exception& e) {
    c.rollback();
    web::flash(req, std::string("The import stopped part-way and nothing was changed: ") + e.what(), "error");
    return back;
  }
  web::flash(req,
             "Imported " + std::to_string(counted(s, "lots")) + " lots, " + std::to_string(counted(s, "orders")) +
                 " orders, " + std::to_string(counted(s, "order_lines")) + " lines. " +
                 std::to_string(s.matched.size()) + " figures reconciled, " + std::to_string(s.errors.size()) +
                 " mismatches, " + std::to_string(s.warnings.size()) + " warnings.",
             s.errors.empty() ? "ok" : "error");
  if (!s.tagged_testing.empty())
    web::flash(req,
               "Tagged " + std::to_string(s.tagged_testing.size()) + " testing charge" +
                   (s.tagged_testing.size() == 1 ? "" : "s") + " as Paid testing (no product, note says testing).",
               "ok");
  return Response::redirect(req.app().url_for("reconciliation"));
}

}  // namespace kr::pages::routes_settings
