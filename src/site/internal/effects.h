// The hooks of app_effects.h, shared between its source files.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "web/app.h"

namespace kr::site::internal {

void refill_context(web::Request& req, Map& ctx);

// A claimed one-time code whose row was found already stored when its
// change came to store it: the change was rolled back, and the request is
// answered as a repeat of the sending that stored it.
class SentBefore : public kr::Error {
 public:
  explicit SentBefore(std::string code) : kr::Error("the form was sent before"), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};
web::Response answer_sent_before(web::Request& req, const SentBefore& e);
// Whether the request's claimed code was written (by once_record).
bool once_stored(const web::Request& req);
// A request that claimed a code and answered without once_record: the code
// is spent now (with `url`, the answer's address), in a commit of its own.
void store_unrecorded_claim(web::Request& req, const std::string& url);
// The activity log's entry for a change that is about to commit, written
// in its transaction so that both are stored or neither; the after-request
// log then leaves the request alone while the entry stands. A later call
// in the same request points the entry at the newer address.
void log_with_change(web::Request& req, const std::string& url);
// Held around each request: takes the request's claimed one-time code off
// the list of codes at work when the request is done.
std::shared_ptr<void> once_scope(web::Request& req);
void daily_cleanup(web::Request& req);
void daily_lot_statuses(web::Request& req);
void lock_what_they_cant_use(web::Request& req, web::Response& resp);
// Flashes "<lot> is now <status> (<why>)." for the first five, then how many more.
void tell_status_changes(web::Request& req, const std::vector<std::array<std::string, 3>>& told);

}  // namespace kr::site::internal
