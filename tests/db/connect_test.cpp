/*
 * Checks how a connection is opened and set up, how the schema file is split into tables and
 * temporary views, how the signed-in person is named for the money history, and how writers share
 * the lock. The DbTest cases begin with the fixture's ready database and its open connection,
 * while the DbConnect and DbSchema cases make a data folder and pick the schema file themselves.
 * The schema path is shared by later connections, so tests that point it at their own file set it
 * back at the end.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "db/waits.h"
#include "paths/paths.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

using kr::Value;
namespace db = kr::db;
namespace fs = std::filesystem;
using DbTest = kr::testing::FreshDb;

TEST_F(DbTest, NewConnectionHasItsSettingsViewsAndNoTransaction) {
  auto c = db::connect();
  // A negative cache size is in KiB, so this is 16000 KiB however large a page is; a positive
  // number would count pages.
  EXPECT_EQ(c->execute("PRAGMA cache_size").scalar(), Value(-16000));
  // SQLite keeps this setting per connection and leaves it off by default, so every new connection
  // has to turn it on.
  EXPECT_EQ(c->execute("PRAGMA foreign_keys").scalar(), Value(1));
  EXPECT_EQ(c->execute("PRAGMA journal_mode").scalar(), Value("wal"));
  EXPECT_EQ(c->execute("PRAGMA synchronous").scalar(), Value(2));  // FULL
  EXPECT_EQ(c->execute("PRAGMA temp_store").scalar(), Value(2));   // MEMORY
  // 268435456 bytes is 256 MiB.
  EXPECT_EQ(c->execute("PRAGMA mmap_size").scalar(), Value(268435456));
  EXPECT_FALSE(c->in_transaction());
  auto who = c->execute("SELECT name, active FROM _who").fetchall();
  // _who always has one row; a null name with active 0 means nobody has been named on this
  // connection.
  ASSERT_EQ(who.size(), 1u);
  EXPECT_TRUE(who[0][0].is_null());
  EXPECT_EQ(who[0][1], Value(0));
  EXPECT_EQ(c->execute("SELECT books_open(), sales_open()").fetchone()->values(),
            (std::vector<Value>{Value(0), Value(0)}));
  {
    // The guards count, so they can be nested: with two alive the field is 2, while the SQL
    // function answers only 0 or 1. The books close again when the last guard is gone, at the end
    // of this block.
    db::BooksUnlocked a(*c), b(*c);
    EXPECT_EQ(c->books_open, 2);
    EXPECT_EQ(c->execute("SELECT books_open()").scalar(), Value(1));
  }
  EXPECT_EQ(c->execute("SELECT books_open()").scalar(), Value(0));
  // Every derived view is a temporary object; none is stored in the file,
  // nor any trigger but the kept figures' marks and sums.
  auto views = c->execute("SELECT name FROM sqlite_temp_master WHERE type = 'view' ORDER BY name").fetchall();
  // A view added to or removed from the schema file changes this number, and the same number in
  // WatchMoneyCommitsOnlyItsOwnTransaction.
  EXPECT_EQ(views.size(), 20u);
  // An underscore matches any character in LIKE, so it is escaped to make the two allowed trigger
  // prefixes match literally.
  EXPECT_EQ(c->execute("SELECT count(*) FROM main.sqlite_master WHERE type = 'view' OR (type = 'trigger' AND name "
                       "NOT LIKE 'kept\\_mark\\_%' ESCAPE '\\' AND name NOT LIKE 'kept\\_sums\\_%' ESCAPE '\\')")
                .scalar(),
            Value(0));
  // SQLite accepts a view whose columns or tables do not exist and complains only when it is read,
  // so each one is read once here.
  for (const auto& v : views) EXPECT_NO_THROW(c->execute("SELECT * FROM " + v[0].str()).fetchall()) << v[0].str();
}

TEST(DbConnect, MakesTheDataFolderButNotAnotherFolder) {
  kr::testing::DataDir data;
  fs::remove_all(data.data());
  db::set_schema_path(kr::paths::schema_path());
  auto c = db::connect();
  EXPECT_TRUE(fs::exists(kr::paths::db_path()));
  // Closed first so that no open connection still holds the file when its folder is deleted.
  c->close();
  fs::remove_all(data.data());
  // Only the data folder is made on demand. A path in some other missing folder fails, yet the
  // same call has put the data folder back, as the next check shows.
  EXPECT_THROW(db::connect(data.path() / "elsewhere" / "x.db"), db::OperationalError);
  EXPECT_TRUE(fs::is_directory(data.data()));
  EXPECT_FALSE(fs::exists(data.path() / "elsewhere"));
}

TEST(DbConnect, FileWithoutTablesGetsNoViewsAndWatchMoneyLeavesNothingOpen) {
  kr::testing::DataDir data;
  db::set_schema_path(kr::paths::schema_path());
  auto c = db::connect(data.path() / "empty.db");
  // The views need the tables, so a file without them gets none, and no _who table either.
  // watch_money() must cope with that, and install_views() answers false.
  EXPECT_EQ(c->execute("SELECT count(*) FROM sqlite_temp_master WHERE type IN ('view', 'trigger')").scalar(), Value(0));
  EXPECT_NO_THROW(db::watch_money(*c, "Ann"));
  EXPECT_FALSE(c->in_transaction());
  EXPECT_FALSE(db::install_views(*c));
}

TEST_F(DbTest, WatchMoneyCommitsOnlyItsOwnTransaction) {
  db::watch_money(*conn, "Ann");
  // No transaction was open, so watch_money() had to commit the one its own write began; left
  // open, it would tie later work to it.
  EXPECT_FALSE(conn->in_transaction());
  auto row = conn->execute("SELECT name, active FROM _who").fetchone();
  EXPECT_EQ(row->values(), (std::vector<Value>{Value("Ann"), Value(1)}));
  db::watch_money(*conn, "Bo");
  EXPECT_EQ(one("SELECT name FROM _who"), Value("Bo"));

  // Inside the caller's transaction the name stands or falls with it.
  conn->execute("INSERT INTO meta (k, v) VALUES ('x', '1')");
  // The insert above has already begun a transaction. Committing here would also save the caller's
  // half-done work, so the name waits for the caller.
  db::watch_money(*conn, "Cy");
  EXPECT_TRUE(conn->in_transaction());
  conn->rollback();
  // Temporary tables take part in transactions too: the rollback undoes "Cy" together with the
  // meta row and brings "Bo" back.
  EXPECT_EQ(one("SELECT name FROM _who"), Value("Bo"));
  EXPECT_TRUE(one("SELECT v FROM meta WHERE k = 'x'").is_null());

  // Installing again keeps the named person and one copy of everything.
  ASSERT_TRUE(db::install_views(*conn));
  // The script makes _who only if it is missing and adds a row only if it is empty, so a second
  // install keeps the name and does not add another row.
  EXPECT_EQ(one("SELECT name FROM _who"), Value("Bo"));
  EXPECT_EQ(one("SELECT count(*) FROM _who"), Value(1));
  EXPECT_EQ(one("SELECT count(*) FROM sqlite_temp_master WHERE type = 'view'"), Value(20));
}

TEST_F(DbTest, MoneyHistoryNamesThePersonForSignedInChangesOnly) {
  conn->execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-0001', '2026-01-05')");
  conn->execute("INSERT INTO payments (order_id, date, amount) VALUES ('ORD-0001', '2026-01-05', 10)");
  conn->commit();
  // Both inserts ran while nobody was named, so they leave no history; the updates after
  // watch_money() do.
  EXPECT_EQ(one("SELECT count(*) FROM money_history"), Value(0));
  db::watch_money(*conn, "Ann");
  conn->execute("UPDATE payments SET amount = 12");
  conn->execute("UPDATE orders SET shipping = 5");
  conn->commit();
  auto rows = conn->execute("SELECT who, order_id, record FROM money_history ORDER BY id").fetchall();
  ASSERT_EQ(rows.size(), 2u);
  // The payment's entry carries its order's id, so a change to a payment can be traced to the
  // order.
  EXPECT_EQ(rows[0].values(), (std::vector<Value>{Value("Ann"), Value("ORD-0001"), Value("payment")}));
  EXPECT_EQ(rows[1]["record"], Value("order"));
}

TEST(DbSchema, MissingMarkerFailsEveryConnectUntilTheFileIsPutRight) {
  kr::testing::DataDir data;
  fs::path schema = data.path() / "schema.sql";
  std::string real = kr::testing::read_file(kr::paths::schema_path());
  // Valid SQL, but without the line that parts the tables from the views, so it cannot be split.
  kr::testing::write_file(schema, "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT);\n");
  db::set_schema_path(schema);
  try {
    db::connect();
    FAIL() << "connect should fail without the marker";
  } catch (const db::SchemaError& e) {
    EXPECT_NE(std::string(e.what()).find("DERIVED VIEWS"), std::string::npos);
  }
  // The second attempt must fail as well: the first failure may not leave anything behind that
  // lets a later connection through without views.
  EXPECT_THROW(db::connect(), db::SchemaError);
  kr::testing::write_file(schema, real);
  // The path is not set again, so this passes only if the file is read anew after a failure.
  EXPECT_NO_THROW(kr::upgrade::init_db());
  db::set_schema_path(kr::paths::schema_path());
}

TEST(DbSchema, ViewsScriptOrderTagAndDropLines) {
  kr::testing::DataDir data;
  fs::path schema = data.path() / "schema.sql";
  // The \r\n ending is deliberate: the tables part below is expected with a plain \n.
  std::string tables = "CREATE TABLE IF NOT EXISTS t (a INTEGER);\r\n";
  std::string views = db::VIEWS_MARK +
                      "\n DROP VIEW IF EXISTS v_a;  \n"
                      "CREATE VIEW v_a AS SELECT a FROM t;\n"
                      "CREATE TEMP TRIGGER tr_x AFTER INSERT ON t BEGIN SELECT 1; END;\n"
                      "CREATE VIEW v_b AS SELECT * FROM v_a;\n";
  kr::testing::write_file(schema, tables + views);
  db::set_schema_path(schema);
  auto parts = db::schema_parts();
  EXPECT_EQ(parts.tables, "CREATE TABLE IF NOT EXISTS t (a INTEGER);\n");
  auto sql = db::views_sql();
  // Triggers are dropped first, then views in reverse order of creation, so v_b goes before v_a,
  // which it reads. The temp. prefix keeps the drops away from views stored in the file.
  EXPECT_EQ(sql.script.substr(0, sql.script.find(db::VIEWS_MARK)),
            "DROP TRIGGER IF EXISTS temp.tr_x;\n"
            "DROP VIEW IF EXISTS temp.v_b;\n"
            "DROP VIEW IF EXISTS temp.v_a;\n"
            "CREATE TEMP TABLE IF NOT EXISTS _who (name TEXT, active INTEGER NOT NULL DEFAULT 0);\n"
            "INSERT INTO _who (name, active) SELECT NULL, 0 WHERE NOT EXISTS (SELECT 1 FROM _who);\n");
  // The schema's own drop line has no temp. prefix and could hit a stored view of that name, so it
  // is left out, even with spaces around it.
  EXPECT_EQ(sql.script.find("DROP VIEW IF EXISTS v_a;"), std::string::npos);
  EXPECT_NE(sql.script.find("CREATE TEMP VIEW v_b AS"), std::string::npos);
  ASSERT_EQ(sql.tag.size(), 12u);
  EXPECT_EQ(sql.tag.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A view stored in the file under a derived view's name is left alone.
  {
    // Opened directly, so no derived views are installed, and closed at the end of the block
    // before connect() opens the same file.
    auto c = db::Connection::open(data.path() / "old.db");
    c->execute("CREATE TABLE t (a INTEGER)");
    c->execute("CREATE VIEW v_a AS SELECT 1 AS a");
  }
  auto c = db::connect(data.path() / "old.db");
  EXPECT_EQ(c->execute("SELECT count(*) FROM main.sqlite_master WHERE name = 'v_a'").scalar(), Value(1));
  // The stored v_a and the temporary one exist side by side. SQLite looks in temp first, so a
  // plain v_a means the derived view.
  EXPECT_EQ(c->execute("SELECT count(*) FROM sqlite_temp_master WHERE type = 'view'").scalar(), Value(2));

  // The tag follows the views part only.
  kr::testing::write_file(schema, "CREATE TABLE IF NOT EXISTS u (b TEXT);\n" + views);
  db::set_schema_path(schema);
  // Other tables with the same views give the same tag, while even a comment added to the views
  // part changes it.
  EXPECT_EQ(db::views_sql().tag, sql.tag);
  kr::testing::write_file(schema, tables + views + "-- a note\n");
  db::set_schema_path(schema);
  EXPECT_NE(db::views_sql().tag, sql.tag);
  db::set_schema_path(kr::paths::schema_path());
}

TEST_F(DbTest, WatchMoneyLeavesNoReadLockForAnotherWriter) {
  auto a = db::connect();
  db::watch_money(*a, "Ann");
  a->execute("SELECT count(*) FROM orders").fetchall();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto b = db::connect();
    b->execute("INSERT INTO meta (k, v) VALUES ('w', '1')");
    b->commit();
    done = true;
  });
  writer.join();
  EXPECT_TRUE(done);
  // Seeing the new row shows that connection a was not still reading from a snapshot taken before
  // the write.
  EXPECT_EQ(a->execute("SELECT v FROM meta WHERE k = 'w'").scalar(), Value("1"));
}

TEST_F(DbTest, WriterWaitsForTheLockAndDeadlockFailsAtOnce) {
  auto a = db::connect();
  // Takes the write lock at once; a plain BEGIN would wait for the first write.
  a->execute("BEGIN IMMEDIATE");
  a->execute("INSERT INTO meta (k, v) VALUES ('a', '1')");
  auto started = std::chrono::steady_clock::now();
  std::thread writer([&] {
    auto b = db::connect();
    b->execute("INSERT INTO meta (k, v) VALUES ('b', '1')");  // waits on the busy timeout
    b->commit();
  });
  // Gives the other thread time to reach its insert and start waiting while the lock is still
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  a->commit();
  writer.join();
  // The writer could only finish once the lock was let go.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(one("SELECT count(*) FROM meta WHERE k IN ('a', 'b')"), Value(2));

  // Two readers that both want to write: one is told at once.
  auto c = db::connect();
  auto d = db::connect();
  c->execute("BEGIN");
  c->execute("SELECT count(*) FROM meta").fetchall();
  d->execute("BEGIN");
  d->execute("SELECT count(*) FROM meta").fetchall();
  c->execute("INSERT INTO meta (k, v) VALUES ('c', '1')");
  try {
    // d has already read inside its transaction, so waiting would not help: c cannot be overtaken,
    // and d's view of the data would be out of date afterwards. SQLite refuses such a write
    // without using the busy timeout.
    d->execute("INSERT INTO meta (k, v) VALUES ('d', '1')");
    FAIL() << "the second writer should be refused";
  } catch (const db::OperationalError& e) {
    EXPECT_EQ(std::string(e.what()), "database is locked");
  }
}

TEST_F(DbTest, WritersThatWaitGetTheLockInTheOrderTheyCame) {
  auto holder = db::connect();
  // The growing id records who got the lock first, since each writer inserts one row.
  holder->execute("CREATE TABLE t_turns (id INTEGER PRIMARY KEY, who INTEGER)");
  holder->execute("BEGIN IMMEDIATE");
  constexpr int WRITERS = 6;
  // The counter keeps running across connections, so the test measures from its value at this
  // point.
  const uint64_t waits_before = db::lock_waits().waits;
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i) {
    // i is captured by value because the loop goes on changing it while the thread runs.
    writers.emplace_back([i] {
      auto c = db::connect();
      c->execute("INSERT INTO t_turns (who) VALUES (?)", {Value(i)});
      c->commit();
    });
    // The next writer comes once this one waits for the lock.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Writer i is queued once the count reaches waits_before + i + 1: from 3, writer 2 is there at
    // 6. The 20 second limit keeps a wait that is never counted from hanging the test.
    while (db::lock_waits().waits < waits_before + static_cast<uint64_t>(i) + 1 &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // By now all the writers are waiting, so the order they get the lock in is decided by the queue
  // and not by when their threads started.
  holder->commit();
  for (auto& t : writers) t.join();
  std::vector<int64_t> turns, came;
  for (const auto& r : holder->execute("SELECT who FROM t_turns ORDER BY id").fetchall())
    turns.push_back(r[0].as_int());
  for (int i = 0; i < WRITERS; ++i) came.push_back(i);
  EXPECT_EQ(turns, came);
}
