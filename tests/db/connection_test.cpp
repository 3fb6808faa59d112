/*
 * Exercises the SQLite wrapper through real statements: each test opens its own database, in
 * memory or in a temporary directory, and checks rows, errors and transaction state. A write opens
 * a transaction by itself and lasts only if commit() follows, so the order of write, commit,
 * rollback and close is part of what is tested. Rows are read singly, in a loop, as values or
 * through a column callback.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include "support/testing.h"

using kr::Value;
using kr::db::Connection;

TEST(Sqlite, ImplicitTransactionsFollowTheBindingRules) {
  kr::testing::TempDir dir;
  auto c = Connection::open(dir / "t.db");
  c->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty REAL)");
  EXPECT_FALSE(c->in_transaction());  // schema statements begin none
  c->execute("SELECT * FROM t").fetchall();
  EXPECT_FALSE(c->in_transaction());  // nor do reads
  auto cur = c->execute("INSERT INTO t (name, qty) VALUES (?, ?)", {"a", 1.5});
  EXPECT_TRUE(c->in_transaction());
  EXPECT_EQ(cur.lastrowid(), 1);
  EXPECT_EQ(cur.rowcount(), 1);
  // The table was created outside a transaction, so this undoes the insert alone and the count
  // below reads 0.
  c->rollback();
  EXPECT_EQ(c->execute("SELECT count(*) FROM t").scalar(), Value(0));
  // Leading spaces, a comment and a WITH clause stand before the INSERT, so looking at the first
  // word alone would miss that this writes.
  c->execute("  -- note\n WITH x AS (SELECT 1) INSERT INTO t (name) SELECT 'w' FROM x");
  EXPECT_TRUE(c->in_transaction());
  c->commit();
  c->commit();  // nothing open: no error
  c->execute("UPDATE t SET qty = 2");
  c->close();  // closing rolls back
  // A second connection sees only committed work: row 'w' is there, but its qty is still NULL
  // because the UPDATE went with close().
  auto d = Connection::open(dir / "t.db");
  auto row = d->execute("SELECT id, NAME, qty FROM t").fetchone();
  ASSERT_TRUE(row);
  // Lookup by name ignores case: the query says NAME and is read as name, and qty is read as QTY.
  EXPECT_EQ((*row)["name"], Value("w"));
  EXPECT_TRUE((*row)["QTY"].is_null());
  EXPECT_EQ(row->keys(), (std::vector<std::string>{"id", "name", "qty"}));
  EXPECT_EQ(d->execute("SELECT 1").rowcount(), -1);
}

TEST(Sqlite, RefusesSecondStatementAndMapsErrors) {
  auto c = Connection::open_memory();
  c->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
  EXPECT_THROW(c->execute("SELECT 1; SELECT 2"), kr::db::OperationalError);
  EXPECT_NO_THROW(c->execute("SELECT 1; -- trailing\n ;"));
  c->execute("INSERT INTO t (name) VALUES ('a')");
  EXPECT_THROW(c->execute("INSERT INTO t (name) VALUES ('a')"), kr::db::IntegrityError);
  EXPECT_THROW(c->execute("SELECT * FROM missing"), kr::db::OperationalError);
  // SQLite itself reads an unbound placeholder as NULL, so a missing value has to be refused by
  // the wrapper.
  EXPECT_THROW(c->execute("SELECT ?", {}), kr::db::OperationalError);
}

TEST(Sqlite, CursorsOnTheSameStatementDoNotClash) {
  auto c = Connection::open_memory();
  c->execute("CREATE TABLE t (n INTEGER)");
  for (int i = 0; i < 5; ++i) c->execute("INSERT INTO t VALUES (?)", {i});
  auto a = c->execute("SELECT n FROM t ORDER BY n");
  auto b = c->execute("SELECT n FROM t ORDER BY n");
  // Moves a on before b starts: b must still begin at 0 and a must go on to 1, though their SQL is
  // identical.
  a.fetchone();
  EXPECT_EQ((*b.fetchone())[0], Value(0));
  EXPECT_EQ((*a.fetchone())[0], Value(1));
  int total = 0;
  for (const auto& r : c->execute("SELECT n FROM t")) total += static_cast<int>(r[0].as_int());
  EXPECT_EQ(total, 10);
  c->create_function("twice", 1, [](const std::vector<Value>& a) { return Value(a[0].as_int() * 2); });
  EXPECT_EQ(c->execute("SELECT twice(21)").scalar(), Value(42));
}

TEST(Sqlite, StatementThatCannotBePreparedBeginsNoTransaction) {
  auto c = Connection::open_memory();
  EXPECT_THROW(c->execute("INSERT INTO missing VALUES (1)"), kr::db::OperationalError);
  EXPECT_FALSE(c->in_transaction());
  c->execute("CREATE TABLE t (n INTEGER)");
  // Many distinct statements keep working past the idle cache's bound.
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(c->execute("SELECT count(*) + " + std::to_string(i) + " FROM t").scalar(), Value(i));
}

TEST(Sqlite, PlaceholdersMarkAnInListOfBoundValues) {
  EXPECT_EQ(kr::db::placeholders(0), "");
  EXPECT_EQ(kr::db::placeholders(1), "?");
  EXPECT_EQ(kr::db::placeholders(3), "?,?,?");
  auto c = Connection::open_memory();
  c->execute("CREATE TABLE t (name TEXT)");
  // The name with a quote in it needs no escaping, because it is bound and never becomes SQL text.
  for (const char* n : {"a", "b", "c", "it's"}) c->execute("INSERT INTO t VALUES (?)", {n});
  auto cur = c->execute("SELECT count(*) FROM t WHERE name IN (" + kr::db::placeholders(2) + ")", {"it's", "c"});
  EXPECT_EQ(cur.scalar(), Value(2));
}

TEST(Sqlite, RowsAsValuesKeepColumnsAndOrder) {
  auto c = Connection::open_memory();
  c->execute("CREATE TABLE t (id INTEGER, name TEXT)");
  c->execute("INSERT INTO t VALUES (2, 'b'), (1, NULL)");
  kr::List got = c->execute("SELECT id, name FROM t ORDER BY id").fetchall_values();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].str(), "{'id': 1, 'name': None}");
  EXPECT_EQ(got[1].str(), "{'id': 2, 'name': 'b'}");
  EXPECT_TRUE(kr::db::to_values({}).empty());
}

TEST(Sqlite, ColumnsReadAsRowsWouldGiveThem) {
  // Text, whole and fractional numbers, null and bytes, read both ways: the
  // column view must agree with the Row, and the statement must be free to
  // run again once its rows are done.
  auto c = Connection::open_memory();
  // Column a has no declared type, so each value keeps the type it was written with.
  c->executescript("CREATE TABLE t (a); INSERT INTO t VALUES ('Ab'), (12), (2.5), (1e20), (NULL), (x'6869');");
  const std::string sql = "SELECT a FROM t ORDER BY rowid";
  std::vector<std::string> as_rows;
  for (const auto& r : c->execute(sql)) as_rows.push_back(r[0].text_or_empty());
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> texts;
    std::vector<std::optional<int64_t>> whole;
    std::string spare;
    c->execute(sql).each([&](const kr::db::Columns& r) {
      texts.emplace_back(r.text(0, spare));
      whole.push_back(r.integer(0));
    });
    EXPECT_EQ(texts, as_rows);
    // Only 12 reads as an integer: 2.5 has a fraction, 1e20 is beyond 64 bits, and text, null and
    // bytes give nullopt.
    EXPECT_EQ(whole, (std::vector<std::optional<int64_t>>{std::nullopt, 12, std::nullopt, std::nullopt, std::nullopt,
                                                          std::nullopt}));
  }
}
