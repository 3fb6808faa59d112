// A fake laboratory web site on a loopback address, plain or TLS, that logs
// every request it gets, and the test network policy that lets a fetch
// reach it (and nothing else on loopback).
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "documents/coa_fetch/internal/policy.h"

namespace kr::coa_fetch::testing {

inline const std::string PDF = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

inline std::string inside(const std::string& host) {
  return "That link points inside your own network (" + host + "). Only public lab websites can be fetched.";
}

class Site {
 public:
  struct Seen {
    std::string path;
    httplib::Headers headers;
  };

  // Listens on `ip` (any port); TLS with `cert` and `key` when given.
  explicit Site(std::string ip, X509* cert = nullptr, EVP_PKEY* key = nullptr) : ip_(std::move(ip)) {
    if (cert)
      server_ = std::make_unique<httplib::SSLServer>(cert, key);
    else
      server_ = std::make_unique<httplib::Server>();
    // Logged before the answer is made, so the log is complete and in
    // order as soon as the client has its answer.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard<std::mutex> lock(mu_);
      seen_.push_back(Seen{req.path, req.headers});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    tls_ = cert != nullptr;
  }
  ~Site() { stop(); }

  httplib::Server& server() { return *server_; }
  void start() {
    port_ = server_->bind_to_any_port(ip_.c_str());
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  // The address of `path` on this site under `host`.
  std::string url(const std::string& path, const std::string& host = "lab.example") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.path);
    return out;
  }
  std::vector<Seen> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  std::string ip_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A resolver answering from a table of names; a name may answer
// differently on its later look-ups (the last answer repeats).
class Names {
 public:
  void set(const std::string& name, std::vector<std::vector<std::string>> answers) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[name] = std::move(answers);
    asked_[name] = 0;
  }
  std::optional<std::vector<std::string>> resolve(const std::string& name) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = answers_.find(name);
    if (it == answers_.end() || it->second.empty()) return std::nullopt;
    const size_t n = asked_[name]++;
    return it->second[std::min(n, it->second.size() - 1)];
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::vector<std::string>>> answers_;
  std::map<std::string, size_t> asked_;
};

// The test policy: the given ports besides 80 and 443, 127.0.0.2 let
// through as if public, names answered by `names`.
inline internal::Policy policy_for(const std::vector<int>& ports, std::shared_ptr<Names> names,
                                   const std::string& ca_file = "", long timeout = 25) {
  internal::Policy p;
  for (int port : ports) p.ports.insert(port);
  p.also_public = [](const std::string& ip) { return ip == "127.0.0.2"; };
  p.resolve = [names](const std::string& host, int) { return names->resolve(host); };
  p.ca_file = ca_file;
  p.timeout = timeout;
  return p;
}

}  // namespace kr::coa_fetch::testing
