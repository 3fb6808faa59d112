// The HTTP layer: cpp-httplib hands every request to the application.
//
// Every route is registered as a catch-all with a content reader, so the
// library never buffers or parses a body itself: the pipeline decides the
// limit first and reads (or refuses) the body through the reader.
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "web/app.h"

namespace kr::web {

namespace {

// The last of a comma-separated header: what the one proxy in front added.
std::string last_value(const std::string& v) {
  auto parts = text::split(v, ",");
  return parts.empty() ? std::string() : text::strip(parts.back());
}

// A marker on every answer the application made, so the library's error
// handler leaves those alone.
const char* APP_MARK = "X-Content-Type-Options";

void fill_request(App& app, Request& r, const httplib::Request& hr) {
  r.headers = hr.headers;
  r.headers.erase("REMOTE_ADDR");
  r.headers.erase("REMOTE_PORT");
  r.headers.erase("LOCAL_ADDR");
  r.headers.erase("LOCAL_PORT");
  r.remote_addr = hr.remote_addr;
  r.peer_addr = hr.remote_addr;
  r.peer_port = hr.remote_port;
  r.local_port = hr.local_port;
  r.host = r.header("Host");
  if (app.server_mode()) {
    // One trusted proxy in front of a server; elsewhere these headers are
    // anybody's to send and are ignored.
    if (auto v = last_value(r.header("X-Forwarded-For")); !v.empty()) r.remote_addr = v;
    if (auto v = last_value(r.header("X-Forwarded-Proto")); !v.empty()) r.scheme = v;
    if (auto v = last_value(r.header("X-Forwarded-Host")); !v.empty()) r.host = v;
  }
}

void write_response(const Response& resp, const Request& req, httplib::Response& out) {
  out.status = resp.status;
  for (const auto& [k, v] : resp.headers) out.headers.emplace(k, v);
  if (resp.close_connection) out.set_header("Connection", "close");
  if (resp.status == 304 || resp.status == 204 || (req.method == "HEAD" && resp.kind != Response::Kind::Buffered)) {
    if (resp.status != 304 && resp.status != 204) out.set_header("Content-Type", resp.content_type());
    return;
  }
  if (resp.kind == Response::Kind::File) {
    auto path = resp.file;
    out.set_content_provider(resp.stream_length, resp.content_type(),
                             [path](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::ifstream in(path, std::ios::binary);
                               if (!in) return false;
                               in.seekg(static_cast<std::streamoff>(offset));
                               std::vector<char> buf(std::min<size_t>(length, 65536));
                               in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
                               if (in.gcount() <= 0) return false;
                               sink.write(buf.data(), static_cast<size_t>(in.gcount()));
                               return true;
                             });
  } else if (resp.kind == Response::Kind::Streamed) {
    auto fn = resp.stream;
    if (resp.stream_length > 0) {
      out.set_content_provider(resp.stream_length, resp.content_type(),
                               [fn](size_t offset, size_t, httplib::DataSink& sink) { return fn(offset, sink); });
    } else {
      out.set_chunked_content_provider(resp.content_type(),
                                       [fn](size_t offset, httplib::DataSink& sink) { return fn(offset, sink); });
    }
  } else {
    out.set_content(resp.body(), resp.content_type());
  }
}

// Set on the serving thread when an answer leaves part of the body unread.
thread_local bool t_abandoned = false;

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the connection a request came on (the HTTP layer doesn't hand it out).
int find_socket(int local_port, int remote_port) {
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir("/proc/self/fd"));
  if (!dir) return -1;
  while (dirent* e = readdir(dir.get())) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (!end || *end || fd < 0) continue;
    sockaddr_storage here{}, there{};
    socklen_t hl = sizeof here, tl = sizeof there;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&here), &hl) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&there), &tl) != 0) continue;
    if (port_of(here) == local_port && port_of(there) == remote_port) return static_cast<int>(fd);
  }
  return -1;
}

// After an answer that left the body unread: read and drop what the client
// is still sending for a moment, so it gets to read the answer, then stop
// reading. The HTTP layer then sees the end of the stream and closes,
// instead of taking the rest of the body for the next request.
void abandon_body(const httplib::Request& req) {
  int fd = find_socket(req.local_port, req.remote_port);
  if (fd < 0) return;
  char buf[65536];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
  }
  ::shutdown(fd, SHUT_RD);
}

}  // namespace

struct Listener::Impl {
  App& app;
  std::string host;
  httplib::Server svr;
  std::thread thread;

  Impl(App& a, std::string h, int threads) : app(a), host(std::move(h)) {
    // The library owns the pool it is given and deletes it when it stops.
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    svr.set_payload_max_length(8ULL * 1024 * 1024 * 1024);
    svr.set_keep_alive_timeout(5);
    // The library's default would share the port with another listener
    // (SO_REUSEPORT); a second copy must be refused instead. Children started
    // later (the browser launcher) must not inherit the socket either. The
    // answer's head and body go out in separate writes: without TCP_NODELAY
    // (which accepted connections take over from this socket) the body waits
    // for the browser's delayed acknowledgement, some 40 ms per answer.
    svr.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);
    });
    auto plain = [this](const httplib::Request& hr, httplib::Response& out) { answer(hr, out, nullptr); };
    auto with_body = [this](const httplib::Request& hr, httplib::Response& out, const httplib::ContentReader& reader) {
      answer(hr, out, &reader);
    };
    svr.Get(".*", plain);
    svr.Options(".*", plain);
    svr.Delete(".*", plain);
    svr.Post(".*", with_body);
    svr.Put(".*", with_body);
    svr.Patch(".*", with_body);
    svr.Delete(".*", with_body);
    svr.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& hr, httplib::Response& out) {
          if (out.has_header(APP_MARK)) return httplib::Server::HandlerResponse::Unhandled;
          Request r(app, hr.method.empty() ? "GET" : hr.method, "/");
          fill_request(app, r, hr);
          Response resp = answer_transport_error(app, r, out.status);
          out.headers.clear();
          write_response(resp, r, out);
          return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_logger([](const httplib::Request& hr, const httplib::Response&) {
      if (!t_abandoned) return;
      t_abandoned = false;
      abandon_body(hr);
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
      out.status = 500;
      out.set_content(plain_error("Something Went Wrong", "The app ran into a problem it didn't expect."),
                      "text/html; charset=utf-8");
    });
  }

  void answer(const httplib::Request& hr, httplib::Response& out, const httplib::ContentReader* reader) {
    Request r(app, hr.method, hr.target);
    fill_request(app, r, hr);
    if (reader) {
      BodySource src;
      src.read = [reader](httplib::ContentReceiver rcv) { return (*reader)(std::move(rcv)); };
      src.read_multipart = [reader](httplib::MultipartContentHeader h, httplib::ContentReceiver rcv) {
        return (*reader)(std::move(h), std::move(rcv));
      };
      r.set_body_source(std::move(src));
    }
    Response resp = app.handle(r);
    write_response(resp, r, out);
    if (resp.close_connection) t_abandoned = true;
  }
};

Listener::Listener(App& app, std::string host, int threads)
    : impl_(std::make_unique<Impl>(app, std::move(host), threads)) {}

Listener::~Listener() { stop(); }

void Listener::set_keep_alive(int seconds) { impl_->svr.set_keep_alive_timeout(seconds); }

int Listener::bind(int port) {
  if (port == 0) {
    port_ = impl_->svr.bind_to_any_port(impl_->host);
    if (port_ <= 0) throw kr::Error("can't listen on " + impl_->host);
  } else {
    if (!impl_->svr.bind_to_port(impl_->host, port)) {
      throw kr::Error("can't listen on " + impl_->host + " port " + std::to_string(port));
    }
    port_ = port;
  }
  impl_->app.freeze();
  return port_;
}

void Listener::run() { impl_->svr.listen_after_bind(); }

void Listener::start() {
  impl_->thread = std::thread([this] { run(); });
  // Answer only once the accept loop is up, so a caller can connect at once.
  for (int i = 0; i < 5000 && !impl_->svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Listener::stop() {
  if (impl_->svr.is_running()) impl_->svr.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Listener::address() const {
  std::string h = impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host;
  return "http://" + h + ":" + std::to_string(port_) + "/";
}

void serve(App& app, int port, std::ostream& out, const std::function<void(Listener&)>& ready) {
  Listener l(app, "127.0.0.1", 8);
  l.bind(port);
  out << "Kestrum is running at " << l.address() << std::endl;
  log::info("serving on " + l.address());
  if (ready) ready(l);
  l.run();
}

}  // namespace kr::web
