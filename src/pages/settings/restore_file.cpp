// POST /backups/restore-file, .../confirm and .../cancel: a whole business
// restored from an uploaded backup file, after the owner has seen what it
// holds.
#include "restore/restore_file.h"

#include "backups/backups.h"
#include "backups/offsite.h"
#include "core/log.h"
#include "db/db.h"
#include "pages/settings/routes.h"
#include "pages/settings/store_wait.h"
#include "restore/files.h"
#include "restore/stage.h"
#include "site/gate.h"

namespace kr::pages::routes_settings {

namespace fs = std::filesystem;

using web::Request;
using web::Response;

namespace {

// Takes a restore through two posts: the first stages an uploaded backup and shows its contents,
// the second either restores it or discards it. The link between them is a token, kept in the
// session under "restore_tokens" and sent back by the form. Confirm and cancel act on a token only
// when the session's list holds it. Handlers work on a copy of that list, so a change lasts only
// once store_tokens has written it back. The list is held to this many entries, and the oldest
// staged backup is discarded when another would exceed it.
constexpr size_t KEEP_TOKENS = 4;

// Where every refusal and the cancel go: back to the form the post came from.
Response restore_file_back(Request& req) {
  if (req.form().value("from") == "welcome") return Response::redirect(req.app().url_for("welcome"));
  return Response::redirect(req.app().url_for("backups_page") + "#restore-file");
}

// The session's waiting tokens, oldest first; anything but a list of
// texts counts as none.
std::vector<std::string> session_tokens(Request& req) {
  std::vector<std::string> out;
  const Value v = req.session.get("restore_tokens");
  if (!v.is_list()) return out;
  for (const auto& t : v.as_list())
    if (t.is_text()) out.push_back(t.str());
  return out;
}

// Replaces the session's whole list, so callers pass the complete list in the order session_tokens
// gave it, oldest first. The trimming after an upload relies on that order.
void store_tokens(Request& req, const std::vector<std::string>& tokens) {
  List l;
  for (const auto& t : tokens) l.push_back(Value(t));
  req.session.set("restore_tokens", Value(std::move(l)));
}

// Callers test this before they erase a token: erasing at the position std::find returns is valid
// only when the token is there.
bool waiting(const std::vector<std::string>& tokens, const std::string& token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

int64_t _people_signing_in_off(const web::App& app, db::Connection& c) {
  // Anything but the "users" mode, no mode at all included, goes on to the count.
  if (site::sign_in_mode(app, c) == std::optional<std::string>("users")) return 0;
  return c.execute("SELECT COUNT(*) FROM users WHERE active = 1 AND password_hash IS NOT NULL AND password_hash <> ''")
      .scalar()
      .as_int();
}

Response backups_restore_file(Request& req) {
  web::UploadedFile* upload = nullptr;
  // The first file posted under "file" is taken and later ones are ignored. The pointer is
  // borrowed from the request, which keeps owning the upload.
  for (const auto& f : req.files())
    if (f->field() == "file" && !upload) upload = f.get();
  if (!upload || upload->filename().empty()) {
    req.refused = true;
    web::flash(req, "Choose a backup file (.zip or .krbackup) to restore.", "error");
    return restore_file_back(req);
  }
  const std::string password = req.form().value("password");
  nlohmann::ordered_json info;
  try {
    // The upload is handed over as a function that saves it to a given path, so stage_upload
    // decides where the file goes. An empty password box is passed as no password at all, and a
    // typed one is passed untrimmed.
    info = restore::stage_upload([upload](const fs::path& to) { upload->save(to); }, upload->filename(),
                                 password.empty() ? std::nullopt : std::optional<std::string>(password));
  } catch (const backups::NeedsPassword& e) {
    req.refused = true;
    web::flash(req, std::string(e.what()) + " Choose the file again and type its password.", "warn");
    return restore_file_back(req);
  } catch (const backups::BackupFileError& e) {
    req.refused = true;
    web::flash(req, e.what(), "error");
    return restore_file_back(req);
  }
  auto tokens = session_tokens(req);
  tokens.push_back(info["token"].get<std::string>());
  // With four tokens waiting, a fifth upload makes five, and the front one, the oldest, goes. Its
  // staged backup is discarded before the token is forgotten, because the token is what names it.
  while (tokens.size() > KEEP_TOKENS) {
    restore::discard_staged(tokens.front());
    tokens.erase(tokens.begin());
  }
  store_tokens(req, tokens);
  const std::string from = req.form().value("from");
  Map values;
  values.set("stage", Value("preview"));
  values.set("info", Value::from_json(info));
  values.set("origin", Value(from.empty() ? std::string("backups") : from));
  values.set("size_text", Value(backups::human(static_cast<double>(info["size"].get<int64_t>()))));
  return req.app().render(req, "backup_restore_file.html", std::move(values));
}

Response backups_restore_file_confirm(Request& req) {
  const std::string token = req.form().value("token");
  auto tokens = session_tokens(req);
  if (!waiting(tokens, token)) {
    req.refused = true;
    web::flash(req, restore::NO_LONGER_WAITING, "error");
    return restore_file_back(req);
  }
  // Read before the restore, while the backup is still staged, because the result page describes
  // the file afterwards. It may come back empty, which the page values below allow for.
  const auto info = restore::staged_info(token);
  // Declared outside the block so that the outcome outlives the store lock, which the closing
  // brace releases before the result page is built.
  restore::FileRestored res;
  {
    auto held = wait_for_store_lock();
    if (!held) {
      req.refused = true;
      web::flash(req,
                 "A WooCommerce or EZFormz check or import is running right now, so nothing was restored. Try "
                 "again in a minute.",
                 "warn");
      return restore_file_back(req);
    }
    try {
      // The request's connections are let go before the restore replaces the data beneath them.
      // This handler asks for a connection only after the restore, and code added above this line
      // must not hold one across it.
      web::drop_connections(req);
      res = restore::restore_staged(token);
    } catch (const backups::BackupFileError& e) {
      // The lock is given up before the logging and the answer, so a waiting store check isn't
      // held up by them. The token stays in the session's list after a failure.
      held.reset();
      log::warning("restore from a file failed: " + log::repr(e));
      req.refused = true;
      web::flash(req, e.what(), "error");
      return restore_file_back(req);
    }
  }
  tokens.erase(std::find(tokens.begin(), tokens.end(), token));
  store_tokens(req, tokens);
  // Taken after the restore, so the sign-in mode and the count of people below are read from the
  // restored data.
  db::Connection& c = req.conn();
  Map result;
  result.set("snapshot", res.snapshot ? Value(*res.snapshot) : Value());
  result.set("signed_out", Value(res.signed_out));
  List redo;
  for (const auto& r : res.redo) redo.push_back(Value(r));
  result.set("redo", Value(std::move(redo)));
  Map values;
  values.set("stage", Value("done"));
  values.set("info", info ? Value::from_json(*info) : Value(Map()));
  // The size line is left out when the file's details are gone or the size isn't a whole number.
  if (info && (*info)["size"].is_number_integer())
    values.set("size_text", Value(backups::human(static_cast<double>((*info)["size"].get<int64_t>()))));
  values.set("res", Value(std::move(result)));
  values.set("sign_in", Value(site::sign_in_mode(req.app(), c) == std::optional<std::string>("users")));
  values.set("people_off", Value(_people_signing_in_off(req.app(), c)));
  return req.app().render(req, "backup_restore_file.html", std::move(values));
}

Response backups_restore_file_cancel(Request& req) {
  const std::string token = req.form().value("token");
  auto tokens = session_tokens(req);
  // A token the session doesn't hold discards nothing, and the person gets the same message either
  // way, which is true in both cases.
  if (waiting(tokens, token)) {
    restore::discard_staged(token);
    tokens.erase(std::find(tokens.begin(), tokens.end(), token));
    store_tokens(req, tokens);
  }
  web::flash(req, "Nothing was restored.", "ok");
  return restore_file_back(req);
}

}  // namespace kr::pages::routes_settings
