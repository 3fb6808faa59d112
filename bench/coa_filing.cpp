// Filing and reviewing COAs at 1,000 and 20,000 orders of the synthetic
// business, through the real server on loopback, each page beside its
// statements run bare on the same file:
//   - the Add COA page with a held certificate (its likely lots read every
//     lot's lab lot number, its product suggestion the lots and products);
//   - the review page of a stored document (its reading kept, so the page's
//     own work is what is timed);
//   - the lab report form of a lot;
//   - an apply of one ticked value beside one bare whole movement-log
//     rebuild of the same file (the apply's largest step; no lot released),
//     and beside the apply's own steps called without the request.
// And five scanned certificates posted onto one lot, each read by a reader
// slower than the (shortened) reading wait, while a second client asks for
// a plain page every 100 ms: that page's p50 and p99 beside the same page
// on the idle server, the most readings that ran at once, and how long the
// post held its worker (post_s; a run's time also holds the idle asking).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calc/stock/movements.h"
#include "core/text.h"
#include "db/db.h"
#include "files/files.h"
#include "files/staging.h"
#include "lots/coa_review.h"
#include "lots/reading.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"
#include "web/session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* CODE = "bench-form-code";
constexpr const char* HELD = "held/0123456789ab-bench-COA.pdf";
constexpr const char* BATCH = "BP77-0412";

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// What every reading of these benchmarks gives at once: a certificate of
// the chosen lot's batch (the review page's reading is kept an hour).
kr::coa::ReadResult instant_reading() {
  kr::coa::ReadResult r;
  r.method = "text";
  r.is_coa = true;
  r.fields.put("cdmo_lot_number", kr::coa::FieldValue{std::string(BATCH)}, 0.9, "Lot: " + std::string(BATCH));
  r.fields.put("purity_pct", kr::coa::FieldValue{99.2}, 0.9, "Purity 99.2%");
  r.fields.put("coa_number", kr::coa::FieldValue{std::string("QA-1")}, 0.9, "Report QA-1");
  r.fields.put("identity_result", kr::coa::FieldValue{std::string("Pass")}, 0.9, "Identity Pass");
  return r;
}

struct Picked {
  std::string lot;  // the lot of the batch read, Available
  int64_t doc_id = 0;
  std::string cookie;
};
using Served = kr::bench::Served<Picked>;

std::unique_ptr<kr::files::UseRoots>& roots_in_force() {
  static std::unique_ptr<kr::files::UseRoots> r;
  return r;
}

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>("coa-filing", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    p.lot = c->execute("SELECT lot_id FROM lots WHERE status = 'Available' ORDER BY lot_id LIMIT 1").scalar().str();
    c->execute("UPDATE lots SET cdmo_lot_number = ? WHERE lot_id = ?", {kr::Value(BATCH), kr::Value(p.lot)});
    const std::string stored = "bench/review-COA.pdf";
    write_text(b.dir / "COAs" / stored, "%PDF-1.4 bench review");
    p.doc_id = kr::db::insert(*c, "coa_files",
                              kr::Map{{"lot_id", kr::Value(p.lot)},
                                      {"doc_type", kr::Value("COA")},
                                      {"filename", kr::Value("review COA.pdf")},
                                      {"stored_name", kr::Value(stored)},
                                      {"mime", kr::Value("application/pdf")},
                                      {"uploaded_at", kr::Value("2026-01-01T10:00:00")}});
    c->commit();
    const fs::path held = b.dir / kr::files::STAGING_FOLDER / HELD;
    write_text(held, "%PDF-1.4 bench held");
    write_text(held.string() + ".json",
               "{\"filename\": \"bench COA.pdf\", \"source_url\": null, \"mime\": \"application/pdf\", \"reading\": "
               "false, \"fields\": {\"sample_name\": {\"value\": \"BPC-157\", \"confidence\": 0.9, \"evidence\": "
               "\"\"}, \"cdmo_lot_number\": {\"value\": \"" +
                   std::string(BATCH) +
                   "\", \"confidence\": 0.9, \"evidence\": \"\"}, \"purity_pct\": {\"value\": 99.2, "
                   "\"confidence\": 0.9, \"evidence\": \"\"}}, \"note\": null}");
  });
  if (s.cookie.empty())
    s.cookie = "kr_session=" + kr::web::encode_session(s.server->app->signer(), kr::Map{{"csrf", kr::Value(CODE)}});
  roots_in_force().reset();
  roots_in_force() = std::make_unique<kr::files::UseRoots>(kr::files::Roots::in_data_folder(s.business->dir));
  kr::lots::use_coa_reader([](const std::string&, const std::string&) { return instant_reading(); });
  kr::lots::set_read_wait(20);
  return s;
}

std::string encoded(const std::string& lot) { return kr::text::url_quote(lot, "/"); }

void page(benchmark::State& state, const std::string& target, const char* must_hold) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  for (auto _ : state) {
    auto r = client.Get(target);
    if (!r || r->status != 200 || r->body.find(must_hold) == std::string::npos) {
      state.SkipWithError(("not the page from " + target).c_str());
      break;
    }
  }
}

void bare(benchmark::State& state, const std::vector<std::string>& sql, const kr::db::Params& params = {}) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  kr::bench::time_reads(state, *c, sql, params);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_AddCoaHeld(benchmark::State& state) {
  page(state, "/coa/add?coa=" + httplib::detail::encode_query_param(HELD), "coa-file");
}
BOTH(BM_AddCoaHeld);
void BM_AddCoaHeldBare(benchmark::State& state) {
  bare(state, {"SELECT * FROM v_lot WHERE cdmo_lot_number IS NOT NULL ORDER BY lot_id",
               "SELECT lot_id, sku, product_name, cdmo, cdmo_lot_number, status, purity_pct, tested_mg FROM v_lot",
               "SELECT sku, cdmo_lot_number FROM lots WHERE cdmo_lot_number IS NOT NULL",
               "SELECT sku, product_name, peptide_compound, strength_mg_per_vial FROM products WHERE product_type = "
               "'Vial'",
               "SELECT lot_id, product_name, cdmo_lot_number FROM v_lot ORDER BY lot_id"});
}
BOTH(BM_AddCoaHeldBare);

void BM_ReviewPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  page(state, "/coa/document/" + std::to_string(s.doc_id) + "/read", "review-values");
}
BOTH(BM_ReviewPage);
void BM_ReviewPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  size_t rows = 0;
  for (auto _ : state) {
    rows = c->execute("SELECT * FROM coa_files WHERE id = ?", {kr::Value(s.doc_id)}).fetchall().size();
    rows += c->execute("SELECT * FROM v_lot WHERE lot_id = ?", {kr::Value(s.lot)}).fetchall().size();
    rows += c->execute("SELECT * FROM coa WHERE lot_id = ?", {kr::Value(s.lot)}).fetchall().size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BOTH(BM_ReviewPageBare);

void BM_LabReportForm(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  page(state, "/lots/" + encoded(s.lot) + "/reports/new", "report-form");
}
BOTH(BM_LabReportForm);
void BM_LabReportFormBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  bare(state,
       {"SELECT * FROM v_lot WHERE lot_id = ?",
        "SELECT id, filename, doc_type FROM coa_files WHERE lot_id = ? ORDER BY id"},
       {kr::Value(s.lot)});
}
BOTH(BM_LabReportFormBare);

// One ticked value (the COA number, which no release depends on) applied
// again and again: the lab report is updated in place each time.
void BM_Apply(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  const httplib::Headers cookie{{"Cookie", s.cookie}};
  const std::string target = "/coa/document/" + std::to_string(s.doc_id) + "/apply";
  int n = 0;
  for (auto _ : state) {
    auto r = client.Post(
        target, cookie,
        httplib::Params{
            {"csrf_token", CODE}, {"apply_coa_number", "1"}, {"value_coa_number", "QA-" + std::to_string(++n)}});
    if (!r || r->status != 302) {
      state.SkipWithError("the apply was not answered with a redirect");
      break;
    }
  }
}
BOTH(BM_Apply);
void BM_ApplyFloorRebuild(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  for (auto _ : state) kr::calc::regenerate_movements(*c);
}
BOTH(BM_ApplyFloorRebuild);
// The apply's own steps called on a connection, without the request around
// them (the activity log, the automatic statuses and kept figures after a
// write): where the page's time goes.
void BM_ApplySteps(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const kr::Map doc = c->execute("SELECT * FROM coa_files WHERE id = ?", {kr::Value(s.doc_id)}).fetchone()->to_map();
  const kr::coa::FieldSpec* number = nullptr;
  for (const auto& f : kr::coa::FIELD_MAP)
    if (std::string(f.key) == "coa_number") number = &f;
  int n = 0;
  for (auto _ : state) kr::lots::apply_coa_values(*c, doc, {{number, kr::Value("QA-bare-" + std::to_string(++n))}}, {});
}
BOTH(BM_ApplySteps);

// ---- five scanned certificates held by a slow reader, and a plain page ----

constexpr double WAIT = 1.0;     // the shortened reading wait, seconds
constexpr double READING = 1.5;  // each scan's reading, seconds: past the wait
constexpr int SCANS = 5;
constexpr int EVERY_MS = 100;

// The plain page's answer times, asked every EVERY_MS until `done`, or
// `count` times when no end is given.
std::vector<double> plain_page(int port, const std::atomic<bool>* done, int count) {
  httplib::Client client("127.0.0.1", port);
  std::vector<double> ms;
  for (int i = 0; done ? !done->load() : i < count; ++i) {
    const auto t = Clock::now();
    auto r = client.Get("/coa/add");
    if (r && r->status == 200) ms.push_back(ms_since(t));
    std::this_thread::sleep_until(t + std::chrono::milliseconds(EVERY_MS));
  }
  return ms;
}

void quantiles(benchmark::State& state, const char* name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters[std::string(name) + "_p50_ms"] = ms[ms.size() / 2];
  state.counters[std::string(name) + "_p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  state.counters[std::string(name) + "_asked"] = static_cast<double>(ms.size());
}

void BM_FiveScansAndAPlainPage(benchmark::State& state) {
  Served& s = served(1000);
  static int round = 0;
  const std::string lot = encoded(s.lot);
  std::vector<double> busy, idle;
  for (auto _ : state) {
    kr::lots::use_coa_reader([](const std::string&, const std::string&) {
      std::this_thread::sleep_for(std::chrono::duration<double>(READING));
      return instant_reading();
    });
    kr::lots::set_read_wait(WAIT);
    kr::lots::_most_reading_at_once(true);
    ++round;
    httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""}, {"doc_type", "COA", "", ""}};
    for (int i = 0; i < SCANS; ++i)
      items.push_back({"document", "%PDF-1.4 scan " + std::to_string(round) + "-" + std::to_string(i),
                       "scan-" + std::to_string(i) + ".pdf", "application/pdf"});
    std::atomic<bool> done{false};
    std::thread asker([&] { busy = plain_page(s.server->port(), &done, 0); });
    httplib::Client poster("127.0.0.1", s.server->port());
    poster.set_read_timeout(120, 0);
    const auto posted = Clock::now();
    auto r = poster.Post("/coa/" + lot + "/upload", httplib::Headers{{"Cookie", s.cookie}}, items);
    state.counters["post_s"] = ms_since(posted) / 1000;
    done = true;
    asker.join();
    if (!r || r->status != 302) state.SkipWithError("the upload was not answered with a redirect");
    state.counters["most_reading_at_once"] = kr::lots::_most_reading_at_once(true);
    // The same page on the idle server, as many times.
    idle = plain_page(s.server->port(), nullptr, static_cast<int>(busy.size()));
  }
  quantiles(state, "busy", busy);
  quantiles(state, "idle", idle);
  kr::lots::use_coa_reader([](const std::string&, const std::string&) { return instant_reading(); });
  kr::lots::set_read_wait(20);
}
BENCHMARK(BM_FiveScansAndAPlainPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

KR_BENCHMARK_MAIN();
