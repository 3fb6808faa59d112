// Deleting an order (POST /orders/<id>/delete) on database files of about
// 100 MB and 1 GB while a second client keeps saving another order, through
// the real server on loopback. The delete takes its snapshot of the whole
// file while it holds the write lock, so every write waits for the copy:
// the goal is the writer's longest wait under 5 seconds on the 1 GB file,
// far below the 30-second busy timeout.
//
// Each file is the synthetic business (5,000 orders) topped up with filler
// written in one transaction: store orders with their order text (about
// 3.3 KB each, as a store import keeps them) and activity-log rows. For each
// size, side by side in the same run:
//   - the writer alone: its saves' times with no delete running;
//   - the deletes through the server, the writer saving meanwhile: each
//     delete's time, its snapshot's time (from the moment its ".part" file
//     appears to the moment it is renamed), and the writer's longest save;
//   - the floor: the same snapshot call and the same statements by hand on a
//     connection of its own under the write lock, the writer saving
//     meanwhile: the lock held, the snapshot, the statements, and the
//     writer's longest save;
//   - the reference for the copy itself: SQLite's online backup of the same
//     file into a new one, synced, with nothing else running.
//
//   bench_order_delete [deletes=3] [sizes in MB=100,1024]
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backups/backups.h"
#include "core/clock.h"
#include "db/db.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* CODE = "bench-form-code";

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Spread {
  double median = 0, p95 = 0, min = 0, max = 0;
  size_t n = 0;
};
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.front(), v.back(), v.size()};
}
void print(const char* name, const std::vector<double>& v) {
  Spread s = spread(v);
  std::printf("  %-44s median %8.1f ms  p95 %8.1f  min %8.1f  max %8.1f  (n=%zu)\n", name, s.median, s.p95, s.min,
              s.max, s.n);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

int64_t file_bytes(kr::db::Connection& c) {
  return c.execute("PRAGMA page_count").scalar().as_int() * c.execute("PRAGMA page_size").scalar().as_int();
}

// Store orders with their order text and activity-log rows, added in one
// transaction until the file holds `bytes`.
void fill_to(const fs::path& db, int64_t bytes) {
  auto c = kr::db::connect(db);
  c->execute("BEGIN");
  const int64_t batch = 2000;
  for (int64_t next = 1; file_bytes(*c) < bytes; next += batch) {
    const kr::db::Params range{kr::Value(next), kr::Value(next + batch - 1)};
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO woo_orders (store_id, woo_id, number, state, problem, data, customer, woo_status, total, "
        "created, seen_at, history) "
        "SELECT 9, i, '#' || i, 'skipped', 'Filler', printf('{\"id\":%d,\"status\":\"completed\",\"line_items\":"
        "[{\"sku\":\"SEMA-5\",\"quantity\":2}],\"meta_data\":\"%s\"}', i, hex(randomblob(1600))), "
        "'Filler customer ' || i, 'completed', 99.5, '2025-06-01T10:00:00', '2025-06-01T10:05:00', 1 FROM n",
        range);
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO activity_log (at, user_id, username, action, target, outcome) "
        "SELECT '2025-06-01 10:00:00', 1, 'owner', 'Saved an order', '/orders/ORD-' || i || '/save', 'done' FROM n",
        range);
  }
  c->commit();
}

// One save after another on `order` until told to stop, each timed from
// its start.
struct Writer {
  struct Save {
    Clock::time_point start;
    double ms;
  };
  std::vector<Save> saves;
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::thread thread;

  Writer(int port, const std::string& cookie, const std::string& order) {
    thread = std::thread([this, port, cookie, order] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_read_timeout(120, 0);
      const httplib::Headers h{{"Cookie", "kr_session=" + cookie}};
      for (int i = 0; !stop; ++i) {
        const auto t = Clock::now();
        auto r = cli.Post("/orders/" + order + "/save", h,
                          httplib::Params{{"csrf_token", CODE},
                                          {"notes", "writer " + std::to_string(i)},
                                          {"notes__was", "old"},
                                          {"shipping", "5"},
                                          {"shipping__was", "5"}});
        const double ms = ms_between(t, Clock::now());
        if (!r || r->status != 302) ++failed;
        std::lock_guard<std::mutex> lock(mu);
        saves.push_back({t, ms});
      }
    });
  }
  // Stops and returns every save's time.
  std::vector<Save> finish() {
    stop = true;
    thread.join();
    return saves;
  }
};

std::vector<double> times(const std::vector<Writer::Save>& saves) {
  std::vector<double> out;
  for (const auto& s : saves) out.push_back(s.ms);
  return out;
}

// The longest save that was under way at some moment of [from, to].
double longest_during(const std::vector<Writer::Save>& saves, Clock::time_point from, Clock::time_point to) {
  double worst = 0;
  for (const auto& s : saves) {
    const auto end =
        s.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(s.ms));
    if (end >= from && s.start <= to) worst = std::max(worst, s.ms);
  }
  return worst;
}

// Watches the backups folder for a snapshot being written: the time from
// its ".part" file appearing to its going.
struct PartWatch {
  fs::path dir;
  std::atomic<bool> stop{false};
  std::vector<double> copies;
  std::mutex mu;
  std::thread thread;

  explicit PartWatch(fs::path d) : dir(std::move(d)) {
    thread = std::thread([this] {
      bool seen = false;
      Clock::time_point since;
      while (!stop) {
        bool part = false;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
          if (it->path().extension() == ".part") part = true;
        const auto now = Clock::now();
        if (part && !seen) since = now;
        if (!part && seen) {
          std::lock_guard<std::mutex> lock(mu);
          copies.push_back(ms_between(since, now));
        }
        seen = part;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  ~PartWatch() {
    stop = true;
    thread.join();
  }
  std::vector<double> taken() {
    std::lock_guard<std::mutex> lock(mu);
    return copies;
  }
};

void remove_snapshots(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("backup-", 0) == 0) fs::remove(it->path(), ec);
  }
}

// Orders the delete accepts: not a sales person's, without reships or
// refunds, newest first (books closed in the past would refuse older ones).
std::vector<std::string> deletable(kr::db::Connection& c, const std::string& keep, int n) {
  std::vector<std::string> out;
  for (const auto& r : c.execute("SELECT o.order_id FROM orders o WHERE o.sales_person_id IS NULL AND o.order_id <> ? "
                                 "AND NOT EXISTS (SELECT 1 FROM orders r WHERE r.reship_of = o.order_id) "
                                 "AND NOT EXISTS (SELECT 1 FROM refunds f WHERE f.order_id = o.order_id) "
                                 "AND NOT EXISTS (SELECT 1 FROM own_sales s WHERE s.settlement_order_id = o.order_id) "
                                 "AND EXISTS (SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id) "
                                 "ORDER BY o.order_date DESC, o.order_id DESC LIMIT ?",
                                 {kr::Value(keep), kr::Value(n)})
                           .fetchall())
    out.push_back(r[0].str());
  return out;
}

// The delete's own statements, by hand, in the handler's order.
void delete_by_hand(kr::db::Connection& c, const std::string& id) {
  const kr::Value oid(id);
  const std::string today = kr::clock::today();
  c.execute(
      "DELETE FROM store_credit WHERE order_id = ? OR refund_id IN (SELECT id FROM refunds WHERE order_id = ?) "
      "OR payment_id IN (SELECT id FROM payments WHERE order_id = ?)",
      {oid, oid, oid});
  c.execute("UPDATE woo_orders SET order_id = NULL, state = 'skipped', problem = ? WHERE order_id = ?",
            {kr::Value("Deleted here on " + today + "."), oid});
  c.execute(
      "UPDATE ezformz_orders SET order_id = NULL, state = 'skipped', push_error = NULL, problem = ? WHERE order_id = ?",
      {kr::Value("Deleted here on " + today + "."), oid});
  c.execute("UPDATE jotform_submissions SET order_id = NULL WHERE order_id = ?", {oid});
  c.execute("UPDATE custom_coa_files SET order_id = NULL, order_line_id = NULL WHERE order_id = ?", {oid});
  c.execute("DELETE FROM returned_items WHERE refund_id IN (SELECT id FROM refunds WHERE order_id = ?)", {oid});
  c.execute("DELETE FROM refunds WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payments WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_lines WHERE order_id = ?", {oid});
  c.execute("DELETE FROM orders WHERE order_id = ?", {oid});
  c.execute("UPDATE money_history SET order_id = order_id || ' (deleted)' WHERE order_id = ?", {oid});
  c.execute("DELETE FROM order_photos WHERE order_id = ?", {oid});
  c.execute("DELETE FROM payment_proofs WHERE order_id = ?", {oid});
}

// SQLite's online backup of the live file into `to` in one step, synced.
double online_backup_ms(const fs::path& live, const fs::path& to) {
  const auto t = Clock::now();
  sqlite3 *from = nullptr, *dest = nullptr;
  sqlite3_open_v2(live.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_open(to.c_str(), &dest);
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", from, "main");
  const int rc = b ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(b);
  sqlite3_close(dest);
  sqlite3_close(from);
  if (rc != SQLITE_DONE) fail("online backup: " + std::to_string(rc));
  const double ms = ms_between(t, Clock::now());
  std::error_code ec;
  fs::remove(to, ec);
  return ms;
}

void run_size(int64_t megabytes, int deletes) {
  const auto t_build = Clock::now();
  kr::bench::SyntheticBusiness b("order-delete-" + std::to_string(megabytes) + "mb", 5000);
  fill_to(b.db, megabytes * 1024 * 1024);
  const double build_s = ms_between(t_build, Clock::now()) / 1000;
  auto c = kr::db::connect(b.db);
  const int64_t bytes = file_bytes(*c);
  const std::string writer_order =
      c->execute(
           "SELECT o.order_id FROM orders o WHERE o.status = 'Pending' AND o.sales_person_id IS NULL AND EXISTS "
           "(SELECT 1 FROM order_lines ol WHERE ol.order_id = o.order_id AND ol.lot_id IS NOT NULL) "
           "ORDER BY o.order_id LIMIT 1")
          .scalar()
          .str();
  if (writer_order.empty()) fail("no Pending order for the writer");
  const auto victims = deletable(*c, writer_order, 2 * deletes);
  if (static_cast<int>(victims.size()) < 2 * deletes) fail("not enough orders to delete");
  const int64_t orders = c->execute("SELECT COUNT(*) FROM orders").scalar().as_int();
  c.reset();

  std::printf("\n%lld MB asked: file %.1f MB, %lld orders, made in %.1f s\n", static_cast<long long>(megabytes),
              static_cast<double>(bytes) / (1024.0 * 1024.0), static_cast<long long>(orders), build_s);

  kr::bench::Serving serving(b.dir);
  const std::string cookie = kr::web::encode_session(serving.app->signer(), kr::Map{{"csrf", CODE}});
  httplib::Client cli("127.0.0.1", serving.port());
  cli.set_read_timeout(300, 0);
  const httplib::Headers h{{"Cookie", "kr_session=" + cookie}};
  // The day's first-page jobs run on the first request: not part of a save.
  if (auto r = cli.Get("/orders/" + writer_order, h); !r || r->status != 200) fail("first page");
  const fs::path backups = kr::backups::ensure_dir();

  // The writer alone, as long as the deletes will roughly take.
  std::vector<Writer::Save> alone;
  {
    Writer w(serving.port(), cookie, writer_order);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(3000, megabytes * 4 * deletes)));
    alone = w.finish();
    if (w.failed) fail("writer saves failed");
  }

  // The deletes through the server, the writer saving meanwhile.
  std::vector<double> delete_ms, worst_ms;
  std::vector<double> copies;
  int refused = 0;
  std::vector<Writer::Save> during;
  {
    PartWatch watch(backups);
    Writer w(serving.port(), cookie, writer_order);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    for (int i = 0; i < deletes; ++i) {
      const std::string& id = victims[static_cast<size_t>(i)];
      const auto t = Clock::now();
      auto r = cli.Post("/orders/" + id + "/delete", h, httplib::Params{{"csrf_token", CODE}});
      const auto done = Clock::now();
      if (!r || r->status != 302) fail("delete: " + std::to_string(r ? r->status : -1));
      if (r->get_header_value("Location").find("/orders/" + id) != std::string::npos) ++refused;
      delete_ms.push_back(ms_between(t, done));
      windows.emplace_back(t, done);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      remove_snapshots(backups);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    during = w.finish();
    if (w.failed) fail("writer saves failed");
    for (const auto& [from, to] : windows) worst_ms.push_back(longest_during(during, from, to));
    copies = watch.taken();
  }

  // The floor: the same snapshot and statements by hand under the write
  // lock on a connection of its own, the writer saving meanwhile.
  std::vector<double> held_ms, snap_ms, stmt_ms, floor_worst_ms;
  {
    auto own = kr::db::connect(b.db);
    auto open = kr::db::books_unlocked(*own);
    Writer w(serving.port(), cookie, writer_order);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::pair<Clock::time_point, Clock::time_point>> windows;
    for (int i = 0; i < deletes; ++i) {
      const std::string& id = victims[static_cast<size_t>(deletes + i)];
      const auto t = Clock::now();
      kr::db::_write_lock(*own);
      const auto t_snap = Clock::now();
      kr::backups::snapshot("before deleting order " + id);
      const auto t_stmt = Clock::now();
      delete_by_hand(*own, id);
      own->commit();
      const auto done = Clock::now();
      held_ms.push_back(ms_between(t, done));
      snap_ms.push_back(ms_between(t_snap, t_stmt));
      stmt_ms.push_back(ms_between(t_stmt, done));
      windows.emplace_back(t, done);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      remove_snapshots(backups);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto saves = w.finish();
    if (w.failed) fail("writer saves failed");
    for (const auto& [from, to] : windows) floor_worst_ms.push_back(longest_during(saves, from, to));
  }

  std::vector<double> online;
  for (int i = 0; i < deletes; ++i) online.push_back(online_backup_ms(b.db, b.dir / "online-backup.db"));

  print("writer alone: each save", times(alone));
  print("writer while deleting: each save", times(during));
  print("POST /orders/<id>/delete", delete_ms);
  print("  its snapshot (.part written to renamed)", copies);
  print("  writer's longest save during it", worst_ms);
  print("floor: write lock held (snapshot + statements)", held_ms);
  print("  snapshot call", snap_ms);
  print("  the delete's statements and commit", stmt_ms);
  print("  writer's longest save during it", floor_worst_ms);
  print("reference: SQLite online backup of the file", online);
  if (refused) std::printf("  (%d deletes were refused)\n", refused);
  const double worst = std::max(spread(worst_ms).max, spread(floor_worst_ms).max);
  std::printf("  writer's longest wait: %.2f s (goal under 5 s)\n", worst / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  const int deletes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int64_t> sizes{100, 1024};
  if (argc > 2) {
    sizes.clear();
    std::stringstream list(argv[2]);
    for (std::string part; std::getline(list, part, ',');) sizes.push_back(std::atoll(part.c_str()));
  }
  for (int64_t mb : sizes) run_size(mb, deletes);
  return 0;
}
