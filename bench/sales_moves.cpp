// Moving stock to sales people on the synthetic business at 1,000 and 20,000
// orders (its movement log grows with the orders), with a consign and an
// up-front person added and a batch with sales of its own:
//
//   BM_MoveOutConsign / BM_MoveOutConsignBare    one vial out to the consign person
//   BM_MoveOutUpfront / BM_MoveOutUpfrontBare    one vial sold to the up-front person
//   BM_UndoMove       / BM_UndoMoveBare          undoing such a move
//
// Each call sits beside its own statements (captured by the statement trace
// with their values bound, transaction statements left out, prepared once)
// stepped bare through SQLite in a transaction of their own on the same
// connection: the floor. The bare up-front move and undo roll their
// transaction back, so each iteration starts from the same file; the calls
// themselves commit, and the step that puts the state back (the undo after a
// move, the move before an undo) runs with the timer paused. The counter
// `statements` is what one call runs: it must be the same at both sizes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db.h"
#include "sales/sales.h"
#include "support/statements.h"
#include "synthetic_business.h"

namespace {

namespace sales = kr::sales;
using kr::Value;

struct Setup {
  std::unique_ptr<kr::bench::SyntheticBusiness> biz;
  std::unique_ptr<kr::db::Connection> conn;
  std::string batch;
  int64_t consign = 0, upfront = 0;
};

Setup& business(int orders) {
  static std::map<int, Setup> made;
  Setup& s = made[orders];
  if (s.biz) return s;
  s.biz = std::make_unique<kr::bench::SyntheticBusiness>("sales-moves", orders);
  s.conn = kr::db::connect(s.biz->db);
  auto& c = *s.conn;
  // A business batch that has been sold from, at the middle of the lots by
  // how often, given stock enough for every iteration.
  s.batch = c.execute(
                 "SELECT l.lot_id FROM lots l JOIN order_lines ol ON ol.lot_id = l.lot_id "
                 "WHERE l.holder IS NULL AND COALESCE(l.parent_lot_id, '') = '' GROUP BY l.lot_id "
                 "ORDER BY COUNT(*), l.lot_id LIMIT 1 OFFSET (SELECT COUNT(DISTINCT lot_id) / 2 FROM order_lines)")
                .scalar()
                .str();
  const Value sku = c.execute("SELECT sku FROM lots WHERE lot_id = ?", {Value(s.batch)}).scalar();
  {
    auto open = kr::db::books_unlocked(c);
    c.execute(
        "UPDATE lots SET vials_received = vials_received + 1000000, status = 'Available', store_id = NULL "
        "WHERE lot_id = ?",
        {Value(s.batch)});
    const int64_t list = c.execute("INSERT INTO price_lists (name) VALUES ('Bench list')").lastrowid();
    c.execute("INSERT OR REPLACE INTO price_list_items (price_list_id, sku, price) VALUES (?, ?, 25)",
              {Value(list), sku});
    sales::NewPerson p;
    p.name = "Bench Consign";
    p.money_mode = "consign";
    p.price_list_id = Value(list);
    s.consign = sales::add_person(c, p);
    p.name = "Bench Upfront";
    p.money_mode = "upfront";
    s.upfront = sales::add_person(c, p);
    c.execute("DELETE FROM meta WHERE k = 'books_closed_through'");
  }
  c.commit();
  // The first moves make the split lots and the person's customer, which
  // every later move finds.
  sales::move_out(c, s.batch, s.consign, Value(1));
  sales::move_out(c, s.batch, s.upfront, Value(1));
  c.commit();
  return s;
}

int64_t last_move(Setup& s) { return s.conn->execute("SELECT MAX(id) FROM stock_moves").scalar().as_int(); }

// The file as it is now, copied aside; and put back from that copy.
std::string keep_copy(Setup& s) {
  const std::string path = (s.biz->dir / "before-undo.db").string();
  std::filesystem::remove(path);
  s.conn->execute("VACUUM INTO ?", {Value(path)});
  return path;
}
void put_back(Setup& s, const std::string& path) {
  sqlite3* from = nullptr;
  sqlite3_open_v2(path.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_backup* b = sqlite3_backup_init(s.conn->handle(), "main", from, "main");
  sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  sqlite3_close(from);
}

// Times the captured statements, each run committed (`keep`) or rolled back.
void time_bare(benchmark::State& state, kr::testing::BareStatements& bare, bool keep) {
  if (!bare.error().empty()) state.SkipWithError(bare.error().c_str());
  bare.run_in_transaction(false);  // prepared again on the file put back, and its pages read once
  for (auto _ : state) benchmark::DoNotOptimize(bare.run_in_transaction(keep));
  state.counters["statements"] = static_cast<double>(bare.size());
}

void BM_MoveOutConsign(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  double n = 0;
  {
    kr::testing::StatementCounter counter(*s.conn);
    sales::move_out(*s.conn, s.batch, s.consign, Value(1));
    n = static_cast<double>(counter.count());
  }
  for (auto _ : state) benchmark::DoNotOptimize(sales::move_out(*s.conn, s.batch, s.consign, Value(1)));
  state.counters["statements"] = n;
}

void BM_MoveOutConsignBare(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  kr::testing::BareStatements bare(
      *s.conn, [&] { sales::move_out(*s.conn, s.batch, s.consign, Value(1)); }, true);
  time_bare(state, bare, true);
}

void BM_MoveOutUpfront(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  double n = 0;
  {
    kr::testing::StatementCounter counter(*s.conn);
    sales::move_out(*s.conn, s.batch, s.upfront, Value(1));
    n = static_cast<double>(counter.count());
  }
  sales::undo_move(*s.conn, last_move(s), s.upfront);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sales::move_out(*s.conn, s.batch, s.upfront, Value(1)));
    state.PauseTiming();
    sales::undo_move(*s.conn, last_move(s), s.upfront);
    state.ResumeTiming();
  }
  state.counters["statements"] = n;
}

void BM_MoveOutUpfrontBare(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  // The move commits a new order: it is captured on the file as it stands,
  // which is then put back, so that every bare run (rolled back) makes the
  // same order.
  const std::string before = keep_copy(s);
  kr::testing::BareStatements bare(
      *s.conn, [&] { sales::move_out(*s.conn, s.batch, s.upfront, Value(1)); }, true);
  put_back(s, before);
  time_bare(state, bare, false);
}

void BM_UndoMove(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  double n = 0;
  sales::move_out(*s.conn, s.batch, s.upfront, Value(1));
  {
    kr::testing::StatementCounter counter(*s.conn);
    sales::undo_move(*s.conn, last_move(s), s.upfront);
    n = static_cast<double>(counter.count());
  }
  for (auto _ : state) {
    state.PauseTiming();
    sales::move_out(*s.conn, s.batch, s.upfront, Value(1));
    const int64_t move = last_move(s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sales::undo_move(*s.conn, move, s.upfront));
  }
  state.counters["statements"] = n;
}

void BM_UndoMoveBare(benchmark::State& state) {
  Setup& s = business(static_cast<int>(state.range(0)));
  sales::move_out(*s.conn, s.batch, s.upfront, Value(1));
  const int64_t move = last_move(s);
  // The undo commits: it is captured on the file as it stands, which is then
  // put back, so that every bare run (rolled back) undoes the same move.
  const std::string before = keep_copy(s);
  kr::testing::BareStatements bare(
      *s.conn, [&] { sales::undo_move(*s.conn, move, s.upfront); }, true);
  put_back(s, before);
  time_bare(state, bare, false);
  sales::undo_move(*s.conn, move, s.upfront);
}

#define KR_SIZES(bm) \
  BENCHMARK(bm)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()
KR_SIZES(BM_MoveOutConsign);
KR_SIZES(BM_MoveOutConsignBare);
KR_SIZES(BM_MoveOutUpfront);
KR_SIZES(BM_MoveOutUpfrontBare);
KR_SIZES(BM_UndoMove);
KR_SIZES(BM_UndoMoveBare);

}  // namespace
BENCHMARK_MAIN();
