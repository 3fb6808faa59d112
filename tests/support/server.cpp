/*
 * Starts the site inside the test process on a loopback port and sends requests to it. An
 * AppServer is listening once its constructor returns; a Browser built from it then carries the
 * kr_session cookie from one answer into the next request. raw_exchange() is for bytes an HTTP
 * client would not send: it works on a plain socket and shares no state with the Browser.
 */
#include "support/server.h"

#include "app/app.h"
#include "db/db.h"
#include "paths/paths.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

namespace kr::testing {

// data_ is declared first, so the environment already points at its temporary folder when this
// body runs, and it is destroyed last, after the listener and the app. `setup` runs before the
// listener exists, so its pages are there for the first request.
AppServer::AppServer(const std::function<void(web::App&)>& setup, std::optional<web::AppOptions> options) {
  web::AppOptions opt = options ? *options : web::AppOptions{};
  ready_db()->close();
  app_ = app::make_site(opt);
  if (setup) setup(*app_);
  listener_ = std::make_unique<web::Listener>(*app_, "127.0.0.1", 8);
  listener_->bind(0);
  listener_->start();
}

AppServer::~AppServer() { stop(); }

void AppServer::stop() {
  if (listener_) listener_->stop();
}

std::string AppServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

Browser::Browser(const AppServer& server) : client_("127.0.0.1", server.port()) {
  client_.set_read_timeout(30, 0);
  client_.set_write_timeout(30, 0);
}

httplib::Headers Browser::with_cookie(httplib::Headers h) const {
  if (!cookie_.empty()) h.emplace("Cookie", "kr_session=" + cookie_);
  return h;
}

void Browser::keep(const httplib::Result& r) {
  // A failed request has no headers to read and leaves the cookie as it was.
  if (!r) return;
  for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
    std::string c = r->get_header_value("Set-Cookie", i);
    if (c.rfind("kr_session=", 0) != 0) continue;
    // For "kr_session=abc; Path=/" the ';' is at 14, so 14 - 11 = 3 characters are kept: "abc".
    // Without a ';' the length is huge and substr stops at the end.
    std::string v = c.substr(11, c.find(';') - 11);
    cookie_ = v;
  }
}

httplib::Result Browser::get(const std::string& path, httplib::Headers headers) {
  auto r = client_.Get(path, with_cookie(std::move(headers)));
  keep(r);
  return r;
}

httplib::Result Browser::post(const std::string& path, const httplib::Params& fields, httplib::Headers headers) {
  auto r = client_.Post(path, with_cookie(std::move(headers)), fields);
  keep(r);
  return r;
}

httplib::Result Browser::post_body(const std::string& path, const std::string& body, const std::string& content_type,
                                   httplib::Headers headers) {
  auto r = client_.Post(path, with_cookie(std::move(headers)), body, content_type);
  keep(r);
  return r;
}

std::string form_code_in(const std::string& html) {
  const std::string mark = "name=\"csrf_token\" value=\"";
  size_t i = html.find(mark);
  if (i == std::string::npos) return {};
  i += mark.size();
  return html.substr(i, html.find('"', i) - i);
}

}  // namespace kr::testing

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace kr::testing {

std::string raw_exchange(int port, const std::string& head, const std::string& from, uint64_t body_bytes,
                         int timeout_ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  // The source port stays 0, so the system picks one and only the address is fixed.
  inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return out;
  }
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  std::string chunk(65536, 'x');
  uint64_t sent = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    // POLLOUT is asked for only while body bytes are left: an idle socket is nearly always
    // writable, and poll would return at once and spin.
    pollfd p{fd, static_cast<short>(POLLIN | (sent < body_bytes ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 50) < 0) break;
    if (p.revents & POLLIN) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
    if ((p.revents & POLLOUT) && sent < body_bytes) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), body_bytes - sent));
      ssize_t w = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      if (w <= 0) {
        // Counting the body as sent drops POLLOUT, and the loop goes on to read the answer.
        sent = body_bytes;  // the server stopped reading
      } else {
        sent += static_cast<uint64_t>(w);
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace kr::testing
