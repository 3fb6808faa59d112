// The store check, each figure beside its reference in the same run:
// - one check of 1,000 new store orders (20 pages of 50) from a fake store
//   on loopback, beside the same 1,000 store orders brought in by
//   try_order directly with one commit each, on fresh copies of the
//   synthetic business at 1,000 and 20,000 orders: medians and spreads, the
//   time per order and the check's ratio to the reference; and the peak
//   resident growth of one check at 5 and 20 pages (one page is held at a
//   time, so it stays flat);
// - the launch's store repairs on up to 10,000 imported store order records
//   (one per order of the business) with every flag unset, beside the bare
//   walk of the same records;
// - retrying 10 waiting past store orders with refunds at launch while the
//   store can't be reached: each asks the store for its refunds' days, so
//   the wait is the store's, once refused at once and once with a store that
//   takes the connection and never answers (the request's time limit);
// - a store push queued on the background worker (what _woo_push_soon does
//   beyond counting), beside an empty std::function call.
// Usage: bench_woo_check [sizes, default 1000,20000] [repetitions, default 5]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "db/db.h"
#include "peak_memory.h"
#include "site/background.h"
#include "stores/settings.h"
#include "stores/woo.h"
#include "support/fake_store.h"
#include "synthetic_business.h"
#include "timing.h"
#include "woo/check.h"
#include "woo/decide.h"
#include "woo/record.h"
#include "woo/repairs.h"
#include "woo/try.h"

namespace {

namespace fs = std::filesystem;
namespace woo = kr::woo;
using Json = woo::Json;
using kr::Value;
using kr::bench::Clock;
using kr::bench::ms_since;
using kr::bench::spread;

constexpr int PER_PAGE = 50;

Json store_order(int64_t id) {
  return {{"id", id},
          {"number", std::to_string(id)},
          {"status", "processing"},
          {"date_created", "2026-02-20T10:00:00"},
          {"date_paid", "2026-02-20T10:05:00"},
          {"total", "20.00"},
          {"payment_method_title", "Zelle"},
          {"billing",
           {{"first_name", "Buyer"},
            {"last_name", std::to_string(id % 50)},
            {"email", "buyer" + std::to_string(id % 50) + "@example.test"}}},
          {"line_items", Json::array({{{"sku", "BENCH-1"},
                                       {"name", "Bench peptide"},
                                       {"quantity", 2},
                                       {"subtotal", "20.00"},
                                       {"product_id", 77}}})},
          {"refunds", Json::array()}};
}

std::vector<std::string> pages_of(int orders) {
  std::vector<std::string> pages;
  for (int p = 0; p * PER_PAGE < orders; ++p) {
    Json list = Json::array();
    for (int i = p * PER_PAGE; i < std::min(orders, (p + 1) * PER_PAGE); ++i) list.push_back(store_order(900000 + i));
    pages.push_back(list.dump());
  }
  return pages;
}

void print(const char* what, int n, const std::vector<double>& ms, double per = 0) {
  const auto s = spread(ms);
  std::printf("%-44s n=%-6d median %9.1f ms  p10 %9.1f  p90 %9.1f  min %9.1f  max %9.1f", what, n, s.median, s.p10,
              s.p90, s.min, s.max);
  if (per > 0) std::printf("  (%.3f ms per order)", s.median / per);
  std::printf("\n");
}

// The synthetic business with the bench product, a store connected to
// `url` and 10,000 imported store order records; kept as `pristine`.
struct Prepared {
  kr::bench::SyntheticBusiness b;
  fs::path pristine;
  size_t records = 0;
  Prepared(int n, const std::string& url) : b("woo-check", n) {
    auto c = kr::db::connect();
    c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES ('BENCH-1', 'Bench peptide', 10)");
    c->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('BL-1', 'BENCH-1', "
        "10000000, 'Available', '2026-01-01')");
    c->execute("INSERT OR IGNORE INTO woo_stores (id, name, active) VALUES (1, 'Store', 1)");
    kr::stores::edit_record(*c, [&](kr::Map& s) {
      s = kr::testing::store_record(url);
      s.set("start", Value("2026-01-01"));
      return true;
    });
    const auto orders = c->execute("SELECT order_id FROM orders ORDER BY rowid LIMIT 10000").fetchall();
    records = orders.size();
    for (size_t i = 0; i < orders.size(); ++i) {
      Json w = store_order(static_cast<int64_t>(i + 1));
      w["status"] = "completed";
      w["fee_lines"] = Json::array({{{"name", "Card fee"}, {"total", "1.50"}}});
      w["meta_data"] = Json::array({{{"key", "telegram"}, {"value", "@buyer" + std::to_string(i % 50)}}});
      c->execute(
          "INSERT INTO woo_orders (store_id, woo_id, state, order_id, data, imported_at, created, history) "
          "VALUES (1, ?, 'imported', ?, ?, '2026-02-21T10:00:00', '2026-02-21', 0)",
          {Value(static_cast<int64_t>(i + 1)), orders[i]["order_id"], Value(woo::_dump(w))});
    }
    for (const char* flag : {woo::PAST_RETRIES_FLAG, woo::FEES_FLAG, woo::COA_HEADERS_FLAG, woo::TELEGRAM_FLAG})
      kr::db::set_meta(*c, flag, Value());
    c->commit();
    c->close();
    pristine = b.dir / "pristine.db";
    fs::copy_file(b.db, pristine, fs::copy_options::overwrite_existing);
  }
  void fresh() const {
    for (const char* extra : {"-journal", "-wal", "-shm"}) fs::remove(b.db.string() + extra);
    fs::copy_file(pristine, b.db, fs::copy_options::overwrite_existing);
  }
};

// A listening socket on loopback that never accepts: a connection is taken
// by the kernel and the request then waits for an answer that never comes.
struct Silent {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  Silent() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd, 64);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Silent() { ::close(fd); }
};

// Ten waiting past store orders, each with a refund, whose product is now
// known, so that a retry brings each in and asks the store for its refunds.
void add_waiting(kr::db::Connection& c, const std::string& url) {
  for (int i = 0; i < 10; ++i) {
    Json w = store_order(800000 + i);
    w["status"] = "completed";
    w["refunds"] = Json::array({{{"id", 7000 + i}, {"total", "-5.00"}}});
    c.execute(
        "INSERT INTO woo_orders (store_id, woo_id, state, data, woo_status, created) "
        "VALUES (1, ?, 'waiting', ?, 'completed', '2026-02-21')",
        {Value(static_cast<int64_t>(800000 + i)), Value(woo::_dump(w))});
  }
  kr::stores::edit_record(c, [&](kr::Map& s) {
    s.set("url", Value(url));
    return true;
  });
  c.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = kr::bench::numbers(argc > 1 ? argv[1] : "1000,20000");
  const int reps = argc > 2 ? std::stoi(argv[2]) : 5;
  kr::testing::OrdersStore store;
  const int orders = 1000;
  store.pages(pages_of(orders));
  store.date("Sun, 01 Mar 2026 12:00:00 GMT");

  for (int n : sizes) {
    Prepared p(n, store.url());
    std::vector<double> check, reference;
    for (int r = 0; r < reps; ++r) {
      p.fresh();
      {
        auto c = kr::db::connect();
        const auto t = Clock::now();
        const auto got = woo::sync(*c);
        check.push_back(ms_since(t));
        if (got.error || got.imported.size() != static_cast<size_t>(orders))
          std::printf("check error: %s, %zu imported\n", got.error.value_or("").c_str(), got.imported.size());
        c->close();
      }
      p.fresh();
      {
        auto c = kr::db::connect();
        const auto t = Clock::now();
        for (int i = 0; i < orders; ++i) {
          woo::try_order(*c, store_order(900000 + i));
          c->commit();
        }
        reference.push_back(ms_since(t));
        c->close();
      }
    }
    std::printf("-- synthetic business of %d orders\n", n);
    print("check of 1,000 new store orders (20 pages)", n, check, orders);
    print("reference: try_order + commit, 1,000 times", n, reference, orders);
    std::printf("check / reference: %.2f\n", spread(check).median / spread(reference).median);

    for (int pages : {5, 20}) {
      store.pages(pages_of(pages * PER_PAGE));
      p.fresh();
      const double kib = kr::bench::peak_growth_kib([] {
        auto c = kr::db::connect();
        woo::sync(*c);
        c->close();
      });
      std::printf("peak resident growth of one check, %2d pages: %.0f KiB\n", pages, kib);
    }
    store.pages(pages_of(orders));

    std::vector<double> repairs, walk;
    for (int r = 0; r < reps; ++r) {
      p.fresh();
      const auto t = Clock::now();
      woo::run_startup_repairs();
      repairs.push_back(ms_since(t));
      auto c = kr::db::connect();
      const auto t2 = Clock::now();
      size_t seen = 0;
      for (const auto& row : c->execute("SELECT w.data, o.order_id, o.notes, o.customer_id FROM woo_orders w "
                                        "JOIN orders o ON o.order_id = w.order_id WHERE w.state = 'imported'")
                                 .fetchall())
        if (woo::kept_record(row["data"])) ++seen;
      walk.push_back(ms_since(t2));
      benchmark::DoNotOptimize(seen);
      c->close();
    }
    std::printf("imported store order records: %zu\n", p.records);
    print("launch store repairs, records above, flags unset", n, repairs);
    print("floor: one walk of the records, parsed", n, walk);

    if (n == sizes.front()) {
      int closed_port = 0;
      {
        Silent probe;
        closed_port = probe.port;
      }
      Silent silent;
      for (const auto& [what, url, runs] : {std::tuple{"retry 10 waiting past orders, store refuses",
                                                       "http://127.0.0.1:" + std::to_string(closed_port), reps},
                                            std::tuple{"retry 10 waiting past orders, store silent",
                                                       "http://127.0.0.1:" + std::to_string(silent.port), 1}}) {
        std::vector<double> took;
        size_t brought = 0;
        for (int r = 0; r < runs; ++r) {
          p.fresh();
          auto c = kr::db::connect();
          add_waiting(*c, url);
          const auto t = Clock::now();
          brought = woo::retry_waiting(*c).size();
          took.push_back(ms_since(t));
          c->close();
        }
        print(what, n, took);
        std::printf("  brought in: %zu of 10\n", brought);
      }
    }
  }

  {
    kr::site::Background worker;
    const fs::path nowhere = fs::temp_directory_path() / "kr-bench-no-db.db";
    std::vector<double> queued, empty;
    std::function<void()> nothing = [] {};
    for (int r = 0; r < 1000; ++r) {
      auto t = Clock::now();
      worker.soon("woo-push", nowhere, [](kr::db::Connection&) {}, {.failed = {}, .quiet = true, .store = true});
      queued.push_back(ms_since(t) * 1000);
      t = Clock::now();
      nothing();
      empty.push_back(ms_since(t) * 1000);
    }
    worker.stop();
    const auto q = spread(queued), e = spread(empty);
    std::printf("store push queued: median %.2f us (p10 %.2f, p90 %.2f, max %.2f); empty call median %.2f us\n",
                q.median, q.p10, q.p90, q.max, e.median);
  }
  return 0;
}
