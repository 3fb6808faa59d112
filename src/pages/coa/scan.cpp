// The lab-link scan: one scan at a time, on a thread the running
// application owns, with its progress kept where the COA list reads it.
#include <mutex>
#include <thread>

#include "core/log.h"
#include "db/connection.h"
#include "lots/link_scan.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/effects.h"

namespace kr::pages::routes_coa {

namespace internal {

namespace {

// The scan and its progress, kept for as long as the application serves.
// Ending it asks the scan to stop and waits for its thread, which ends a
// QR read under way with it.
class LinkScanner : public site::RunState::Owned {
 public:
  ~LinkScanner() override {
    std::jthread ending;
    {
      std::lock_guard lock(mu_);
      ending = std::move(thread_);
    }
  }

  LinkScan progress() {
    std::lock_guard lock(mu_);
    return state_;
  }

  // The test of `running`, the to-do list and the reset of the counts are
  // one step, so two requests at once start one scan.
  LinkStart start(db::Connection& conn) {
    std::lock_guard lock(mu_);
    if (state_.running) return LinkStart::already_running;
    auto todo = lots::_links_missing(conn);
    if (todo.empty()) return LinkStart::nothing_to_do;
    state_ = {.running = true, .done = 0, .total = static_cast<int64_t>(todo.size()), .found = 0};
    // The last scan's thread has ended its work (running is false); taking
    // its place joins it.
    thread_ = std::jthread([this, db_path = conn.path(), todo = std::move(todo)](std::stop_token stop) {
      run(db_path, todo, std::move(stop));
    });
    return LinkStart::started;
  }

 private:
  void run(const std::filesystem::path& db_path, const std::vector<lots::LinkTodo>& todo, std::stop_token stop) {
    struct Ended {
      LinkScanner* scan;
      ~Ended() {
        std::lock_guard lock(scan->mu_);
        scan->state_.running = false;
      }
    } ended{this};
    try {
      lots::_scan_links(db_path, todo, std::move(stop),
                        {.done = [this] { bump(&LinkScan::done); },
                         .found = [this](const lots::LinkTodo&, const std::string&) { bump(&LinkScan::found); }});
    } catch (const std::exception& e) {
      log::exception("the lab-link scan", e);
    } catch (...) {
      log::error("the lab-link scan ended on an unknown error");
    }
  }

  void bump(int64_t LinkScan::*count) {
    std::lock_guard lock(mu_);
    ++(state_.*count);
  }

  std::mutex mu_;
  LinkScan state_;
  std::jthread thread_;
};

LinkScanner& scanner(web::App& app) { return site::run_state(app).owned<LinkScanner>(); }

}  // namespace

Value link_scan(web::App& app) {
  const LinkScan s = scanner(app).progress();
  return Value(Map{
      {"running", Value(s.running)}, {"done", Value(s.done)}, {"total", Value(s.total)}, {"found", Value(s.found)}});
}

LinkStart start_link_scan(web::App& app, db::Connection& conn) { return scanner(app).start(conn); }

}  // namespace internal

web::Response coa_find_links(web::Request& req) {
  if (internal::start_link_scan(req.app(), req.conn()) == internal::LinkStart::nothing_to_do)
    web::flash(req, "Every lot with a stored COA already has its lab link (or none was found before).", "ok");
  return web::Response::redirect(req.app().url_for("coa"));
}

}  // namespace kr::pages::routes_coa
