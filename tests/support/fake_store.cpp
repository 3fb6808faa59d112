#include "support/fake_store.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "core/json.h"
#include "db/db.h"
#include "secrets/secrets.h"

namespace kr::testing {

namespace {

void write_all(int fd, const std::string& bytes, std::atomic<uint64_t>* counted = nullptr) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
    if (counted) *counted += static_cast<uint64_t>(n);
  }
}

// Waits up to `seconds` for the peer of `fd` to close (or `stopping`);
// true when it closed.
bool peer_closed(int fd, int seconds, const std::atomic<bool>& stopping) {
  for (int waited = 0; waited < seconds * 10 && !stopping; ++waited) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c;
      if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

}  // namespace

Map store_record(const std::string& url, const std::string& key, const std::string& secret) {
  return Map{{"url", Value(url)}, {"key", Value(key)}, {"secret", Value(secrets::lock(secret))}};
}

void save_store_record(const std::string& url, const std::string& key, const std::string& secret) {
  auto conn = db::connect();
  conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings', ?)",
                {Value(json::dumps(Value(store_record(url, key, secret))))});
  conn->execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1)");
  conn->commit();
}

RefundsStore::RefundsStore() {
  server().Get(R"(/wp-json/wc/v3/orders/(\d+)/refunds)", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(answer_mu_);
    res.status = status_;
    if (!body_.empty()) res.set_content(body_, "application/json");
  });
  start();
}

void RefundsStore::answer(int status, const std::string& body) {
  std::lock_guard<std::mutex> lock(answer_mu_);
  status_ = status;
  body_ = body;
}

OrdersStore::OrdersStore() {
  server().Get("/wp-json/wc/v3/orders", [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu_);
    ++arrived_;
    reads_.push_back(req.params);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    if (fail_) {
      res.status = fail_;
      res.set_content(R"({"code":"woocommerce_rest_error","message":"Something went wrong"})", "application/json");
      return;
    }
    size_t page = 1;
    try {
      page = static_cast<size_t>(std::stoul(req.get_param_value("page")));
    } catch (const std::exception&) {
    }
    const std::string body = page >= 1 && page <= bodies_.size() ? bodies_[page - 1] : "[]";
    const std::string total = total_set_ ? total_.value_or("") : std::to_string(bodies_.size());
    if (!total_set_ || total_) res.set_header("X-WP-TotalPages", total);
    if (date_) res.set_header("Date", *date_);
    res.set_content(body, "application/json");
  });
  start();
}

OrdersStore::~OrdersStore() {
  release();
  stop();
}

void OrdersStore::pages(std::vector<std::string> bodies) {
  std::lock_guard<std::mutex> lock(mu_);
  bodies_ = std::move(bodies);
}

void OrdersStore::total_pages(std::optional<std::string> header) {
  std::lock_guard<std::mutex> lock(mu_);
  total_ = std::move(header);
  total_set_ = true;
}

void OrdersStore::date(std::optional<std::string> header) {
  std::lock_guard<std::mutex> lock(mu_);
  date_ = std::move(header);
}

void OrdersStore::fail_with(int status) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_ = status;
}

void OrdersStore::hold() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void OrdersStore::release() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = false;
  cv_.notify_all();
}

void OrdersStore::wait_for(size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
}

std::vector<httplib::Params> OrdersStore::reads() {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

FakeStore::FakeStore() : server_(std::make_unique<httplib::Server>()) {
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(PeerServer::Seen{req.method, req.path, req.body, req.headers, req.params});
  });
}

FakeStore::FakeStore(X509* cert, EVP_PKEY* key) : server_(std::make_unique<httplib::SSLServer>(cert, key)), tls_(true) {
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(PeerServer::Seen{req.method, req.path, req.body, req.headers, req.params});
  });
}

FakeStore::~FakeStore() { stop(); }

void FakeStore::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FakeStore::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeStore::url(const std::string& host) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::vector<PeerServer::Seen> FakeStore::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return seen_;
}

RawPeer::RawPeer(std::string head, std::string body, bool hold_body)
    : head_(std::move(head)), body_(std::move(body)), hold_(hold_body) {
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      write_all(c, head_);
      // A client refusing the answer by its head closes; one that reads on
      // waits for the body, which then comes.
      if (!hold_ || !peer_closed(c, 20, stopping_)) write_all(c, body_, &written_);
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  });
}

RawPeer::~RawPeer() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

SilentPeer::SilentPeer() : SilentPeer(nullptr, nullptr) {}

SilentPeer::SilentPeer(X509* cert, EVP_PKEY* key) {
  if (cert) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
  }
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    std::vector<int> held;
    std::vector<SSL*> sessions;
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      held.push_back(c);
      if (ctx_) {
        SSL* s = SSL_new(ctx_);
        SSL_set_fd(s, c);
        SSL_accept(s);
        sessions.push_back(s);
      }
    }
    for (SSL* s : sessions) SSL_free(s);
    for (int c : held) ::close(c);
  });
}

SilentPeer::~SilentPeer() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
  if (ctx_) SSL_CTX_free(ctx_);
}

}  // namespace kr::testing
