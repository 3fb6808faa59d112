// Requests per second and latency of a small page through the whole
// pipeline (address checks, session, sign-in gate, template, form codes,
// nonces, headers) on loopback with 8 concurrent clients, beside a minimal
// Flask app under waitress drawing the same template on the same machine.
//
//   bench_pipeline [seconds=5] [clients=8]
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "app/app.h"
#include "db/db.h"
#include "desktop/server.h"
#include "paths/paths.h"
#include "upgrade/upgrade.h"
#include "web/app.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* TEMPLATE =
    "<!doctype html><html><head><title>{{ title }}</title><script src=\"/static/app.js\"></script></head>\n"
    "<body><h1>{{ title }}</h1><form method=\"post\" action=\"/save\"><input name=\"q\"></form>\n"
    "<ul>{% for item in items %}<li>{{ item }}</li>{% endfor %}</ul></body></html>\n";

struct Result {
  double rps = 0, p50_ms = 0, p99_ms = 0;
  size_t errors = 0;
};

Result load(int port, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<size_t> errors{0};
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      while (Clock::now() < until) {
        auto t0 = Clock::now();
        auto r = cli.Get("/page");
        auto t1 = Clock::now();
        if (!r || r->status != 200) {
          errors++;
          continue;
        }
        lat[c].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Result r;
  r.errors = errors;
  if (all.empty()) return r;
  r.rps = all.size() / elapsed;
  r.p50_ms = all[all.size() / 2];
  r.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

void print(const char* name, const Result& r) {
  std::printf("%-22s %10.0f req/s   p50 %7.3f ms   p99 %7.3f ms   errors %zu\n", name, r.rps, r.p50_ms, r.p99_ms,
              r.errors);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  fs::path tmp = fs::temp_directory_path() / ("kr-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp / "templates");
  fs::create_directories(tmp / "data");
  std::ofstream(tmp / "templates" / "bench_page.html") << TEMPLATE;
  ::setenv("KR_DATA_DIR", (tmp / "data").c_str(), 1);
  kr::paths::load();
  kr::upgrade::init_db()->close();  // the sign-in gate and the count word read it

  Result ours;
  {
    kr::web::AppOptions opt;
    opt.template_dir = tmp / "templates";
    opt.data_dir = tmp / "data";
    auto made = kr::app::make_site(opt);
    kr::web::App& app = *made;
    kr::Value items = kr::Value::list();
    for (int i = 0; i < 20; ++i) items.as_list().push_back("Item " + std::to_string(i));
    app.route("/page", "page", {"GET"}, [items](kr::web::Request& r) {
      return r.app().render(r, "bench_page.html", kr::Map{{"title", "Orders"}, {"items", items}});
    });
    kr::web::Listener l(app, "127.0.0.1", 8);
    int port = l.bind(0);
    l.start();
    load(port, clients, 0.5);  // warm up
    ours = load(port, clients, seconds);
    l.stop();
  }
  print("kestrum (C++)", ours);

  int fport = kr::desktop::free_port(std::nullopt);
  std::string script = fs::path(KR_SOURCE_RESOURCES).parent_path() / "bench" / "flask_app.py";
  std::string tdir = (tmp / "templates").string(), sport = std::to_string(fport);
  // Debian's own Python, where python3-flask and python3-waitress are installed.
  const char* python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const char* args[] = {python, script.c_str(), tdir.c_str(), sport.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, python, nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
    std::printf("flask/waitress: could not start python3\n");
  } else {
    httplib::Client probe("127.0.0.1", fport);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto r = probe.Get("/page");
      up = r && r->status == 200;
    }
    if (!up) {
      std::printf("flask/waitress: not answering (are python3-flask and python3-waitress installed?)\n");
    } else {
      load(fport, clients, 0.5);
      Result flask = load(fport, clients, seconds);
      print("flask + waitress", flask);
      if (flask.rps > 0) std::printf("ratio                  %10.1fx\n", ours.rps / flask.rps);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  fs::remove_all(tmp);
  return 0;
}
