// A lot from its certificate:
// (1) the reading pool with a fake reader of fixed latency (50 ms) under 16
//     concurrent holdings, each asking with a short wait (0.2 s) until its
//     reading is in: the most readings active at once (bound: 2), the
//     longest single wait against that wait, and the answer time for the
//     same file asked again against the reading latency (a ratio); beside
//     it the floor, the 16 readings called one after another by hand;
// (2) the new-lot form opened with a held certificate (its proposals read
//     the earlier lots and products) through the real server at 1,000 and
//     20,000 orders of the synthetic business, beside the bare SQLite time
//     of its main queries on the same file.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "files/files.h"
#include "files/staging.h"
#include "lots/reading.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double LATENCY = 0.05, WAIT = 0.2;
constexpr int HOLDINGS = 16;

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Counted {
  std::atomic<int> active{0}, most{0};
  kr::lots::CoaReader reader() {
    return [this](const std::string&, const std::string&) {
      const int now = ++active;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(LATENCY));
      --active;
      kr::coa::ReadResult r;
      r.method = "text";
      return r;
    };
  }
};

void BM_ReadingPool(benchmark::State& state) {
  Counted counted;
  kr::lots::use_coa_reader(counted.reader());
  static int round = 0;  // each run reads files never read before
  double longest = 0, repeat = 0;
  for (auto _ : state) {
    ++round;
    std::vector<std::future<double>> holders;
    for (int i = 0; i < HOLDINGS; ++i)
      holders.push_back(std::async(std::launch::async, [i] {
        const std::string path = "/nowhere/bench-" + std::to_string(round) + "-" + std::to_string(i) + ".pdf";
        double worst = 0;
        for (;;) {
          const auto t = Clock::now();
          const bool in = kr::lots::_read_coa(path, "application/pdf", WAIT).has_value();
          worst = std::max(worst, since(t));
          if (in) return worst;
        }
      }));
    for (auto& h : holders) longest = std::max(longest, h.get());
    const auto t = Clock::now();
    benchmark::DoNotOptimize(kr::lots::_read_coa("/nowhere/bench-" + std::to_string(round) + "-0.pdf", "", 0));
    repeat = since(t);
  }
  kr::lots::use_coa_reader({});
  state.counters["most_active"] = counted.most.load();
  state.counters["longest_wait_per_READ_WAIT"] = longest / WAIT;
  state.counters["repeat_per_latency"] = repeat / LATENCY;
}
BENCHMARK(BM_ReadingPool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

void BM_ReadingFloor(benchmark::State& state) {
  Counted counted;
  auto reader = counted.reader();
  for (auto _ : state)
    for (int i = 0; i < HOLDINGS; ++i) benchmark::DoNotOptimize(reader("x", ""));
}
BENCHMARK(BM_ReadingFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->UseRealTime();

// ---- the new-lot form with a held certificate ----

constexpr const char* HELD = "held/0123456789ab-bench-COA.pdf";

struct Picked {};
using Served = kr::bench::Served<Picked>;

std::unique_ptr<kr::files::UseRoots>& roots_in_force() {
  static std::unique_ptr<kr::files::UseRoots> r;
  return r;
}

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("lot-coa", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    // A certificate for a product of the business, with the lab lot number
    // of one of its lots (so the same batch is found).
    auto lot = c->execute(
                    "SELECT l.sku, p.product_name, p.strength_mg_per_vial FROM lots l JOIN products p ON "
                    "p.sku = l.sku WHERE p.product_type = 'Vial' ORDER BY l.lot_id LIMIT 1")
                   .fetchone();
    c->execute(
        "UPDATE lots SET cdmo_lot_number = 'BX' || substr(lot_id, 1, 6) || '-' || rowid WHERE "
        "cdmo_lot_number IS NULL");
    c->execute("UPDATE lots SET cdmo_lot_number = 'BP77-0412' WHERE lot_id = (SELECT MIN(lot_id) FROM lots)");
    c->commit();
    const fs::path held = b.dir / kr::files::STAGING_FOLDER / HELD;
    fs::create_directories(held.parent_path());
    write_text(held, "%PDF-1.4 bench");
    const std::string name = lot ? (*lot)[1].str() : "BPC-157";
    write_text(
        held.string() + ".json",
        "{\"filename\": \"bench COA.pdf\", \"source_url\": null, \"mime\": \"application/pdf\", \"reading\": false, "
        "\"fields\": {\"sample_name\": {\"value\": \"" +
            name +
            "\", \"confidence\": 0.9, \"evidence\": \"\"}, \"cdmo_lot_number\": {\"value\": \"BP77-0412\", "
            "\"confidence\": 0.9, \"evidence\": \"\"}, \"purity_pct\": {\"value\": 99.2, \"confidence\": 0.9, "
            "\"evidence\": \"\"}}, \"note\": null}");
    (void)p;
  });
  roots_in_force().reset();
  roots_in_force() = std::make_unique<kr::files::UseRoots>(kr::files::Roots::in_data_folder(s.business->dir));
  return s;
}

void BM_NewLotFormWithHeldCoa(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const std::string target = "/lots/new?coa=" + httplib::detail::encode_query_param(HELD);
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200 || r->body.find("held-coa") == std::string::npos)
      state.SkipWithError(("no form with the held COA from " + target).c_str());
  }
}

void BM_NewLotFormWithHeldCoaBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  size_t rows = 0;
  for (auto _ : state) {
    rows = c->execute("SELECT sku, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL").fetchall().size();
    rows += c->execute(
                 "SELECT sku, product_name, peptide_compound, strength_mg_per_vial FROM products WHERE "
                 "product_type = 'Vial'")
                .fetchall()
                .size();
    rows += c->execute("SELECT lot_id, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL").fetchall().size();
    rows += c->execute("SELECT * FROM products ORDER BY sku").fetchall().size();
    rows += c->execute("SELECT * FROM vendors ORDER BY vendor_name").fetchall().size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
BOTH(BM_NewLotFormWithHeldCoa);
BOTH(BM_NewLotFormWithHeldCoaBare);

}  // namespace

KR_BENCHMARK_MAIN();
