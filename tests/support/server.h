// The real application server for integration tests: a fresh data folder,
// the App on 127.0.0.1 on a free port, and a small browser that keeps the
// session cookie and the page's form code.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/testing.h"
#include "web/app.h"

namespace kr::testing {

class AppServer {
 public:
  // `setup` registers test pages (and anything else) before serving.
  // Options: real form-code checks and limits unless the caller asks otherwise.
  explicit AppServer(const std::function<void(web::App&)>& setup = {},
                     std::optional<web::AppOptions> options = std::nullopt);
  ~AppServer();
  web::App& app() { return *app_; }
  const DataDir& data() const { return data_; }
  int port() const { return listener_->port(); }
  std::string url(const std::string& path = "/") const;
  void stop();

 private:
  DataDir data_;
  std::unique_ptr<web::App> app_;
  std::unique_ptr<web::Listener> listener_;
};

// An HTTP client that keeps the session cookie between requests, like a browser.
class Browser {
 public:
  explicit Browser(const AppServer& server);
  httplib::Result get(const std::string& path, httplib::Headers headers = {});
  // A url-encoded POST; fields in order.
  httplib::Result post(const std::string& path, const httplib::Params& fields, httplib::Headers headers = {});
  httplib::Result post_body(const std::string& path, const std::string& body, const std::string& content_type,
                            httplib::Headers headers = {});
  // The session cookie as last set ("" when none).
  const std::string& cookie() const { return cookie_; }
  void set_cookie(std::string c) { cookie_ = std::move(c); }
  httplib::Client& client() { return client_; }

 private:
  httplib::Headers with_cookie(httplib::Headers h) const;
  void keep(const httplib::Result& r);
  httplib::Client client_;
  std::string cookie_;
};

// The value of the first hidden csrf_token field in a page, or "".
std::string form_code_in(const std::string& html);

}  // namespace kr::testing

namespace kr::testing {

// Sends raw bytes to 127.0.0.1:port from the source address `from` (any
// address of the loopback network) and returns everything the server
// answers until it closes or `timeout_ms` passes. `body_bytes` more bytes of
// "x" are streamed after `head` while the server keeps reading.
std::string raw_exchange(int port, const std::string& head, const std::string& from = "127.0.0.1",
                         uint64_t body_bytes = 0, int timeout_ms = 5000);

}  // namespace kr::testing
