// The write generation, the roll-back of refused changes, the automatic lot
// statuses after a save and the activity log; and the registration of
// every request side effect on the application.
#include <array>
#include <chrono>
#include <thread>

#include "access/access.h"
#include "calc/stock/lot_status.h"
#include "calc/stock/movements.h"
#include "core/log.h"
#include "core/text.h"
#include "db/db.h"
#include "site/effects.h"
#include "site/internal/effects.h"
#include "site/viewer.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;
using web::RouteMatch;
using web::ViewArgs;

namespace {

bool is_write(const Request& req) { return req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS"; }

// Endpoints that write their own log entries, or change nothing.
constexpr std::array<const char*, 4> NOT_LOGGED{{"share_login", "share_logout", "login_code", "backups_pick_folder"}};

std::optional<std::string> joined(const ViewArgs& args) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : args) parts.push_back(v);
  std::string t = text::join(parts, ", ");
  if (t.empty()) return std::nullopt;
  return t;
}

// The record a redirect leads to: the view arguments of the Location's path.
std::optional<std::string> target_of_redirect(const App& app, const std::string& location) {
  std::string loc = location;
  size_t scheme = loc.find("://");
  size_t slash = loc.find('/');
  if (scheme != std::string::npos && scheme < slash) {
    size_t path_at = loc.find('/', scheme + 3);
    loc = path_at == std::string::npos ? std::string() : loc.substr(path_at);
  } else if (loc.rfind("//", 0) == 0) {
    size_t path_at = loc.find('/', 2);
    loc = path_at == std::string::npos ? std::string() : loc.substr(path_at);
  }
  loc = loc.substr(0, loc.find_first_of("?#"));
  if (loc.empty()) return std::nullopt;
  RouteMatch m = app.router().match(text::url_unquote(loc), "GET");
  if (m.result != RouteMatch::Result::Found) return std::nullopt;
  return joined(m.view_args);
}

// Whether the log records this request's outcome: a change by a person,
// through a page that doesn't keep its own entries, not a form sent again.
bool logged(Request& req) {
  if (!is_write(req) || req.endpoint.empty() || req.endpoint == "static") return false;
  for (const char* e : NOT_LOGGED)
    if (req.endpoint == e) return false;
  if (!user_of(req)) return false;
  return !req.g.get("once_repeat").truthy();
}

// The record a change concerns: its address's arguments, else those of
// where its answer leads.
std::optional<std::string> target_of(Request& req, const std::string& location) {
  std::optional<std::string> target = joined(req.view_args);
  if (target || location.empty()) return target;
  try {
    return target_of_redirect(req.app(), location);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const char* LOG_ROW_KEY = "_activity_row";

// The entry log_with_change wrote, when it is still there (a rollback
// after it takes it away with the change; its time tells it from a later
// entry given the same id).
bool logged_with_change(Request& req) {
  Value row = req.g.get(LOG_ROW_KEY);
  if (!row.is_map()) return false;
  try {
    return !req.conn()
                .execute("SELECT 1 FROM activity_log WHERE id = ? AND at IS ?",
                         {row.as_map().get("id"), row.as_map().get("at")})
                .scalar()
                .is_none();
  } catch (const std::exception&) {
    return false;
  }
}

void note_write_start(Request& req) {
  if (is_write(req)) ++run_state(req.app()).generation;
}

void note_write_end(Request& req, Response& resp) {
  if (!is_write(req)) return;
  ++run_state(req.app()).generation;
  if (req.once_claimed && !internal::once_stored(req) && !request_refused(req, resp)) {
    // A change that answered without recording its code: the code is
    // spent all the same, so the form sent again does nothing twice.
    try {
      internal::store_unrecorded_claim(req, resp.has_header("Location") ? resp.header("Location") : std::string());
    } catch (const std::exception& e) {
      log::exception("one-time code", e);
    }
  }
  if (!user_of(req) || resp.status >= 400) return;
  if (request_refused(req, resp)) {
    try {
      req.conn().rollback();
    } catch (const std::exception&) {
    }
  }
  auto_lot_statuses(req);
}

void record_activity(Request& req, Response& resp) {
  if (!logged(req)) return;
  // Written with the change, in its commit.
  if (logged_with_change(req)) return;
  std::string outcome = resp.status == 403 ? "denied" : request_refused(req, resp) ? "refused" : "ok";
  const bool redirect = resp.status == 301 || resp.status == 302 || resp.status == 303;
  std::optional<std::string> target =
      target_of(req, redirect && resp.has_header("Location") ? resp.header("Location") : std::string());
  try {
    db::Connection& c = req.conn();
    // A refused change is rolled back with whatever it wrote.
    if (outcome != "ok") c.rollback();
    access::log(c, user_of(req), std::nullopt, access::label(req.endpoint), target, outcome);
    c.commit();
  } catch (const std::exception&) {
    // Writing the log never changes the answer.
  }
}

// One run of the status rules on `c`, which commits what changed. A check
// that fails part-way leaves no status behind: the request's own commit
// (the activity log's) would otherwise keep half of it.
std::vector<calc::LotChange> checked_statuses(db::Connection& c, bool lock_first) {
  const bool ours = !c.in_transaction();
  // Most saves change no lot's status: looked at first outside a
  // transaction, the lots' stock is read from the kept figures rather than
  // worked out for every lot again.
  if (ours && !lock_first && !calc::lot_statuses_due(c)) return {};
  if (lock_first) db::_write_lock(c);
  // The rules commit what they changed, which ends this savepoint with the
  // transaction: it is released here only when nothing changed.
  c.execute("SAVEPOINT auto_lot_statuses");
  try {
    std::vector<calc::LotChange> changes = calc::auto_lot_statuses(c);
    if (changes.empty() && c.in_transaction()) {
      c.execute("RELEASE auto_lot_statuses");
      if (ours) c.commit();
    }
    return changes;
  } catch (...) {
    try {
      c.execute("ROLLBACK TO auto_lot_statuses");
      c.execute("RELEASE auto_lot_statuses");
      if (ours) c.rollback();
    } catch (const std::exception&) {
    }
    throw;
  }
}

}  // namespace

void internal::tell_status_changes(Request& req, const std::vector<std::array<std::string, 3>>& told) {
  for (size_t i = 0; i < told.size() && i < 5; ++i) {
    flash(req, told[i][0] + " is now " + told[i][1] + " (" + told[i][2] + ").", "ok");
  }
  if (told.size() > 5) flash(req, std::to_string(told.size() - 5) + " more lots changed status by themselves.", "ok");
}

void internal::log_with_change(Request& req, const std::string& url) {
  if (!logged(req)) return;
  db::Connection& c = req.conn();
  const std::optional<std::string> target = target_of(req, url);
  if (Value row = req.g.get(LOG_ROW_KEY); row.is_map()) {
    c.execute("UPDATE activity_log SET target = ? WHERE id = ?",
              {target ? Value(*target) : Value(), row.as_map().get("id")});
    return;
  }
  access::log(c, user_of(req), std::nullopt, access::label(req.endpoint), target, "ok");
  auto row = c.execute("SELECT id, at FROM activity_log WHERE id = last_insert_rowid()").fetchone();
  if (row) req.g.set(LOG_ROW_KEY, Map{{"id", (*row)[0]}, {"at", (*row)[1]}});
}

bool request_refused(Request& req, const Response& resp) { return resp.status >= 400 || req.refused; }

bool auto_lot_statuses(Request& req) {
  std::vector<calc::LotChange> changes;
  db::Connection* c = nullptr;
  try {
    c = &req.conn();
    // Most saves change no lot's status: the check reads, finds nothing and
    // holds no lock. When it has a status to write while another save holds
    // the write lock, SQLite refuses at once ("database is locked") to let a
    // transaction that has read wait for it, as the two could otherwise wait
    // for each other; the check is then made again with the write lock taken
    // first, which waits its turn.
    try {
      changes = checked_statuses(*c, false);
    } catch (const db::OperationalError& e) {
      if (e.primary_code() != SQLITE_BUSY) throw;
      changes = checked_statuses(*c, true);
    }
  } catch (const std::exception& e) {
    log::exception("automatic lot status", e);
    return false;
  }
  if (changes.empty()) return true;
  ++run_state(req.app()).generation;
  // Only the changed lots' rows follow their status: made again alone,
  // not the whole business's log, while every other save waits.
  calc::Ids changed;
  for (const auto& ch : changes) changed.push_back(ch.lot_id);
  calc::regenerate_movements(*c, std::nullopt, changed);
  std::vector<std::array<std::string, 3>> told;
  const access::User* u = user_of(req);
  if (u && u->role == "sales" && !u->is_full()) {
    std::vector<std::string> theirs;
    for (const auto& row : c->execute("SELECT lot_id FROM lots WHERE holder = ?", {u->sales_person_id}).fetchall()) {
      theirs.push_back(text::lower(row[0].str()));
    }
    for (const auto& ch : changes) {
      if (std::find(theirs.begin(), theirs.end(), text::lower(ch.lot_id)) != theirs.end()) {
        told.push_back({ch.lot_id, ch.new_status, ch.reason});
      }
    }
  } else {
    for (const auto& ch : changes) told.push_back({ch.lot_id, ch.new_status, ch.reason});
  }
  internal::tell_status_changes(req, told);
  return true;
}

RunState::~RunState() {
  std::vector<std::unique_ptr<Owned>> ending;
  {
    std::lock_guard lock(owned_mu);
    ending.swap(owned_objects);
  }
  while (!ending.empty()) ending.pop_back();
  badge_worker.stop_now();
}

RunState& run_state(App& app) {
  if (!app.run_state) throw kr::Error("the application's run state was not made");
  return *std::static_pointer_cast<RunState>(app.run_state);
}

void set_folder_dialog(App& app, RunState::FolderDialog dialog) {
  RunState& st = run_state(app);
  std::lock_guard lock(st.folder_dialog_mu);
  st.folder_dialog = std::move(dialog);
}

RunState::FolderDialog folder_dialog(App& app) {
  RunState& st = run_state(app);
  std::lock_guard lock(st.folder_dialog_mu);
  return st.folder_dialog;
}

void set_quit_source(App& app, RunState::QuitSource source) {
  RunState& st = run_state(app);
  std::lock_guard lock(st.quit_mu);
  st.quit_source = std::move(source);
}

std::function<void()> quit_hook(App& app) {
  RunState& st = run_state(app);
  RunState::QuitSource source;
  {
    std::lock_guard lock(st.quit_mu);
    source = st.quit_source;
  }
  return source ? source() : std::function<void()>();
}

void quit_soon(App& app, double seconds) {
  if (!app.run_state) throw kr::Error("the application's run state was not made");
  auto st = std::static_pointer_cast<RunState>(app.run_state);
  std::thread([st, seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    RunState::QuitSource source;
    {
      std::lock_guard lock(st->quit_mu);
      source = st->quit_source;
    }
    if (auto quit = source ? source() : std::function<void()>()) quit();
  }).detach();
}

void register_effects(App& app) {
  app.run_state = std::make_shared<RunState>();
  app.templates().add_global(
      "once_input", Value(Function([](Args& a) {
        Value id = a.get(0, "form");
        return Value(once_input(id.is_none() ? std::nullopt : std::optional<std::string>(id.str())));
      })));
  app.context_processor("_refill", internal::refill_context);
  app.on_error<internal::SentBefore>(internal::answer_sent_before);
  app.around_request("_once_at_work", internal::once_scope);

  app.before_request("_note_write_start", [](Request& r) -> std::optional<Response> {
    note_write_start(r);
    return std::nullopt;
  });
  app.before_request("_daily_cleanup", [](Request& r) -> std::optional<Response> {
    internal::daily_cleanup(r);
    return std::nullopt;
  });
  app.before_request("_daily_lot_statuses", [](Request& r) -> std::optional<Response> {
    internal::daily_lot_statuses(r);
    return std::nullopt;
  });

  // After-hooks run in reverse: _note_write_end first, then the locking, then the log.
  app.after_request("_record_activity", record_activity);
  app.after_request("_lock_what_they_cant_use", internal::lock_what_they_cant_use);
  app.after_request("_note_write_end", note_write_end);
}

}  // namespace kr::site
