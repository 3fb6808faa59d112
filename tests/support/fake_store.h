// Fake WooCommerce stores on loopback for the store client's tests and for
// every feature that talks to a store: a scripted store (plain http, or TLS
// with a certificate of the test authority or any other) that records each
// request, a raw peer that answers with bytes as written (what an HTTP
// server library won't send: a short body, an announced length it never
// sends, odd header lines), and peers that connect and then never speak.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/value.h"
#include "support/testing.h"

namespace kr::testing {

// A settings record for a store at `url` with the secret locked with this
// data folder's key, as _meta gives it.
Map store_record(const std::string& url, const std::string& key = "ck_KEY123",
                 const std::string& secret = "cs_SECRET 456");
// The same record saved as store 1's (the meta row and the store row).
void save_store_record(const std::string& url, const std::string& key = "ck_KEY123",
                       const std::string& secret = "cs_SECRET 456");

// A store scripted per route on server(): plain http, or TLS serving `cert`
// with `key`. Every request is recorded before it is answered.
class FakeStore {
 public:
  FakeStore();
  FakeStore(X509* cert, EVP_PKEY* key);
  ~FakeStore();
  FakeStore(const FakeStore&) = delete;
  FakeStore& operator=(const FakeStore&) = delete;

  httplib::Server& server() { return *server_; }
  // Listens on 127.0.0.1 at a free port; returns once it is serving.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:P" or "https://" + host + ":P" (the certificate names
  // the host).
  std::string url(const std::string& host = "127.0.0.1") const;
  std::vector<PeerServer::Seen> requests();

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<PeerServer::Seen> seen_;
};

// A store serving, from its start, the refunds of any order
// (GET orders/{id}/refunds) as answer() last said: a JSON text with status
// 200 (a list of refunds, with or without their date_created, or anything
// else), or a failing status alone (404, 500).
class RefundsStore : public FakeStore {
 public:
  RefundsStore();
  void answer(int status, const std::string& body = "");

 private:
  std::mutex answer_mu_;
  int status_ = 200;
  std::string body_ = "[]";
};

// A store serving the list of changed orders (GET orders), page by page
// from pages(): page N's JSON text (past the last page, an empty list),
// with X-WP-TotalPages (the number of pages unless set, absent when set
// to none) and Date as set. On demand every answer is a failing status, or
// each request waits until let go.
class OrdersStore : public FakeStore {
 public:
  OrdersStore();
  ~OrdersStore();
  // Each page's body: a JSON list of store orders (or anything else).
  void pages(std::vector<std::string> bodies);
  void total_pages(std::optional<std::string> header);
  void date(std::optional<std::string> header);
  // Every orders request answers this status (0: answer normally).
  void fail_with(int status);
  // Requests wait until release() (or the store stops).
  void hold();
  void release();
  // Waits until `n` orders requests have arrived (answered or held).
  void wait_for(size_t n);
  // The query of each orders request, in order.
  std::vector<httplib::Params> reads();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
  std::optional<std::string> total_, date_;
  bool total_set_ = false;
  int fail_ = 0;
  bool held_ = false;
  size_t arrived_ = 0;
  std::vector<httplib::Params> reads_;
};

// A store that keeps its orders, for the pushes and tracking reads: GET and
// PUT orders/{id}, GET and POST orders/{id}/notes, POST orders/{id}/refunds,
// and the tracking plugin's GET .../shipment-trackings under /wp-json/.
// Each order is a JSON object {id, status, refunds, meta_data, notes}; a
// PUT merges its body in, a note or refund POST appends. An order it
// doesn't have answers 404. Failures are scripted per method and route,
// and every answer can wait a fixed delay first.
class ShopStore : public FakeStore {
 public:
  // The routes: "order", "notes", "refunds", "trackings".
  ShopStore();
  ~ShopStore();
  // Order `id` with its status; `more` members (refunds, meta_data, notes...)
  // merged in.
  void add_order(int64_t id, const std::string& status, const std::string& more = "{}");
  nlohmann::ordered_json order(int64_t id);
  // The plugin route's answer for order `id` (JSON text); without one the
  // route answers 404.
  void trackings(int64_t id, const std::string& body);
  // The next `times` requests of `method` on `route` answer `status` with
  // `body` (a JSON error message when empty); status 0 breaks the answer
  // off after its head, which the client takes as no answer.
  void fail(const std::string& method, const std::string& route, int status, int times = 1000000,
            const std::string& body = "");
  void clear_failures();
  // Every answer waits this long first.
  void delay(std::chrono::microseconds d);
  // The requests of `method` whose path ends with `tail`, in order.
  size_t count(const std::string& method, const std::string& tail);

  // The list of changed orders (route "orders_list") is always empty.
  // The catalogue, routes "products", "variations", "products_batch" and
  // "variations_batch": GET products and GET products/{id}/variations in
  // pages of per_page (X-WP-TotalPages set), and the two batch routes,
  // which apply each `update` item's members to the item and answer
  // {"update": [item, ...]}. An item is a JSON object with at least its
  // id; a variable product has "type": "variable".
  void add_product(const nlohmann::ordered_json& p);
  void add_variation(int64_t parent, const nlohmann::ordered_json& v);
  nlohmann::ordered_json product(int64_t id);
  nlohmann::ordered_json variation(int64_t parent, int64_t id);
  // A batch item of `id` is refused with `error` as its error member (a
  // record with a message, or any other value), the item left unchanged.
  void refuse(int64_t id, const nlohmann::ordered_json& error);
  // The `n`th request (1 first) of `method` on `route` from now on answers
  // `status`, once.
  void fail_nth(const std::string& method, const std::string& route, int n, int status);
  // The bodies of the batch requests, in order, as (path after
  // /wp-json/wc/v3/, body).
  std::vector<std::pair<std::string, nlohmann::ordered_json>> batches();

 private:
  struct Failure {
    std::string method, route;
    int status;
    int times;
    std::string body;
    int skip = 0;
  };
  void catalogue(const std::string& route, const httplib::Request& req, httplib::Response& res);
  std::vector<nlohmann::ordered_json> products_;
  std::map<int64_t, std::vector<nlohmann::ordered_json>> variations_;
  std::map<int64_t, nlohmann::ordered_json> refusals_;
  void answer(const std::string& route, const httplib::Request& req, httplib::Response& res);
  std::mutex shop_mu_;
  std::map<int64_t, nlohmann::ordered_json> orders_;
  std::map<int64_t, std::string> trackings_;
  std::vector<Failure> failures_;
  std::chrono::microseconds delay_{0};
  int64_t next_id_ = 9000;
};

// A peer on 127.0.0.1 that, for each connection, reads a request head and
// writes `head` then `body` as written, then closes. The body waits until
// the client either closes (then none of it is written) or keeps waiting
// for it: a client that refuses an answer by its head never gets a body
// byte. `hold_body` false writes both at once.
class RawPeer {
 public:
  explicit RawPeer(std::string head, std::string body = {}, bool hold_body = false);
  ~RawPeer();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Body bytes written so far, over every connection.
  uint64_t body_written() const { return written_.load(); }

 private:
  std::string head_, body_;
  bool hold_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> written_{0};
  std::thread thread_;
};

// A peer on 127.0.0.1 that accepts connections and never says anything;
// with a certificate, it completes the TLS handshake first and then never
// answers. Connections are held until it goes.
class SilentPeer {
 public:
  SilentPeer();
  SilentPeer(X509* cert, EVP_PKEY* key);
  ~SilentPeer();
  int port() const { return port_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kr::testing
