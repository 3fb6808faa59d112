// Housekeeping done by the first suitable page of each day: stale pending
// uploads, uploads cut short more than a day ago and old failed sign-ins
// go, and the automatic lot statuses run.
#include <chrono>
#include <system_error>

#include "access/access.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "db/db.h"
#include "site/effects.h"
#include "site/internal/effects.h"
#include "site/pending_import.h"
#include "site/viewer.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

namespace {

bool daily_page(const Request& req) {
  // The answers held in the program never touch the database.
  return req.method == "GET" && !req.endpoint.empty() && req.endpoint != "static" && req.endpoint != "favicon" &&
         req.endpoint != "robots_txt";
}

std::string meta_text(db::Connection& c, const char* key) {
  Value v = db::get_meta(c, key);
  return v.is_none() ? std::string() : v.str();
}

}  // namespace

const std::vector<std::string>& PENDING_FILES() {
  static const std::vector<std::string> names{"pending_import.xlsx",  "pending_upload.xlsx", "pending_upload_csv.json",
                                              "pending_tracking.bin", PENDING_FORMS[0],      PENDING_FORMS[1]};
  return names;
}

std::vector<std::string> clean_pending(const std::filesystem::path& dir, double max_age_hours, double now) {
  if (now == 0) {
    now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  std::vector<std::string> removed;
  std::vector<std::string> names = PENDING_FILES();
  // Each workbook import writes its upload under a name of its own.
  std::error_code listed;
  for (const auto& e : std::filesystem::directory_iterator(dir, listed)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(PENDING_IMPORT_PREFIX) && name.ends_with(".xlsx")) names.push_back(name);
  }
  for (const auto& name : names) {
    std::filesystem::path p = dir / name;
    std::error_code ec;
    if (!std::filesystem::exists(p, ec) || ec) continue;
    auto t = std::filesystem::last_write_time(p, ec);
    if (ec) continue;
    double mtime = std::chrono::duration<double>(std::chrono::file_clock::to_sys(t).time_since_epoch()).count();
    if (now - mtime <= max_age_hours * 3600) continue;
    if (std::filesystem::remove(p, ec) && !ec) removed.push_back(name);
  }
  return removed;
}

void internal::daily_cleanup(Request& req) {
  if (!daily_page(req)) return;
  try {
    db::Connection& c = req.conn();
    std::string today = clock::today();
    if (meta_text(c, "pending_clean_day") == today) return;
    // Marked before the files go, so a failure there isn't retried all day.
    db::set_meta(c, "pending_clean_day", today);
    access::prune_failed_sign_ins(c);
    c.commit();
    clean_pending(req.app().data_dir());
    // An upload still being read writes to its file as it goes; one a day
    // old was left by a crash.
    if (size_t n = web::sweep_spool(req.app().data_dir(), std::chrono::hours(24)))
      log::info("removed " + std::to_string(n) + " unfinished upload" + (n == 1 ? "" : "s") + " over a day old");
  } catch (const std::exception& e) {
    log::exception("daily clean-up", e);
  }
}

void internal::daily_lot_statuses(Request& req) {
  if (!daily_page(req) || access::PUBLIC().count(req.endpoint) || !user_of(req)) return;
  try {
    db::Connection& c = req.conn();
    std::string today = clock::today();
    if (meta_text(c, "auto_status_day") != today && auto_lot_statuses(req)) {
      db::set_meta(c, "auto_status_day", today);
      c.commit();
    }
    background_status_note(req, c);
  } catch (const std::exception& e) {
    log::exception("daily lot status check", e);
  }
}

void background_status_note(Request& req, db::Connection& c) {
  if (!user_of(req) || user_of(req)->role != "owner") return;
  std::string note = meta_text(c, "auto_status_note");
  if (note.empty()) return;
  // Cleared before it is read, so it is told at most once.
  db::set_meta(c, "auto_status_note", Value());
  c.commit();
  auto parsed = json::parse(note);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::array<std::string, 3>> told;
  for (const auto& item : *parsed) {
    if (!item.is_array() || item.size() != 3) continue;
    std::array<std::string, 3> t;
    for (size_t i = 0; i < 3; ++i) t[i] = Value::from_json(item[i]).str();
    told.push_back(std::move(t));
  }
  internal::tell_status_changes(req, told);
}

}  // namespace kr::site
