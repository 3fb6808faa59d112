// The EZFormz check's one-order step and the Orders page counts, each
// beside its reference in the same run:
// - _one over 5,000 new EZFormz orders, each under the write lock and
//   committed as the check does, then over the same 5,000 again (the
//   refresh path: changes, payment, kept copy), on the synthetic business
//   at 1,000 and 20,000 orders; once with the per-pass context (time zone
//   and form kinds read once) and once without it, on two copies of the
//   same file. Orders per second per block of 500 (median, p10-p90); the
//   tallies and the rows must come out identical both ways.
// - counts on an ezformz_orders of 100,000 rows, beside its own statement
//   stepped bare through SQLite and a bare COUNT(*) of the same table.
//
// Usage: bench_ezformz_intake [SIZES] [ORDERS] [REPS] (defaults
// "1000,20000", 5000, 30).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "db/db.h"
#include "ezformz/ezformz.h"
#include "support/statements.h"
#include "synthetic_business.h"
#include "timing.h"
#include "upgrade/upgrade.h"

namespace {

namespace ez = kr::ezformz;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kr::Value;
using kr::bench::Clock;
using kr::bench::ms_since;

Json one_order(int i, bool paid) {
  Json o = Json::parse(R"({"form_id": "ez:BF1", "status": "pending", "total": "40.00",
    "order_items": {"items": [{"productName": "Bench product", "option_id": 9001, "quantity": 2, "price": "20"}]}})");
  o["id"] = "B" + std::to_string(i);
  o["created_at"] = 1760000000 + i * 60;
  o["customer_name"] = "Bench Buyer " + std::to_string(i);
  o["customer_email"] = "buyer" + std::to_string(i) + "@example.test";
  if (paid) o["paid_at"] = "2025-10-10T10:00:00Z";
  return o;
}

// The rows as the comparison reads them.
std::string rows_of(kr::db::Connection& c) {
  std::string out;
  for (const auto& r : c.execute("SELECT ez_id, state, order_id, problem, history, attention, paid_seen IS NOT NULL "
                                 "FROM ezformz_orders ORDER BY ez_id")
                           .fetchall())
    out += r.to_value().to_json().dump() + "\n";
  return out;
}

struct PassRun {
  std::vector<double> fresh_rate, again_rate;  // orders per second, per block
  std::string tally, rows;
};

PassRun run_passes(const fs::path& file, int n, bool cached) {
  auto c = kr::db::connect(file);
  const ez::Forms forms = ez::_forms_here(*c);
  PassRun out;
  for (int round = 0; round < 2; ++round) {
    ez::Tally tally;
    std::optional<ez::Pass> pass;
    if (cached) pass.emplace(*c);
    auto& rates = round == 0 ? out.fresh_rate : out.again_rate;
    constexpr int BLOCK = 500;
    for (int start = 0; start < n; start += BLOCK) {
      const auto t = Clock::now();
      const int end = std::min(n, start + BLOCK);
      for (int i = start; i < end; ++i) {
        // The second reading finds each order paid on EZFormz.
        const Json o = one_order(i, round == 1);
        kr::db::_write_lock(*c);
        ez::_one(*c, o, &forms, tally, false, pass ? &*pass : nullptr);
        c->commit();
      }
      rates.push_back((end - start) / (ms_since(t) / 1000.0));
    }
    out.tally += tally.to_json().dump() + "\n";
  }
  out.rows = rows_of(*c);
  return out;
}

void print_rate(const char* what, const std::vector<double>& rates) {
  const auto s = kr::bench::spread(rates);
  std::printf("  %-52s median %9.0f orders/s   p10 %9.0f   p90 %9.0f\n", what, s.median, s.p10, s.p90);
}

bool intake(int size, int n) {
  kr::bench::SyntheticBusiness biz("ezformz-intake", size);
  {
    auto c = kr::db::connect(biz.db);
    const std::string sku = c->execute("SELECT sku FROM lots ORDER BY lot_id LIMIT 1").scalar().str();
    c->execute("INSERT INTO ezformz_forms (form_id, title, kind) VALUES ('BF1', 'Bench form', 'shelf')");
    c->execute(
        "INSERT INTO ezformz_option_map (option_id, form_id, label_seen) VALUES ('9001', 'BF1', 'Bench product')");
    c->execute("INSERT OR REPLACE INTO jotform_product_map (name_key, sku, kit) VALUES ('ez-option:9001', ?, 0)",
               {Value(sku)});
    c->commit();
  }
  const fs::path copy = biz.dir / "cached.db";
  fs::copy_file(biz.db, copy, fs::copy_options::overwrite_existing);
  std::printf("_one over %d EZFormz orders, business of %d orders\n", n, size);
  const PassRun plain = run_passes(biz.db, n, false);
  const PassRun cached = run_passes(copy, n, true);
  print_rate("new orders, context off", plain.fresh_rate);
  print_rate("new orders, context on", cached.fresh_rate);
  print_rate("read again, context off", plain.again_rate);
  print_rate("read again, context on", cached.again_rate);
  const bool same = plain.tally == cached.tally && plain.rows == cached.rows;
  std::printf("  tallies and rows identical: %s\n", same ? "yes" : "NO");
  return same;
}

void counts(int reps) {
  kr::bench::EmptyBusiness biz("ezformz-counts", 100000);
  auto c = kr::upgrade::init_db(biz.db);
  c->execute("BEGIN");
  std::vector<kr::db::Params> rows;
  for (int i = 0; i < 100000; ++i) {
    const char* state = i % 10 == 0 ? "waiting" : (i % 10 == 1 ? "skipped" : "imported");
    rows.push_back({Value("C" + std::to_string(i)), Value(state), i % 7 == 0 ? Value("changed") : Value(),
                    i % 13 == 0 ? Value("refused") : Value()});
  }
  c->executemany("INSERT INTO ezformz_orders (ez_id, state, attention, push_error) VALUES (?, ?, ?, ?)", rows);
  c->commit();
  ez::Counts got;
  const auto lib = kr::bench::repeat(reps, [&] { got = ez::counts(*c); });
  kr::testing::BareStatements bare(*c, [&] { ez::counts(*c); });
  const auto floor = kr::bench::repeat(reps, [&] { benchmark::DoNotOptimize(bare.run()); });
  kr::testing::BareStatements plain(*c, [&] { c->execute("SELECT COUNT(*) FROM ezformz_orders").fetchall(); });
  const auto count_all = kr::bench::repeat(reps, [&] { benchmark::DoNotOptimize(plain.run()); });
  std::printf("counts on 100,000 rows (%lld waiting, %lld flagged, %lld push errors)\n",
              static_cast<long long>(got.waiting), static_cast<long long>(got.flagged),
              static_cast<long long>(got.push_errors));
  kr::bench::print_spread("ezformz::counts", lib);
  kr::bench::print_spread("its statement, bare", floor);
  kr::bench::print_spread("bare COUNT(*) of the table", count_all);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<int> sizes = kr::bench::numbers(argc > 1 ? argv[1] : "1000,20000");
  const int n = argc > 2 ? std::stoi(argv[2]) : 5000;
  const int reps = argc > 3 ? std::stoi(argv[3]) : 30;
  bool ok = true;
  for (int size : sizes) ok = intake(size, n) && ok;
  counts(reps);
  return ok ? 0 : 1;
}
