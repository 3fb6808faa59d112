// The pieces of the upgrade one by one: rebuilds, store tags, the first
// store, the one-time data steps and the Excel day-number repair.
#include "core/clock.h"
#include "core/log.h"
#include "paths/paths.h"
#include "support/fixture.h"
#include "upgrade/upgrade.h"

namespace steps_test {

using kr::Value;
namespace db = kr::db;
namespace fs = std::filesystem;
using DbTest = kr::testing::FreshDb;

namespace {

std::vector<std::string> column(db::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& r : c.execute(sql).fetchall()) out.push_back(r[0].str());
  return out;
}

class StepsTest : public DbTest {
 protected:
  // Dropping the table takes its rows too, so a test inserts its own after calling this.
  void replace_expenses(const std::string& create) {
    conn->execute_plain("DROP TABLE expenses");
    conn->execute_plain(create);
  }
};

TEST_F(StepsTest, ExpenseRebuildThatCannotCopyLeavesTheTableAsItWas) {
  replace_expenses(
      "CREATE TABLE \"expenses\" (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, "
      "category TEXT CHECK (category IN ('Supplies','Postage')), payee_vendor TEXT, amount REAL NOT NULL DEFAULT 0, "
      "notes TEXT)");
  conn->execute("INSERT INTO expenses (category, amount) VALUES ('Postage', 3)");
  // Committed first, so that undoing the failed rebuild can't take the row with it.
  conn->commit();
  std::string before = kr::upgrade::stored_sql(*conn, "expenses");
  // 'Postage' is not a category any more: the copy is refused.
  EXPECT_THROW(kr::upgrade::widen_expense_categories(*conn), db::IntegrityError);
  EXPECT_EQ(kr::upgrade::stored_sql(*conn, "expenses"), before);
  EXPECT_EQ(one("SELECT category FROM expenses"), Value("Postage"));
  // Foreign keys must be enforced again after the failure, since this connection goes on being
  // used.
  EXPECT_EQ(one("PRAGMA foreign_keys"), Value(1));
  // The half-built table is still there, empty: the query would raise an error if the table were
  // missing. The next attempt has to cope with finding it.
  EXPECT_EQ(one("SELECT count(*) FROM _expenses_new"), Value(0));
  EXPECT_FALSE(conn->in_transaction());

  // Once the row is put right the next attempt drops the leftover and rebuilds.
  conn->execute("UPDATE expenses SET category = 'Supplies'");
  conn->commit();
  EXPECT_TRUE(kr::upgrade::widen_expense_categories(*conn));
  EXPECT_FALSE(kr::upgrade::has_main_object(*conn, "_expenses_new"));
  EXPECT_EQ(one("SELECT count(*) FROM expenses"), Value(1));
  // True means that a rebuild took place; with the check already wide there is nothing left to do.
  EXPECT_FALSE(kr::upgrade::widen_expense_categories(*conn));
}

TEST_F(StepsTest, ExpensesWithoutACategoryCheckAreLeftAloneAndTheFileStillOpens) {
  replace_expenses(
      "CREATE TABLE expenses (id INTEGER PRIMARY KEY AUTOINCREMENT, date TEXT, category TEXT, payee_vendor TEXT, "
      "amount REAL NOT NULL DEFAULT 0, notes TEXT)");
  conn->execute("INSERT INTO expenses (category, amount) VALUES ('Software/Subscriptions', 3)");
  conn->commit();
  conn->close();
  fs::path log_path = data.data() / "kestrum.log";
  kr::log::setup(log_path, false);
  std::vector<std::string> reasons;
  // The hook refers to a local vector, so it is cleared below before the test ends.
  kr::upgrade::set_snapshot_hook([&](const std::string& r) { reasons.push_back(r); });
  conn = kr::upgrade::init_db();
  conn->close();
  // A second start on the same file, to see that the log line isn't repeated.
  conn = kr::upgrade::init_db();
  kr::upgrade::set_snapshot_hook(nullptr);
  kr::log::shutdown();
  EXPECT_TRUE(reasons.empty());
  EXPECT_FALSE(kr::upgrade::expense_rebuild_due(*conn));
  // The old category name is still moved to the new one, though the table itself is not rebuilt.
  EXPECT_EQ(one("SELECT category FROM expenses"), Value("Web/Software"));
  std::string text = kr::testing::read_file(log_path);
  std::string line = "The expenses table has no category check to widen";
  size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos);
  // Searching on from just past the first hit finds no second, so two starts left one line.
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

TEST_F(StepsTest, StoreTagsComeBackAsStoreOnesAndSkippedRowsAreCounted) {
  // An interrupted start: the old table is set aside and the new one
  // already holds one of its rows.
  conn->execute_plain("CREATE TABLE _woo_orders_single (woo_id INTEGER PRIMARY KEY, number TEXT, gone TEXT)");
  conn->execute("INSERT INTO _woo_orders_single VALUES (501, '501', 'x'), (502, '502', 'y')");
  conn->execute("INSERT INTO woo_orders (store_id, woo_id, number) VALUES (1, 501, 'kept')");
  conn->commit();
  // The new table already has its store column, so nothing needs setting aside; the leftover table
  // is dealt with by the next call.
  EXPECT_FALSE(kr::upgrade::needs_store_tags(*conn));
  fs::path log_path = data.data() / "kestrum.log";
  kr::log::setup(log_path, false);
  EXPECT_TRUE(kr::upgrade::bring_back_with_store_tags(*conn));
  kr::log::shutdown();
  // Row 501 exists in both tables and the new one's wins, so "kept" stays and the old row is
  // counted as skipped. Row 502 comes over for store 1, without the "gone" column.
  EXPECT_EQ(column(*conn, "SELECT woo_id || ' ' || number FROM woo_orders ORDER BY woo_id"),
            (std::vector<std::string>{"501 kept", "502 502"}));
  EXPECT_FALSE(kr::upgrade::has_main_object(*conn, "_woo_orders_single"));
  EXPECT_NE(kr::testing::read_file(log_path).find("1 row(s) of _woo_orders_single could not come back"),
            std::string::npos);
  // With the old table dropped, a repeat finds nothing to bring back.
  EXPECT_FALSE(kr::upgrade::bring_back_with_store_tags(*conn));
  EXPECT_FALSE(conn->in_transaction());

  // A table without its store column stays put when its set-aside name is taken.
  conn->execute_plain("DROP TABLE woo_sku_map");
  conn->execute_plain("CREATE TABLE woo_sku_map (woo_key TEXT PRIMARY KEY, sku TEXT)");
  conn->execute_plain("CREATE TABLE _woo_sku_map_single (woo_key TEXT)");
  EXPECT_TRUE(kr::upgrade::needs_store_tags(*conn));
  // Renaming would collide with the leftover table, so the call leaves woo_sku_map under its own
  // name and doesn't fail.
  kr::upgrade::set_aside_for_store_tags(*conn);
  EXPECT_TRUE(kr::upgrade::has_main_object(*conn, "woo_sku_map"));
}

TEST_F(StepsTest, FirstStoreNameAndCouponLinks) {
  struct Case {
    const char* settings;  // nullptr: no saved settings
    const char* name;      // nullptr: no store row
  };
  // The saved name comes first, then the host of the address, in small letters and without user,
  // port or path. An address without a scheme yields no host, and text that isn't JSON yields
  // nothing, so both fall back to "My store". Without settings no store row is made.
  const Case cases[] = {
      {nullptr, nullptr},
      {R"({"store_name": "Lab Shop", "url": "https://x.example.com"})", "Lab Shop"},
      {R"({"store_name": "", "url": "https://user@Shop.Example.COM:8443/x"})", "shop.example.com"},
      {R"({"url": "shop.example.com"})", "My store"},
      {"not json", "My store"},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables, or the store and links of the case before would decide
    // the outcome.
    conn->execute("DELETE FROM woo_stores");
    conn->execute("DELETE FROM woo_coupon_map");
    conn->execute("DELETE FROM promo_codes");
    conn->execute(
        "INSERT INTO promo_codes (code, discount_type, discount_value, woo_coupon_id) "
        "VALUES ('SPRING', 'percent', 10, 77)");
    db::set_meta(*conn, "woo_settings", c.settings ? Value(c.settings) : Value());
    kr::upgrade::seed_woo_stores(*conn);
    // With no row the scalar is null, which is how the first case is recognised.
    Value name = one("SELECT name FROM woo_stores WHERE id = 1");
    if (c.name)
      EXPECT_EQ(name, Value(c.name)) << c.settings;
    else
      EXPECT_TRUE(name.is_null());
    // The coupon link moves to store 1 in all the cases, even the one without a store row, and the
    // old column is emptied.
    EXPECT_EQ(one("SELECT store_id || ' ' || code || ' ' || woo_coupon_id FROM woo_coupon_map"), Value("1 SPRING 77"));
    EXPECT_TRUE(one("SELECT woo_coupon_id FROM promo_codes").is_null());
  }
  conn->rollback();
}

TEST_F(StepsTest, TestingProductIsOfferedOnceAndFoundByType) {
  conn->execute("DELETE FROM products");
  // The new file already carries the marker for this product, so one that was deleted is not
  // forced back.
  kr::upgrade::seed_testing_sku(*conn);
  EXPECT_EQ(one("SELECT count(*) FROM products"), Value(0));  // already offered once
  conn->execute("INSERT INTO products (sku, product_name, product_type) VALUES ('LAB', 'Lab', 'Testing service')");
  conn->execute("INSERT INTO products (sku, product_name) VALUES ('AAA', 'Vials')");
  // The product type decides: 'AAA' comes first by name but has no testing type.
  EXPECT_EQ(kr::upgrade::testing_sku(*conn), "LAB");
  // The extra argument gets past the marker, but not past a testing product that already exists.
  kr::upgrade::seed_testing_sku(*conn, true);
  EXPECT_EQ(one("SELECT count(*) FROM products WHERE sku = 'TESTING'"), Value(0));  // LAB is one
  conn->execute("DELETE FROM products WHERE sku = 'LAB'");
  EXPECT_EQ(kr::upgrade::testing_sku(*conn), std::nullopt);
  // With the marker set aside and no product of that type left, the standard one is added at last.
  kr::upgrade::seed_testing_sku(*conn, true);
  EXPECT_EQ(kr::upgrade::testing_sku(*conn), "TESTING");
}

class DataStepsTest : public DbTest {
 protected:
  void SetUp() override {
    // The base class has to run first, as it opens the connection used below.
    DbTest::SetUp();
    // The gaps are what the tests turn on: L-1 and L-3 have a tested weight, L-1 alone has a batch
    // number, and sales person 2 has no customer.
    conn->executescript(R"(
      INSERT INTO customers (customer_id, name) VALUES ('C-1', 'Ann'), ('C-2', 'Bo');
      INSERT INTO products (sku, product_name, retail_price) VALUES ('P', 'P', 40);
      INSERT INTO lots (lot_id, sku, tested_mg, cdmo_lot_number) VALUES ('L-1', 'P', 5, 'B-1'), ('L-2', 'P', NULL, NULL),
        ('L-3', 'P', 5, NULL), ('L-4', 'P', NULL, NULL);
      INSERT INTO sales_people (id, name, customer_id, money_mode) VALUES (1, 'Rep', 'C-1', 'upfront'), (2, 'Solo', NULL, 'upfront');
      INSERT INTO promo_codes (code, discount_type, discount_value) VALUES ('TEN', 'percent', 10), ('NONE', 'none', 5);
    )");
  }
};

TEST_F(DataStepsTest, CoaReportsAreSeededFromTheResultsKeptOnTheLot) {
  conn->executescript(R"(
    INSERT INTO coa (lot_id, purity_pct, identity_result) VALUES ('L-1', 99.1, 'Pass');
    INSERT INTO coa (lot_id, coa_date) VALUES ('L-2', '2026-01-01');
    INSERT INTO coa (lot_id, endotoxin_value) VALUES ('L-4', '0.5');
    INSERT INTO coa (lot_id) VALUES ('L-3');
    INSERT INTO coa_files (id, lot_id, doc_type) VALUES (9, 'L-1', 'Retest'), (4, 'L-1', 'Other'), (12, 'L-1', 'COA');
  )");
  // Called directly, so the marker a new file already has doesn't hold it back.
  kr::upgrade::seed_coa_reports(*conn);
  auto r = conn->execute("SELECT lot_id, tests, batch, file_id FROM coa_reports ORDER BY lot_id").fetchall();
  ASSERT_EQ(r.size(), 3u);  // L-4 has only a value, which selects nothing
  // "mass" comes from the lot's tested weight and the other two from the results row. File 9 is
  // chosen: 4 is lower but of type 'Other', and 12 is a 'COA' with a higher id.
  EXPECT_EQ(r[0].values(), (std::vector<Value>{Value("L-1"), Value("mass, purity, identity"), Value("B-1"), Value(9)}));
  EXPECT_EQ(r[1].values(),
            (std::vector<Value>{Value("L-2"), Value(), Value(), Value()}));  // no test: NULL, not empty text
  // The results row of L-3 is empty, so its report rests on the lot's tested weight alone.
  EXPECT_EQ(r[2].values(), (std::vector<Value>{Value("L-3"), Value("mass"), Value(), Value()}));
  kr::upgrade::seed_coa_reports(*conn);
  // A repeat adds nothing, even though the call itself isn't stopped by the marker.
  EXPECT_EQ(one("SELECT count(*) FROM coa_reports"), Value(3));
}

TEST_F(DataStepsTest, UpfrontMovesFindTheirOrders) {
  conn->executescript(R"(
    INSERT INTO orders (order_id, customer_id) VALUES ('ORD-7', 'C-1'), ('ORD-8', 'C-2'), ('ORD-9', 'C-1');
    INSERT INTO order_lines (order_id, sku, lot_id) VALUES ('ORD-7', 'P', 'L-1'), ('ORD-8', 'P', 'L-1'), ('ORD-9', 'P', 'L-2');
    INSERT INTO stock_moves (id, kind, money_mode, sales_person_id, from_lot, note) VALUES
      (1, 'out', 'upfront', 1, 'L-1', 'Moved for order ORD-7.'),
      (2, 'out', 'upfront', 1, 'L-1', 'order ORD-8 was another''s'),
      (3, 'out', 'upfront', 1, 'L-1', 'Moved for order ORD-9.'),
      (4, 'out', 'upfront', 2, 'L-1', 'Moved for order ORD-7.'),
      (5, 'out', 'upfront', 1, 'L-1', 'Order ORD-7');
  )");
  // A move is linked when the order named in its note belongs to the sales person's own customer
  // and has a line from the same lot. Move 2 names another customer's order, 3 an order from lot
  // L-2, 4 has a sales person without a customer, and 5 writes "Order" with a capital, which isn't
  // recognised.
  kr::upgrade::link_upfront_moves(*conn);
  EXPECT_EQ(column(*conn, "SELECT id || '=' || COALESCE(order_id, '-') FROM stock_moves ORDER BY id"),
            (std::vector<std::string>{"1=ORD-7", "2=-", "3=-", "4=-", "5=-"}));

  // The result is what follows the last "order " in small letters, less any dots at the end.
  // Blanks before the dots stay, so "ORD-1234 ." gives "ORD-1234 ". A note without that word comes
  // back whole and then matches no order.
  const std::pair<const char*, const char*> notes[] = {
      {"order ORD-1 was replaced by order ORD-2", "ORD-2"},
      {"for order ORD-1234 .", "ORD-1234 "},
      {"Order ORD-1234", "Order ORD-1234"},
      {"order ORD-5...", "ORD-5"},
  };
  for (const auto& [note, want] : notes) EXPECT_EQ(kr::upgrade::order_in_note(note), want) << note;
}

TEST_F(DataStepsTest, CodeDiscountsOfOpenSalesPersonOrders) {
  conn->executescript(R"(
    INSERT INTO orders (order_id, order_date, customer_id, status, sales_person_id, promo_code) VALUES
      ('A', '2026-05-01', 'C-1', 'Pending', 1, 'none'),
      ('B', '2026-05-01', 'C-1', 'Pending', 1, 'ten'),
      ('C', '2026-05-01', 'C-1', 'Pending', 1, 'TEN'),
      ('D', '2026-05-01', 'C-1', 'Pending', 1, 'TEN'),
      ('E', '2026-03-01', 'C-1', 'Pending', 1, 'NONE'),
      ('F', '2026-05-01', 'C-1', 'Pending', 1, 'NONE');
    INSERT INTO order_lines (order_id, sku, quantity, price_override) VALUES ('B', 'P', 2, 100), ('C', 'P', 1, 50);
    INSERT INTO woo_orders (store_id, woo_id, order_id) VALUES (1, 1, 'C');
    INSERT INTO payments (order_id, amount) VALUES ('F', 5);
    INSERT INTO meta (k, v) VALUES ('books_closed_through', '2026-03-01');
  )");
  // B has 2 units at the overridden price of 100, so 10 percent is 20; the code is matched
  // whatever its case. A's code gives no discount and D has no lines, so both get 0. C came from a
  // store, E lies on the last closed day and F has a payment, so those stay empty.
  kr::upgrade::fill_rep_code_discount(*conn);
  kr::upgrade::fill_rep_code_discount_own(*conn);
  EXPECT_EQ(column(*conn, "SELECT order_id || '=' || COALESCE(code_discount, '-') FROM orders ORDER BY order_id"),
            (std::vector<std::string>{"A=0.0", "B=20.0", "C=-", "D=0.0", "E=-", "F=-"}));
}

TEST_F(DataStepsTest, ExcelRepairLabelsEntriesAndLogsTenToARow) {
  // Neither table is part of the schema, so the repair has to find date columns by looking through
  // the file. This one has no primary key and its entries are labelled by row number.
  conn->execute_plain("CREATE TABLE visits (visit_date TEXT, who TEXT)");
  // The key is declared as (b, a), and the label follows that order and not the column order:
  // "2/k".
  conn->execute_plain("CREATE TABLE pairs (a TEXT, b INTEGER, start_date TEXT, PRIMARY KEY (b, a))");
  // Days 46270 to 46292 are 2026-09-05 to 2026-09-27, all within the books closed through 30
  // September.
  for (int i = 0; i < 23; ++i) conn->execute("INSERT INTO visits VALUES (?, 'x')", {Value(46270 + i)});
  conn->executescript(R"(
    INSERT INTO visits VALUES ('2026-10-05', 'iso'), ('99999', 'out of range'), ('46300.5', 'fraction');
    INSERT INTO pairs VALUES ('k', 2, '46280');
    INSERT INTO meta (k, v) VALUES ('books_closed_through', '2026-09-30');
  )");
  kr::upgrade::repair_excel_dates(*conn);
  conn->commit();
  // A date already in ISO form, a number outside the accepted range and one with a fraction are
  // left exactly as they were.
  EXPECT_EQ(column(*conn, "SELECT visit_date FROM visits WHERE who <> 'x'"),
            (std::vector<std::string>{"2026-10-05", "99999", "46300.5"}));
  auto rows = column(*conn, "SELECT target FROM activity_log ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);  // 24 entries: 10, 10 and 4
  // Joined with the separator used inside a row, so the searches needn't know which row an entry
  // fell into.
  std::string all = rows[0] + "; " + rows[1] + "; " + rows[2];
  EXPECT_NE(all.find("visits row 1 visit_date: 46270 is 2026-09-05 (in the closed books)"), std::string::npos) << all;
  EXPECT_NE(all.find("visits row 23 visit_date: 46292 is 2026-09-27 (in the closed books)"), std::string::npos);
  EXPECT_NE(all.find("pairs 2/k start_date: 46280 is 2026-09-15 (in the closed books)"), std::string::npos);
  // Four entries are parted by three semicolons, so the last row holds just the remainder.
  EXPECT_EQ(std::count(rows[2].begin(), rows[2].end(), ';'), 3);
  EXPECT_EQ(one("SELECT count(*) FROM activity_log WHERE target LIKE '%2026-10-0_ (in the closed%'"), Value(0));
}

TEST_F(DataStepsTest, LaterColumnsAreDeclaredInTheTablesPartAsListed) {
  for (const auto& c : kr::upgrade::LATER_COLUMNS) {
    Value type =
        conn->execute_plain("SELECT type FROM pragma_table_info(?) WHERE name = ?", {Value(c.table), Value(c.column)})
            .scalar();
    // No row means that the column is missing; the message names the table and column at fault.
    ASSERT_FALSE(type.is_null()) << c.table << "." << c.column;
    std::string decl = c.declaration;
    // Compares the first word, the type: "INTEGER NOT NULL DEFAULT 0" gives "INTEGER". A
    // declaration of one word has no blank, and substr then returns all of it.
    EXPECT_EQ(type.str(), decl.substr(0, decl.find(' '))) << c.table << "." << c.column;
  }
}

}  // namespace

namespace {

TEST_F(DataStepsTest, LotsAlreadyDeadGetTheirDayWhenTheColumnArrives) {
  std::string today = kr::clock::today();
  // The column exists already, so emptying it stands in for a file where it has just arrived.
  conn->executescript(R"(
    UPDATE lots SET status = 'Expired', expiration_date = '2026-01-31' WHERE lot_id = 'L-1';
    UPDATE lots SET status = 'Expired', expiration_date = '2099-01-01' WHERE lot_id = 'L-2';
    UPDATE lots SET status = 'Recalled', expiration_date = '2026-01-31' WHERE lot_id = 'L-3';
    UPDATE lots SET status = 'Available' WHERE lot_id = 'L-4';
    UPDATE lots SET dead_since = NULL;
    INSERT INTO meta (k, v) VALUES ('books_closed_through', '2026-06-30');
  )");
  // The rows must be saved before the step, which manages its own transactions and is expected to
  // leave none open.
  conn->commit();
  db::drop_temp_views(*conn);  // as the start-up does: no guard triggers yet
  kr::upgrade::add_new_columns(*conn);
  // L-1 expired on a day already past and gets that day, even within the closed books. L-2 is
  // marked expired ahead of its date, and L-3 was recalled, so its expiry date isn't the cause;
  // both get today. L-4 is still available and gets none.
  EXPECT_EQ(column(*conn, "SELECT lot_id || ' ' || COALESCE(dead_since, '-') FROM lots ORDER BY lot_id"),
            (std::vector<std::string>{"L-1 2026-01-31", "L-2 " + today, "L-3 " + today, "L-4 -"}));
  EXPECT_FALSE(conn->in_transaction());
}

TEST(DbInit, ViewsThatCannotBeMadeStopTheStartAfterTheTablesAreCommitted) {
  kr::testing::DataDir data;
  kr::testing::TempDir dir;
  std::string schema = kr::testing::read_file(kr::paths::schema_path());
  // The tables are created as usual and the statement on a missing table fails afterwards, when
  // the views are made.
  schema += "\nSELECT * FROM no_such_table;\n";
  kr::testing::write_file(dir / "schema.sql", schema);
  db::set_schema_path(dir / "schema.sql");
  // Caught by hand to compare the message; reaching ADD_FAILURE means the start wrongly succeeded.
  try {
    kr::upgrade::init_db();
    ADD_FAILURE() << "init_db went through";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the views could not be created");
  }
  // Put back because the path is shared by the process, and the temporary folder goes away with
  // this test.
  db::set_schema_path(kr::paths::schema_path());
  // Opened directly, since a check of the stored tables doesn't need the views.
  auto plain = db::Connection::open(kr::paths::db_path());
  EXPECT_EQ(plain->execute("SELECT count(*) FROM sqlite_master WHERE name = 'orders'").scalar(), Value(1));
  // The two markers show where the start stopped: the store seeding is saved, while the seeding of
  // the reports has not happened.
  EXPECT_EQ(plain->execute("SELECT count(*) FROM meta WHERE k = 'woo_stores_seeded'").scalar(), Value(1));
  EXPECT_EQ(plain->execute("SELECT count(*) FROM meta WHERE k = 'coa_reports_seeded'").scalar(), Value(0));
}

}  // namespace

TEST_F(StepsTest, OrdersSharingAPageKeyStillOpenAndGetTheIndexOncePutRight) {
  // With the unique index in place the shared key below could not be inserted. O-1 and O-2 get the
  // same key and O-3 an empty one.
  conn->execute_plain("DROP INDEX IF EXISTS ux_orders_coa_token");
  for (const char* id : {"O-1", "O-2", "O-3"})
    conn->execute("INSERT INTO orders (order_id, order_date, coa_token) VALUES (?, '2026-01-01', ?)",
                  {Value(id), Value(std::string(id) == "O-3" ? "" : "same-key-aaaaaaaaaaaaaaa")});
  conn->commit();
  conn->close();
  fs::path log_path = data.data() / "kestrum.log";
  kr::log::setup(log_path, false);
  // Shared keys must not keep the file from opening; the start goes on without the index and logs
  // the reason.
  conn = kr::upgrade::init_db();
  kr::log::shutdown();
  EXPECT_FALSE(kr::upgrade::has_main_object(*conn, "ux_orders_coa_token"));
  const std::string text = kr::testing::read_file(log_path);
  const std::string line = "Two or more orders share a lab-results page key";
  const size_t first = text.find(line);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);

  // One of the two keys is removed, which is enough for the next start to make the index.
  conn->execute("UPDATE orders SET coa_token = NULL WHERE order_id = 'O-2'");
  conn->commit();
  conn->close();
  conn = kr::upgrade::init_db();
  EXPECT_TRUE(kr::upgrade::has_main_object(*conn, "ux_orders_coa_token"));
  conn->execute("UPDATE orders SET coa_token = '' WHERE order_id = 'O-2'");  // empty keys never collide
  // O-1 still holds this key, so the refusal shows that the index is really enforced and not just
  // present.
  EXPECT_THROW(conn->execute("UPDATE orders SET coa_token = 'same-key-aaaaaaaaaaaaaaa' WHERE order_id = 'O-2'"),
               std::exception);
  conn->rollback();
}

namespace {

// The store order tables as files made before kept them: the needs-a-look
// note a number, no note of what bringing the order in remarked.
TEST_F(StepsTest, StoreOrderNotesBecomeTextAndEveryRowIsKept) {
  // Kept from before the table is dropped, to check at the end that a new file starts out in the
  // later form.
  const std::string woo_before = kr::upgrade::stored_sql(*conn, "woo_orders");
  conn->execute_plain("DROP TABLE woo_orders");
  conn->execute_plain(
      "CREATE TABLE woo_orders (store_id INTEGER NOT NULL DEFAULT 1, woo_id INTEGER NOT NULL, number TEXT, "
      "state TEXT, order_id TEXT COLLATE NOCASE, problem TEXT, attention INTEGER NOT NULL DEFAULT 0, data TEXT, "
      "customer TEXT, woo_status TEXT, total REAL, created TEXT, seen_at TEXT, imported_at TEXT, "
      "PRIMARY KEY (store_id, woo_id))");
  // Takes the column's default of 0, which the old form used for "nothing to look at" and which
  // must become null.
  conn->execute("INSERT INTO woo_orders (woo_id, state) VALUES (1, 'imported')");
  // SQLite keeps text that can't be read as a number as text, even in an INTEGER column, so old
  // files can hold such notes and the rebuild must carry them over.
  conn->execute("INSERT INTO woo_orders (woo_id, state, attention) VALUES (2, 'imported', 'Refunded $5.00')");
  conn->execute_plain("DROP TABLE ezformz_orders");
  conn->execute_plain(
      "CREATE TABLE ezformz_orders (ez_id TEXT PRIMARY KEY, state TEXT, attention INTEGER NOT NULL DEFAULT 0, "
      "note TEXT)");
  conn->execute("INSERT INTO ezformz_orders (ez_id, state) VALUES ('E1', 'waiting')");
  conn->commit();
  // Asked before the file is closed, to be sure the older form is recognised and the next start
  // has work to do.
  EXPECT_TRUE(kr::upgrade::attention_text_due(*conn));
  conn->close();

  conn = kr::upgrade::init_db();
  EXPECT_FALSE(kr::upgrade::attention_text_due(*conn));
  EXPECT_EQ(one("SELECT typeof(attention) || '|' || state FROM woo_orders WHERE woo_id = 1").str(), "null|imported")
      << "an old 0 reads as none";
  EXPECT_EQ(one("SELECT attention FROM woo_orders WHERE woo_id = 2").str(), "Refunded $5.00");
  EXPECT_TRUE(one("SELECT attention FROM ezformz_orders WHERE ez_id = 'E1'").is_none());
  // This insert would fail if the rebuilt table had no note column. It leaves attention out, to
  // see what a new row gets by default.
  conn->execute("INSERT INTO woo_orders (woo_id, note) VALUES (3, 'Remarked')");
  conn->execute("INSERT INTO ezformz_orders (ez_id, attention) VALUES ('E2', 'Look')");
  EXPECT_TRUE(one("SELECT attention FROM woo_orders WHERE woo_id = 3").is_none()) << "null for a new row";
  // An INTEGER column would also hold 'Look' as text, so the check on typeof goes together with
  // attention_text_due above.
  EXPECT_EQ(one("SELECT typeof(attention) FROM ezformz_orders WHERE ez_id = 'E2'").str(), "text");
  EXPECT_TRUE(kr::upgrade::has_main_object(*conn, "ix_woo_orders_order")) << "the index is made again";
  EXPECT_FALSE(kr::upgrade::make_attention_text(*conn)) << "nothing left to do";
  EXPECT_NE(woo_before.find("attention TEXT"), std::string::npos) << "a fresh file has it as text";
  EXPECT_NE(woo_before.find("note TEXT"), std::string::npos);
}

TEST_F(StepsTest, OwnSalePaidTakesCentsOnAnOlderFileWithItsRowsKept) {
  const std::string fresh = kr::upgrade::stored_sql(*conn, "own_sales");
  EXPECT_NE(fresh.find("paid REAL NOT NULL DEFAULT 0"), std::string::npos);
  conn->execute_plain("DROP TABLE own_sales");
  conn->execute_plain(
      "CREATE TABLE own_sales (id INTEGER PRIMARY KEY, sales_person_id INTEGER NOT NULL, customer_id TEXT COLLATE "
      "NOCASE, sale_date TEXT, status TEXT, ship_date TEXT, tracking_number TEXT, carrier TEXT, paid INTEGER NOT "
      "NULL DEFAULT 0, settlement_order_id TEXT COLLATE NOCASE, created_at TEXT, created_by TEXT)");
  // The amount is a whole number because the old column counts in whole units.
  conn->execute(
      "INSERT INTO own_sales (id, sales_person_id, sale_date, status, paid) VALUES (4, 1, '2026-01-02', "
      "'Sent', 120)");
  conn->commit();
  EXPECT_TRUE(kr::upgrade::supplier_retype_due(*conn));
  conn->close();

  conn = kr::upgrade::init_db();
  EXPECT_FALSE(kr::upgrade::supplier_retype_due(*conn));
  // "120.0" and not "120" shows that the value is now held as a REAL, with the id and the other
  // fields unchanged.
  EXPECT_EQ(one("SELECT sale_date || '|' || status || '|' || paid FROM own_sales WHERE id = 4").str(),
            "2026-01-02|Sent|120.0");
  EXPECT_EQ(db::column_kinds(*conn, "own_sales").at("paid"), "number") << "a typed write keeps the cents";
}

}  // namespace

TEST_F(StepsTest, PaymentMethodNamesMergeWhateverTheirCaseOnAnOlderFile) {
  EXPECT_NE(kr::upgrade::stored_sql(*conn, "payment_method_costs").find("COLLATE NOCASE"), std::string::npos);
  // The newer key ignores case, so it has to be replaced by the older one before names such as
  // 'Venmo' and 'VENMO' can stand side by side.
  conn->execute_plain("DROP TABLE payment_method_costs");
  conn->execute_plain(
      "CREATE TABLE payment_method_costs (method TEXT PRIMARY KEY, cost_pct REAL, cost_flat REAL, surcharge_pct "
      "REAL)");
  // Venmo: the one row with a figure wins, wherever it stands. Zelle: all
  // have figures, the one written last wins. Cash: zeros, the last wins.
  conn->execute(
      "INSERT INTO payment_method_costs VALUES ('Venmo', 0, 0, 0), ('VENMO', 2, 0, 0), ('venmo', NULL, 0, 0), "
      "('Zelle', 1, 0, 0), ('zelle', 3, 0.3, 0), ('Cash', 0, 0, 0), ('CASH', 0, 0, 0), ('Wise', 0, 0, 1)");
  conn->commit();
  EXPECT_TRUE(kr::upgrade::payment_methods_case_due(*conn));
  conn->close();

  conn = kr::upgrade::init_db();
  EXPECT_FALSE(kr::upgrade::payment_methods_case_due(*conn));
  // Eight rows become four. The surviving row keeps its own spelling along with its figures, hence
  // "VENMO" but "zelle". Wise has a single row and comes through untouched. Sorting without regard
  // to case keeps the expected order independent of which spelling won.
  EXPECT_EQ(
      column(*conn,
             "SELECT method || '|' || cost_pct || '|' || cost_flat || '|' || surcharge_pct FROM "
             "payment_method_costs ORDER BY method COLLATE NOCASE"),
      (std::vector<std::string>{"CASH|0.0|0.0|0.0", "VENMO|2.0|0.0|0.0", "Wise|0.0|0.0|1.0", "zelle|3.0|0.3|0.0"}));
  // A name in another case is the same method from now on.
  EXPECT_THROW(conn->execute("INSERT INTO payment_method_costs (method) VALUES ('WISE')"), db::DbError);
  EXPECT_FALSE(kr::upgrade::case_blind_payment_methods(*conn)) << "nothing left to do";
}

}  // namespace steps_test
