// The person looking at what is being drawn on this thread.
#include "access/access.h"
#include "helpers/helpers.h"
#include "web/app.h"

namespace kr::helpers {

namespace {
thread_local const Looking* t_looking = nullptr;
}

Looking::Looking(const access::User* person) : person_(person), outer_(t_looking) { t_looking = this; }
Looking::~Looking() { t_looking = outer_; }

// A scope opened on this thread names the person; else the request the
// application is answering on it, with whoever its sign-in gate found.
bool in_request() { return t_looking != nullptr || web::App::current() != nullptr; }

const access::User* person_looking() {
  if (t_looking) return t_looking->person_;
  web::Request* r = web::App::current();
  return r ? r->user.get() : nullptr;
}

bool _no_amounts() {
  const access::User* u = person_looking();
  if (!u) return false;
  return !(u->can("view_sales") || u->can("sales_self"));
}

bool _can(std::string_view cap) {
  const access::User* u = person_looking();
  return !u || u->can(cap);
}

}  // namespace kr::helpers
