// The one-record pages and the writes with the kept figures, at 1,000,
// 20,000 and 100,000 orders of the synthetic business.
//
// Pages (GET through the real server on loopback): an order, a lot, a
// customer and a product, each beside its bare statements (every statement
// the page ran, captured with its values and stepped bare through SQLite on
// the same file) and beside its record's own rows read by index from the
// kept figures with SQL written by hand (an order, its lines, its payments;
// a lot, its lines, its QC). Goals: a page within 2 times its bare
// statements, and within 1.3 times between 1,000 and 100,000 orders.
//
// Writes: an order save (POST /orders/<id>/save), a line added and a
// payment recorded (the order library's writes and a commit), each with the
// kept figures and then on the same file with them taken out (tables,
// triggers and the marker dropped, the server started again): within 1.5
// times. A line and a payment are also shown split into their own
// statements, the kept figures' work before the commit, and the commit.
//
//   bench_kept_figures [reps=40] [sizes...] [--sql] [--writes]
//
// --sql adds, for each write with the kept figures, the statements that
// took the most time, by their text: a text's median run times its runs a
// write, and whether it built an automatic index; and a write's SQLite
// virtual machine steps beside those of the same write without the kept
// figures (a count of work a loaded machine doesn't change); --writes measures the writes alone. KR_BENCH_PAGES_ONLY=1
// measures the pages alone; KR_BENCH_SLOWEST=N lists each page's N slowest statements, bare. KR_BENCH_SQL_TEXTS=<file>
// (with
// --sql) keeps each statement's whole text; KR_BENCH_COPY=<folder> a copy of each size's file; KR_BENCH_WAL (below) the
// files and logs the writes left.
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/kept.h"
#include "orders/lines.h"
#include "orders/payments.h"
#include "serving.h"
#include "synthetic_business.h"
#include "timing.h"
#include "web/session.h"

using kr::bench::Clock;

namespace {

constexpr const char* CODE = "bench-form-code";

using kr::bench::ms_since;

std::string shown(const std::vector<double>& v) {
  const kr::bench::Spread s = kr::bench::spread(v);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%8.3f ms (p10 %.3f, p90 %.3f)", s.median, s.p10, s.p90);
  return buf;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  kr::bench::stop_serving();
  std::exit(1);
}

// The statements the server's connections run while `capturing` is set.
// Each with the thread that ran it: the request's own are those of its
// worker, the thread that ran the most; the background work a page starts
// (the badge recount) runs on others.
std::mutex g_mu;
std::atomic<bool> g_capturing{false};
std::vector<std::pair<std::thread::id, std::string>> g_texts;
int trace(unsigned, void*, void* stmt, void*) {
  if (!g_capturing) return 0;
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
  std::lock_guard<std::mutex> lock(g_mu);
  g_texts.emplace_back(std::this_thread::get_id(), sql ? sql : "");
  sqlite3_free(sql);
  return 0;
}
std::vector<std::string> request_statements() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::map<std::thread::id, size_t> runs;
  for (const auto& [thread, _] : g_texts) ++runs[thread];
  std::thread::id worker;
  size_t most = 0;
  for (const auto& [thread, n] : runs)
    if (n > most) most = n, worker = thread;
  std::vector<std::string> out;
  for (const auto& [thread, sql] : g_texts)
    if (thread == worker) out.push_back(sql);
  return out;
}

// Every connection the process opens traces its statements: the server's
// own pooled connections, as a real request uses them.
int trace_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, nullptr);
  return SQLITE_OK;
}

// ---- --sql: the time of every statement, summed by its text ----

std::mutex g_sql_mu;
// Each text's runs, in ms, and whether any of them built an automatic index.
struct Runs {
  std::vector<double> ms;
  bool autoindex = false;
  // SQLite's virtual machine steps over the runs, a trigger's own included:
  // the statement's work as a count that a loaded machine doesn't change.
  int64_t steps = 0;
};
std::map<std::string, Runs> g_sql_time;
std::atomic<bool> g_sql_on{false};

// SQLite's own profile counts whole milliseconds: each statement is timed
// here from its start to its end instead.
std::map<void*, Clock::time_point> g_started;
std::atomic<bool> g_plain_side{false};
std::atomic<int64_t> g_plain_steps{0};
int on_profile(unsigned kind, void*, void* stmt, void* x) {
  if (!g_sql_on) {
    // The same write on the file without the kept figures: its steps alone.
    if (g_plain_side && kind == SQLITE_TRACE_PROFILE)
      g_plain_steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 1);
    return 0;
  }
  if (kind == SQLITE_TRACE_STMT) {
    // A trigger's program reports with its name as a comment.
    if (static_cast<const char*>(x)[0] == '-' && static_cast<const char*>(x)[1] == '-') return 0;
    std::lock_guard lock(g_sql_mu);
    g_started[stmt] = Clock::now();
    return 0;
  }
  const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  std::string key = text ? std::string(text) : "?";
  std::lock_guard lock(g_sql_mu);
  auto it = g_started.find(stmt);
  if (it == g_started.end()) return 0;
  auto& e = g_sql_time[key];
  e.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
  if (sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_AUTOINDEX, 1)) e.autoindex = true;
  e.steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 1);
  g_started.erase(it);
  return 0;
}
// The pages each commit wrote to the log, on a connection of the
// benchmark's own (the opening of a connection puts SQLite's hook back after
// the extensions have run).
std::atomic<long> g_frames{0}, g_commits{0};
// The same for the file without the kept figures, written alongside.
std::atomic<long> g_plain_frames{0}, g_plain_commits{0};
std::map<sqlite3*, int> g_last_frames;
int on_wal(void*, sqlite3* db, const char* name, int frames) {
  std::lock_guard lock(g_sql_mu);
  const int last = std::exchange(g_last_frames[db], frames);
  if (g_sql_on || g_plain_side) {
    (g_plain_side ? g_plain_frames : g_frames) += frames > last ? frames - last : frames;
    ++(g_plain_side ? g_plain_commits : g_commits);
  }
  // As SQLite's own hook, which this one takes the place of, does.
  if (frames >= 1000) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}
int profile_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, on_profile, nullptr);
  return SQLITE_OK;
}
bool g_sql = false;
void sql_start() {
  if (!g_sql) return;
  std::lock_guard lock(g_sql_mu);
  g_sql_time.clear();
  g_frames = 0;
  g_commits = 0;
  g_plain_frames = 0;
  g_plain_commits = 0;
  g_plain_steps = 0;
  g_sql_on = true;
}
void sql_print(const char* what, int reps) {
  if (!g_sql) return;
  g_sql_on = false;
  std::vector<std::pair<double, std::string>> rows;
  double total = 0, steps = 0;
  {
    std::lock_guard lock(g_sql_mu);
    // A write's share of each text: its median run times its runs a write
    // (a run the disk or the machine held up counts as a usual one).
    for (auto& [k, v] : g_sql_time) {
      const double runs = static_cast<double>(v.ms.size()) / reps;
      const double share = kr::bench::spread(v.ms).median * runs;
      char head[48];
      std::snprintf(head, sizeof head, "%.1fx%s  ", runs, v.autoindex ? " (automatic index)" : "");
      rows.push_back({share, head + k});
      total += share;
      steps += static_cast<double>(v.steps) / reps;
    }
  }
  std::sort(rows.rbegin(), rows.rend());
  // KR_BENCH_SQL_TEXTS=<file> keeps each statement's whole text, to be
  // planned and timed apart.
  if (const char* file = std::getenv("KR_BENCH_SQL_TEXTS")) {
    if (FILE* f = std::fopen(file, "a")) {
      std::fprintf(f, "-- %s\n", what);
      for (const auto& [ms, text] : rows)
        std::fprintf(f, "-- %.3f ms\n%s;\n", ms, text.substr(text.find("  ") + 2).c_str());
      std::fclose(f);
    }
  }
  for (auto& r : rows) {
    for (char& ch : r.second)
      if (ch == '\n') ch = ' ';
    if (r.second.size() > 150) r.second.resize(150);
  }
  std::printf(
      "    %s: %zu statement texts, %.3f ms a write in statements (medians), %.0f VM steps a write, %.1f log pages a "
      "commit",
      what, rows.size(), total, steps, g_commits ? static_cast<double>(g_frames) / g_commits : 0.0);
  if (g_plain_commits)
    std::printf(" (without: %.0f VM steps, %.1f log pages)", static_cast<double>(g_plain_steps) / reps,
                static_cast<double>(g_plain_frames) / g_plain_commits);
  std::printf("; the most:\n");
  for (size_t i = 0; i < rows.size() && i < 40; ++i)
    std::printf("    %8.3f  %s\n", rows[i].first, rows[i].second.c_str());
}

// Statements prepared once on a connection and stepped bare.
struct Bare {
  std::vector<sqlite3_stmt*> stmts;
  std::vector<double> each;  // each statement's time over the runs, summed
  size_t skipped = 0;
  Bare(kr::db::Connection& c, const std::vector<std::string>& texts) {
    for (const auto& sql : texts) {
      // The transaction's own statements are the page's frame, not its reads.
      static const char* const frame[] = {"BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
      bool control = false;
      for (const char* w : frame) control = control || sql.rfind(w, 0) == 0;
      if (control) continue;
      sqlite3_stmt* st = nullptr;
      // Reads only: the page's own bookkeeping writes (the activity log, a
      // session) are not its figures.
      if (sqlite3_prepare_v2(c.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK || !st ||
          !sqlite3_stmt_readonly(st)) {
        if (st) sqlite3_finalize(st);
        ++skipped;
        continue;
      }
      stmts.push_back(st);
    }
    each.assign(stmts.size(), 0);
  }
  ~Bare() {
    for (auto* st : stmts) sqlite3_finalize(st);
  }
  double run() {
    double sink = 0;
    for (size_t n = 0; n < stmts.size(); ++n) {
      sqlite3_stmt* st = stmts[n];
      const auto t = Clock::now();
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) sink += sqlite3_column_double(st, i);
      sqlite3_reset(st);
      each[n] += ms_since(t);
    }
    return sink;
  }
  // The slowest statements, with their mean time per run: what to look at
  // when a page grows with the business.
  void print_slowest(size_t count, int runs) const {
    std::vector<size_t> order(stmts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return each[a] > each[b]; });
    for (size_t i = 0; i < std::min(count, order.size()); ++i) {
      std::string text = sqlite3_sql(stmts[order[i]]);
      for (char& ch : text)
        if (ch == '\n') ch = ' ';
      if (text.size() > 160) text = text.substr(0, 160) + "...";
      std::printf("      %8.3f ms  %s\n", each[order[i]] / runs, text.c_str());
    }
  }
};

struct Target {
  std::string order, lot, customer, sku;
};
struct Picked : Target {
  // Each rep's line and payment go to an order of their own, as an owner's
  // day's writes do: one order collecting every rep's line would grow to
  // dozens of lines, each worked out again with every line added.
  std::vector<Target> writes;
};

Target target(kr::db::Connection& c, const std::string& order) {
  Target t;
  t.order = order;
  t.lot =
      c.execute("SELECT lot_id FROM order_lines WHERE order_id = ? AND lot_id IS NOT NULL LIMIT 1", {kr::Value(order)})
          .scalar()
          .text_or_empty();
  t.customer = c.execute("SELECT customer_id FROM orders WHERE order_id = ?", {kr::Value(order)}).scalar().str();
  t.sku = c.execute("SELECT sku FROM lots WHERE lot_id = ?", {kr::Value(t.lot)}).scalar().str();
  return t;
}

Picked pick(kr::db::Connection& c, int reps) {
  Picked p;
  // Pending orders from the middle of those with a customer and a lot.
  const std::string with =
      "FROM orders o WHERE o.status = 'Pending' AND o.customer_id IS NOT NULL AND EXISTS "
      "(SELECT 1 FROM order_lines l WHERE l.order_id = o.order_id AND l.lot_id IS NOT NULL)";
  const int64_t n = c.execute("SELECT COUNT(*) " + with).scalar().as_int();
  auto nth = [&](int64_t i) {
    return c.execute("SELECT o.order_id " + with + " ORDER BY o.order_id LIMIT 1 OFFSET ?", {kr::Value(i)})
        .scalar()
        .text_or_empty();
  };
  p.order = nth(n / 2);
  // A lot of the same size at every size of the business (its page draws
  // each of its lines): one with 20 to 30 lines, from the middle of those.
  const std::string sized =
      "FROM (SELECT lot_id FROM order_lines WHERE lot_id IS NOT NULL GROUP BY lot_id HAVING COUNT(*) BETWEEN 20 AND "
      "30)";
  const int64_t lots = c.execute("SELECT COUNT(*) " + sized).scalar().as_int();
  p.lot = c.execute("SELECT lot_id " + sized + " ORDER BY lot_id LIMIT 1 OFFSET ?", {kr::Value(lots / 2)})
              .scalar()
              .text_or_empty();
  p.customer = c.execute("SELECT customer_id FROM orders WHERE order_id = ?", {kr::Value(p.order)}).scalar().str();
  p.sku = c.execute("SELECT sku FROM lots WHERE lot_id = ?", {kr::Value(p.lot)}).scalar().str();
  if (p.order.empty() || p.lot.empty()) fail("no Pending order with a lot");
  for (int i = 0; i < reps; ++i) p.writes.push_back(target(c, nth((n / 4 + i * 7) % n)));
  return p;
}

struct Page {
  const char* name;
  std::string path;
  // The page's own record read by index from the kept figures and the base
  // tables, as SQL written by hand: the least any page about it must read.
  std::vector<std::string> record;
};

// A statement text with the record's key put in (keys are the fixture's
// own ids, quoted as SQL text).
std::string with_key(std::string sql, const std::string& key) {
  std::string quoted = "'";
  for (char ch : key) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
  quoted += "'";
  for (size_t at; (at = sql.find('?')) != std::string::npos;) sql.replace(at, 1, quoted);
  return sql;
}

struct Row {
  std::string size, name, page, bare;
  double page_median, bare_median, record_median;
};
std::vector<Row> g_rows;

void measure_pages(kr::bench::SyntheticBusiness& b, const Picked& p, int reps, int orders) {
  kr::bench::Serving serving(b.dir);
  httplib::Client cli("127.0.0.1", serving.port());
  cli.set_keep_alive(true);
  cli.set_read_timeout(120, 0);
  const std::vector<Page> pages = {
      {"order",
       "/orders/" + p.order,
       {with_key("SELECT * FROM kept_order WHERE order_id = ?", p.order),
        with_key("SELECT * FROM kept_order_line WHERE order_id = ? ORDER BY line_number", p.order),
        with_key("SELECT * FROM payments WHERE order_id = ? ORDER BY date, id", p.order)}},
      {"lot",
       "/lots/" + p.lot,
       {with_key("SELECT * FROM kept_lot WHERE lot_id = ?", p.lot),
        with_key("SELECT * FROM kept_order_line WHERE lot_id = ? ORDER BY order_date, order_id, line_number", p.lot),
        with_key("SELECT * FROM qc_entries WHERE lot_id = ? ORDER BY date", p.lot)}},
      {"customer",
       "/customers/" + p.customer,
       {with_key("SELECT * FROM kept_customer WHERE customer_id = ?", p.customer),
        with_key("SELECT * FROM kept_order WHERE customer_id = ? ORDER BY order_date DESC", p.customer)}},
      {"product",
       "/catalog/" + p.sku,
       {with_key("SELECT * FROM kept_sku WHERE sku = ?", p.sku),
        with_key("SELECT * FROM kept_lot WHERE sku = ?", p.sku)}}};
  // The day's first-page jobs run on the first request.
  for (const auto& pg : pages)
    if (auto r = cli.Get(pg.path); !r || r->status != 200) fail(std::string("first visit: ") + pg.path);
  auto c = kr::db::connect(b.db);
  for (const auto& pg : pages) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_texts.clear();
    }
    g_capturing = true;
    cli.Get(pg.path);
    g_capturing = false;
    const std::vector<std::string> texts = request_statements();
    Bare bare(*c, texts);
    Bare record(*c, pg.record);
    if (record.stmts.size() != pg.record.size()) fail(std::string("record reads: ") + pg.name);
    std::vector<double> page, floor, own;
    for (int i = 0; i < reps; ++i) {
      auto t = Clock::now();
      auto r = cli.Get(pg.path);
      page.push_back(ms_since(t));
      if (!r || r->status != 200) fail(std::string("page: ") + pg.path);
      c->begin_shared_read();
      t = Clock::now();
      bare.run();
      floor.push_back(ms_since(t));
      t = Clock::now();
      record.run();
      own.push_back(ms_since(t));
      c->end_shared_read();
    }
    std::printf("  %-9s page %s   its %zu statements bare %s   (%zu not replayable)   its record bare %s\n", pg.name,
                shown(page).c_str(), bare.stmts.size(), shown(floor).c_str(), bare.skipped, shown(own).c_str());
    if (const char* n = std::getenv("KR_BENCH_SLOWEST")) bare.print_slowest(std::strtoul(n, nullptr, 10), reps);
    g_rows.push_back({std::to_string(orders), pg.name, shown(page), shown(floor), kr::bench::spread(page).median,
                      kr::bench::spread(floor).median, kr::bench::spread(own).median});
  }
}

// `label` names the run in the statements' profile (--sql).
std::vector<double> measure_saves(kr::bench::SyntheticBusiness& b, const Picked& p, int reps,
                                  const std::string& label) {
  std::vector<double> out;
  kr::bench::Serving serving(b.dir);
  const std::string cookie = kr::web::encode_session(serving.app->signer(), kr::Map{{"csrf", CODE}});
  httplib::Client cli("127.0.0.1", serving.port());
  cli.set_keep_alive(true);
  cli.set_read_timeout(120, 0);
  const httplib::Headers h{{"Cookie", "kr_session=" + cookie}};
  if (auto r = cli.Get("/orders/" + p.order, h); !r) fail("first page");
  sql_start();
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    auto r = cli.Post("/orders/" + p.order + "/save", h,
                      httplib::Params{{"csrf_token", CODE},
                                      {"notes", "note " + std::to_string(i)},
                                      {"notes__was", "old"},
                                      {"discount", i % 2 ? "0" : "0.5"},
                                      {"discount__was", "x"},
                                      {"shipping", "5"},
                                      {"shipping__was", "5"}});
    out.push_back(ms_since(t));
    if (!r || r->status != 302) fail("order save: " + std::to_string(r ? r->status : -1));
  }
  sql_print((label + " order save").c_str(), reps);
  return out;
}

struct Pair {
  std::vector<double> kept, plain;
  // Each side's write split in three: its own statements, the kept
  // figures' work before the commit (none without them), the commit.
  std::vector<double> kept_own, kept_work, kept_commit, plain_own, plain_commit;
};

// Each rep writes to the file with the kept figures and then to its copy
// without them, so the disk's and the machine's moods fall on both alike.
template <class Write>
Pair alternate(kr::db::Connection& kept, kr::db::Connection& plain, int reps, const char* what, Write write) {
  Pair out;
  for (auto* c : {&kept, &plain}) {
    if (g_sql) sqlite3_wal_hook(c->handle(), on_wal, nullptr);
  }
  sql_start();
  for (int i = 0; i < reps; ++i) {
    for (auto* c : {&kept, &plain}) {
      // With --sql only the kept side's statements are profiled.
      g_sql_on = g_sql && c == &kept;
      g_plain_side = g_sql && c == &plain;
      const bool k = c == &kept;
      auto t = Clock::now();
      kr::db::_write_lock(*c);
      write(*c, i);
      const auto written = Clock::now();
      // The commit would do this work first; done here, it is timed apart.
      if (k) kr::db::refresh_kept(*c);
      const auto worked = Clock::now();
      c->commit();
      const auto done = Clock::now();
      auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
      };
      (k ? out.kept : out.plain).push_back(ms(t, done));
      (k ? out.kept_own : out.plain_own).push_back(ms(t, written));
      if (k) out.kept_work.push_back(ms(written, worked));
      (k ? out.kept_commit : out.plain_commit).push_back(ms(worked, done));
    }
  }
  g_sql_on = g_sql;
  g_plain_side = false;
  sql_print((std::string("kept ") + what).c_str(), reps);
  return out;
}

void print_split(const char* name, const Pair& p) {
  auto med = [](const std::vector<double>& v) { return kr::bench::spread(v).median; };
  std::printf(
      "  %-14s kept: own %.3f + kept figures %.3f (p10 %.3f, p90 %.3f) + commit %.3f   without: own %.3f + "
      "commit %.3f (medians, ms)\n",
      name, med(p.kept_own), med(p.kept_work), kr::bench::spread(p.kept_work).p10, kr::bench::spread(p.kept_work).p90,
      med(p.kept_commit), med(p.plain_own), med(p.plain_commit));
}

// The file as it was before the kept figures: no tables, no triggers (the
// marks' and the sums'), no marker, so connections read and write the views
// alone.
void take_out_kept(const std::filesystem::path& db) {
  auto c = kr::db::Connection::open(db);
  for (const auto& r :
       c->execute("SELECT type, name FROM sqlite_master WHERE (type = 'trigger' AND name LIKE 'kept\\_%' "
                  "ESCAPE '\\') OR (type = 'table' AND name LIKE 'kept\\_%' ESCAPE '\\') "
                  // Triggers first: a table's own go with it.
                  "ORDER BY type = 'table'")
           .fetchall())
    c->execute_plain("DROP " + std::string(r[0].str() == "table" ? "TABLE IF EXISTS " : "TRIGGER IF EXISTS ") +
                     kr::db::quote_ident(r[1].str()));
  c->execute("DELETE FROM meta WHERE k = 'kept_figures_tag'");
  c->commit();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool writes_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sql")
      g_sql = true;
    else if (a == "--writes")
      writes_only = true;
    else
      args.push_back(a);
  }
  // Every connection traces its statements for the pages' counts; with
  // --sql the profile of each statement takes the trace's place.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  if (g_sql) sqlite3_auto_extension(reinterpret_cast<void (*)()>(profile_connection));
  const int reps = !args.empty() ? std::max(5, std::atoi(args[0].c_str())) : 40;
  std::vector<int> sizes;
  for (size_t i = 1; i < args.size(); ++i) sizes.push_back(std::atoi(args[i].c_str()));
  if (sizes.empty()) sizes = {1000, 20000, 100000};
  for (int n : sizes) {
    auto t = Clock::now();
    kr::bench::SyntheticBusiness b("kept", n);
    std::printf("%d orders (made in %.1f s)\n", n, ms_since(t) / 1000);
    // KR_BENCH_COPY=<folder> keeps a copy of each size's file there, to
    // look at its statements' plans by hand.
    if (const char* keep = std::getenv("KR_BENCH_COPY")) {
      auto c = kr::db::Connection::open(b.db);
      auto copy = kr::db::Connection::open(std::filesystem::path(keep) / ("kept-" + std::to_string(n) + ".db"));
      c->backup(*copy);
    }
    Picked p;
    {
      auto c = kr::db::connect(b.db);
      if (!c->keeps_figures) fail("the business keeps no figures");
      p = pick(*c, reps);
    }
    if (!writes_only) measure_pages(b, p, reps, n);
    if (std::getenv("KR_BENCH_PAGES_ONLY")) continue;
    // The same file without the kept figures, beside it.
    const auto plain_db = b.dir / "without-kept.db";
    {
      auto c = kr::db::Connection::open(b.db);
      auto copy = kr::db::Connection::open(plain_db);
      c->backup(*copy);
    }
    take_out_kept(plain_db);
    const std::vector<double> kept_save = measure_saves(b, p, reps, "kept");
    // KR_BENCH_WAL=<folder> keeps each file and its log as the last line
    // or payment left them; bench/log_pages.py names the tables whose pages
    // each commit wrote.
    auto keep_log = [&](const char* what) {
      const char* keep = std::getenv("KR_BENCH_WAL");
      if (!keep) return;
      for (const auto& [from, name] : {std::pair{b.db, "kept"}, std::pair{plain_db, "without"}})
        for (const char* ext : {"", "-wal"}) {
          std::error_code ec;
          std::filesystem::copy_file(
              from.string() + ext,
              std::filesystem::path(keep) / (std::string(what) + "-" + name + "-" + std::to_string(n) + ".db" + ext),
              std::filesystem::copy_options::overwrite_existing, ec);
        }
    };
    Pair line_w, payment_w;
    {
      auto kept = kr::db::connect(b.db);
      auto plain = kr::db::connect(plain_db);
      if (!kept->keeps_figures || plain->keeps_figures) fail("the kept figures are not where they should be");
      line_w = alternate(*kept, *plain, reps, "a line", [&](kr::db::Connection& c, int i) {
        const Target& t = p.writes[static_cast<size_t>(i)];
        kr::orders::insert_lines(c, kr::Map{{"order_id", kr::Value(t.order)}, {"sku", kr::Value(t.sku)}},
                                 {{t.lot, 1.0}});
      });
      keep_log("line");
      payment_w = alternate(*kept, *plain, reps, "a payment", [&](kr::db::Connection& c, int i) {
        const Target& t = p.writes[static_cast<size_t>(i)];
        kr::orders::add_payment(c,
                                kr::Map{{"order_id", kr::Value(t.order)},
                                        {"date", kr::Value("2026-05-01")},
                                        {"amount", kr::Value(1.25)},
                                        {"method", kr::Value("Card")}},
                                kr::Value(t.customer), std::nullopt, std::nullopt);
      });
      keep_log("payment");
    }
    take_out_kept(b.db);
    {
      auto c = kr::db::connect(b.db);
      if (c->keeps_figures) fail("the kept figures are still in use");
    }
    const std::vector<double> plain_save = measure_saves(b, p, reps, "without");
    auto line = [&](const char* name, const std::vector<double>& k, const std::vector<double>& v) {
      std::printf("  %-14s kept %s   without %s   ratio %.2f\n", name, shown(k).c_str(), shown(v).c_str(),
                  kr::bench::spread(k).median / kr::bench::spread(v).median);
    };
    line("order save", kept_save, plain_save);
    line("a line", line_w.kept, line_w.plain);
    line("a payment", payment_w.kept, payment_w.plain);
    print_split("a line", line_w);
    print_split("a payment", payment_w);
    std::fflush(stdout);
  }
  std::printf("\npage / bare and growth (median page time against the smallest size):\n");
  for (const auto& r : g_rows) {
    double first = 0;
    for (const auto& q : g_rows)
      if (q.name == r.name) {
        first = q.page_median;
        break;
      }
    std::printf("  %7s %-9s page/bare %.2f   page/record %.2f   bare/record %.2f   page growth %.2f\n", r.size.c_str(),
                r.name.c_str(), r.page_median / r.bare_median, r.page_median / r.record_median,
                r.bare_median / r.record_median, r.page_median / first);
  }
  kr::bench::stop_serving();
  return 0;
}
