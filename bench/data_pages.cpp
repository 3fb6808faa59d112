// Update from spreadsheet through the real server on loopback.
//
// (a) GET /data, and the preview of an upload of the customers tab as CSV
// with 100 customers' names edited (POST /data/upload: the file written and
// claimed, read back, compared, tried and drawn), on the synthetic business
// at 1,000 and 20,000 orders, beside the preview's bare statements: the
// compared tab's stored rows read as the comparison reads them, on the same
// file. (The whole editable workbook of 20,000 orders unpacks past the
// reader's 40 MiB guard, so the edited rows come as the one tab's CSV.)
// (b) With --whole: the whole workbook of a business of 10,000 orders
// uploaded into an empty data folder (a rebuild preview) and into the data it
// came from with 100 rows edited, each stage timed in process (reading,
// comparison, trial run with its totals, the totals alone), then the whole
// request on loopback (the upload, the waiting file, the claim, the stages
// and the page), and the peak resident memory growth of the stages beside
// the workbook's size. Goals: the preview within the 30 s busy timeout, and memory growth
// under 20 times the workbook.
//
//   bench_data_pages [benchmark flags] [--whole]
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/db.h"
#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "page_timing.h"
#include "peak_memory.h"
#include "serving.h"
#include "stored_rows.h"
#include "support/testing.h"
#include "support/workbooks.h"
#include "synthetic_business.h"
#include "timing.h"
#include "web/session.h"

namespace {

namespace fs = std::filesystem;
namespace rt = kr::roundtrip;
using kr::bench::Clock;

const char* const CODE = "bench-form-code";

// The editable workbook of the data at `db`, with the first `n` customers'
// names changed, written to `book`.
void edited_download(const fs::path& db, const fs::path& book, size_t n) {
  auto c = kr::db::connect(db);
  kr::exporter::to_editable_xlsx(*c, book, false);
  if (n == 0) return;
  const auto [data, notes] = rt::read_workbook(book);
  const rt::Columns cols = rt::sheet_columns("customers");
  const size_t col = std::find(cols.begin(), cols.end(), "name") - cols.begin();
  std::vector<kr::testing::CellEdit> edits;
  const rt::Rows* rows = data.find("customers");
  for (size_t i = 0; rows && i < rows->size() && i < n; ++i)
    edits.push_back(kr::testing::CellEdit::of(kr::testing::column_letters(col) + std::to_string(i + 2),
                                              "Edited name " + std::to_string(i)));
  kr::testing::edit_cells(book, "customers", edits);
}

// A CSV field, quoted.
std::string quoted(const std::string& v) {
  std::string out = "\"";
  for (char ch : v) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

// Every customer as CSV (number and name), the first `n` names changed.
std::string customers_csv(const fs::path& db, size_t n) {
  auto c = kr::db::connect(db);
  std::string csv = "customer_id,name\r\n";
  size_t i = 0;
  for (const auto& r : c->execute("SELECT customer_id, name FROM customers ORDER BY customer_id").fetchall()) {
    const std::string name = i < n ? "Edited name " + std::to_string(i) : (r["name"].is_none() ? "" : r["name"].str());
    csv += quoted(r["customer_id"].str()) + "," + quoted(name) + "\r\n";
    ++i;
  }
  return csv;
}

struct Picked {
  std::string bytes;
  std::string cookie;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  Served& s = kr::bench::served<Picked>(
      "data-pages", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) { p.bytes = customers_csv(b.db, 100); });
  if (s.cookie.empty())
    s.cookie = "kr_session=" + kr::web::encode_session(s.server->app->signer(), kr::Map{{"csrf", kr::Value(CODE)}});
  return s;
}

httplib::Result post_upload(httplib::Client& client, const std::string& cookie, const std::string& bytes,
                            const std::string& name = "customers.csv") {
  httplib::MultipartFormDataItems items{{"csrf_token", CODE, "", ""},
                                        {"workbook", bytes, name, "application/octet-stream"}};
  return client.Post("/data/upload", httplib::Headers{{"Cookie", cookie}}, items);
}

#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_DataPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  const std::string body = kr::bench::time_get(state, s.server->port(), "/data");
  state.counters["page_bytes"] = static_cast<double>(body.size());
}
BOTH(BM_DataPage);

void BM_DataPreview(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_read_timeout(120);
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = post_upload(client, s.cookie, s.bytes);
    if (!r || r->status != 200 || r->body.find("tab-customers") == std::string::npos) {
      state.SkipWithError("no preview");
      break;
    }
    bytes = r->body.size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["csv_bytes"] = static_cast<double>(s.bytes.size());
}
BOTH(BM_DataPreview);

// The floor: the compared tab's stored rows, as the comparison reads them.
void BM_DataPreviewStoredRowsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) bytes = kr::bench::bare_reads(s.business->db, {"customers"});
  state.counters["bytes_read"] = static_cast<double>(bytes);
}
BOTH(BM_DataPreviewStoredRowsBare);

// ---------------------------------------------------------------- (b)

void stage(const char* what, const std::vector<double>& ms) {
  const kr::bench::Spread s = kr::bench::spread(ms);
  std::printf("    %-44s median %9.1f ms  (min %.1f, max %.1f)\n", what, s.median, s.min, s.max);
}

// The stages of `reps` previews of `book` against the data at `db`, in
// process, then the same upload through the server on loopback.
void whole(const char* what, const fs::path& data_dir, const fs::path& db, const fs::path& book, int reps) {
  kr::bench::use_data_dir(data_dir);
  const double book_mib = static_cast<double>(fs::file_size(book)) / (1024.0 * 1024.0);
  std::printf("  %s: workbook %.1f MiB, %d runs\n", what, book_mib, reps);
  auto c = kr::db::connect(db);
  std::vector<double> read, compare, trial, totals, request;
  size_t problems = 0;
  for (int i = 0; i < reps; ++i) {
    auto t = Clock::now();
    auto [data, notes] = rt::read_workbook(book);
    read.push_back(kr::bench::ms_since(t));
    t = Clock::now();
    const rt::DiffResult d = rt::diff(*c, data);
    compare.push_back(kr::bench::ms_since(t));
    t = Clock::now();
    problems = rt::check(*c, data).first.size();
    trial.push_back(kr::bench::ms_since(t));
    t = Clock::now();
    benchmark::DoNotOptimize(rt::_adds(*c, d));
    totals.push_back(kr::bench::ms_since(t));
  }
  stage("reading (read_workbook)", read);
  stage("comparison (diff)", compare);
  stage("trial run with its totals (check)", trial);
  stage("the totals alone (_adds, outside the run)", totals);
  std::printf("    %zu problems\n", problems);

  const double kib = kr::bench::peak_growth_kib([&] {
    auto cc = kr::db::connect(db);
    auto [dd, nn] = rt::read_workbook(book);
    benchmark::DoNotOptimize(rt::diff(*cc, dd).tabs.size());
    benchmark::DoNotOptimize(rt::check(*cc, dd).first.size());
  });
  std::printf("    peak memory growth of the stages %.0f MiB = %.1f x the workbook (goal under 20 x)\n", kib / 1024.0,
              kib / 1024.0 / book_mib);

  kr::bench::Serving server(data_dir);
  const std::string cookie =
      "kr_session=" + kr::web::encode_session(server.app->signer(), kr::Map{{"csrf", kr::Value(CODE)}});
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(600);
  const std::string bytes = kr::testing::read_file(book);
  int status = 0;
  for (int i = 0; i < reps; ++i) {
    const auto t = Clock::now();
    auto r = post_upload(client, cookie, bytes, "edited.xlsx");
    request.push_back(kr::bench::ms_since(t));
    status = r ? r->status : 0;
  }
  stage("the whole request on loopback (goal < 30 s)", request);
  std::printf("    status %d\n", status);
  std::fflush(stdout);
}

void part_b() {
  std::printf("(b) a whole workbook previewed, stage by stage\n");
  kr::bench::SyntheticBusiness from("data-whole", 10000);
  {
    auto c = kr::db::connect(from.db);
    for (const char* t : {"customers", "orders", "order_lines", "payments", "refunds", "lots"})
      std::printf("  %s: %lld rows\n", t,
                  static_cast<long long>(c->execute(std::string("SELECT COUNT(*) FROM ") + t).scalar().as_int()));
  }
  const fs::path book = from.dir / "edited.xlsx";
  edited_download(from.db, book, 100);
  const fs::path plain = from.dir / "plain.xlsx";
  edited_download(from.db, plain, 0);

  kr::bench::EmptyBusiness empty("data-empty", 0);
  kr::upgrade::init_db(empty.db);
  try {
    whole("into an empty data folder (a rebuild)", empty.dir, empty.db, plain, 3);
    whole("into the data it came from, 100 rows edited", from.dir, from.db, book, 3);
  } catch (const std::exception& e) {
    std::printf("  refused: %s\n", e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool with_whole = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--whole") == 0)
      with_whole = true;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  ::benchmark::Initialize(&n, rest.data());
  if (::benchmark::ReportUnrecognizedArguments(n, rest.data())) return 1;
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  ::kr::bench::stop_serving();
  if (with_whole) part_b();
  return 0;
}
