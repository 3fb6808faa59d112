// What every export shares: the number format a column's name picks, the
// company name and file prefix, reading a source whole, and running an
// export on one moment's copy of the data.
#include <gtest/gtest.h>

#include <stdexcept>

#include "exchange/exporter/fetch.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/prefix.h"
#include "exchange/exporter/snapshot.h"
#include "support/fixture.h"

namespace kr::exporter {
namespace {

namespace t = kr::testing;

TEST(ExportLooks, FormatByColumnName) {
  // The format has the percent sign in quotes, as plain text, for values already on a scale of 0
  // to 100: 99.5 shows as 99.50%. An unquoted sign would make a spreadsheet multiply by 100 first.
  EXPECT_EQ(PCT_0_100.size(), 7u);
  // Positions count bytes, and this dash takes three of them in UTF-8. The check catches a source
  // file saved in another encoding.
  EXPECT_EQ(RUO_NOTICE.substr(22, 3), "\xE2\x80\x94");  // the em dash, as UTF-8
  // The pairs that matter differ by their ending: "discount" is money, while "discount_pct" and
  // "discount_count" have no format. "Margin_PCT" shows that upper and lower case are treated
  // alike. An empty option means that the cell gets no format of its own.
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"unit_price", MONEY},
      {"order_total", MONEY},
      {"Margin_PCT", PCT},
      {"sell_through_pct", PCT},
      {"purity_pct", PCT_0_100},
      {"discount", MONEY},
      {"code_discount", MONEY},
      {"discount_pct", std::nullopt},
      {"cost_pct", std::nullopt},
      {"commission_pct", std::nullopt},
      {"vials_received", std::nullopt},
      {"sku", std::nullopt},
      {"amount_count", std::nullopt},
      {"discount_count", std::nullopt},
      {"gross_margin_pct", std::nullopt},  // a percentage in no list is no money either
  };
  for (const auto& [col, want] : cases) EXPECT_EQ(_fmt_for(col), want) << col;
}

class ExportHelpers : public t::FreshDb {};

TEST_F(ExportHelpers, CompanyAndFilePrefix) {
  // No stored value means no row in meta, which is a different case from an empty one, though both
  // give the default. In the last case the é with two spaces, the ö, and the comma with its space
  // each give one underscore, and the marks at both ends are dropped.
  struct Case {
    std::optional<std::string> stored;
    const char *company, *prefix;
  } cases[] = {
      {std::nullopt, "Kestrum", "Kestrum"},
      {"", "Kestrum", "Kestrum"},
      {" .,- ", " .,- ", "Kestrum"},  // only punctuation: kept as the name, no prefix
      {"Acme Research Supply", "Acme Research Supply", "Acme_Research_Supply"},
      {"  ...Café  Rösti, Inc.!", "  ...Café  Rösti, Inc.!", "Caf_R_sti_Inc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.company);
    // Clears the row of the case before, so that the case with nothing stored finds none.
    conn->execute("DELETE FROM meta WHERE k = 'company_name'");
    if (c.stored) conn->execute("INSERT INTO meta (k, v) VALUES ('company_name', ?)", {Value(*c.stored)});
    EXPECT_EQ(company(*conn), c.company);
    EXPECT_EQ(file_prefix(*conn), c.prefix);
  }
}

TEST_F(ExportHelpers, CompanyPassesADatabaseFailureOn) {
  // With the table gone the query itself fails. That must reach the caller and not be taken for a
  // company that has no name yet, which would give the default.
  conn->execute("ALTER TABLE meta RENAME TO meta_gone");
  EXPECT_THROW(company(*conn), db::DbError);
  EXPECT_THROW(file_prefix(*conn), db::DbError);
}

TEST_F(ExportHelpers, OrdersReadShippedWhenPendingWithAShipDate) {
  const t::Cols orders[] = {
      {{"order_id", Value("A")}, {"status", Value("Pending")}, {"ship_date", Value("2026-03-02")}},
      {{"order_id", Value("B")}, {"status", Value("Pending")}, {"ship_date", Value("")}},
      {{"order_id", Value("C")}, {"status", Value("Pending")}},
      {{"order_id", Value("D")}, {"status", Value("Delivered")}, {"ship_date", Value("2026-03-02")}},
  };
  for (const auto& o : orders) add("orders", o);
  const Fetched f = _fetch(*conn, "v_order");
  std::map<std::string, std::string> status;
  for (const Row& r : f.rows) status[r["order_id"].str()] = r["status"].str();
  // Of the pending orders just A has a real date. B's is an empty string and C's is missing, and
  // both stay pending; D shows that a date doesn't change another status.
  EXPECT_EQ(status, (std::map<std::string, std::string>{
                        {"A", "Shipped"}, {"B", "Pending"}, {"C", "Pending"}, {"D", "Delivered"}}));
  // The view changes what is read, not what is stored.
  EXPECT_EQ(one("SELECT status FROM orders WHERE order_id = 'A'"), Value("Pending"));
}

TEST_F(ExportHelpers, RowsReadByPositionAndExactNameKeepingTheStorageClass) {
  // The amount goes in as an integer, yet it must come back as a real, because the column's type
  // converts it.
  add("expenses", {{"id", Value(int64_t{40})}, {"amount", Value(int64_t{40})}, {"notes", Value("x")}});
  // The bytes are "A" and FF, which is not valid UTF-8. A blob keeps its type in a text column, so
  // reading has to carry the type with the bytes.
  conn->execute("UPDATE expenses SET payee_vendor = X'41FF' WHERE id = 40");
  const Fetched f = _fetch(*conn, "expenses");
  ASSERT_EQ(f.rows.size(), 1u);
  const Row& r = f.rows[0];
  EXPECT_EQ(f.columns[0], "id");
  EXPECT_TRUE(r[0].is_int());
  EXPECT_TRUE(r["amount"].is_real());  // the column stores reals
  // Compares addresses: the name and the position must lead to the very same stored value, not to
  // two equal ones.
  EXPECT_EQ(&r["notes"], &r[f.columns.size() - 1]);
  size_t payee = 0;
  while (f.columns[payee] != "payee_vendor") ++payee;
  EXPECT_TRUE(r.is_blob(payee));
  EXPECT_EQ(r[payee].text(), "A\xFF");
  EXPECT_FALSE(r.is_blob(0));
  EXPECT_THROW(r["Amount"], std::out_of_range);  // exact names only
  EXPECT_THROW(r[99], std::out_of_range);
}

TEST_F(ExportHelpers, OrderLinesComeByOrderThenLineNumber) {
  add("products", {{"sku", Value("P")}, {"product_name", Value("P")}});
  for (const char* id : {"B", "A"}) add("orders", {{"order_id", Value(id)}});
  // The lines are added as B2, A2, B1, A1, so neither the orders nor their line numbers come
  // sorted from insertion.
  for (const auto& [order, seq] : std::vector<std::pair<const char*, int64_t>>{{"B", 2}, {"A", 2}, {"B", 1}, {"A", 1}})
    add("order_lines", {{"order_id", Value(order)}, {"seq", Value(seq)}, {"sku", Value("P")}});
  std::vector<std::string> got;
  for (const Row& r : _fetch(*conn, "v_order_line_full").rows)
    got.push_back(r["order_id"].str() + r["line_number"].str());
  EXPECT_EQ(got, (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
}

TEST_F(ExportHelpers, OnlyExportSourcesAreRead) {
  // Refused are real tables outside the list, such as users and mfa_devices, and names that merely
  // begin with a permitted one, such as "v_order/x". A name has to match as a whole.
  for (const char* name : {"users", "meta", "mfa_devices", "sqlite_master", "v_order/x", "v_order\"; DROP TABLE x"})
    EXPECT_THROW(_fetch(*conn, name), ExportError) << name;
  EXPECT_NO_THROW(_fetch(*conn, "import_reconciliation"));
  // Adding or removing an export source means changing this number, which makes a widened list a
  // conscious step.
  EXPECT_EQ(export_sources().size(), 36u);
}

TEST_F(ExportHelpers, TheSnapshotShowsOneMomentAndIsClosedOnEveryPath) {
  add("expenses", {{"date", Value("2026-01-01")}, {"amount", Value(1.0)}});
  // Committed so that the second connection sees the row and is not kept from writing by an open
  // transaction.
  conn->commit();
  {
    auto other = upgrade::init_db();
    // The hook runs between the making of the copy and the reading from it. It lasts until the end
    // of this block, so the snapshot taken further down doesn't add another row.
    AfterSnapshot during([&](db::Connection&) {
      other->execute("INSERT INTO expenses (date, amount) VALUES ('2026-01-02', 2)");
      other->commit();
    });
    db::Connection* seen = nullptr;
    const auto count = with_snapshot(
        *conn,
        [&](db::Connection& copy, const std::string& table) {
          seen = &copy;
          return copy.execute("SELECT COUNT(*) FROM " + table).scalar().as_int();
        },
        std::string("expenses"));
    EXPECT_EQ(count, 1);  // the row committed after the copy is not in it
    EXPECT_NE(seen, conn.get());
    EXPECT_EQ(one("SELECT COUNT(*) FROM expenses").as_int(), 2);  // and the live connection sees it
  }

  // The function deletes from its copy and then fails. Its own exception has to come through, and
  // the two rows counted above must still be there.
  EXPECT_THROW(with_snapshot(*conn,
                             [](db::Connection& copy) -> int {
                               copy.execute("DELETE FROM expenses");
                               throw std::runtime_error("part-way");
                             }),
               std::runtime_error);
  // Nothing written on a copy reaches the file, and the live connection
  // still answers.
  EXPECT_EQ(one("SELECT COUNT(*) FROM expenses").as_int(), 2);
}

}  // namespace
}  // namespace kr::exporter
