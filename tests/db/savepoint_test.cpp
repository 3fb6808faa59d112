// Savepoint scopes on a real database file, seen from a second connection.
#include "db/savepoint.h"

#include <stdexcept>

#include "support/fixture.h"

using kr::Value;
namespace db = kr::db;

namespace {

class SavepointTest : public kr::testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    // The table is emptied and committed, so the lists in the tests hold just the names they put,
    // on this connection and on a second one.
    conn->execute("DELETE FROM vendors");
    conn->commit();
  }
  void put(const char* name) {
    conn->execute("INSERT INTO vendors (vendor_id, vendor_name) VALUES (?, ?)", {Value(name), Value(name)});
  }
  // The vendors this connection sees, and those a second one sees (what
  // was committed).
  std::string here() { return names(*conn); }
  // Each call opens a new connection to the same file, which can't see writes that conn hasn't
  // committed yet.
  std::string committed() { return names(*db::connect(conn->path())); }
  static std::string names(db::Connection& c) {
    std::string out;
    for (const auto& r : c.execute("SELECT vendor_id FROM vendors ORDER BY vendor_id").fetchall())
      out += (out.empty() ? "" : ",") + r[0].str();
    return out;
  }
};

TEST_F(SavepointTest, NestedScopesTakeBackOnlyTheirOwnWritesAndNeverCommit) {
  conn->commit();
  {
    db::Savepoint outer(*conn);
    put("a");
    {
      db::Savepoint inner(*conn);
      put("b");
      // Only b goes: a was written before this scope began, so the outer scope still holds it.
      inner.rollback();
    }
    {
      db::Savepoint kept(*conn);
      put("c");
      kept.release();
    }
    outer.release();
  }
  EXPECT_EQ(here(), "a,c");
  EXPECT_TRUE(conn->in_transaction()) << "the scope began a transaction for its caller to end";
  EXPECT_EQ(committed(), "") << "releasing the outermost scope commits nothing";
  conn->commit();
  EXPECT_EQ(committed(), "a,c");
}

TEST_F(SavepointTest, AScopeLeftByAnErrorRollsBackAndTheTransactionGoesOn) {
  put("before");
  // The throw destroys sp without a release(), which undoes "inside" before the handler runs. The
  // transaction was already open from put("before"), outside the scope, so it stays open.
  try {
    db::Savepoint sp(*conn);
    put("inside");
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(here(), "before");
  ASSERT_TRUE(conn->in_transaction());
  put("after");
  conn->commit();
  EXPECT_EQ(committed(), "after,before");
}

}  // namespace
