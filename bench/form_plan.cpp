// The import plan: jotform::plan over an export of 5,000 submissions beside
// one of 500, on the synthetic business at 1,000 and 20,000 orders with 50
// customers blocked (time per submission at both sizes, and the share spent
// in the blocked look-alike test); and the import page's preview GET with
// the larger export waiting, beside reading that export alone and beside
// the plan's statements run bare.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "calc/customers/blocked.h"
#include "db/db.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "serving.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace fs = std::filesystem;

// Forms of 50 submissions each, buyers of their own with a few products.
void write_export(const fs::path& path, const std::vector<std::string>& names, int submissions) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  {
    kr::archive::FdSink sink(fd);
    kr::archive::ZipWriter zip(sink);
    for (int f = 0; f * 50 < submissions; ++f) {
      std::string csv =
          "Submission ID,Submission Date,First Name,Last Name,E-mail,Phone Number,Street Address,City,Zip Code,"
          "Product List,Invoice ID\n";
      for (int r = 0; r < 50 && f * 50 + r < submissions; ++r) {
        const int n = f * 50 + r;
        csv += std::to_string(100000 + n) + ",2026-01-" + std::to_string(10 + n % 18) + ",Buyer,No" +
               std::to_string(n) + ",b" + std::to_string(n) + "@x.com,555-01" + std::to_string(1000 + n % 9000) + "," +
               std::to_string(n) + " Main St,Town,1" + std::to_string(1000 + n % 9000) + ",\"";
        for (int g = 0; g < 3; ++g)
          csv += names[static_cast<size_t>(n + g) % names.size()] + " (Amount: 10, Quantity: 1) ";
        csv += "Shipping (Amount: 5, Quantity: 1)\",INV-" + std::to_string(n) + "\n";
      }
      zip.add_bytes("Form_" + std::to_string(f) + "_1000000000" + std::to_string(10 + f) + "/s.csv", csv, 0);
    }
    zip.finish();
  }
  ::close(fd);
}

struct Picked {
  fs::path small, large;  // 500 and 5,000 submissions; the large one waits on the page
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("form-plan", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    std::vector<std::string> names;
    for (const auto& r : c->execute("SELECT product_name FROM products ORDER BY sku LIMIT 40").fetchall())
      names.push_back(r[0].str());
    if (names.empty()) names.push_back("Tiger-10");
    // Every name picked, so each submission meets every test of the plan
    // (the customer look-up and the blocked look-alike test last).
    for (size_t i = 0; i < names.size(); ++i)
      c->execute(
          "INSERT OR REPLACE INTO jotform_product_map (name_key, sku, kit) "
          "SELECT ?, sku, 1 FROM products WHERE product_name = ? LIMIT 1",
          {kr::Value(kr::forms::name_key(names[i])), kr::Value(names[i])});
    c->execute(
        "UPDATE customers SET status = 'Blocked' WHERE customer_id IN (SELECT customer_id FROM customers ORDER BY "
        "customer_id LIMIT 50)");
    c->commit();
    p.small = b.dir / "plan-500.zip";
    p.large = b.dir / "pending_jotform.zip";
    write_export(p.small, names, 500);
    write_export(p.large, names, 5000);
  });
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// plan() over the export; the second argument picks 500 or 5,000.
void BM_Plan(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  const auto forms = kr::jotform::read_export(state.range(1) == 500 ? s.small : s.large);
  auto c = kr::db::connect(s.business->db);
  size_t waiting = 0;
  for (auto _ : state) {
    waiting = 0;
    for (const auto& p : kr::jotform::plan(*c, forms)) waiting += static_cast<size_t>(p.waiting);
  }
  size_t subs = 0;
  for (const auto& f : forms) subs += f.subs.size();
  // The look-alike test alone, once per submission with one shared context,
  // as a share of one plan.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) kr::jotform::plan(*c, forms);
  const double plan_s = seconds_since(t0) / 3;
  t0 = std::chrono::steady_clock::now();
  const kr::calc::BlockedContext ctx = kr::calc::_blocked_context(*c);
  for (const auto& f : forms)
    for (const auto& sub : f.subs)
      benchmark::DoNotOptimize(kr::calc::blocked_matches(*c,
                                                         kr::Map{{"name", kr::Value(sub.name)},
                                                                 {"email", kr::Value(sub.email)},
                                                                 {"phone", kr::Value(sub.phone)},
                                                                 {"address_line1", kr::Value(sub.line1)},
                                                                 {"postal_code", kr::Value(sub.zip)},
                                                                 {"city", kr::Value(sub.city)}},
                                                         std::nullopt, &ctx));
  state.counters["submissions"] = static_cast<double>(subs);
  state.counters["waiting"] = static_cast<double>(waiting);
  state.counters["us_per_submission"] = benchmark::Counter(
      static_cast<double>(subs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["blocked_share"] = seconds_since(t0) / plan_s;
}
BENCHMARK(BM_Plan)
    ->ArgsProduct({{1000, 20000}, {500, 5000}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The page with the 5,000-submission export waiting: read, matched, planned.
void BM_PlanPreview(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  httplib::Client client("127.0.0.1", s.server->port());
  client.set_read_timeout(120);
  for (auto _ : state) {
    auto r = client.Get("/data/jotform");
    if (!r || r->status != 200 || r->body.find("What would come in") == std::string::npos) {
      state.SkipWithError("no preview");
      break;
    }
  }
}
BENCHMARK(BM_PlanPreview)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// Reading the waiting export alone, as the page does on every request.
void BM_PlanPreviewReadExport(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kr::jotform::read_export(s.large));
}
BENCHMARK(BM_PlanPreviewReadExport)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The plan's statements, each run bare with its own parameters.
void BM_PlanStatementsBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  auto c = kr::db::connect(s.business->db);
  const auto forms = kr::jotform::read_export(s.large);
  kr::testing::BareStatements bare(*c, [&] { kr::jotform::plan(*c, forms); });
  if (!bare.error().empty()) state.SkipWithError(bare.error().c_str());
  double sink = 0;
  for (auto _ : state) sink += bare.run();
  benchmark::DoNotOptimize(sink);
  state.counters["statements"] = static_cast<double>(bare.size());
}
BENCHMARK(BM_PlanStatementsBare)
    ->Arg(1000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

KR_BENCHMARK_MAIN();
