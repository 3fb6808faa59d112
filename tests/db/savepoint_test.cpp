// The savepoint scope: a block's writes kept when it ends normally, undone
// when it ends by an exception, inside the caller's transaction.
#include "db/savepoint.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fixture.h"

namespace kr::db {
namespace {

class SavepointTest : public testing::FreshDb {
 protected:
  int64_t vendors() { return one("SELECT COUNT(*) FROM vendors").as_int(); }
  void add_vendor(const char* name) {
    conn->execute("INSERT INTO vendors (vendor_id, vendor_name) VALUES (?, ?)", {Value(name), Value(name)});
  }
};

TEST_F(SavepointTest, KeepsTheBlockOnSuccessAndUndoesItOnAnError) {
  conn->execute("BEGIN");
  add_vendor("outside");
  {
    Savepoint sp(*conn, "kr_row");
    add_vendor("kept");
  }
  EXPECT_EQ(vendors(), 2);
  EXPECT_THROW(
      {
        Savepoint sp(*conn, "kr_row");
        add_vendor("undone");
        throw std::runtime_error("refused");
      },
      std::runtime_error);
  EXPECT_EQ(vendors(), 2);
  EXPECT_TRUE(conn->in_transaction()) << "the caller's transaction stays open";
  {
    Savepoint sp(*conn, "kr_check");
    add_vendor("trial");
    sp.rollback();
  }
  EXPECT_EQ(vendors(), 2);
  conn->rollback();
  EXPECT_EQ(vendors(), 0);
}

TEST_F(SavepointTest, NestedBlocksUndoOnlyTheirOwnWrites) {
  conn->execute("BEGIN");
  Savepoint outer(*conn, "kr_check");
  add_vendor("first");
  try {
    Savepoint inner(*conn, "kr_row");
    add_vendor("second");
    throw std::runtime_error("this row only");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(vendors(), 1);
  outer.rollback();
  EXPECT_EQ(vendors(), 0);
  conn->rollback();
}

}  // namespace
}  // namespace kr::db
