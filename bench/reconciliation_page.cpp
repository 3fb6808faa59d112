// The Reconciliation page at 1,000 and 20,000 orders of the synthetic
// business, through the real server on loopback, with findings stored in
// proportion (one per order and one per line, and the 25 headline ones),
// beside its one statement run bare on the same file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "page_timing.h"
#include "serving.h"
#include "synthetic_business.h"

namespace {

// The count is taken once, while the business is being filled, so the page benchmark can report it
// without querying inside its timing.
struct Picked {
  int64_t findings = 0;
};
using Served = kr::bench::Served<Picked>;

Served& served(int orders) {
  return kr::bench::served<Picked>("reconciliation", orders, [](kr::bench::SyntheticBusiness& b, Picked& p) {
    auto c = kr::db::connect(b.db);
    // SQLite's random() can be negative and % keeps the sign, so abs() is what holds the result to
    // 0..3: -7 gives 3, hence 'ok', and -6 gives 2, 'info'. Without it, negative remainders would
    // all fall to ELSE and swell the 'ok' share.
    const char* severities =
        "CASE abs(random()) % 4 WHEN 0 THEN 'error' WHEN 1 THEN 'warn' WHEN 2 THEN 'info' "
        "ELSE 'ok' END";
    // The severity expression is spliced in as SQL, not bound as a value, so it is drawn afresh
    // for each order.
    c->execute(std::string("INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, delta, "
                           "severity, detail) SELECT '2026-01-01T10:00:00', 'order', order_id, 'order_total', "
                           "'100.0', '99.0', '-1.000000', ") +
               severities + ", NULL FROM orders");
    c->execute(std::string("INSERT INTO import_reconciliation (run_at, scope, entity, field, workbook, app, delta, "
                           "severity, detail) SELECT '2026-01-01T10:00:00', 'line', order_id || ' line ' || seq, "
                           "'line_subtotal', '10.0', '10.0', NULL, ") +
               severities + ", 'Stock check text differs from the workbook''s cached value.' FROM order_lines");
    // The recursion adds a row while i < 25, so it ends with 'Figure 25'.
    c->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) INSERT INTO "
        "import_reconciliation (run_at, scope, entity, field, workbook, app, severity) SELECT "
        "'2026-01-01T10:00:00', 'headline', 'workbook', 'Figure ' || i, '1.0', '1.0', 'ok' FROM n");
    kr::db::set_meta(*c, "imported_from", "Inventory.xlsx");
    // Other connections, the server's and the bare benchmark's, can't see these rows until this
    // commit.
    c->commit();
    p.findings = c->execute("SELECT COUNT(*) FROM import_reconciliation").scalar().as_int();
  });
}

// Each Arg comes back as state.range(0), the order count. Only the aggregates of the five
// repetitions are printed.
#define BOTH(name) \
  BENCHMARK(name)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()

void BM_ReconciliationPage(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  kr::bench::time_get(state, s.server->port(), "/reconciliation");
  state.counters["findings"] = static_cast<double>(s.findings);
}
BOTH(BM_ReconciliationPage);

// The page's one statement, as the importer's reader runs it.
void BM_ReconciliationPageBare(benchmark::State& state) {
  Served& s = served(static_cast<int>(state.range(0)));
  // Connecting happens before time_reads, so its cost stays out of the reads.
  auto c = kr::db::connect(s.business->db);
  // The CASE puts errors first and 'ok' or anything unknown last, where sorting the text would put
  // 'warn' after 'ok'. The id settles ties.
  kr::bench::time_reads(state, *c,
                        {"SELECT run_at, scope, entity, field, workbook, app, delta, severity, detail FROM "
                         "import_reconciliation ORDER BY CASE severity WHEN 'error' THEN 0 WHEN 'warn' THEN 1 WHEN "
                         "'info' THEN 2 ELSE 3 END, scope COLLATE BINARY, entity COLLATE BINARY, field COLLATE "
                         "BINARY, id"},
                        {});
}
BOTH(BM_ReconciliationPageBare);

}  // namespace

KR_BENCHMARK_MAIN();
