// A request's reads share one read transaction, and what is worked out from
// the database is kept with the connection only while nothing has changed.
#include <sqlite3.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "db/pool.h"
#include "support/fixture.h"

namespace db = kr::db;
using kr::Map;
using kr::Value;

namespace {

class SharedRead : public kr::testing::FreshDb {
 protected:
  // A second connection on the same file, failing fast instead of waiting.
  std::unique_ptr<db::Connection> other(int wait_ms = 50) {
    auto c = db::connect();
    sqlite3_busy_timeout(c->handle(), wait_ms);
    return c;
  }
  int64_t customers(db::Connection& c) { return c.execute_plain("SELECT count(*) FROM customers").scalar().as_int(); }
};

}  // namespace

TEST_F(SharedRead, ReadsShareOneLockThatEndsBeforeAWrite) {
  auto reader = db::connect();
  reader->begin_shared_read();
  EXPECT_TRUE(reader->in_shared_read());
  EXPECT_FALSE(reader->in_transaction());
  EXPECT_EQ(customers(*reader), 0);

  // While the read lasts the reads are one snapshot, not a lock per
  // statement: another connection commits without waiting for it, and the
  // reader doesn't see that commit.
  auto writer = other();
  writer->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  EXPECT_NO_THROW(writer->commit());
  EXPECT_EQ(customers(*reader), 0);

  // The reader's own write ends its read first and is an ordinary
  // transaction, committed by commit().
  reader->execute("INSERT INTO customers (customer_id, name) VALUES ('C-2', 'Bo')");
  EXPECT_FALSE(reader->in_shared_read());
  EXPECT_TRUE(reader->in_transaction());
  reader->commit();
  EXPECT_EQ(customers(*writer), 2);

  // Ended by hand, the next read sees the latest commit.
  reader->begin_shared_read();
  EXPECT_EQ(customers(*reader), 2);
  reader->end_shared_read();
  writer->execute("INSERT INTO customers (customer_id, name) VALUES ('C-3', 'Cy')");
  writer->commit();
  EXPECT_EQ(customers(*reader), 3);
}

TEST_F(SharedRead, StatementsThatCantRunInsideOneEndItFirst) {
  struct Case {
    const char* sql;
    bool in_transaction_after;
  } cases[] = {
      {"BEGIN IMMEDIATE", true},
      {"SAVEPOINT s", true},
      {"PRAGMA foreign_keys = OFF", false},
      {"CREATE TEMP TABLE scratch (x)", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto c = db::connect();
    c->begin_shared_read();
    customers(*c);
    c->execute(k.sql);
    EXPECT_FALSE(c->in_shared_read());
    EXPECT_EQ(c->in_transaction(), k.in_transaction_after);
    c->rollback();
  }
  // The foreign-keys switch took effect, which it wouldn't inside a transaction.
  auto c = db::connect();
  c->begin_shared_read();
  c->execute("PRAGMA foreign_keys = OFF");
  EXPECT_EQ(c->execute("PRAGMA foreign_keys").scalar().as_int(), 0);
}

TEST_F(SharedRead, TwoReadersThatGoOnToWriteBothSucceed) {
  // Each reads, then both write at once. Upgrading a shared read to a write
  // would deadlock one of them (SQLite answers "database is locked" at once,
  // without waiting); ending the read first makes the second wait its turn.
  std::barrier both_read(2);
  std::atomic<int> failures{0};
  auto worker = [&](const char* id) {
    auto c = db::connect();
    c->begin_shared_read();
    customers(*c);
    both_read.arrive_and_wait();
    try {
      c->execute("INSERT INTO customers (customer_id, name) VALUES (?, 'Writer')", {Value(id)});
      c->commit();
    } catch (const std::exception&) {
      ++failures;
    }
  };
  std::thread a(worker, "C-A"), b(worker, "C-B");
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(customers(*conn), 2);
}

TEST_F(SharedRead, KeptFactsLastOnlyWhileNothingChanged) {
  db::set_meta(*conn, "company_name", Value("Old"));
  conn->commit();
  auto c = db::connect();
  auto keep = [&] { c->remember("fact", std::make_shared<const int>(7)); };

  // Outside a shared read nothing is kept.
  keep();
  EXPECT_EQ(c->remembered("fact"), nullptr);

  c->begin_shared_read();
  keep();
  EXPECT_NE(c->remembered("fact"), nullptr);
  EXPECT_EQ(db::get_meta(*c, "company_name"), Value("Old"));
  c->end_shared_read();

  // Unchanged: still kept at the next read.
  c->begin_shared_read();
  EXPECT_NE(c->remembered("fact"), nullptr);
  c->end_shared_read();

  // Another connection's change drops it, and the settings read afresh.
  db::set_meta(*conn, "company_name", Value("New"));
  conn->commit();
  c->begin_shared_read();
  EXPECT_EQ(c->remembered("fact"), nullptr);
  EXPECT_EQ(db::get_meta(*c, "company_name"), Value("New"));
  keep();
  // So does its own.
  db::set_meta(*c, "company_name", Value("Own"));
  EXPECT_EQ(c->remembered("fact"), nullptr);
  EXPECT_EQ(db::get_meta(*c, "company_name"), Value("Own"));
  c->commit();
  c->begin_shared_read();
  EXPECT_EQ(c->remembered("fact"), nullptr);
  EXPECT_EQ(db::get_meta(*c, "company_name"), Value("Own"));
  EXPECT_EQ(db::meta_row(*c, "nobody_set_this"), std::nullopt);
}

TEST_F(SharedRead, AConnectionGivenBackHoldsNoLock) {
  db::Pool pool{[] { return db::connect(); }};
  auto c = pool.take();
  c->begin_shared_read();
  customers(*c);
  pool.give_back(std::move(c));
  auto writer = other();
  writer->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  EXPECT_NO_THROW(writer->commit());
}

TEST_F(SharedRead, LettingGoOfReadsEndsThisThreadsRead) {
  auto c = db::connect();
  c->begin_shared_read();
  customers(*c);
  db::let_go_of_reads();
  EXPECT_FALSE(c->in_shared_read());
  auto writer = other();
  writer->execute("INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann')");
  EXPECT_NO_THROW(writer->commit());
}
