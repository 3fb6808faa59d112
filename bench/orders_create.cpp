// Eight clients creating orders at once on loopback against the synthetic
// business at 20,000 orders, beside eight threads running the bare
// numbering transaction (BEGIN IMMEDIATE, next_id, insert, commit) on the
// same file: orders per second of both and their ratio, median and spread
// over the rounds. Every answer must lead to its own new order: a repeated
// number or a "database is locked" answer fails the run.
//
//   bench_orders_create [rounds=5] [orders per client per round=25]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "access/access.h"
#include "app/app.h"
#include "core/clock.h"
#include "db/db.h"
#include "synthetic_business.h"
#include "web/app.h"
#include "web/session.h"

using Clock = std::chrono::steady_clock;

namespace {

// Sets the client threads in served_round and the writer threads in bare_round alike, so both
// sides make the same number of orders. The labels main prints say 8 in plain text and have to be
// changed with it.
constexpr int CLIENTS = 8;
constexpr const char* CODE = "bench-form-code";

// per_second counts attempts, not successes: it is CLIENTS * each over the elapsed time, so a
// round with failures still shows a full rate and has to be read beside its failures.
struct Round {
  double per_second = 0;
  size_t failures = 0;
};

// ids belongs to the caller and lives through every round, so a number handed out again in a later
// round is caught too. m guards ids alone; the failure count is atomic.
Round served_round(int port, const std::string& cookie, int each, int round, std::set<std::string>& ids,
                   std::mutex& m) {
  std::atomic<size_t> failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  // t is copied because the loop goes on changing it; the rest is held by reference, which holds
  // only because all threads are joined before the function returns.
  for (int t = 0; t < CLIENTS; ++t)
    threads.emplace_back([&, t] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      // A writer may wait its turn at the lock behind the seven others.
      cli.set_read_timeout(60, 0);
      for (int i = 0; i < each; ++i) {
        // Each post of the run gets its own value: round 0, client 3, order 7 sends "r0t3i7".
        httplib::Params form{{"csrf_token", CODE},
                             {"once", "r" + std::to_string(round) + "t" + std::to_string(t) + "i" + std::to_string(i)}};
        auto r = cli.Post("/orders/new", {{"Cookie", "kr_session=" + cookie}}, form);
        std::string where = r ? r->get_header_value("Location") : "";
        // A 302 alone does not count as an order made, since a redirect can lead elsewhere: the
        // Location must begin with "/orders/ORD-".
        if (!r || r->status != 302 || where.rfind("/orders/ORD-", 0) != 0) {
          // Only the first three failures of a round are printed; the rest are just counted. A
          // status of -1 means no answer came back.
          if (++failures <= 3)
            std::fprintf(stderr, "refused: %d %s\n", r ? r->status : -1, r ? r->body.substr(0, 300).c_str() : "");
          continue;
        }
        std::lock_guard<std::mutex> lock(m);
        if (!ids.insert(where).second) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {CLIENTS * each / secs, failures.load()};
}

Round bare_round(const std::filesystem::path& file, int each, std::set<std::string>& ids, std::mutex& m) {
  std::atomic<size_t> failures{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < CLIENTS; ++t)
    threads.emplace_back([&] {
      auto c = kr::db::connect(file);
      for (int i = 0; i < each; ++i) {
        try {
          // The write lock is taken before the number is picked, so no other connection can write
          // between next_id and the insert.
          c->execute_plain("BEGIN IMMEDIATE");
          std::string id = kr::db::next_id(*c, "orders", "order_id", "ORD-", 4);
          c->execute("INSERT INTO orders (order_id, order_date, status) VALUES (?, ?, 'Pending')",
                     {kr::Value(id), kr::Value(kr::clock::today())});
          c->commit();
          std::lock_guard<std::mutex> lock(m);
          if (!ids.insert(id).second) ++failures;
        } catch (const std::exception&) {
          ++failures;
          // A failed BEGIN leaves nothing to roll back, while a failure after it leaves a
          // transaction open that would make the next BEGIN fail.
          if (c->in_transaction()) c->rollback();
        }
      }
    });
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  return {CLIENTS * each / secs, failures.load()};
}

// Sorts its own copy, as main still needs the rounds in order for the ratios. v must not be empty;
// for an even count the median is the upper middle value.
void summary(const char* name, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s median %8.1f orders/s   min %8.1f   max %8.1f\n", name, v[v.size() / 2], v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int each = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25;
  kr::bench::SyntheticBusiness business("orders-create", 20000);
  kr::web::AppOptions o;
  o.data_dir = business.dir;
  auto app = kr::app::make_app(o);
  kr::web::Listener listener(*app, "127.0.0.1", 8);
  int port = listener.bind(0);
  listener.start();

  // The owner's signed-in session carrying the form code.
  auto c = kr::db::connect(business.db);
  kr::Map session{{"csrf", CODE}};
  kr::Value owner = c->execute("SELECT id FROM users WHERE role = 'owner' AND active = 1 ORDER BY id LIMIT 1").scalar();
  if (owner.is_number()) {
    session.set("uid", owner);
    session.set("ver", c->execute("SELECT session_ver FROM users WHERE id = ?", {owner}).scalar());
    session.set("sid", kr::access::new_sid());
    session.set("ep", kr::access::session_epoch(*c));
  }
  const std::string cookie = kr::web::encode_session(app->signer(), session);

  std::set<std::string> served_ids, bare_ids;
  std::mutex m;
  std::vector<double> served, bare;
  size_t failures = 0;
  // Served and bare rounds take turns, so both meet a file of nearly the same size as it grows, by
  // 2 x 200 orders a round with the defaults.
  for (int r = 0; r < rounds; ++r) {
    Round a = served_round(port, cookie, each, r, served_ids, m);
    Round b = bare_round(business.db, each, bare_ids, m);
    served.push_back(a.per_second);
    bare.push_back(b.per_second);
    failures += a.failures + b.failures;
  }
  listener.stop();
  summary("POST /orders/new, 8 clients", served);
  summary("bare numbering, 8 threads", bare);
  std::vector<double> ratio;
  // Paired by round: 400 bare against 200 served orders per second gives 2.00x.
  for (size_t i = 0; i < served.size(); ++i) ratio.push_back(bare[i] / served[i]);
  std::sort(ratio.begin(), ratio.end());
  std::printf("bare / served: median %.2fx (min %.2fx, max %.2fx)\n", ratio[ratio.size() / 2], ratio.front(),
              ratio.back());
  std::printf("orders made: %zu served, %zu bare, failures (repeated numbers, refusals, locked): %zu\n",
              served_ids.size(), bare_ids.size(), failures);
  return failures == 0 ? 0 : 1;
}
