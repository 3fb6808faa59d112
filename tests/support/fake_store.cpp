/*
 * Runs loopback HTTP servers, and two raw socket peers, that play a web shop towards a client
 * under test. A derived store registers its routes on server() in its constructor and then calls
 * start(), so routes exist before the first request. The test thread changes the script through
 * setters while server threads read it in the handlers, so both sides take the store's mutex. The
 * request log sits in the base under a mutex of its own, which lets count() and batches() read it
 * without the script's lock. The raw peers accept on their own thread and end when their listening
 * socket is shut down.
 */
#include "support/fake_store.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "db/db.h"
#include "secrets/secrets.h"

namespace kr::testing {

namespace {

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would end the test process. `counted` grows
// by what each send() accepted, so it stays exact when the peer leaves midway.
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
  // Each round polls for at most 100 ms, so 20 seconds means at most 200 rounds and `stopping` is
  // noticed within about a tenth of a second.
  for (int waited = 0; waited < seconds * 10 && !stopping; ++waited) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c;
      // Readable can mean data or end of stream. Peeking one byte tells them apart without
      // consuming anything: 0 is an orderly close, a negative result a broken connection.
      if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

}  // namespace

Map store_record(const std::string& url, const std::string& key, const std::string& secret) {
  return Map{{"url", Value(url)}, {"key", Value(key)}, {"secret", Value(secrets::lock(secret))}};
}

// Replaces an earlier settings record, but leaves a store row with id 1 as it is if there is one.
// Both writes share one commit.
void save_store_record(const std::string& url, const std::string& key, const std::string& secret) {
  auto conn = db::connect();
  conn->execute("INSERT OR REPLACE INTO meta (k, v) VALUES ('woo_settings', ?)",
                {Value(json::dumps(Value(store_record(url, key, secret))))});
  conn->execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (1, 'Main', 1)");
  conn->commit();
}

RefundsStore::RefundsStore() {
  // The order id in the path is matched but not used: every order gets the same answer. The lock
  // keeps a status from being paired with the body of another answer() call.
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
    // Counted and logged before the hold, so wait_for() and reads() also see requests that are
    // still waiting. cv_ serves both wait_for() and held requests, hence notify_all.
    ++arrived_;
    reads_.push_back(req.params);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !held_; });
    // Read after the hold, as are the pages and headers below, so a test can hold a request,
    // change the script and then release it into the new answer.
    if (fail_) {
      res.status = fail_;
      res.set_content(R"({"code":"woocommerce_rest_error","message":"Something went wrong"})", "application/json");
      return;
    }
    // A missing or non-numeric page makes stoul throw and leaves page 1. With two bodies set, page
    // 2 gives bodies_[1], while page 3 and page 0 give an empty list.
    size_t page = 1;
    try {
      page = static_cast<size_t>(std::stoul(req.get_param_value("page")));
    } catch (const std::exception&) {
    }
    const std::string body = page >= 1 && page <= bodies_.size() ? bodies_[page - 1] : "[]";
    // Three cases: total_pages() never called sends the number of bodies, a given value is sent as
    // it is, and nullopt leaves the header out.
    const std::string total = total_set_ ? total_.value_or("") : std::to_string(bodies_.size());
    if (!total_set_ || total_) res.set_header("X-WP-TotalPages", total);
    if (date_) res.set_header("Date", *date_);
    res.set_content(body, "application/json");
  });
  start();
}

// Held requests must be let go first: stop() joins the server thread, which waits for running
// handlers, and a handler still waiting on cv_ would block it for good. Stopping here also ends
// the handlers before the members they use are destroyed.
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

// Gives up after 30 seconds without reporting it, so a caller that depends on the count has to
// check reads() itself.
void OrdersStore::wait_for(size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; });
}

std::vector<httplib::Params> OrdersStore::reads() {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

ShopStore::ShopStore() {
  const std::string order = R"(/wp-json/wc/v3/orders/(\d+))";
  // The name is captured by value because the handlers outlive this constructor. A pattern has to
  // match the whole path, so the plain order route doesn't catch /notes or /refunds.
  auto route = [this](std::string name) {
    return [this, name](const httplib::Request& req, httplib::Response& res) { answer(name, req, res); };
  };
  server().Get(order, route("order"));
  server().Put(order, route("order"));
  server().Get(order + "/notes", route("notes"));
  server().Post(order + "/notes", route("notes"));
  server().Post(order + "/refunds", route("refunds"));
  server().Get(R"(/wp-json/wc-shipment-tracking/v3/orders/(\d+)/shipment-trackings)", route("trackings"));
  server().Get("/wp-json/wc/v3/orders", route("orders_list"));
  server().Get("/wp-json/wc/v3/products", route("products"));
  server().Get(R"(/wp-json/wc/v3/products/(\d+)/variations)", route("variations"));
  server().Post("/wp-json/wc/v3/products/batch", route("products_batch"));
  server().Post(R"(/wp-json/wc/v3/products/(\d+)/variations/batch)", route("variations_batch"));
  start();
}

ShopStore::~ShopStore() { stop(); }

// Members in `more` replace the defaults whole: {"refunds": [...]} takes the place of the empty
// list. Adding an id again replaces that order, and text that isn't JSON throws.
void ShopStore::add_order(int64_t id, const std::string& status, const std::string& more) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  nlohmann::ordered_json o = {{"id", id},
                              {"status", status},
                              {"refunds", nlohmann::ordered_json::array()},
                              {"meta_data", nlohmann::ordered_json::array()},
                              {"notes", nlohmann::ordered_json::array()}};
  const auto extra = nlohmann::ordered_json::parse(more);
  for (const auto& [k, v] : extra.items()) o[k] = v;
  orders_[id] = o;
}

// Returns a copy, or a JSON null for an unknown id.
nlohmann::ordered_json ShopStore::order(int64_t id) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  auto it = orders_.find(id);
  return it == orders_.end() ? nlohmann::ordered_json() : it->second;
}

void ShopStore::trackings(int64_t id, const std::string& body) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  trackings_[id] = body;
}

void ShopStore::fail(const std::string& method, const std::string& route, int status, int times,
                     const std::string& body) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  failures_.push_back({method, route, status, times, body});
}

void ShopStore::clear_failures() {
  std::lock_guard<std::mutex> lock(shop_mu_);
  failures_.clear();
}

void ShopStore::delay(std::chrono::microseconds d) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  delay_ = d;
}

// The size check comes first, since the subtraction would wrap around for a path shorter than
// `tail`.
size_t ShopStore::count(const std::string& method, const std::string& tail) {
  size_t n = 0;
  for (const auto& r : requests())
    if (r.method == method && r.path.size() >= tail.size() &&
        r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0)
      ++n;
  return n;
}

void ShopStore::answer(const std::string& route, const httplib::Request& req, httplib::Response& res) {
  std::chrono::microseconds wait{0};
  {
    // The delay is copied under the lock and slept without it, so a slow answer doesn't block
    // other requests or the test's own calls.
    std::lock_guard<std::mutex> lock(shop_mu_);
    wait = delay_;
  }
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
  std::lock_guard<std::mutex> lock(shop_mu_);
  auto json_error = [&](int status, const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::ordered_json{{"code", "error"}, {"message", message}}.dump(), "application/json");
  };
  // The first entry that matches and is due wins, in the order added. Spent entries stay in the
  // list with times 0 and are passed over. A skipped entry counts down and lets the request go on
  // to later entries; a request answered by an earlier entry doesn't count for the later ones.
  for (auto& f : failures_) {
    if (f.times <= 0 || f.method != req.method || f.route != route) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    --f.times;
    if (f.status == 0) {
      // An answer that promises a body and breaks off before it.
      res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
    } else if (f.body.empty())
      json_error(f.status, "Scripted failure " + std::to_string(f.status));
    else {
      res.status = f.status;
      res.set_content(f.body, "application/json");
    }
    return;
  }
  if (route == "orders_list") {
    res.set_header("X-WP-TotalPages", "1");
    return res.set_content("[]", "application/json");
  }
  if (route == "products" || route == "variations" || route == "products_batch" || route == "variations_batch")
    return catalogue(route, req, res);
  // The list and catalogue routes have returned by now, so what remains are routes whose first
  // capture is an order id.
  const int64_t id = std::stoll(req.matches[1].str());
  if (route == "trackings") {
    auto t = trackings_.find(id);
    if (t == trackings_.end()) return json_error(404, "No route was found matching the URL and request method.");
    return res.set_content(t->second, "application/json");
  }
  auto it = orders_.find(id);
  if (it == orders_.end()) return json_error(404, "Invalid ID.");
  nlohmann::ordered_json& o = it->second;
  // Parsing without exceptions yields a discarded value for bad JSON. That is not an object, so
  // such a PUT changes nothing and answers the order as it stands.
  const auto body = nlohmann::ordered_json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  nlohmann::ordered_json out;
  if (route == "order") {
    // Merges the top level only: {"status": "completed"} keeps the other members, but a sent
    // meta_data list replaces the stored one.
    if (req.method == "PUT" && body.is_object())
      for (const auto& [k, v] : body.items()) o[k] = v;
    out = o;
  } else if (route == "notes") {
    if (req.method == "GET") {
      out = o["notes"];
    } else {
      // Notes and refunds draw from one counter, so their ids never coincide; the first is 9001.
      out = {{"id", ++next_id_},
             {"note", body.value("note", "")},
             {"customer_note", body.value("customer_note", false)},
             {"date_created", "2026-03-01T12:00:00"}};
      o["notes"].push_back(out);
    }
  } else if (route == "refunds") {
    // The amount is text and its total is the same text with a minus sign: "12.50" gives "-12.50".
    // The order keeps just the id and total, while the answer also carries amount and reason.
    const std::string amount = body.value("amount", "0");
    out = {{"id", ++next_id_}, {"amount", amount}, {"total", "-" + amount}, {"reason", body.value("reason", "")}};
    o["refunds"].push_back({{"id", out["id"]}, {"total", "-" + amount}});
  }
  res.set_content(out.dump(), "application/json");
}

void ShopStore::add_product(const nlohmann::ordered_json& p) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  products_.push_back(p);
}

void ShopStore::add_variation(int64_t parent, const nlohmann::ordered_json& v) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  variations_[parent].push_back(v);
}

// Returns a copy of the first product with this id, or a JSON null. A product without an id counts
// as -1.
nlohmann::ordered_json ShopStore::product(int64_t id) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  for (const auto& p : products_)
    if (p.value("id", int64_t{-1}) == id) return p;
  return nullptr;
}

nlohmann::ordered_json ShopStore::variation(int64_t parent, int64_t id) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  for (const auto& v : variations_[parent])
    if (v.value("id", int64_t{-1}) == id) return v;
  return nullptr;
}

void ShopStore::refuse(int64_t id, const nlohmann::ordered_json& error) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  refusals_[id] = error;
}

// The entry passes over n - 1 matching requests: with n = 3, skip starts at 2, two requests get
// through and the third fails.
void ShopStore::fail_nth(const std::string& method, const std::string& route, int n, int status) {
  std::lock_guard<std::mutex> lock(shop_mu_);
  Failure f{method, route, status, 1, ""};
  f.skip = n - 1;
  failures_.push_back(f);
}

// Includes batches that were answered with a failure, since the log takes every routed request.
// "/wp-json/wc/v3/products/batch" is given as "products/batch", and a body that isn't JSON as a
// discarded value.
std::vector<std::pair<std::string, nlohmann::ordered_json>> ShopStore::batches() {
  std::vector<std::pair<std::string, nlohmann::ordered_json>> out;
  const std::string api = "/wp-json/wc/v3/";
  for (const auto& r : requests())
    if (r.method == "POST" && r.path.size() > 6 && r.path.compare(r.path.size() - 6, 6, "/batch") == 0)
      out.emplace_back(r.path.substr(api.size()), nlohmann::ordered_json::parse(r.body, nullptr, false));
  return out;
}

// Called with shop_mu_ held.
void ShopStore::catalogue(const std::string& route, const httplib::Request& req, httplib::Response& res) {
  std::vector<nlohmann::ordered_json>* items = &products_;
  // Indexing the map creates an empty list for an unknown parent, so it answers an empty page, not
  // 404.
  if (route == "variations" || route == "variations_batch") items = &variations_[std::stoll(req.matches[1].str())];
  if (req.method == "GET") {
    const size_t per = req.has_param("per_page") ? std::stoul(req.get_param_value("per_page")) : 10;
    const size_t page = req.has_param("page") ? std::stoul(req.get_param_value("page")) : 1;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // With 25 items and per_page 10, page 2 covers indexes 10 to 19 and the header says (25 + 9) /
    // 10 = 3 pages. An empty list still counts as one page.
    for (size_t i = (page - 1) * per; i < items->size() && i < page * per; ++i) out.push_back((*items)[i]);
    res.set_header("X-WP-TotalPages", std::to_string(std::max<size_t>(1, (items->size() + per - 1) / per)));
    return res.set_content(out.dump(), "application/json");
  }
  const auto body = nlohmann::ordered_json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  nlohmann::ordered_json done = nlohmann::ordered_json::array();
  if (body.is_object() && body.contains("update") && body["update"].is_array())
    for (const auto& u : body["update"]) {
      const int64_t id = u.value("id", int64_t{-1});
      // Refusals go by id alone, whichever list the batch addresses, and are checked before the
      // item is touched.
      if (auto r = refusals_.find(id); r != refusals_.end()) {
        done.push_back({{"id", id}, {"error", r->second}});
        continue;
      }
      // The defaults differ, -1 for the update and -2 for the item, so two records without ids
      // never match. An update that finds no item adds nothing to the answer.
      for (auto& item : *items)
        if (item.value("id", int64_t{-2}) == id) {
          for (const auto& [k, v] : u.items()) item[k] = v;
          done.push_back(item);
        }
    }
  res.set_content(nlohmann::ordered_json{{"update", done}}.dump(), "application/json");
}

FakeStore::FakeStore() : server_(std::make_unique<httplib::Server>()) {
  // This handler runs after the route's own but before the answer is sent, so a client that has
  // its answer finds its request in requests(). A request held in its route is not listed yet.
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

// Binding first fixes the port before the thread starts. The wait for the server to run is bounded
// at 400 rounds of 5 ms, about 2 seconds.
void FakeStore::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Does nothing when not started or already stopped, so a derived destructor can call it and the
// base destructor again after it.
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
  // The socket must exist before the thread starts, because the thread reads fd_ at once.
  // Connections are served one at a time.
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    while (!stopping_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      // One recv() may bring only part of the head, so bytes are gathered until the blank line
      // that ends it, or until the client closes.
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
  // The flag goes first, then the shutdown wakes a blocked accept(). The descriptor is closed
  // after the join, so its number can't be reused while the thread still uses it.
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

SilentPeer::SilentPeer() : SilentPeer(nullptr, nullptr) {}

SilentPeer::SilentPeer(X509* cert, EVP_PKEY* key) {
  if (cert) {
    // The context takes its own references to the certificate and key, so the caller keeps and
    // frees its own.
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
      // Kept open until the thread ends: closing earlier would show the client an end of stream
      // instead of silence.
      held.push_back(c);
      if (ctx_) {
        SSL* s = SSL_new(ctx_);
        SSL_set_fd(s, c);
        // Blocks until this handshake ends, so later connections wait their turn.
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
