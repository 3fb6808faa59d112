// Request connections kept between requests: only ever as they were made.
#include "db/pool.h"

#include <cstdio>
#include <latch>
#include <thread>

#include "paths/paths.h"
#include "support/fixture.h"

namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

class PoolTest : public DbTest {
 protected:
  // The pool gets a function to make connections with, so it can open one whenever it has none fit
  // to hand out.
  db::Pool pool{[] { return db::connect(); }};
  int64_t count(db::Connection& c, const std::string& sql) { return c.execute_plain(sql).scalar().as_int(); }
};

}  // namespace

TEST_F(PoolTest, AThreadGetsItsOwnConnectionBackWithNothingLeftOpen) {
  auto first = pool.take();
  // Kept only to compare addresses, as ownership moves back to the pool below.
  const db::Connection* was = first.get();
  // The insert opens a transaction that is never committed, so give_back has to undo it before the
  // connection can be used again.
  first->execute_plain("INSERT INTO customers (customer_id, name) VALUES ('C-9', 'Left open')");
  db::watch_money(*first, "Someone");
  pool.give_back(std::move(first));

  auto again = pool.take();
  EXPECT_EQ(again.get(), was);
  EXPECT_FALSE(again->in_transaction());
  EXPECT_EQ(count(*again, "SELECT count(*) FROM customers WHERE customer_id = 'C-9'"), 0);
  EXPECT_EQ(count(*again, "SELECT active FROM temp._who"), 0);

  // A connection in use is never handed to another thread; one given back
  // goes to a thread that has none of its own rather than a new one being
  // made. The first helper stays alive so the second can't share its id.
  const db::Connection* other = nullptr;
  // first_done holds the main thread until the helper has given its connection back; may_end keeps
  // the helper alive past the second thread, as an ended thread's id may be used again.
  std::latch first_done(1), may_end(1);
  std::thread first_helper([&] {
    auto c = pool.take();
    other = c.get();
    pool.give_back(std::move(c));
    first_done.count_down();
    may_end.wait();
  });
  first_done.wait();
  // The main thread still holds its own connection here, so the helper had to get a different one.
  EXPECT_NE(other, was);
  // Given back after the helper's, so two now lie idle and this one is the latest.
  pool.give_back(std::move(again));
  const db::Connection* taken = nullptr;
  std::thread([&] {
    auto c = pool.take();
    taken = c.get();
    pool.give_back(std::move(c));
  }).join();
  EXPECT_EQ(taken, was) << "the connection given back last";
  // Must come before the join, or the helper would wait on the latch for ever.
  may_end.count_down();
  first_helper.join();
}

TEST_F(PoolTest, AConnectionNotAsItWasMadeIsNotKept) {
  // Outlives the loop because the last case's lambda fills it by reference.
  sqlite3_stmt* left_stepping = nullptr;
  struct Case {
    const char* what;
    std::function<void(db::Connection&)> spoil;
  } cases[] = {
      {"held views", [](db::Connection& c) { db::hold_views(c); }},
      {"a temporary table", [](db::Connection& c) { c.execute_plain("CREATE TEMP TABLE scratch (x)"); }},
      {"foreign keys off", [](db::Connection& c) { c.execute_plain("PRAGMA foreign_keys = OFF"); }},
      {"a guard left open", [](db::Connection& c) { c.books_open = 1; }},
      {"a statement still stepping",
       [&left_stepping](db::Connection& c) {
         // Prepared on the raw SQLite handle, so it isn't one of the statements run through
         // Connection's own methods.
         sqlite3_prepare_v2(c.handle(), "SELECT name FROM sqlite_master", -1, &left_stepping, nullptr);
         sqlite3_step(left_stepping);  // left mid-way, holding a read lock
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = pool.take();
    k.spoil(*c);
    pool.give_back(std::move(c));
    // Whichever connection comes out is judged by its state, not its address, since a new one
    // could be given the address of one just freed.
    auto next = pool.take();
    EXPECT_EQ(next->execute_plain("SELECT type FROM sqlite_temp_master WHERE name = 'v_lot'").scalar().str(), "view");
    EXPECT_EQ(count(*next, "SELECT count(*) FROM sqlite_temp_master WHERE name = 'scratch'"), 0);
    EXPECT_EQ(count(*next, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(next->books_open, 0);
    for (sqlite3_stmt* st = sqlite3_next_stmt(next->handle(), nullptr); st; st = sqlite3_next_stmt(next->handle(), st))
      EXPECT_FALSE(sqlite3_stmt_busy(st));
    pool.give_back(std::move(next));
  }
  sqlite3_finalize(left_stepping);
}

TEST_F(PoolTest, AReplacedDatabaseFileIsOpenedAfresh) {
  // Leaves one idle connection in the pool that was opened on the old file.
  auto c = pool.take();
  pool.give_back(std::move(c));

  // A restore puts another file in the database's place.
  auto path = kr::paths::db_path();
  // In the same folder, because a rename can't cross file systems.
  auto other = path.parent_path() / "restored.db";
  {
    // The inner scope closes the copy before its file is moved.
    auto copy = db::Connection::open(other);
    conn->backup(*copy);
    copy->execute_plain("INSERT INTO customers (customer_id, name) VALUES ('C-R', 'Restored')");
    copy->commit();
  }
  conn->close();
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);

  auto after = pool.take();
  // C-R was written to the restored file only, so finding it shows the idle connection wasn't
  // handed out again.
  EXPECT_EQ(count(*after, "SELECT count(*) FROM customers WHERE customer_id = 'C-R'"), 1);
  pool.give_back(std::move(after));
}
