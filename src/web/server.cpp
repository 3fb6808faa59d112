// The HTTP layer: GNU libmicrohttpd reads and writes the connections on one
// epoll thread, and a pool of workers runs each request through the App.
//
// A connection costs no worker while it is idle or still sending its head:
// the library holds it in its event loop. Once a head is complete the
// connection is suspended and its request handed to a worker; the body is
// read only when the pipeline asks for it, passed from the network thread to
// the worker piece by piece (the network thread parks the connection while
// the worker has a piece to take), so the library never buffers a body.
// When the pipeline answers without reading the whole body (an unknown
// address, a refusal, a body over its limit) the rest of the body is still
// read and dropped before the answer goes, up to a bound, and the connection
// is closed after it. A browser reads the answer only once it has sent the
// whole body, and a connection closed with a body still coming is reset,
// which loses the answer on the way: the person would see "connection was
// reset" instead of what the program had to say. A client that waits for
// "100 Continue" has sent no body yet and is answered at once.
//
// The library's own limits cover a head's size (its per-connection memory),
// idle connections (its time-out) and connections per address; the rest is
// here: the number of header lines, and a deadline for a whole head, which a
// client sending a byte at a time would otherwise stretch for ever.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "core/text.h"
#include "web/app.h"

namespace kr::web {

namespace {

using Clock = std::chrono::steady_clock;

// What a connection is doing, for the head deadline. Written on the network
// thread, read by the watchman; both under Impl::conns_mu.
struct ConnInfo {
  int fd = -1;
  Clock::time_point waiting_since;  // accepted, or the last answer sent
  Clock::time_point line_at;        // the request line of the head being read
  bool line_seen = false;
  bool head_done = false;                                // a request is being answered
  bool served = false;                                   // an earlier request on this connection was answered
  std::shared_ptr<Map> facts = std::make_shared<Map>();  // Request::connection_facts
};

std::string address_text(const sockaddr* sa, int* port) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa && sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    if (port) *port = ntohs(in->sin_port);
  } else if (sa && sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    if (port) *port = ntohs(in6->sin6_port);
  }
  return buf;
}

}  // namespace

// One request between the network thread and its worker.
struct Exchange {
  MHD_Connection* conn = nullptr;
  int fd = -1;         // the connection's socket
  std::string target;  // the request line's target, as sent
  std::string method;
  Headers headers;
  std::string peer;
  int peer_port = -1;
  std::shared_ptr<Map> facts;  // the connection's
  bool started = false;        // the head was complete and the request handed on
  bool has_body = false;       // the head announces a body
  bool at_end = false;         // the library is past the (empty) body
  bool waits_to_send = false;  // the head asks for "100 Continue" before the body
  int refuse_status = 0;       // answered by the HTTP layer alone (431)

  std::mutex mu;
  std::condition_variable cv;
  // Body hand-over.
  enum class Body { NotAsked, Asked, Flowing } body = Body::NotAsked;
  std::string pending;    // body bytes the worker hasn't taken yet
  bool body_end = false;  // the library has passed the whole body
  bool gone = false;      // the library closed the connection
  bool aborted = false;   // the listener stops: no more body is read
  bool parked = false;    // suspended, waiting for the worker
  uint64_t drained = 0;   // body bytes dropped after the answer was ready
  bool draining = false;  // the answer waits while the library reads the body to its end
  Clock::time_point answered_at;
  // The answer.
  MHD_Response* response = nullptr;
  unsigned status = 0;
  bool answered = false;  // the worker is done (response may be null: close)
  bool queued = false;
  bool in_flight = false;  // handed to the workers and not yet completed by the library
};

struct Listener::Impl {
  App& app;
  std::string host;
  ListenerLimits limits;
  int listen_fd = -1;
  int port = 0;
  MHD_Daemon* daemon = nullptr;

  // Workers.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<Exchange>> queue;
  std::unordered_set<Exchange*> active;  // handed to the pipeline, not yet answered
  std::vector<std::thread> workers;
  bool stopping = false;
  bool started = false;
  // Requests handed to the workers whose answer the library has not yet
  // finished sending (or given up on); a stop waits for them.
  // Counted without the lock; the lock is taken only to tell a waiting stop
  // that the last one is done.
  std::atomic<int> in_flight{0};
  std::condition_variable drained_cv;
  // How long a stop waits for answers already made to reach their clients.
  static constexpr auto DRAIN_WAIT = std::chrono::seconds(5);

  // Connections, for the head deadline.
  std::mutex conns_mu;
  std::unordered_set<ConnInfo*> conns;
  std::thread watchman;
  std::condition_variable watch_cv;

  // run() waits here until stop().
  std::condition_variable run_cv;

  // Body bytes the network thread holds for a worker before it parks the connection.
  static constexpr size_t HANDOVER_MAX = 256 * 1024;
  // Body bytes still read and dropped after an answer was made before the
  // body's end, and for how long; past either the connection is closed.
  static constexpr uint64_t DRAIN_MAX = 512ULL * 1024 * 1024;
  static constexpr auto DRAIN_TIME = std::chrono::seconds(120);

  Impl(App& a, std::string h, ListenerLimits l) : app(a), host(std::move(h)), limits(l) {}

  // ---- the network thread ----

  static ConnInfo* info_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return i ? static_cast<ConnInfo*>(i->socket_context) : nullptr;
  }

  static void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* ci = new ConnInfo;
      const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      ci->fd = i ? i->connect_fd : -1;
      ci->waiting_since = Clock::now();
      *socket_context = ci;
      std::lock_guard lock(self->conns_mu);
      self->conns.insert(ci);
    } else {
      auto* ci = static_cast<ConnInfo*>(*socket_context);
      if (!ci) return;
      {
        // Before the library closes the socket, so the watchman never
        // touches a number the system may give to another file.
        std::lock_guard lock(self->conns_mu);
        self->conns.erase(ci);
      }
      delete ci;
      *socket_context = nullptr;
    }
  }

  // The request line is read: the exchange starts, holding the target as sent.
  static void* on_request_line(void* cls, const char* uri, MHD_Connection* c) {
    auto* self = static_cast<Impl*>(cls);
    if (ConnInfo* ci = info_of(c)) {
      std::lock_guard lock(self->conns_mu);
      ci->line_seen = true;
      ci->line_at = Clock::now();
    }
    auto* holder = new std::shared_ptr<Exchange>(std::make_shared<Exchange>());
    (*holder)->target = uri ? uri : "";
    return holder;
  }

  static void on_completed(void* cls, MHD_Connection* c, void** con_cls, MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    if (ConnInfo* ci = info_of(c)) {
      std::lock_guard lock(self->conns_mu);
      ci->head_done = false;
      ci->line_seen = false;
      ci->served = true;
      ci->waiting_since = Clock::now();
    }
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (!holder) return;
    Exchange& ex = **holder;
    bool was_in_flight = false;
    {
      std::lock_guard lock(ex.mu);
      ex.gone = true;
      was_in_flight = std::exchange(ex.in_flight, false);
      if (ex.response && !ex.queued) {
        MHD_destroy_response(ex.response);
        ex.response = nullptr;
      }
    }
    ex.cv.notify_all();
    if (was_in_flight && self->in_flight.fetch_sub(1) == 1) {
      std::lock_guard lock(self->mu);
      self->drained_cv.notify_all();
    }
    delete holder;
    *con_cls = nullptr;
  }

  static MHD_Result add_header(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* ex = static_cast<Exchange*>(cls);
    ex->headers.emplace(key ? key : "", value ? value : "");
    return MHD_YES;
  }

  // Parks the connection until the worker wakes it; under ex.mu.
  static void park(Exchange& ex) {
    MHD_suspend_connection(ex.conn);
    ex.parked = true;
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                               const char* upload_data, size_t* upload_size, void** con_cls) {
    auto* self = static_cast<Impl*>(cls);
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(*con_cls);
    if (!holder) return MHD_NO;
    std::shared_ptr<Exchange> ex = *holder;
    if (!ex->started) return self->begin(c, method, ex);
    std::unique_lock lock(ex->mu);
    if (ex->gone) return MHD_NO;
    if (ex->answered) {
      if (*upload_size > 0) {
        // The answer was made while the body still came: the rest is
        // dropped, and the answer goes at the body's end.
        ex->drained += *upload_size;
        *upload_size = 0;
        return ex->drained > DRAIN_MAX || Clock::now() - ex->answered_at > DRAIN_TIME ? MHD_NO : MHD_YES;
      }
      if (!ex->response) return MHD_NO;
      if (ex->body == Exchange::Body::NotAsked && !ex->has_body && !ex->at_end) {
        // Answered from the head alone: let the library reach the end of the
        // request first, or it would close a connection that can carry more.
        ex->at_end = true;
        return MHD_YES;
      }
      if (ex->has_body && ex->body != Exchange::Body::Flowing && !ex->draining && !ex->waits_to_send) {
        // Answered before the library began on the body: let it read the
        // body (dropped above); its end comes back here with nothing.
        ex->draining = true;
        return MHD_YES;
      }
      MHD_Result r = MHD_queue_response(c, ex->status, ex->response);
      MHD_destroy_response(ex->response);
      ex->response = nullptr;
      ex->queued = true;
      return r;
    }
    if (*upload_size > 0) {
      if (ex->pending.size() >= HANDOVER_MAX) {
        // The worker hasn't taken the last pieces: keep this one until it has.
        park(*ex);
        return MHD_YES;
      }
      ex->pending.append(upload_data, *upload_size);
      *upload_size = 0;
      lock.unlock();
      ex->cv.notify_all();
      return MHD_YES;
    }
    switch (ex->body) {
      case Exchange::Body::NotAsked:
        // Woken without an answer or a wish for the body: wait again.
        park(*ex);
        return MHD_YES;
      case Exchange::Body::Asked:
        // The worker wants the body: let the library read it.
        ex->body = Exchange::Body::Flowing;
        return MHD_YES;
      case Exchange::Body::Flowing:
        // The whole body was passed on; wait for the answer.
        ex->body_end = true;
        park(*ex);
        lock.unlock();
        ex->cv.notify_all();
        return MHD_YES;
    }
    return MHD_NO;
  }

  MHD_Result begin(MHD_Connection* c, const char* method, const std::shared_ptr<Exchange>& ex) {
    if (ConnInfo* ci = info_of(c)) {
      std::lock_guard lock(conns_mu);
      ci->head_done = true;
    }
    ex->started = true;
    ex->conn = c;
    ex->method = method ? method : "";
    MHD_get_connection_values(c, MHD_HEADER_KIND, add_header, ex.get());
    {
      auto cl = ex->headers.find("Content-Length");
      auto te = ex->headers.find("Transfer-Encoding");
      ex->has_body = (cl != ex->headers.end() && cl->second != "0") || te != ex->headers.end();
      auto expect = ex->headers.find("Expect");
      ex->waits_to_send =
          expect != ex->headers.end() && text::ascii_lower(text::strip(expect->second)) == "100-continue";
    }
    if (ex->headers.size() > limits.head_lines) ex->refuse_status = 431;
    if (const MHD_ConnectionInfo* i = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      ex->peer = address_text(i->client_addr, &ex->peer_port);
    }
    if (ConnInfo* ci = info_of(c)) {
      ex->facts = ci->facts;
      ex->fd = ci->fd;
    }
    {
      std::lock_guard lock(mu);
      if (stopping) return MHD_NO;
      {
        std::lock_guard ex_lock(ex->mu);
        park(*ex);
      }
      ex->in_flight = true;
      ++in_flight;
      queue.push_back(ex);
    }
    // Woken outside the lock, so the worker doesn't wake only to wait for it.
    cv.notify_one();
    return MHD_YES;
  }

  // ---- the workers ----

  void fill_request(Request& r, Exchange& ex) {
    r.headers = ex.headers;
    r.remote_addr = ex.peer;
    r.peer_addr = ex.peer;
    r.peer_port = ex.peer_port;
    r.local_port = port;
    r.connection_facts = ex.facts;
    // Only a read is given up with its client: a change the client sent
    // is carried through even when nobody waits for its answer.
    if (reads_only(ex)) r.client_gone = [&ex] { return client_left(ex); };
    r.host = r.header("Host");
    // One proxy in front of a server is believed, and only when it speaks
    // from this machine: elsewhere these headers are anybody's to send.
    if (app.server_mode() && is_loopback(ex.peer)) {
      if (auto v = last_forwarded(r.header("X-Forwarded-For")); !v.empty()) r.remote_addr = v;
      if (auto v = last_forwarded(r.header("X-Forwarded-Proto")); !v.empty()) r.scheme = v;
      if (auto v = last_forwarded(r.header("X-Forwarded-Host")); !v.empty()) r.host = v;
    }
  }

  // Whether the client has closed its end: the library saw it go, or, while
  // the connection is parked (the library neither reads nor closes it), its
  // socket reports the peer's hang-up. A client that only shuts down its
  // sending side counts as gone too; browsers and HTTP clients don't.
  static bool client_left(Exchange& ex) {
    std::lock_guard lock(ex.mu);
    if (ex.gone) return true;
    if (!ex.parked || ex.fd < 0) return false;
    pollfd p{ex.fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  static bool reads_only(const Exchange& ex) { return ex.method == "GET" || ex.method == "HEAD"; }

  // Wakes the network thread when it waits for this exchange; under ex.mu.
  static void wake(Exchange& ex) {
    if (ex.parked && !ex.gone) {
      ex.parked = false;
      MHD_resume_connection(ex.conn);
    }
  }

  bool read_body(Exchange& ex, const BodyChunk& chunk) {
    std::unique_lock lock(ex.mu);
    if (ex.gone || ex.aborted) return false;
    ex.body = Exchange::Body::Asked;
    wake(ex);
    while (true) {
      ex.cv.wait(lock, [&] { return ex.gone || ex.aborted || !ex.pending.empty() || ex.body_end; });
      if (ex.aborted) return false;
      if (!ex.pending.empty()) {
        std::string piece;
        piece.swap(ex.pending);
        wake(ex);
        lock.unlock();
        bool more = chunk(piece.data(), piece.size());
        lock.lock();
        if (!more) return false;
        continue;
      }
      if (ex.gone) return false;
      return true;  // body_end, nothing left
    }
  }

  // Takes a buffered answer's body over: the library sends it from where it
  // is and frees it with the response.
  static MHD_Response* to_mhd(const Request& req, Response& resp) {
    MHD_Response* out = nullptr;
    const bool no_body = resp.status == 304 || resp.status == 204 || resp.status < 200;
    if (no_body) {
      out = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else if (resp.kind == Response::Kind::File && req.method != "HEAD") {
      int fd = ::open(resp.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return nullptr;
      out = MHD_create_response_from_fd_at_offset64(resp.stream_length, fd, resp.file_offset);
      if (!out) ::close(fd);
    } else if (resp.kind == Response::Kind::Streamed && req.method != "HEAD") {
      auto* fn = new std::function<int64_t(uint64_t, char*, size_t)>(resp.stream);
      out = MHD_create_response_from_callback(
          resp.stream_length > 0 ? resp.stream_length : MHD_SIZE_UNKNOWN, 64 * 1024,
          [](void* cls, uint64_t pos, char* buf, size_t max) -> ssize_t {
            auto& f = *static_cast<std::function<int64_t(uint64_t, char*, size_t)>*>(cls);
            int64_t n;
            try {
              n = f(pos, buf, max);
            } catch (const std::exception&) {
              n = -1;
            }
            if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
            if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
            return static_cast<ssize_t>(n);
          },
          fn, [](void* cls) { delete static_cast<std::function<int64_t(uint64_t, char*, size_t)>*>(cls); });
      if (!out) delete fn;
    } else if (resp.kind == Response::Kind::Buffered) {
      auto* body = new std::string(resp.take_body());
      out = MHD_create_response_from_buffer_with_free_callback_cls(
          body->size(), body->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, body);
      if (!out) delete body;
    } else {
      // A HEAD request for a file or a stream: the head alone.
      out = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    }
    if (!out) return nullptr;
    for (const auto& [k, v] : resp.headers) MHD_add_response_header(out, k.c_str(), v.c_str());
    if (!no_body && !resp.has_header("Content-Type")) {
      MHD_add_response_header(out, "Content-Type", resp.content_type().c_str());
    }
    if (resp.close_connection) MHD_add_response_header(out, "Connection", "close");
    return out;
  }

  void answer(const std::shared_ptr<Exchange>& exp) {
    Exchange& ex = *exp;
    MHD_Response* out = nullptr;
    int status = 500;
    // A read whose client hung up while it waited for a worker is not
    // worked on at all: the connection is closed without an answer.
    if (!(reads_only(ex) && client_left(ex))) {
      try {
        Request r(app, ex.method, ex.target);
        fill_request(r, ex);
        if (ex.refuse_status) {
          Response resp = answer_transport_error(app, r, ex.refuse_status);
          status = resp.status;
          out = to_mhd(r, resp);
        } else {
          BodySource src;
          src.read = [this, &ex](const BodyChunk& chunk) { return read_body(ex, chunk); };
          r.set_body_source(std::move(src));
          Response resp = app.handle(r);
          status = resp.status;
          out = to_mhd(r, resp);
        }
      } catch (const std::exception& e) {
        log::exception("a request couldn't be answered", e);
        out = nullptr;
      }
    }
    std::lock_guard lock(ex.mu);
    if (ex.gone) {
      if (out) MHD_destroy_response(out);
      return;
    }
    ex.response = out;
    ex.status = static_cast<unsigned>(status);
    ex.answered = true;
    ex.answered_at = Clock::now();
    wake(ex);
  }

  void work() {
    std::shared_ptr<Exchange> done;
    while (true) {
      std::shared_ptr<Exchange> ex;
      {
        // The last answer's bookkeeping and the next request share one
        // taking of the lock.
        std::unique_lock lock(mu);
        if (done) active.erase(done.get());
        cv.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        ex = std::move(queue.front());
        queue.pop_front();
        if (stopping) {
          // Not begun: close it unanswered.
          std::lock_guard ex_lock(ex->mu);
          ex->answered = true;
          wake(*ex);
          continue;
        }
        active.insert(ex.get());
      }
      done.reset();  // freed outside the lock (kept till now so its address wasn't reused)
      answer(ex);
      done = std::move(ex);
    }
  }

  // ---- the head deadline ----

  void watch() {
    std::unique_lock stop_lock(mu);
    while (!stopping) {
      watch_cv.wait_for(stop_lock, std::chrono::milliseconds(250));
      if (stopping) break;
      stop_lock.unlock();
      const auto now = Clock::now();
      const auto head = std::chrono::seconds(limits.head_deadline_seconds);
      const auto idle = std::chrono::seconds(limits.idle_seconds);
      {
        std::lock_guard lock(conns_mu);
        for (ConnInfo* ci : conns) {
          if (ci->head_done || ci->fd < 0) continue;
          bool late;
          if (ci->line_seen)
            late = now - (ci->served ? ci->line_at : ci->waiting_since) > head;
          else
            late = now - ci->waiting_since > (ci->served ? idle : head);
          // The library sees the end of the stream and closes the connection.
          if (late) ::shutdown(ci->fd, SHUT_RDWR);
        }
      }
      stop_lock.lock();
    }
  }
};

ListenerLimits limits_for(const App& app, int threads) {
  ListenerLimits l;
  l.threads = threads;
  if (app.server_mode()) l.per_address = 64;
  return l;
}

Listener::Listener(App& app, std::string host, int threads)
    : Listener(app, std::move(host), limits_for(app, threads)) {}

Listener::Listener(App& app, std::string host, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(app, std::move(host), limits)) {}

Listener::~Listener() {
  stop();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

const ListenerLimits& Listener::limits() const { return impl_->limits; }

int Listener::bind(int port) {
  const std::string& host = impl_->host;
  const bool v6 = host.find(':') != std::string::npos;
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) throw kr::Error("can't listen on " + host);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1) throw kr::Error("can't listen on " + host);
    len = sizeof *a;
  }
  // Not shared with another listener (no SO_REUSEPORT): a second copy must
  // be refused. Programs started later must not inherit the socket.
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw kr::Error("can't listen on " + host);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 511) != 0) {
    ::close(fd);
    if (port == 0) throw kr::Error("can't listen on " + host);
    throw kr::Error("can't listen on " + host + " port " + std::to_string(port));
  }
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
  impl_->listen_fd = fd;
  impl_->port = port_;
  impl_->app.freeze();
  return port_;
}

void Listener::start() {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  if (m.started) return;
  if (m.listen_fd < 0) throw kr::Error("the listener isn't bound");
  m.stopping = false;
  const ListenerLimits& l = m.limits;
  m.daemon = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &Impl::on_request, &m,
      MHD_OPTION_LISTEN_SOCKET, m.listen_fd, MHD_OPTION_CONNECTION_MEMORY_LIMIT, l.head_bytes,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(l.idle_seconds), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(l.connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(l.per_address),
      MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &m, MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_request_line, &m,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, &m, MHD_OPTION_END);
  if (!m.daemon) throw kr::Error("can't serve on " + m.host + " port " + std::to_string(port_));
  for (int i = 0; i < l.threads; ++i) m.workers.emplace_back([&m] { m.work(); });
  m.watchman = std::thread([&m] { m.watch(); });
  m.started = true;
}

void Listener::run() {
  start();
  Impl& m = *impl_;
  std::unique_lock lock(m.mu);
  m.run_cv.wait(lock, [&] { return !m.started || m.stopping; });
}

void Listener::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.started || m.stopping) return;
    m.stopping = true;
    // New connections are no longer taken; the socket stays ours to close.
    MHD_quiesce_daemon(m.daemon);
    // Requests waiting for the body give up at once.
    for (Exchange* ex : m.active) {
      std::lock_guard ex_lock(ex->mu);
      ex->aborted = true;
      ex->cv.notify_all();
    }
  }
  m.cv.notify_all();
  m.watch_cv.notify_all();
  for (auto& t : m.workers) t.join();
  m.workers.clear();
  if (m.watchman.joinable()) m.watchman.join();
  // Every suspended connection has been woken by its worker. Answers still
  // on their way out are let finish (a bounded wait: a client that stopped
  // reading can't hold the stop); then the library closes what is left.
  {
    std::unique_lock lock(m.mu);
    m.drained_cv.wait_for(lock, Impl::DRAIN_WAIT, [&] { return m.in_flight == 0; });
  }
  MHD_stop_daemon(m.daemon);
  m.daemon = nullptr;
  {
    std::lock_guard lock(m.mu);
    m.started = false;
  }
  m.run_cv.notify_all();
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
