// The person looking at what is being drawn on this thread.
#include "page_context/looking.h"

#include "site/viewer.h"

namespace kr::page_context {

namespace {
thread_local const Looking* t_looking = nullptr;
thread_local web::Request* t_request = nullptr;
}  // namespace

Looking::Looking(const access::User* person) : person_(person), outer_(t_looking) { t_looking = this; }
Looking::~Looking() { t_looking = outer_; }

Answering::Answering(web::Request& req) : outer_(t_request) { t_request = &req; }
Answering::~Answering() { t_request = outer_; }

web::Request* current_request() { return t_request; }

// A scope opened on this thread names the person; else the request the
// application is answering on it, with whoever its sign-in gate found.
bool in_request() { return t_looking != nullptr || t_request != nullptr; }

const access::User* person_looking() {
  if (t_looking) return t_looking->person_;
  return t_request ? site::user_of(*t_request) : nullptr;
}

access::Viewer current_viewer() { return access::Viewer{person_looking()}; }

bool _no_amounts() { return current_viewer().no_amounts(); }

bool _can(std::string_view cap) { return current_viewer().can(cap); }

const access::User* _me() {
  // The request's own person, whatever scope is open.
  return t_request ? site::user_of(*t_request) : nullptr;
}

}  // namespace kr::page_context
