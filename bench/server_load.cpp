// Sixteen people entering orders at once, on this computer's copy (sign-in
// off, the person at the computer) and on a server (KR_PASSWORD set, each
// person signed in with an account of their own), side by side in the same
// run on the same business.
//
// Each client is a browser: it keeps its session cookie, takes the form code
// and the one-time codes from the page it was shown, and follows every
// redirect. Its round of work: "New order" (POST /orders/new), the order
// page, "Add line" twice (POST /orders/<id>/lines/add, the page again after
// each), "Record a payment" (a multipart POST /orders/<id>/payments, as the
// form is sent, with its empty proof field) and the page again: eight
// requests, four of them writes. The lines take a product with a small lot
// that sells out early in the run (its status changes after a save) and a
// large one behind it.
//
// After a warm-up of both, the two modes take turns for `rounds` rounds of
// `seconds` each, each pair led by the other mode than the last. Printed
// per mode: requests per second (median of the rounds, lowest-highest),
// p50/p95/p99 of every request and p99 of the writes (over all rounds; the
// rounds' p99 lowest-highest), errors, and the check that nothing was lost:
// every line and payment the server acknowledged is stored exactly once,
// and nothing it didn't acknowledge is stored. Last, the lines the program
// logged with "database is locked".
//
//   bench_server_load [seconds per round=20] [rounds=3] [clients=16] [orders in the business=2000] [--sql]
//
// --sql adds the statements that took the most time in the rounds, summed
// by their text (SQLite's own profile of each statement), and per route of
// each mode where its time went on the server: the whole answer, the time
// the database's write lock was held, the write transactions it took, the
// time its first write waited for the lock, and its thread's CPU time.
#include <httplib.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/access.h"
#include "app/app.h"
#include "core/log.h"
#include "db/db.h"
#include "db/waits.h"
#include "synthetic_business.h"
#include "web/app.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* PASSWORD = "bench-password-1";

// ---- --sql: the time of every statement, summed by its text ----

std::mutex g_sql_mu;
std::map<std::string, std::pair<long, double>> g_sql_time;  // text -> (runs, ms)
std::atomic<bool> g_sql_on{false};

// What one request did on the server, gathered on its thread while it is
// answered (a connection is used only by the thread that runs its request).
struct Served {
  double lock_held_ms = 0;  // the write lock held, summed over its transactions
  double lock_wait_ms = 0;  // its transactions' first write (or BEGIN IMMEDIATE): the wait for the lock
  int write_transactions = 0;
  const char* mode = "";
};
thread_local Served* t_served = nullptr;

// The write transaction open on a connection: since when the lock is held.
struct Holding {
  Clock::time_point since;
  std::string first;  // the statement that took it
};
std::mutex g_hold_mu;
std::map<sqlite3*, Holding> g_holding;
// The write transactions of requests by the statement that took the lock:
// how long each held it.
std::map<std::string, std::vector<double>> g_held_by_first;
// The statements run with the lock already held, by their text: (runs, ms).
std::map<std::string, std::pair<long, double>> g_sql_held;

void lock_let_go(sqlite3* db) {
  std::lock_guard lock(g_hold_mu);
  auto it = g_holding.find(db);
  if (it == g_holding.end()) return;
  if (t_served) {
    const double held = std::chrono::duration<double, std::milli>(Clock::now() - it->second.since).count();
    t_served->lock_held_ms += held;
    ++t_served->write_transactions;
    g_held_by_first[it->second.first].push_back(held);
  }
  g_holding.erase(it);
}
int on_commit(void* db) {
  lock_let_go(static_cast<sqlite3*>(db));
  return 0;
}
void on_rollback(void* db) { lock_let_go(static_cast<sqlite3*>(db)); }

int on_profile(unsigned, void* ctx, void* stmt, void* ns) {
  if (!g_sql_on) return 0;
  auto* db = static_cast<sqlite3*>(ctx);
  const double ms = static_cast<double>(*static_cast<sqlite3_int64*>(ns)) / 1e6;
  if (sqlite3_txn_state(db, "main") == SQLITE_TXN_WRITE) {
    std::lock_guard lock(g_hold_mu);
    if (g_holding.count(db)) {
      const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
      // Statements that share their start are told apart by what they select.
      std::string key = text ? text : "?";
      const size_t select = key.find("SELECT", 1);
      key = key.substr(0, 50) + (select != std::string::npos && select > 50 ? " .. " + key.substr(select, 80) : "");
      auto& e = g_sql_held[std::string(t_served ? t_served->mode : "") + key];
      ++e.first;
      e.second += ms;
    }
    // The first statement after which the lock is held took it: its time
    // is (nearly all) the wait.
    const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (g_holding.emplace(db, Holding{Clock::now(), text ? std::string(text).substr(0, 60) : "?"}).second && t_served)
      t_served->lock_wait_ms += ms;
  }
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  std::string key = text ? std::string(text).substr(0, 150) : "?";
  std::lock_guard lock(g_sql_mu);
  auto& e = g_sql_time[key];
  ++e.first;
  e.second += ms;
  return 0;
}
int profile_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, on_profile, db);
  sqlite3_commit_hook(db, on_commit, db);
  sqlite3_rollback_hook(db, on_rollback, db);
  return SQLITE_OK;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Per route ("POST order_line_add"): what each of its requests did.
struct RouteTimes {
  std::vector<double> total_ms, held_ms, wait_ms, cpu_ms;
  long write_transactions = 0;
};
struct ServerSide {
  const char* mode = "";  // the first letter of the mode, for the statements under the lock
  std::mutex mu;
  std::map<std::string, RouteTimes> routes;
};

// Times every request the app answers, while the statements are profiled.
void watch_requests(kr::web::App& app, ServerSide& side) {
  app.around_request("_bench_times", [&side](kr::web::Request& req) -> std::shared_ptr<void> {
    if (!g_sql_on) return nullptr;
    struct Watch {
      kr::web::Request& req;
      ServerSide& side;
      Served served;
      Clock::time_point t0 = Clock::now();
      double cpu0 = thread_cpu_ms();
      Watch(kr::web::Request& r, ServerSide& s) : req(r), side(s) {
        served.mode = s.mode;
        t_served = &served;
      }
      ~Watch() {
        t_served = nullptr;
        const double total = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard lock(side.mu);
        RouteTimes& r = side.routes[req.method + " " + (req.endpoint.empty() ? req.path : req.endpoint)];
        r.total_ms.push_back(total);
        r.held_ms.push_back(served.lock_held_ms);
        r.wait_ms.push_back(served.lock_wait_ms);
        r.cpu_ms.push_back(thread_cpu_ms() - cpu0);
        r.write_transactions += served.write_transactions;
      }
    };
    return std::make_shared<Watch>(req, side);
  });
}

// Statements summed by their text, (runs, ms), the `most` that took longest.
void print_statements(const char* title, const std::map<std::string, std::pair<long, double>>& by_text, size_t most) {
  std::vector<std::pair<double, std::string>> rows;
  for (auto& [k, v] : by_text) rows.push_back({v.second, std::to_string(v.first) + " runs  " + k});
  std::sort(rows.rbegin(), rows.rend());
  std::printf("%s, by their total time (ms):\n", title);
  for (size_t i = 0; i < rows.size() && i < most; ++i)
    std::printf("  %9.1f  %s\n", rows[i].first, rows[i].second.c_str());
}

double pct(std::vector<double> v, double p);

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

void print_held_by_first() {
  std::printf("write transactions of requests by the statement that took the lock: count, held mean/p99 ms\n");
  for (auto& [first, held] : g_held_by_first)
    std::printf("  %6zu  %6.1f %6.1f  %s\n", held.size(), mean(held), pct(held, 0.99), first.c_str());
}

void print_server_side(const char* mode, ServerSide& side) {
  std::printf(
      "%s, on the server per route (ms): answer p50/p99, write lock held mean/p99, "
      "first write's wait mean/p99, thread CPU mean; write transactions per request\n",
      mode);
  for (auto& [route, r] : side.routes) {
    if (r.total_ms.size() < 10) continue;
    std::printf("  %-34s %5zu  %6.1f %6.1f  held %5.1f %6.1f  wait %5.1f %6.1f  cpu %5.1f  tx %.2f\n", route.c_str(),
                r.total_ms.size(), pct(r.total_ms, 0.5), pct(r.total_ms, 0.99), mean(r.held_ms), pct(r.held_ms, 0.99),
                mean(r.wait_ms), pct(r.wait_ms, 0.99), mean(r.cpu_ms),
                static_cast<double>(r.write_transactions) / static_cast<double>(r.total_ms.size()));
  }
}

constexpr const char* SKU = "BENCH-LOAD";

// ---- pages as a browser reads them ----

// The value of the first `name="<field>" value="..."` after `from` in `html`.
std::string field_after(const std::string& html, size_t from, const std::string& field) {
  if (from == std::string::npos) return "";
  const std::string lead = "name=\"" + field + "\" value=\"";
  size_t at = html.find(lead, from);
  if (at == std::string::npos) return "";
  at += lead.size();
  return html.substr(at, html.find('"', at) - at);
}

std::string path_of(const std::string& location) {
  std::string p = location;
  if (size_t scheme = p.find("://"); scheme != std::string::npos) {
    size_t slash = p.find('/', scheme + 3);
    p = slash == std::string::npos ? "/" : p.substr(slash);
  }
  return p.substr(0, p.find('#'));
}

// One person at a browser.
struct Browser {
  httplib::Client http;
  std::string cookie, csrf;
  explicit Browser(int port) : http("127.0.0.1", port) {
    http.set_keep_alive(true);
    http.set_read_timeout(120, 0);
  }
  httplib::Headers headers() const {
    httplib::Headers h{{"Sec-Fetch-Site", "same-origin"}};
    if (!cookie.empty()) h.emplace("Cookie", "kr_session=" + cookie);
    return h;
  }
  void keep(const httplib::Result& r) {
    if (!r) return;
    for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
      std::string line = r->get_header_value("Set-Cookie", i);
      if (line.rfind("kr_session=", 0) != 0) continue;
      cookie = line.substr(11, line.find(';') - 11);
    }
    std::string code = field_after(r->body, 0, "csrf_token");
    if (!code.empty()) csrf = code;
  }
  httplib::Result get(const std::string& path) {
    auto r = http.Get(path, headers());
    keep(r);
    return r;
  }
  httplib::Result post(const std::string& path, httplib::Params fields) {
    fields.emplace("csrf_token", csrf);
    auto r = http.Post(path, headers(), fields);
    keep(r);
    return r;
  }
  httplib::Result post_multipart(const std::string& path, httplib::MultipartFormDataItems items) {
    items.insert(items.begin(), {"csrf_token", csrf, "", ""});
    auto r = http.Post(path, headers(), items);
    keep(r);
    return r;
  }
};

// ---- the work ----

// The kinds of request, for the breakdown.
enum Kind { NEW_ORDER, ORDER_PAGE, ADD_LINE, PAYMENT, KINDS };
const char* const KIND_NAMES[KINDS] = {"new order", "order page", "add line", "payment"};

struct Tally {
  std::vector<double> all_ms, write_ms, by_kind[KINDS];
  size_t errors = 0;
  // What the server acknowledged, by order.
  std::map<std::string, int> lines, payments;
};

struct Client {
  Browser b;
  Tally t;
  std::string last_error;
  explicit Client(int port) : b(port) {}

  // Times one request; a failure counts as an error and ends the round of work.
  template <typename F>
  httplib::Result timed(Kind kind, F&& send) {
    auto t0 = Clock::now();
    auto r = send();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    t.all_ms.push_back(ms);
    if (kind != ORDER_PAGE) t.write_ms.push_back(ms);
    t.by_kind[kind].push_back(ms);
    return r;
  }
  bool failed(const httplib::Result& r, int want, const char* what) {
    if (r && r->status == want) return false;
    ++t.errors;
    last_error = std::string(what) + ": " + (r ? std::to_string(r->status) : httplib::to_string(r.error()));
    return true;
  }

  // One order: made, two lines, one payment, each page seen after.
  void one_order() {
    auto made = timed(NEW_ORDER, [&] { return b.post("/orders/new", {}); });
    if (failed(made, 302, "new order")) return;
    std::string page = path_of(made->get_header_value("Location"));
    const std::string order_id = page.substr(page.rfind('/') + 1);
    auto shown = timed(ORDER_PAGE, [&] { return b.get(page); });
    if (failed(shown, 200, "order page")) return;
    for (int i = 0; i < 2; ++i) {
      const std::string once = field_after(shown->body, shown->body.find("id=\"add-line\""), "once");
      auto added = timed(ADD_LINE, [&] {
        return b.post(page + "/lines/add", {{"once", once},
                                            {"next", page + "#add-line"},
                                            {"sku", SKU},
                                            {"lot_id", ""},
                                            {"quantity", "1"},
                                            {"unit", ""},
                                            {"price_override", ""},
                                            {"notes", ""}});
      });
      if (failed(added, 302, "add line")) return;
      ++t.lines[order_id];
      shown = timed(ORDER_PAGE, [&] { return b.get(path_of(added->get_header_value("Location"))); });
      if (failed(shown, 200, "order page after a line")) return;
    }
    const std::string once = field_after(shown->body, shown->body.find(page + "/payments\""), "once");
    auto paid = timed(PAYMENT, [&] {
      return b.post_multipart(page + "/payments", {{"once", once, "", ""},
                                                   {"next", page + "#payments", "", ""},
                                                   {"amount", "5", "", ""},
                                                   {"method", "Card", "", ""},
                                                   {"date", "", "", ""},
                                                   {"reference", "", "", ""},
                                                   {"paid_from", "", "", ""},
                                                   {"notes", "", "", ""},
                                                   {"proof", "", "", "application/octet-stream"}});
    });
    if (failed(paid, 302, "payment")) return;
    ++t.payments[order_id];
    shown = timed(ORDER_PAGE, [&] { return b.get(path_of(paid->get_header_value("Location"))); });
    failed(shown, 200, "order page after the payment");
  }
};

// Signs a browser in (server mode) and takes the form code of a page.
bool start_browser(Browser& b, const std::string& user) {
  if (!user.empty()) {
    b.get("/login");
    auto r = b.post("/login", {{"username", user}, {"password", PASSWORD}, {"next", ""}});
    if (!r || r->status != 302) return false;
  }
  auto r = b.get("/orders");
  return r && r->status == 200 && !b.csrf.empty();
}

struct Round {
  double rps = 0, p99 = 0;
  Tally tally;
  kr::db::LockWaits waits;  // the process's waits for a lock during the round
  double cpu_s = 0;         // the process's time on a CPU during the round
  double ready_s = 0;       // its threads' time waiting for a CPU
};

// The time this process's threads have waited for a CPU while ready to run
// (the scheduler's count): what a busy machine adds to every answer.
double runqueue_seconds() {
  double total = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "schedstat");
    long long on_cpu = 0, waiting = 0;
    if (f >> on_cpu >> waiting) total += static_cast<double>(waiting) / 1e9;
  }
  return total;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

Round run(int port, bool sign_in, int clients, double seconds) {
  std::vector<std::unique_ptr<Client>> cs;
  for (int i = 0; i < clients; ++i) {
    cs.push_back(std::make_unique<Client>(port));
    if (!start_browser(cs.back()->b, sign_in ? "clerk" + std::to_string(i + 1) : "")) {
      std::fprintf(stderr, "client %d could not start\n", i + 1);
      std::exit(1);
    }
  }
  const kr::db::LockWaits waits_before = kr::db::lock_waits();
  const double cpu_before = cpu_seconds();
  const double ready_before = runqueue_seconds();
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (auto& c : cs)
    threads.emplace_back([&, c = c.get()] {
      while (Clock::now() < until) c->one_order();
    });
  for (auto& th : threads) th.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  Round out;
  for (auto& c : cs) {
    auto& t = c->t;
    out.tally.all_ms.insert(out.tally.all_ms.end(), t.all_ms.begin(), t.all_ms.end());
    out.tally.write_ms.insert(out.tally.write_ms.end(), t.write_ms.begin(), t.write_ms.end());
    for (int k = 0; k < KINDS; ++k)
      out.tally.by_kind[k].insert(out.tally.by_kind[k].end(), t.by_kind[k].begin(), t.by_kind[k].end());
    out.tally.errors += t.errors;
    for (auto& [k, v] : t.lines) out.tally.lines[k] += v;
    for (auto& [k, v] : t.payments) out.tally.payments[k] += v;
    if (!c->last_error.empty()) std::fprintf(stderr, "  a client's last error: %s\n", c->last_error.c_str());
  }
  const kr::db::LockWaits waits_after = kr::db::lock_waits();
  out.waits = {waits_after.waits - waits_before.waits, waits_after.seconds - waits_before.seconds};
  out.cpu_s = cpu_seconds() - cpu_before;
  out.ready_s = runqueue_seconds() - ready_before;
  out.rps = static_cast<double>(out.tally.all_ms.size()) / elapsed;
  out.p99 = pct(out.tally.all_ms, 0.99);
  return out;
}

// Orders whose stored lines or payments differ from what was acknowledged.
struct Check {
  size_t orders = 0, lines = 0, payments = 0, wrong = 0;
};
Check check(kr::db::Connection& c, const Tally& t) {
  Check out;
  std::map<std::string, bool> seen;
  for (const auto& [id, n] : t.lines) seen[id] = true;
  for (const auto& [id, n] : t.payments) seen[id] = true;
  for (const auto& [id, _] : seen) {
    ++out.orders;
    auto want_lines = t.lines.count(id) ? t.lines.at(id) : 0;
    auto want_pay = t.payments.count(id) ? t.payments.at(id) : 0;
    int64_t got_lines =
        c.execute("SELECT COALESCE(SUM(quantity), 0) FROM order_lines WHERE order_id = ?", {kr::Value(id)})
            .scalar()
            .as_int();
    int64_t got_pay = c.execute("SELECT COUNT(*) FROM payments WHERE order_id = ?", {kr::Value(id)}).scalar().as_int();
    out.lines += static_cast<size_t>(got_lines);
    out.payments += static_cast<size_t>(got_pay);
    if (got_lines != want_lines || got_pay != want_pay) ++out.wrong;
  }
  return out;
}

// The log's lines that say "database is locked", and the different
// messages among them (the time stamp left out).
size_t locked_lines(const fs::path& log, std::map<std::string, int>* kinds = nullptr) {
  std::ifstream in(log);
  size_t n = 0;
  for (std::string line, before; std::getline(in, line); before = line) {
    if (line.find("database is locked") == std::string::npos) continue;
    ++n;
    if (kinds)
      ++(*kinds)[before.substr(std::min<size_t>(24, before.size())) + " / " +
                 line.substr(std::min<size_t>(24, line.size()))];
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plain;
  bool sql = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--sql")
      sql = true;
    else
      plain.push_back(argv[i]);
  }
  const double seconds = plain.size() > 0 ? std::atof(plain[0].c_str()) : 20;
  const int rounds = plain.size() > 1 ? std::max(1, std::atoi(plain[1].c_str())) : 3;
  const int clients = plain.size() > 2 ? std::max(1, std::atoi(plain[2].c_str())) : 16;
  const int orders = plain.size() > 3 ? std::max(10, std::atoi(plain[3].c_str())) : 2000;
  if (sql) sqlite3_auto_extension(reinterpret_cast<void (*)()>(profile_connection));

  kr::bench::SyntheticBusiness business("server-load", orders);
  {
    auto c = kr::db::connect(business.db);
    c->execute("BEGIN");
    c->execute("INSERT INTO products (sku, product_name, retail_price) VALUES (?, 'Load test vial', 10)",
               {kr::Value(SKU)});
    // A small lot that sells out early in the run, a large one behind it.
    c->execute(
        "INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES "
        "('LOAD-SMALL', ?, 60, 'Available', '2020-01-01'), ('LOAD-BIG', ?, 100000000, 'Available', '2020-01-02')",
        {kr::Value(SKU), kr::Value(SKU)});
    for (int i = 1; i <= clients; ++i) {
      auto made =
          kr::access::create_user(*c, "clerk" + std::to_string(i), PASSWORD, "owner", "Clerk " + std::to_string(i));
      if (!made.id) {
        std::fprintf(stderr, "could not make clerk%d: %s\n", i, made.problem.value_or("").c_str());
        return 1;
      }
    }
    c->commit();
  }
  const fs::path log_file = business.dir / "kestrum.log";
  kr::log::setup(log_file, false);

  kr::web::AppOptions desk_opt, server_opt;
  desk_opt.data_dir = server_opt.data_dir = business.dir;
  server_opt.server_password = PASSWORD;
  server_opt.https_only = false;
  struct Side {
    const char* name;
    bool sign_in;
    std::unique_ptr<kr::web::App> app;
    std::unique_ptr<kr::web::Listener> listener;
    std::vector<Round> rounds;
    ServerSide served;
  };
  Side sides[2] = {{"desktop (sign-in off)", false, kr::app::make_app(desk_opt), nullptr, {}, {}},
                   {"server (signed in)", true, kr::app::make_app(server_opt), nullptr, {}, {}}};
  for (auto& s : sides) {
    s.served.mode = s.sign_in ? "S " : "D ";
    if (sql) watch_requests(*s.app, s.served);
    s.listener = std::make_unique<kr::web::Listener>(*s.app, "127.0.0.1", 8);
    s.listener->bind(0);
    s.listener->start();
  }

  // Warm-up: connections made, templates compiled, the day's jobs done.
  for (auto& s : sides) run(s.listener->port(), s.sign_in, clients, 3);
  const size_t locked_before = locked_lines(log_file);
  g_sql_on = sql;
  // The business grows as the rounds go on, and the later mode of a pair
  // would always work on the larger one: the pairs take turns at going
  // first (desktop-server, server-desktop, ...).
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < 2; ++i) {
      Side& s = sides[r % 2 == 0 ? i : 1 - i];
      s.rounds.push_back(run(s.listener->port(), s.sign_in, clients, seconds));
    }
  g_sql_on = false;

  std::printf("%d clients, %d rounds of %.0f s per mode, a business of %d orders\n", clients, rounds, seconds, orders);
  std::printf("%-22s %8s %15s %8s %8s %8s %15s %9s %6s\n", "", "req/s", "spread", "p50 ms", "p95 ms", "p99 ms",
              "p99 spread", "write p99", "errors");
  auto c = kr::db::connect(business.db);
  bool all_kept = true;
  for (auto& s : sides) {
    Tally all;
    std::vector<double> rps, p99;
    kr::db::LockWaits waits;
    double cpu_s = 0, ready_s = 0;
    for (auto& r : s.rounds) {
      cpu_s += r.cpu_s;
      ready_s += r.ready_s;
      waits.waits += r.waits.waits;
      waits.seconds += r.waits.seconds;
      rps.push_back(r.rps);
      p99.push_back(r.p99);
      all.all_ms.insert(all.all_ms.end(), r.tally.all_ms.begin(), r.tally.all_ms.end());
      all.write_ms.insert(all.write_ms.end(), r.tally.write_ms.begin(), r.tally.write_ms.end());
      for (int k = 0; k < KINDS; ++k)
        all.by_kind[k].insert(all.by_kind[k].end(), r.tally.by_kind[k].begin(), r.tally.by_kind[k].end());
      all.errors += r.tally.errors;
      for (auto& [k, v] : r.tally.lines) all.lines[k] += v;
      for (auto& [k, v] : r.tally.payments) all.payments[k] += v;
    }
    std::sort(rps.begin(), rps.end());
    std::sort(p99.begin(), p99.end());
    std::printf("%-22s %8.1f %7.1f-%-7.1f %8.1f %8.1f %8.1f %7.1f-%-7.1f %9.1f %6zu\n", s.name, rps[rps.size() / 2],
                rps.front(), rps.back(), pct(all.all_ms, 0.5), pct(all.all_ms, 0.95), pct(all.all_ms, 0.99),
                p99.front(), p99.back(), pct(all.write_ms, 0.99), all.errors);
    for (int k = 0; k < KINDS; ++k)
      std::printf("  %-20s %6zu requests  p50 %8.1f  p95 %8.1f  p99 %8.1f ms\n", KIND_NAMES[k], all.by_kind[k].size(),
                  pct(all.by_kind[k], 0.5), pct(all.by_kind[k], 0.95), pct(all.by_kind[k], 0.99));
    std::printf("  waits for a database lock: %llu, %.1f s in all (%.1f ms per request)\n",
                static_cast<unsigned long long>(waits.waits), waits.seconds,
                all.all_ms.empty() ? 0.0 : waits.seconds * 1000 / static_cast<double>(all.all_ms.size()));
    const double n = std::max<double>(1, static_cast<double>(all.all_ms.size()));
    std::printf(
        "  the whole process (the clients' side too), per request: %.1f ms on a CPU, %.1f ms ready and "
        "waiting for one\n",
        cpu_s * 1000 / n, ready_s * 1000 / n);
    Check k = check(*c, all);
    size_t acked_lines = 0, acked_pay = 0;
    for (auto& [_, v] : all.lines) acked_lines += static_cast<size_t>(v);
    for (auto& [_, v] : all.payments) acked_pay += static_cast<size_t>(v);
    std::printf("  %zu orders: %zu lines and %zu payments acknowledged, %zu and %zu stored; %zu orders differ\n",
                k.orders, acked_lines, acked_pay, k.lines, k.payments, k.wrong);
    if (k.wrong) all_kept = false;
  }
  std::map<std::string, int> kinds;
  std::printf("log lines with \"database is locked\" during the rounds: %zu (warm-up: %zu)\n",
              locked_lines(log_file, &kinds) - locked_before, locked_before);
  for (const auto& [what, n] : kinds) std::printf("  %4d  %s\n", n, what.c_str());
  std::printf("status of the small lot: %s\n",
              c->execute("SELECT status FROM lots WHERE lot_id = 'LOAD-SMALL'").scalar().str().c_str());
  if (sql) {
    print_statements("statements", g_sql_time, 25);
    for (auto& s : sides) print_server_side(s.name, s.served);
    print_held_by_first();
    print_statements("statements run with the write lock held (S server, D desktop)", g_sql_held, 30);
  }
  for (auto& s : sides) s.listener.reset();
  for (auto& s : sides) s.app.reset();
  kr::log::shutdown();
  return all_kept ? 0 : 1;
}
