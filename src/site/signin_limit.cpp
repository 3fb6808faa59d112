#include "site/signin_limit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.h"
#include "core/text.h"
#include "web/app.h"

namespace kr::site {

using web::App;
using web::Request;
using web::Response;

namespace {

// Address to the moments (seconds since the epoch) it failed, oldest first.
// The lock is held only for in-memory work, never around input or output.
std::mutex ip_lock;
std::unordered_map<std::string, std::vector<double>> ip_fails;

double now_seconds() { return std::chrono::duration<double>(clock::now().time_since_epoch()).count(); }

}  // namespace

std::string client_ip(const Request& req) {
  if (req.app().server_mode() && web::is_loopback(req.peer_addr)) {
    // The address the nearest proxy appended; what a client wrote before it
    // is the client's own to choose.
    if (std::string v = web::last_forwarded(req.header("X-Forwarded-For")); !v.empty()) {
      if (v.size() <= IP_HEADER_MAX) return v;
    } else if (std::string cf = text::strip(req.header("CF-Connecting-IP"));
               !cf.empty() && cf.size() <= IP_HEADER_MAX) {
      // A tunnel that sets only its own header.
      return cf;
    }
    return req.peer_addr.empty() ? std::string("?") : req.peer_addr;
  }
  return req.remote_addr.empty() ? std::string("?") : req.remote_addr;
}

int ip_wait_minutes(const App& app, const std::string& ip) {
  const web::AppOptions& o = app.options();
  if (!o.signin_limit || (app.testing() && !o.signin_limit_in_tests)) return 0;
  const double now = now_seconds();
  const double window = IP_WINDOW_MINUTES * 60.0;
  std::lock_guard<std::mutex> hold(ip_lock);
  auto it = ip_fails.find(ip);
  if (it == ip_fails.end()) return 0;
  std::vector<double> times;
  for (double t : it->second)
    if (now - t < window) times.push_back(t);
  if (times.empty()) {
    ip_fails.erase(it);
    return 0;
  }
  it->second = times;
  if (times.size() >= static_cast<size_t>(IP_MAX_TRIES)) {
    const double left = times.front() + window - now;
    return std::max(1, static_cast<int>(std::floor(left / 60.0)) + 1);
  }
  return 0;
}

void ip_failed(const std::string& ip) {
  const double now = now_seconds();
  std::lock_guard<std::mutex> hold(ip_lock);
  if (ip_fails.size() > IP_TABLE_MAX) ip_fails.clear();
  ip_fails[ip].push_back(now);
}

void ip_forgive(const std::string& ip) {
  std::lock_guard<std::mutex> hold(ip_lock);
  ip_fails.erase(ip);
}

void ip_forget_all() {
  std::lock_guard<std::mutex> hold(ip_lock);
  ip_fails.clear();
}

}  // namespace kr::site
