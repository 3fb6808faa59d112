// GET and POST /setup: the workbook import, the one way a business moves in
// from its earlier inventory workbook.
#include "pages/settings/setup.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "backups/backups.h"
#include "core/crypto.h"
#include "core/text.h"
#include "exchange/importer/importer.h"
#include "page_context/context.h"
#include "pages/settings/routes.h"
#include "paths/paths.h"
#include "site/pending_import.h"
#include "site/tables.h"
#include "web/pending.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;
namespace fs = std::filesystem;

namespace {

// The upload goes whichever way the import ends, before anything is said.
struct RemoveAfter {
  std::optional<fs::path> path;
  ~RemoveAfter() { release(); }
  void release() {
    if (path) web::_safe_unlink(*path);
    path.reset();
  }
};

// One import at a time in this process: a second would replace the tables
// the first is still loading.
std::mutex& import_lock() {
  static std::mutex m;
  return m;
}

int64_t counted(const importer::Summary& s, const std::string& table) {
  for (const auto& [t, n] : s.counts)
    if (t == table) return n;
  return 0;
}

// The typed path as given: blanks and then surrounding double quotes off.
std::string typed_path(const std::string& raw) {
  std::string p = text::strip(raw);
  while (!p.empty() && p.front() == '"') p.erase(0, 1);
  while (!p.empty() && p.back() == '"') p.pop_back();
  return p;
}

// The last component of a name a browser or a person gave, either slash.
std::string last_component(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

std::function<void(const fs::path&)>& _import_seam() {
  static std::function<void(const fs::path&)> seam;
  return seam;
}

Response setup(Request& req) {
  db::Connection& c = req.conn();
  if (!page_context::_workbook_tools(c)) throw web::HttpError(404);
  if (req.method != "POST") {
    List lose;
    for (auto& l : importer::app_only_records(c)) lose.push_back(Value(std::move(l)));
    return req.app().render(req, "setup.html", Map{{"would_lose", Value(std::move(lose))}});
  }
  const Response back = Response::redirect(req.app().url_for("setup"));
  auto refuse = [&](const std::string& message) {
    req.refused = true;
    web::flash(req, message, "error");
    return back;
  };
  std::unique_lock<std::mutex> running(import_lock(), std::try_to_lock);
  if (!running.owns_lock()) return refuse("An import is already running.");

  std::string path = typed_path(req.form().value("path"));
  // A phone or a network server never names a file of this computer.
  if (req.app().server_mode() || !web::from_this_pc(req)) path.clear();
  web::UploadedFile* upload = nullptr;
  for (const auto& f : req.files())
    if (f->field() == "workbook" && !upload) upload = f.get();
  if (upload && upload->filename().empty()) upload = nullptr;

  RemoveAfter saved;
  fs::path workbook;
  std::string name;
  if (upload) {
    if (upload->size() > static_cast<uint64_t>(site::DATA_MAX_BYTES)) return refuse("That file is larger than 25 MB.");
    paths::ensure_data_dir();
    // Its own name, never the browser's: two imports never share a file,
    // and the daily clean-up knows the pattern.
    saved.path = paths::data_dir() / (std::string(site::PENDING_IMPORT_PREFIX) + crypto::token_urlsafe(12) + ".xlsx");
    upload->save(*saved.path);
    workbook = *saved.path;
    name = last_component(upload->filename());
  } else {
    std::error_code ec;
    if (path.empty() || !fs::exists(path, ec)) return refuse("Choose your inventory workbook (.xlsx) to import.");
    workbook = path;
    name = last_component(path);
  }

  if (_import_seam()) _import_seam()(workbook);
  std::optional<std::string> snapshot;
  importer::Summary s;
  try {
    importer::Importer imp(workbook, c, name);
    if (importer::has_business(c))
      if (auto taken = backups::snapshot("before workbook import")) snapshot = taken->filename().string();
    s = imp.run(false);
  } catch (const importer::ImportIncomplete& e) {
    // The tables were replaced already: say so, and how to go back.
    c.rollback();
    saved.release();
    return refuse(std::string("The workbook was imported, but checking it against the workbook stopped: ") + e.what() +
                  "." +
                  (snapshot ? " To go back to how things were, restore the snapshot " + *snapshot +
                                  " (\u201cbefore workbook import\u201d) on the Backups page."
                            : ""));
  } catch (const importer::WorkbookError& e) {
    c.rollback();
    saved.release();
    return refuse(e.what());
  } catch (const std::exception& e) {
    c.rollback();
    saved.release();
    return refuse(std::string("The import stopped part-way and nothing was changed: ") + e.what());
  }
  saved.release();
  // Mismatches are findings of a finished import, not a failure of it.
  web::flash(req,
             "Imported " + std::to_string(counted(s, "lots")) + " lots, " + std::to_string(counted(s, "orders")) +
                 " orders, " + std::to_string(counted(s, "order_lines")) + " lines. " +
                 std::to_string(s.matched.size()) + " figures reconciled, " + std::to_string(s.errors.size()) +
                 " mismatches, " + std::to_string(s.warnings.size()) + " warnings.",
             s.errors.empty() ? "ok" : "warn");
  if (!s.tagged_testing.empty())
    web::flash(req,
               "Tagged " + std::to_string(s.tagged_testing.size()) + " testing charge" +
                   (s.tagged_testing.size() == 1 ? "" : "s") + " as Paid testing (no product, note says testing).",
               "ok");
  return Response::redirect(req.app().url_for("reconciliation"));
}

}  // namespace kr::pages::routes_settings
