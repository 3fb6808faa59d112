// The end-user agreement gate.
#include "pages/settings/agreement.h"

#include <algorithm>
#include <mutex>

#include "legal/legal.h"
#include "site/viewer.h"
#include "web/pipeline.h"

namespace kr::pages::routes_settings {

namespace {

std::mutex check_mutex;
std::function<bool(const access::User&)>& check_slot() {
  static std::function<bool(const access::User&)> check;
  return check;
}

}  // namespace

bool agreement_accepted(const access::User& user) {
  std::function<bool(const access::User&)> check;
  {
    std::lock_guard lock(check_mutex);
    check = check_slot();
  }
  return check ? check(user) : true;
}

void set_agreement_check(std::function<bool(const access::User&)> check) {
  std::lock_guard lock(check_mutex);
  check_slot() = std::move(check);
}

std::optional<web::Response> _agreement_gate(web::Request& req) {
  if (!legal::SHOW) return std::nullopt;
  const access::User* user = site::user_of(req);
  if (!user) return std::nullopt;
  if (std::find(AGREEMENT_OPEN.begin(), AGREEMENT_OPEN.end(), req.endpoint) != AGREEMENT_OPEN.end())
    return std::nullopt;
  if (agreement_accepted(*user)) return std::nullopt;
  // A post whose form code is still to be read is refused for that first:
  // a forged post is never answered as if it were the person's own.
  if (auto refused = web::csrf_form_check(req)) return refused;
  return web::Response::redirect(req.app().url_for("agreement_page"));
}

}  // namespace kr::pages::routes_settings
