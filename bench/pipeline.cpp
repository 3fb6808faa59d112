// Two real pages through the whole pipeline, beside a reference doing the
// same work and the floor:
//
//  - the program's application (app::make_app on a fresh data folder, served
//    by the same listener as the program, 8 workers): the not-found page of
//    this computer's copy (GET /no-such-page) and the sign-in page of a
//    server (GET /login with KR_PASSWORD set);
//  - Flask under waitress (bench/flask_app.py, Debian's python3) drawing
//    the same template files through Jinja2 with the same database reads,
//    session cookie, form codes, nonces and headers, from the same file;
//  - the bare HTTP library (libmicrohttpd, the listener's own) answering a
//    fixed hello-world, the floor on this machine.
//
// At 8 and 64 keep-alive clients on loopback, in interleaved rounds:
// requests per second, p50 and p99 latency (medians of the rounds; the
// spread of the rates, lowest to highest). Then, on a counted run of a
// fixed number of requests: SQLite statements per request (every
// connection of this process traced through sqlite3_auto_extension; the
// reference counts its own) and system calls per request of the serving
// threads only (strace -c attached to them; skipped when strace can't be
// run), and the serving threads' time on a CPU per request (the scheduler's
// count, on a run without the tracer). The two pages are compared byte for byte, nonces and form codes aside.
//
//   bench_pipeline [seconds per round=2] [rounds=3] [--show-sql] [--profile]
//
// --profile drives only this program's two pages at 64 clients (a round's
// seconds each) and prints the serving threads' ids, for a profiler attached
// to the whole process to be read for those threads alone
// (perf report --tid=...).
#include <httplib.h>
#include <microhttpd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/app.h"
#include "desktop/server.h"
#include "load_client.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// ---- SQLite statements, counted on every connection this process opens ----

std::atomic<long> g_statements{0};
std::atomic<bool> g_show_sql{false};
std::mutex g_sql_mu;
std::vector<std::string> g_sql_seen;

int on_statement(unsigned, void*, void* stmt, void* sql) {
  g_statements++;
  if (g_show_sql) {
    std::lock_guard lock(g_sql_mu);
    const char* text = static_cast<const char*>(sql);
    g_sql_seen.push_back(text ? text : sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  }
  return 0;
}

int trace_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, on_statement, nullptr);
  return SQLITE_OK;
}

// ---- the client side ----

using Result = kr::bench::LoadResult;
using kr::bench::load;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- system calls of some threads, counted by strace ----

std::set<int> threads_of(pid_t pid) {
  std::set<int> out;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    out.insert(std::stoi(e.path().filename().string()));
  return out;
}

// Time on a CPU of `tids` so far, in nanoseconds (the scheduler's own count).
long long cpu_ns(const std::set<int>& tids) {
  long long total = 0;
  for (int t : tids) {
    std::ifstream f("/proc/self/task/" + std::to_string(t) + "/schedstat");
    long long ns = 0;
    if (f >> ns) total += ns;
  }
  return total;
}

bool have_strace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Counts the system calls made by `tids` (or by `pid` and all its threads)
// while `work` runs; -1 when strace couldn't count.
long count_syscalls(const std::set<int>& tids, pid_t pid, const std::function<void()>& work) {
  fs::path out = fs::temp_directory_path() / ("kr-bench-strace-" + std::to_string(::getpid()) + ".txt");
  std::vector<std::string> args = {"strace", "-c", "-q", "-o", out.string()};
  if (pid > 0) {
    args.insert(args.end(), {"-f", "-p", std::to_string(pid)});
  } else {
    for (int t : tids) args.insert(args.end(), {"-p", std::to_string(t)});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = 0;
  int rc = posix_spawnp(&tracer, "strace", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // attached by then
  work();
  ::kill(tracer, SIGINT);
  int st = 0;
  ::waitpid(tracer, &st, 0);
  std::ifstream f(out);
  std::string line, last;
  while (std::getline(f, line))
    if (line.find(" total") != std::string::npos) last = line;
  fs::remove(out);
  std::istringstream words(last);
  std::vector<std::string> w;
  for (std::string x; words >> x;) w.push_back(x);
  // "% time, seconds, usecs/call, calls, [errors,] total"
  if (w.size() < 5) return -1;
  return std::atol(w[3].c_str());
}

// ---- the servers ----

// A Kestrum application served as the program serves it.
struct Ours {
  std::unique_ptr<kr::web::App> app;
  std::unique_ptr<kr::web::Listener> listener;
  std::set<int> threads;  // the listener's own
  int port = 0;
  explicit Ours(kr::web::AppOptions opt) : app(kr::app::make_app(std::move(opt))) {
    listener = std::make_unique<kr::web::Listener>(*app, "127.0.0.1", 8);
    port = listener->bind(0);
    auto before = threads_of(::getpid());
    listener->start();
    for (int t : threads_of(::getpid()))
      if (!before.count(t)) threads.insert(t);
  }
  ~Ours() { listener->stop(); }
};

// The floor: libmicrohttpd answering a fixed page from its own thread, in
// the listener's mode (one epoll thread).
struct Floor {
  MHD_Daemon* daemon = nullptr;
  std::set<int> threads;
  int port = 0;
  static MHD_Result answer(void*, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*,
                           void** con_cls) {
    static int first;
    if (*con_cls != &first) {  // the head is read; answer on the next call
      *con_cls = &first;
      return MHD_YES;
    }
    static const char body[] = "Hello, world!";
    MHD_Response* r = MHD_create_response_from_buffer(sizeof body - 1, const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    MHD_Result ok = MHD_queue_response(c, 200, r);
    MHD_destroy_response(r);
    return ok;
  }
  Floor() {
    port = kr::desktop::free_port(std::nullopt);
    auto before = threads_of(::getpid());
    daemon = MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, static_cast<uint16_t>(port), nullptr, nullptr, &answer,
                              nullptr, MHD_OPTION_CONNECTION_LIMIT, 1000u, MHD_OPTION_END);
    for (int t : threads_of(::getpid()))
      if (!before.count(t)) threads.insert(t);
  }
  ~Floor() {
    if (daemon) MHD_stop_daemon(daemon);
  }
};

// The Flask reference, in a process of its own.
struct Flask {
  pid_t pid = 0;
  int port = 0;
  bool up = false;
  Flask(const fs::path& db, const char* mode) {
    port = kr::desktop::free_port(std::nullopt);
    std::string script = (fs::path(KR_SOURCE_RESOURCES).parent_path() / "bench" / "flask_app.py").string();
    std::string res = KR_SOURCE_RESOURCES, dbs = db.string(), sport = std::to_string(port);
    // Debian's own Python, where python3-flask and python3-waitress are installed.
    const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const char* args[] = {python, script.c_str(), res.c_str(), dbs.c_str(), sport.c_str(), mode, nullptr};
    if (posix_spawnp(&pid, python, nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
      pid = 0;
      return;
    }
    httplib::Client probe("127.0.0.1", port);
    for (int i = 0; i < 100 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto r = probe.Get("/__statements");
      up = r && r->status == 200;
    }
  }
  long statements() const {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/__statements");
    return r && r->status == 200 ? std::atol(r->body.c_str()) : -1;
  }
  ~Flask() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A page with its nonces and form codes blanked, for comparing two servers.
std::string normalised(std::string body) {
  for (const std::string lead : {"nonce=\"", "name=\"csrf_token\" value=\""}) {
    for (size_t at = body.find(lead); at != std::string::npos; at = body.find(lead, at + 1)) {
      size_t from = at + lead.size(), to = body.find('"', from);
      if (to == std::string::npos) break;
      body.replace(from, to - from, "-");
    }
  }
  return body;
}

void compare_pages(const char* name, int ours, int theirs, const std::string& path) {
  httplib::Client a("127.0.0.1", ours), b("127.0.0.1", theirs);
  auto x = a.Get(path), y = b.Get(path);
  if (!x || !y) return;
  std::string p = normalised(x->body), q = normalised(y->body);
  if (p == q) {
    std::printf("%-10s same page from both (%zu bytes), nonces and form codes aside\n", name, p.size());
    return;
  }
  size_t at = 0;
  while (at < p.size() && at < q.size() && p[at] == q[at]) ++at;
  std::printf("%-10s the pages differ at byte %zu:\n  ours:  %s\n  flask: %s\n", name, at,
              p.substr(at > 40 ? at - 40 : 0, 120).c_str(), q.substr(at > 40 ? at - 40 : 0, 120).c_str());
}

struct Page {
  const char* name;
  const char* path;
  int status;
  Ours* ours;
  Flask* flask;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  int rounds = 3;
  bool profile = false;
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--show-sql") == 0)
      g_show_sql = true;
    else if (std::strcmp(argv[i], "--profile") == 0)
      profile = true;
    else
      plain.push_back(argv[i]);
  }
  if (plain.size() > 0) seconds = std::atof(plain[0].c_str());
  if (plain.size() > 1) rounds = std::max(1, std::atoi(plain[1].c_str()));
  const bool show_sql = g_show_sql;
  g_show_sql = false;

  sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  fs::path tmp = fs::temp_directory_path() / ("kr-bench-pipeline-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "data");
  ::setenv("KR_DATA_DIR", (tmp / "data").c_str(), 1);
  ::unsetenv("KR_PASSWORD");
  kr::paths::load();
  kr::upgrade::init_db()->close();
  const fs::path db = tmp / "data" / kr::paths::DB_NAME;

  kr::web::AppOptions local_opt = kr::web::options_from_environment();
  kr::web::AppOptions server_opt = local_opt;
  server_opt.server_password = "bench-password-1";
  Ours ours_local(local_opt), ours_server(server_opt);
  if (profile) {
    // Past the connections' set-up first.
    load(ours_local.port, "/no-such-page", 404, 64, 0.3);
    load(ours_server.port, "/login", 200, 64, 0.3);
    std::string tids;
    for (const Ours* o : {&ours_local, &ours_server})
      for (int t : o->threads) tids += (tids.empty() ? "" : ",") + std::to_string(t);
    std::printf("serving threads: %s\n", tids.c_str());
    std::fflush(stdout);
    for (const auto& [o, path, status] :
         {std::tuple{&ours_local, "/no-such-page", 404}, std::tuple{&ours_server, "/login", 200}}) {
      long long cpu_before = cpu_ns(o->threads);
      Result r = load(o->port, path, status, 64, seconds);
      double cpu_us = static_cast<double>(cpu_ns(o->threads) - cpu_before) / 1000.0 / std::max<size_t>(1, r.requests);
      std::printf("%-14s %8.0f req/s  p50 %.3f ms  p99 %.3f ms  errors %zu  server CPU %.1f us/request\n", path, r.rps,
                  r.p50_ms, r.p99_ms, r.errors, cpu_us);
    }
    fs::remove_all(tmp);
    return 0;
  }
  Floor floor;
  Flask flask_local(db, "local"), flask_server(db, "server");
  const bool flask_up = flask_local.up && flask_server.up;
  if (!flask_up) std::printf("flask/waitress: not answering (are python3-flask and python3-waitress installed?)\n");

  std::vector<Page> pages = {{"not-found", "/no-such-page", 404, &ours_local, &flask_local},
                             {"sign-in", "/login", 200, &ours_server, &flask_server}};
  if (flask_up)
    for (const auto& p : pages) compare_pages(p.name, p.ours->port, p.flask->port, p.path);

  if (show_sql) {
    for (const auto& p : pages) {
      load(p.ours->port, p.path, p.status, 1, 0, 20);  // past the connections' set-up
      g_show_sql = true;
      load(p.ours->port, p.path, p.status, 1, 0, 1);
      g_show_sql = false;
      std::printf("-- the statements of one %s page:\n", p.name);
      for (const auto& s : g_sql_seen) std::printf("   %s\n", s.c_str());
      g_sql_seen.clear();
    }
  }

  // Interleaved rounds: every side of one setting runs once per round.
  struct Series {
    std::vector<double> rps, p50, p99;
    size_t errors = 0;
    void add(const Result& r) {
      rps.push_back(r.rps);
      p50.push_back(r.p50_ms);
      p99.push_back(r.p99_ms);
      errors += r.errors;
    }
  };
  const int client_counts[] = {8, 64};
  std::map<std::string, Series> series;
  auto key = [](const std::string& side, const std::string& page, int clients) {
    return side + "|" + page + "|" + std::to_string(clients);
  };
  for (int clients : client_counts) {
    for (const auto& p : pages) {
      load(p.ours->port, p.path, p.status, clients, 0.3);
      if (flask_up) load(p.flask->port, p.path, p.status, clients, 0.3);
    }
    load(floor.port, "/", 200, clients, 0.3);
  }
  for (int round = 0; round < rounds; ++round) {
    for (int clients : client_counts) {
      for (const auto& p : pages) {
        series[key("kestrum", p.name, clients)].add(load(p.ours->port, p.path, p.status, clients, seconds));
        if (flask_up)
          series[key("flask", p.name, clients)].add(load(p.flask->port, p.path, p.status, clients, seconds));
      }
      series[key("floor", "", clients)].add(load(floor.port, "/", 200, clients, seconds));
    }
  }

  std::printf("\n%d rounds of %.1f s; medians, rates' spread lowest-highest\n", rounds, seconds);
  std::printf("%-34s %9s %17s %9s %9s %7s\n", "", "req/s", "spread", "p50 ms", "p99 ms", "errors");
  auto row = [&](const std::string& label, const Series& s) {
    std::printf("%-34s %9.0f %8.0f-%-8.0f %9.3f %9.3f %7zu\n", label.c_str(), median(s.rps),
                *std::min_element(s.rps.begin(), s.rps.end()), *std::max_element(s.rps.begin(), s.rps.end()),
                median(s.p50), median(s.p99), s.errors);
  };
  for (int clients : client_counts) {
    const Series& fl = series[key("floor", "", clients)];
    for (const auto& p : pages) {
      const Series& k = series[key("kestrum", p.name, clients)];
      row(std::string("kestrum ") + p.name + " @" + std::to_string(clients), k);
      if (flask_up) {
        const Series& f = series[key("flask", p.name, clients)];
        row(std::string("flask+waitress ") + p.name + " @" + std::to_string(clients), f);
        std::printf("%-34s %9.1fx\n", "  kestrum / flask", median(k.rps) / std::max(1.0, median(f.rps)));
      }
      std::printf("%-34s %9.2fx\n", "  kestrum / floor", median(k.rps) / std::max(1.0, median(fl.rps)));
    }
    row("libmicrohttpd hello-world @" + std::to_string(clients), fl);
  }

  // The counted run: a fixed number of requests at 8 clients.
  const size_t counted = 2000;
  const bool strace = have_strace();
  std::printf("\nper request, over %zu requests at 8 clients%s\n", counted,
              strace ? "" : " (strace not found: system calls not counted)");
  std::printf("%-34s %12s %14s %14s\n", "", "statements", "system calls", "server CPU us");
  auto per = [&](long n) { return n < 0 ? -1.0 : static_cast<double>(n) / counted; };
  for (const auto& p : pages) {
    // The serving threads' own time on a CPU, without a tracer attached.
    long long cpu_before = cpu_ns(p.ours->threads);
    load(p.ours->port, p.path, p.status, 8, 0, counted);
    double cpu_us = static_cast<double>(cpu_ns(p.ours->threads) - cpu_before) / 1000.0 / counted;
    long before = g_statements;
    long calls = -1;
    auto work = [&] { load(p.ours->port, p.path, p.status, 8, 0, counted); };
    if (strace)
      calls = count_syscalls(p.ours->threads, 0, work);
    else
      work();
    std::printf("%-34s %12.1f %14.1f %14.1f\n", (std::string("kestrum ") + p.name).c_str(), per(g_statements - before),
                per(calls), cpu_us);
    if (flask_up) {
      long fbefore = p.flask->statements();
      auto fwork = [&] { load(p.flask->port, p.path, p.status, 8, 0, counted); };
      long fcalls = -1;
      if (strace)
        fcalls = count_syscalls({}, p.flask->pid, fwork);
      else
        fwork();
      long fafter = p.flask->statements();
      // The count request itself is one more statement-free request.
      std::printf("%-34s %12.1f %14.1f %14s\n", (std::string("flask+waitress ") + p.name).c_str(),
                  per(fafter - fbefore), per(fcalls), "");
    }
  }
  {
    long calls = -1;
    auto work = [&] { load(floor.port, "/", 200, 8, 0, counted); };
    if (strace)
      calls = count_syscalls(floor.threads, 0, work);
    else
      work();
    long long cpu_before = cpu_ns(floor.threads);
    load(floor.port, "/", 200, 8, 0, counted);
    double cpu_us = static_cast<double>(cpu_ns(floor.threads) - cpu_before) / 1000.0 / counted;
    std::printf("%-34s %12.1f %14.1f %14.1f\n", "libmicrohttpd hello-world", 0.0, per(calls), cpu_us);
  }
  fs::remove_all(tmp);
  return 0;
}
