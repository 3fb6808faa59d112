/*
 * Runs an HTTP or TLS server on its own thread and answers from tables the test fills. Catch-all
 * routes send the requests to handle(), which records each one and then looks for a reply: first a
 * fixed one for the full target, then a fixed one for the path, then a script. The tables and the
 * record are shared between the test's thread and the server's, so mu_ guards them. start() must
 * run before base() or port() is of use, because it picks the port.
 */
#include "support/fake_ezformz.h"

#include <chrono>

#include "core/url.h"

namespace kr::testing {

namespace {
constexpr const char* PREFIX = "/api/v1/";
}

std::string EzSeen::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool EzSeen::has_header(const std::string& name) const { return headers.count(name) > 0; }

FakeEzformz::FakeEzformz() : server_(std::make_unique<httplib::Server>()) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h).Post(".*", h).Put(".*", h).Patch(".*", h).Delete(".*", h);
}

FakeEzformz::FakeEzformz(X509* cert, EVP_PKEY* key)
    : server_(std::make_unique<httplib::SSLServer>(cert, key)), tls_(true) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", h).Post(".*", h).Put(".*", h).Patch(".*", h).Delete(".*", h);
}

FakeEzformz::~FakeEzformz() { stop(); }

void FakeEzformz::on(const std::string& method, const std::string& target, EzReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  fixed_[method + " " + target] = std::move(reply);
}

void FakeEzformz::on_path(const std::string& method, const std::string& path, Script script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[method + " " + path] = std::move(script);
}

void FakeEzformz::handle(const httplib::Request& req, httplib::Response& res) {
  std::string target = req.target;
  // "/api/v1/forms?page=2" becomes the target "forms?page=2" with the path "forms", the same form
  // that on() and on_path() use in their keys.
  if (target.rfind(PREFIX, 0) == 0) target = target.substr(std::string(PREFIX).size());
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  EzReply reply{404, R"({"error": "no such route"})", {}};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the lookup, so a request that ends in the 404 is seen too.
    seen_.push_back(EzSeen{req.method, target, req.headers, req.body});
    auto exact = fixed_.find(req.method + " " + target);
    auto any = fixed_.find(req.method + " " + path);
    auto script = scripts_.find(req.method + " " + path);
    if (exact != fixed_.end())
      reply = exact->second;
    else if (any != fixed_.end())
      reply = any->second;
    else if (script != scripts_.end()) {
      auto fn = script->second;
      // The script runs with mu_ held, so it must not call on(), on_path(), requests() or
      // forget_requests() on this object: the mutex isn't recursive.
      reply = fn(path, url::parse_query(query));
    }
  }
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  if (!reply.body.empty()) res.set_content(reply.body, "application/json");
}

void FakeEzformz::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to 400 x 5 ms, 2 seconds, for the listening thread to come up.
  for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FakeEzformz::stop() {
  // Makes a second call harmless, such as the destructor's after a test has already stopped the
  // server.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeEzformz::base(const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/api/v1";
}

std::vector<EzSeen> FakeEzformz::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

void FakeEzformz::forget_requests() {
  std::lock_guard<std::mutex> lock(mu_);
  seen_.clear();
}

}  // namespace kr::testing
