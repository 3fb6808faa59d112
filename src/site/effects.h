// What a request leaves behind besides its answer: one-time form codes and
// refilled forms, the roll-back of refused changes and the activity log,
// the write generation and automatic lot statuses, role locking of pages,
// the daily first-page jobs, the result cache and the exceptions badge.
//
// The hooks are registered by register_effects, called where the App
// registers its own:
//   before: _note_write_start, _daily_cleanup, _daily_lot_statuses (after
//           _sign_in_gate);
//   after:  _record_activity, _lock_what_they_cant_use, _note_write_end
//           (registered last, so they run first: _note_write_end, then the
//           locking, then the log).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "access/access.h"
#include "core/value.h"
#include "db/connection.h"
#include "db/db.h"
#include "site/background.h"
#include "web/app.h"

namespace kr::site {

// ---- data key (the moment cached figures belong to) ----

struct DataKey {
  uint64_t generation = 0;
  std::string today;
  std::optional<std::pair<int64_t, int64_t>> stamp;  // file mtime in ns, size
  std::string path;
  bool operator==(const DataKey&) const = default;
};

// ---- the state one application keeps across requests ----

// A refused form's typed values, kept on the server so a long form never
// pushes the session cookie past what browsers keep (and the refusal
// message, which travels in the cookie, is never lost with it).
struct RefillRecord {
  std::string path;     // the page that shows the form again
  std::string sent_to;  // where the refused form was posted
  Map values;
  std::chrono::steady_clock::time_point expires;
};

struct RunState {
  // Bumped around every write request; part of every data key.
  std::atomic<uint64_t> generation{0};

  // The result cache: per figure the last value worked out and its key,
  // and the computation under way, which later askers for the same key
  // wait for instead of working the figure out again.
  struct Flight {
    DataKey key;
    bool done = false;
    bool failed = false;
    Value value;
  };
  std::mutex cache_mu;
  std::condition_variable cache_cv;
  std::map<std::string, std::pair<DataKey, Value>> cache;
  std::map<std::string, std::shared_ptr<Flight>> flights;

  // The badge: the last count and the key it was made for (none before the
  // first count since the start ends).
  std::mutex badge_mu;
  std::optional<DataKey> badge_key;
  int64_t badge_value = 0;
  // When the next count may start: after each count, four times as long
  // as it took (read and written by the badge worker only).
  std::chrono::steady_clock::time_point badge_next_start{};
  RunState() = default;
  // The owned objects end first, the last made first; then a badge count
  // still running is interrupted: nobody is left to show it.
  ~RunState();
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  // Counts the actionable exceptions on a connection; none counts 0.
  std::function<int64_t(db::Connection&)> exception_count;

  std::mutex refill_mu;
  std::map<std::string, RefillRecord> refills;

  // One-time codes claimed by a request still at work. The claim's row
  // commits only with the change it guards, so until then a second sending
  // of the same form is told apart here, without waiting for the first.
  std::mutex once_mu;
  std::set<std::string, std::less<>> once_at_work;

  // The frame's sidebars already drawn, by what they depend on (the person's
  // capabilities, the switches, the page, the badge); see page_context::_sidebar.
  std::mutex sidebar_mu;
  std::unordered_map<std::string, List> sidebars;

  // Endpoints whose page is only the not-built placeholder; filled while
  // the routes are added, read-only once the application serves.
  std::set<std::string, std::less<>> not_built;

  // What a page group keeps for as long as the application serves (a scan
  // at work in the background), one of each kind, made on first use by
  // `owned<T>()`. Ending the application ends them.
  struct Owned {
    virtual ~Owned() = default;
  };
  template <class T>
  T& owned() {
    std::lock_guard lock(owned_mu);
    for (auto& o : owned_objects)
      if (auto* mine = dynamic_cast<T*>(o.get())) return *mine;
    owned_objects.push_back(std::make_unique<T>());
    return static_cast<T&>(*owned_objects.back());
  }
  std::mutex owned_mu;
  std::vector<std::unique_ptr<Owned>> owned_objects;

  // The desktop window's folder dialog, set by the desktop start-up while
  // its window exists and cleared when the window goes; unset in a browser
  // or on a server. It waits for the person and gives the folders chosen
  // (none for a cancel), and may throw.
  using FolderDialog = std::function<std::vector<std::string>()>;
  std::mutex folder_dialog_mu;
  FolderDialog folder_dialog;

  // Where the desktop program's quit hook is read from at each moment (the
  // window may set and clear it while the application serves); unset in a
  // run with no desktop program behind it.
  using QuitSource = std::function<std::function<void()>()>;
  std::mutex quit_mu;
  QuitSource quit_source;

  // Jobs run after a request without holding it up (store price pushes).
  // Declared last so it is joined first, while the rest still stands.
  Background background;
  // The badge's count, on a worker of its own so a slow store push never
  // holds it up (and it never holds one up).
  Background badge_worker;
};

// Makes the state and registers the hooks, the context processor and the
// template global `once_input` on the application.
void register_effects(web::App& app);
RunState& run_state(web::App& app);
// Sets (or, with an empty one, clears) the window's folder dialog, and reads
// it: empty while there is no window.
void set_folder_dialog(web::App& app, RunState::FolderDialog dialog);
RunState::FolderDialog folder_dialog(web::App& app);
// Sets where the quit hook comes from, and reads the hook of this moment:
// empty when nothing quits the desktop program.
void set_quit_source(web::App& app, RunState::QuitSource source);
std::function<void()> quit_hook(web::App& app);
// A one-shot timer on a thread of its own: after `seconds` it calls the
// quit hook as it stands then (nothing when there is none). The answer in
// flight is sent meanwhile; the timer keeps the run state alive.
void quit_soon(web::App& app, double seconds = 1.0);

// ---- one-time form codes ----

// A hidden field holding a new one-time code (32 hex characters), tied to
// the form `form_id` when given.
Markup once_input(const std::optional<std::string>& form_id = std::nullopt);
// Claims the posted code before a create form does its work. Nothing to go
// ahead (no code, or the first sending); a redirect to where the first
// sending went when the code was used before, or back to the form's page
// while the first sending is still at work.
//
// The claim writes nothing: its row is written by once_record, in the
// transaction of the change it guards, so both are stored by one commit or
// neither, and a crash or a refusal before that leaves the code free for
// the form sent again. While the request is at work, a second sending of
// the same code is told apart in memory.
std::optional<web::Response> once_claim(web::Request& req);
// The change is written and about to redirect to `url`: writes the claimed
// code's row (with `url` for later sendings) and the activity log's entry
// for the change in the open transaction, without committing: the caller's
// commit stores them with the change. Returns `url`. Should another
// sending have stored the code meanwhile, rolls the change back and throws
// (answered as that sending's repeat).
std::string once_record(web::Request& req, const std::string& url);
// once_record, then the commit (with no code claimed, commits all the same).
std::string once_done(web::Request& req, const std::string& url);
// A refusal after the claim: rolls back the request's uncommitted writes,
// the claim with them, so the corrected form can be sent again.
void once_release(web::Request& req);
inline constexpr const char* ALREADY_DONE_TEXT =
    "That was already done (the form was sent twice) -- nothing was added again.";

// ---- refilled forms ----

// Keeps what was typed (never passwords, codes or values of 5000
// characters or more) for the page at `path` (default: this request's
// path). Kept on the server for 10 minutes, handed out once.
void keep_typed(web::Request& req, const std::optional<std::string>& path = std::nullopt);
inline constexpr int REFILL_MINUTES = 10;
inline constexpr size_t REFILL_MAX_CHARS = 5000;

// ---- refused changes and the activity log ----

// The change failed or was refused: an error status, or `refused` set on
// the request. A notice flashed as "error" after a commit is no refusal.
bool request_refused(web::Request& req, const web::Response& resp);

// ---- write generation and automatic lot statuses ----

// Applies the lot-status rules that are on, with the messages to the
// person; false when the check failed (logged "automatic lot status").
bool auto_lot_statuses(web::Request& req);

// ---- role locking ----

// The page rewritten for a limited person: forms they may not post locked
// (create forms hidden too), fields outside them that name them likewise,
// links to pages they may not open hidden.
std::string lock_page(web::Request& req, const access::User& u, const std::string& html);

// ---- daily first-page jobs ----

// The form export waiting for its import, by kind: a JotForm zip first,
// then an EZFormz export (at most one of them waits).
inline constexpr std::array<const char*, 2> PENDING_FORMS{"pending_jotform.zip", "pending_ezforms.json"};
// The uploads waiting between a preview and its Apply.
const std::vector<std::string>& PENDING_FILES();
// Deletes the pending uploads in `dir` older than `max_age_hours`; `now`
// (seconds since the epoch, 0: the current time). Returns the names removed.
std::vector<std::string> clean_pending(const std::filesystem::path& dir, double max_age_hours = 24, double now = 0);
// Tells an owner, once, what the background status check changed.
void background_status_note(web::Request& req, db::Connection& c);

// ---- result cache and the exceptions badge ----

// The moment the figures worked out now belong to: the write generation,
// the day, and the database file's stamp and change counter. Taken before
// the figures are read, so they are never older than their key.
DataKey data_key(web::App& app);
// A figure worked out at most once per data key and kept until the key
// changes. Askers that come while it is being worked out for their key wait
// for that result instead of working it out again; a figure worked out for
// an older key is never handed out for a newer one. Inside a OnePass on
// this thread every figure worked out carries the pass's first key. `work`
// must not itself ask for a cached figure. A failed `work` throws to its
// own caller; a waiter then works the figure out itself.
Value cached(web::App& app, const std::string& name, const std::function<Value()>& work);

// A page's read-only pass over its cached figures: the slow views are
// worked out at most once for all of them. Reads only while it is open.
class OnePass {
 public:
  OnePass(web::App& app, db::Connection& conn);
  ~OnePass();
  OnePass(const OnePass&) = delete;
  OnePass& operator=(const OnePass&) = delete;

 private:
  friend Value cached(web::App& app, const std::string& name, const std::function<Value()>& work);
  web::App& app_;
  db::Connection& conn_;
  std::optional<DataKey> key_;
  db::Held views_;
  OnePass* outer_;
};

// The number of actionable exceptions for the sidebar, never worked out on
// the request's own time (except in testing mode, where it is counted now):
// the count for the data as it is now when it is known; otherwise a count
// is started in the background and the last count made since the start is
// given, or nullopt before the first one is done, and the frame is drawn
// without the number until a later page.
std::optional<int64_t> badge_count(web::Request& req);
// Waits until no badge count is waiting or running (tests, the probe).
void badge_settle(web::App& app);

}  // namespace kr::site
