// A fake EZFormz API on 127.0.0.1 for the connection's tests: answers
// scripted per method, path and query (or worked out per request), every
// request recorded with its method, path and query as sent, headers and
// body; plain http, or TLS serving a given certificate. What the HTTP
// library can't send (a body shorter than announced, a length over the cap,
// silence) comes from the raw peers of support/fake_store.h.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_store.h"

namespace kr::testing {

struct EzReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers = {};  // beside Content-Type: application/json
};

struct EzSeen {
  std::string method;
  std::string target;  // the path below the base, with its query as sent
  httplib::Headers headers;
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent
  bool has_header(const std::string& name) const;
};

class FakeEzformz {
 public:
  FakeEzformz();
  FakeEzformz(X509* cert, EVP_PKEY* key);
  ~FakeEzformz();
  FakeEzformz(const FakeEzformz&) = delete;
  FakeEzformz& operator=(const FakeEzformz&) = delete;

  // `target` is "forms" or "forms?page=1&per_page=100": with a query it
  // answers only that query, without one any query. Later scripts of the
  // same target replace earlier ones.
  void on(const std::string& method, const std::string& target, EzReply reply);
  // Answers by a function of the request (path without the base, query
  // pairs in order).
  using Script =
      std::function<EzReply(const std::string& path, const std::vector<std::pair<std::string, std::string>>&)>;
  void on_path(const std::string& method, const std::string& path, Script script);

  void start();
  void stop();
  int port() const { return port_; }
  // The API base: "http://127.0.0.1:P/api/v1" (https with `host` in TLS mode).
  std::string base(const std::string& host = "127.0.0.1") const;
  std::vector<EzSeen> requests();
  void forget_requests();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, EzReply> fixed_;
  std::map<std::string, Script> scripts_;
  std::vector<EzSeen> seen_;
};

}  // namespace kr::testing
