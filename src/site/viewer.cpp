#include "site/viewer.h"

namespace kr::site {

// Only set_user puts a principal on a request, so it is always an account.
std::shared_ptr<const access::User> shared_user_of(const web::Request& req) {
  return std::static_pointer_cast<const access::User>(req.principal);
}

const access::User* user_of(const web::Request& req) { return static_cast<const access::User*>(req.principal.get()); }

void set_user(web::Request& req, std::shared_ptr<const access::User> person) { req.principal = std::move(person); }

access::Viewer viewer_of(const web::Request& req) { return access::Viewer{user_of(req)}; }

}  // namespace kr::site
