// The person looking, for callers that are not given one yet.
//
// Pages and libraries are given the person as an access::Viewer
// (site::viewer_of(req)); the display filters read the page's viewer from
// the page's values. These forms find the person instead: a Looking scope
// opened on this thread, else the request the page context is answering on
// it. They remain while callers move to passing a Viewer; new code passes one.
#pragma once

#include <string_view>

#include "access/viewer.h"
#include "helpers/looking.h"

namespace kr::web {
class Request;
}

namespace kr::page_context {

// Names the person looking for code on this thread that draws a page or a
// document outside the application's own request (tests, tools); scopes
// nest. `person` null: somebody's request with nobody signed in.
class Looking {
 public:
  explicit Looking(const access::User* person);
  ~Looking();
  Looking(const Looking&) = delete;
  Looking& operator=(const Looking&) = delete;

 private:
  const access::User* person_;
  const Looking* outer_;
  friend bool in_request();
  friend const access::User* person_looking();
};

// Makes `req` the request answered on this thread for the scope's life:
// the application's request scope "page_context" holds one for every
// request; a tool that calls the forms below outside a request opens one.
class Answering {
 public:
  explicit Answering(web::Request& req);
  ~Answering();
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;

 private:
  web::Request* outer_;
};

// The request answered on this thread, or null.
web::Request* current_request();
// Whether a request (or a Looking scope) is being answered on this thread.
bool in_request();
// Its signed-in person, or null.
const access::User* person_looking();
// The same person as a Viewer.
access::Viewer current_viewer();

// helpers::_no_amounts, _can and _me for the person looking.
bool _no_amounts();
bool _can(std::string_view cap);
const access::User* _me();

}  // namespace kr::page_context

// The names these had when the display filters held them.
namespace kr::helpers {
using page_context::_can;
using page_context::_me;
using page_context::_no_amounts;
using page_context::in_request;
using page_context::Looking;
using page_context::person_looking;
}  // namespace kr::helpers
