/*
 * Checks how values from a form become stored columns: clean() picks the columns a table accepts,
 * typed() turns each value into what its column holds or throws a BadValue with a readable
 * message, and insert() and update() write rows under the same rules. Number parsing, column kinds
 * and Excel dates are also tested on their own. The DbTest cases use the real schema, while the
 * DbTyped ones need an in-memory table or no database at all. Column kinds, once found, are kept
 * for the process, so tests that alter a table depend on the order of their calls.
 */
#include <cmath>

#include "support/fixture.h"

using kr::Map;
using kr::Value;
namespace db = kr::db;
using DbTest = kr::testing::FreshDb;

namespace {

// The typed value of one column of `table`, or the BadValue message.
std::string typed_one(db::Connection& c, const std::string& table, const std::string& col, const Value& v) {
  try {
    Map m;
    m.set(col, v);
    Value out = db::typed(c, table, m).get(col);
    // The prefix tells apart values that are equal as numbers, such as int 5 and real 5.0. A null
    // has no prefix and reads None.
    return (out.is_real() ? "real " : out.is_int() ? "int " : out.is_null() ? "" : "text ") + out.repr();
  } catch (const db::BadValue& e) {
    // A refusal comes back as its message, so accepted and refused values can share one table of
    // cases.
    return e.what();
  }
}

}  // namespace

TEST_F(DbTest, TypedTurnsEachValueIntoWhatItsColumnHolds) {
  struct Case {
    const char* table;
    const char* col;
    Value in;
    const char* out;
  };
  // Whole-number columns refuse for two reasons, each with its own message: 5_000 is not a number
  // at all, while 2.5 and 1e30 are numbers that the column can't hold as whole ones. Dates run
  // from 1900-01-01 to 2100-12-31, both included, and need two-digit months and days. A blank
  // becomes null in a number column; in a link column the empty string is kept but spaces alone
  // are refused. The label in a message comes from the column name: vials_received gives "Vials
  // received".
  const Case cases[] = {
      // whole numbers
      {"lots", "vials_received", "5", "int 5"},
      {"lots", "vials_received", " 5.0 ", "int 5"},
      {"lots", "vials_received", 5.0, "int 5"},
      {"lots", "vials_received", true, "int 1"},
      {"lots", "vials_received", "", "None"},
      {"lots", "vials_received", "   ", "None"},
      {"lots", "vials_received", "2.5", "Vials received needs a whole number, not \"2.5\"."},
      {"lots", "vials_received", "5_000", "Vials received needs a number, not \"5_000\"."},
      {"lots", "vials_received", "1,000", "Vials received needs a number, not \"1,000\"."},
      {"lots", "vials_received", "$5", "Vials received needs a number, not \"$5\"."},
      {"lots", "vials_received", "Infinity", "Vials received needs a number, not \"Infinity\"."},
      {"lots", "vials_received", "nan", "Vials received needs a number, not \"nan\"."},
      {"lots", "vials_received", "1e30", "Vials received needs a whole number, not \"1e30\"."},
      // numbers
      {"lots", "vial_cost", "1e3", "real 1000.0"},
      {"lots", "vial_cost", "-0.5", "real -0.5"},
      {"lots", "vial_cost", ".5", "real 0.5"},
      {"lots", "vial_cost", "12.50 ", "real 12.5"},
      {"lots", "vial_cost", "abc", "Vial cost needs a number, not \"abc\"."},
      {"lots", "vial_cost", "1e999", "Vial cost needs a number, not \"1e999\"."},
      // dates
      {"orders", "ship_date", "2026-02-28", "text '2026-02-28'"},
      {"orders", "ship_date", " 2026-02-28 ", "text '2026-02-28'"},
      {"orders", "ship_date", "1900-01-01", "text '1900-01-01'"},
      {"orders", "ship_date", "2100-12-31", "text '2100-12-31'"},
      {"orders", "ship_date", "2026-02-29", "Ship date needs a date like 2026-09-24, not \"2026-02-29\"."},
      {"orders", "ship_date", "2026-13-01", "Ship date needs a date like 2026-09-24, not \"2026-13-01\"."},
      {"orders", "ship_date", "2026-1-5", "Ship date needs a date like 2026-09-24, not \"2026-1-5\"."},
      {"orders", "ship_date", "05/01/2026", "Ship date needs a date like 2026-09-24, not \"05/01/2026\"."},
      {"orders", "ship_date", "1899-12-31", "Ship date needs a date like 2026-09-24, not \"1899-12-31\"."},
      {"orders", "ship_date", "2101-01-01", "Ship date needs a date like 2026-09-24, not \"2101-01-01\"."},
      {"orders", "ship_date", 46300, "Ship date needs a date like 2026-09-24, not \"46300\"."},
      {"orders", "ship_date", "46300", "Ship date needs a date like 2026-09-24, not \"46300\"."},
      {"payments", "date", "2026-01-05", "text '2026-01-05'"},
      {"lots", "date_received", "x", "Date received needs a date like 2026-09-24, not \"x\"."},
      // text columns keep what they are given
      {"lots", "notes", "  spaced  ", "text '  spaced  '"},
      // web links
      {"coa", "verify_url", "lab.example.org/v/1", "text 'https://lab.example.org/v/1'"},
      {"coa", "verify_url", "HTTP://Lab.Example.org/x", "text 'HTTP://Lab.Example.org/x'"},
      {"coa", "verify_url", "localhost/x",
       "Verify url needs a web address like https://lab.example.com/verify/ABC123, not \"localhost/x\"."},
      {"coa", "verify_url", "ftp://files.example.org/a",
       "Verify url needs a web address like https://lab.example.com/verify/ABC123, not "
       "\"ftp://files.example.org/a\"."},
      {"coa", "verify_url", "javascript:alert(1)",
       "Verify url needs a web address like https://lab.example.com/verify/ABC123, not \"javascript:alert(1)\"."},
      {"coa", "verify_url", "https://a.example.org/x y",
       "Verify url needs a web address like https://lab.example.com/verify/ABC123, not "
       "\"https://a.example.org/x y\"."},
      {"coa", "verify_url", "   ",
       "Verify url needs a web address like https://lab.example.com/verify/ABC123, not \"   \"."},
      {"coa", "verify_url", "", "text ''"},
      {"coa", "verify_url", Value(), "None"},
      {"coa_files", "source_url", "https://[::1/x",
       "Source url needs a web address like https://lab.example.com/verify/ABC123, not \"https://[::1/x\"."},
      // a long value is shown cut to 30 characters
      {"lots", "vial_cost", "abcdefghijklmnopqrstuvwxyz0123456789",
       "Vial cost needs a number, not \"abcdefghijklmnopqrstuvwxyz0123\xE2\x80\xA6\"."},
      {"lots", "vial_cost", "abcdefghijklmnopqrstuvwxyz0123",
       "Vial cost needs a number, not \"abcdefghijklmnopqrstuvwxyz0123\"."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(typed_one(*conn, c.table, c.col, c.in), c.out) << c.table << "." << c.col << " " << c.in.repr();

  // 24 characters of address plus 1500 make 1524; typed() cuts the link to 1000 instead of
  // refusing it.
  std::string long_link = "https://lab.example.org/" + std::string(1500, 'a');
  Map m;
  m.set("verify_url", long_link);
  EXPECT_EQ(db::typed(*conn, "coa", m).get("verify_url").str().size(), 1000u);
}

TEST(DbTyped, ColumnKindsFollowTheDeclaredTypeThenTheName) {
  auto c = db::Connection::open_memory();
  // The declared type decides first: n_date is INT, so it is an integer in spite of its name.
  // Among the TEXT columns, date, ship_date and date_x count as dates and created_at doesn't.
  // DOUBLE, FLOAT and a column with no type get no kind, so e, f and h are absent from the
  // expected map.
  c->execute(
      "CREATE TABLE k (a INTEGER, b BIGINT, c NUMERIC, d REAL, e DOUBLE, f FLOAT, g TEXT, date TEXT, "
      "ship_date TEXT, date_x TEXT, n_date INT, created_at TEXT, h)");
  db::ColumnKinds want = {{"a", "integer"}, {"b", "integer"},      {"c", "number"},    {"d", "number"},
                          {"date", "date"}, {"ship_date", "date"}, {"date_x", "date"}, {"n_date", "integer"}};
  EXPECT_EQ(db::column_kinds(*c, "k"), want);
  // The kinds are kept for the process: a later change of the table is not seen.
  c->execute("ALTER TABLE k ADD COLUMN z INTEGER");
  EXPECT_EQ(db::column_kinds(*c, "k"), want);
  // A table with no typed column is read afresh each time.
  c->execute("CREATE TABLE plain (t TEXT)");
  EXPECT_TRUE(db::column_kinds(*c, "plain").empty());
  c->execute("ALTER TABLE plain ADD COLUMN q REAL");
  EXPECT_EQ(db::column_kinds(*c, "plain"), (db::ColumnKinds{{"q", "number"}}));
}

TEST(DbTyped, ParseNumberAndItsErrors) {
  EXPECT_EQ(db::parse_number(Value(true)), 1.0);
  // A number too small to hold becomes 0 without an error, whereas one too large, such as 1e999,
  // is refused by typed().
  EXPECT_EQ(db::parse_number(Value(" 1e-400 ")), 0.0);
  EXPECT_EQ(db::parse_number(Value("+3.")), 3.0);
  // strtod would take 0x10, inf and NaN, and would stop quietly after the 5 in "5%"; here the
  // whole text has to be a decimal number. The empty string is an error too, although typed()
  // turns it into null for a number column.
  for (const char* bad : {"-5_000", "0x10", "1 000", "inf", "-Infinity", "NaN", ".", "e5", "5%", ""}) {
    try {
      db::parse_number(Value(bad));
      ADD_FAILURE() << bad;
    } catch (const db::ValueError& e) {
      EXPECT_EQ(e.value(), Value(bad));
    }
  }
  // Null is the wrong type, while a real NaN has the right type but no usable value.
  EXPECT_THROW(db::parse_number(Value()), db::TypeError);
  EXPECT_THROW(db::parse_number(Value(std::nan(""))), db::ValueError);
}

TEST(DbTyped, ExcelSerialDates) {
  struct Case {
    Value in;
    const char* out;
  };
  // Serials from 32874 (1990-01-01) to 73050 (2099-12-31) are taken, and the next one on either
  // side gives no date. Text may end in a dot and zeros, but a leading zero or a bare dot rules it
  // out. typed() refuses 46300 for ship_date, so turning a serial into a date is a separate step.
  const Case cases[] = {
      {46300, "2026-10-05"},
      {46300.0, "2026-10-05"},
      {"46300", "2026-10-05"},
      {" 46300.00 ", "2026-10-05"},
      {32874, "1990-01-01"},
      {73050, "2099-12-31"},
      {32873, ""},
      {73051, ""},
      {46300.5, ""},
      {"046300", ""},
      {"46300.5", ""},
      {true, ""},
      {Value(), ""},
      {"46300.", ""},
      {"4630O", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(db::excel_serial_date(c.in).value_or(""), c.out) << c.in.repr();
}

TEST(DbTyped, CleanKeepsTheListedColumnsInTheListsOrder) {
  Map form;
  form.set("notes", "  x ");
  form.set("vials_on_hand", "99");  // a derived figure
  form.set("id", "7");
  form.set("made_up", "1");
  form.set("vial_cost", "  ");
  form.set("lot_id", "L-1");
  form.set("presale", 1);
  Map out = db::clean("lots", form);
  std::vector<std::string> keys;
  for (const auto& [k, v] : out) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"lot_id", "vial_cost", "notes", "presale"}));
  EXPECT_TRUE(out.get("vial_cost").is_null());
  // clean() trims text; typed() alone would keep the spaces.
  EXPECT_EQ(out.get("notes"), Value("x"));
  EXPECT_EQ(out.get("presale"), Value(1));
  // An unlisted column is dropped silently, but an unlisted table is an error.
  EXPECT_THROW(db::clean("users", form), kr::Error);
}

TEST_F(DbTest, InsertAndUpdateWriteOnlyListedColumns) {
  Map product;
  product.set("sku", "BPC-10");
  product.set("product_name", "BPC");
  product.set("retail_price", "45.00");
  product.set("vials_free", 3);  // derived: dropped
  product.set("sell_unit", "");  // blank: the default applies
  // A null is treated like a blank on insert: the default of 0 applies.
  product.set("not_for_sale", nullptr);
  db::insert(*conn, "products", product);
  auto row =
      conn->execute("SELECT retail_price, sell_unit, not_for_sale FROM products WHERE sku = 'bpc-10'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->values(), (std::vector<Value>{Value(45.0), Value("vial"), Value(0)}));

  Map line;
  line.set("id", 99);
  line.set("order_id", "ORD-0001");
  line.set("quantity", "2");
  conn->execute("INSERT INTO orders (order_id) VALUES ('ORD-0001')");
  int64_t id = db::insert(*conn, "order_lines", line);
  // The given id is dropped and the database numbers the row itself; insert() returns that number.
  EXPECT_NE(id, 99);
  EXPECT_EQ(one("SELECT quantity FROM order_lines WHERE id = ?", {id}), Value(2));

  // The key is never changed; nothing left to write runs no statement.
  Map change;
  change.set("sku", "OTHER");
  change.set("vials_free", 1);
  EXPECT_EQ(db::update(*conn, "products", change, "sku", "BPC-10"), 0);
  change.set("retail_price", "50");
  EXPECT_EQ(db::update(*conn, "products", change, "sku", "bpc-10"), 1);
  EXPECT_EQ(one("SELECT retail_price FROM products WHERE sku = 'BPC-10'"), Value(50.0));
  // No matching row gives 0 as well, so the result can't tell this case from having nothing to
  // write.
  EXPECT_EQ(db::update(*conn, "products", change, "sku", "NOPE"), 0);

  // A blank for a column that must hold something is refused on update.
  Map blank;
  // insert() can let the default stand in for a blank, as with sell_unit above; an update has no
  // default to fall back on.
  blank.set("payment_fee", " ");
  try {
    db::update(*conn, "orders", blank, "order_id", "ORD-0001");
    FAIL() << "a blank payment fee should be refused";
  } catch (const db::BadValue& e) {
    EXPECT_EQ(std::string(e.what()), "Payment fee needs a value, not \" \".");
  }

  // The first refused column in the data's order stops the save.
  Map two;
  two.set("ship_date", "soon");
  two.set("discount", "lots");
  try {
    db::update(*conn, "orders", two, "order_id", "ORD-0001");
    FAIL();
  } catch (const db::BadValue& e) {
    EXPECT_EQ(e.column(), "ship_date");
    EXPECT_EQ(e.want(), "date");
  }

  // Unchecked inserts keep what they are given.
  Map raw;
  raw.set("order_id", "ORD-0002");
  raw.set("order_date", "05/01/2026");
  // The false turns the checks off; typed() would refuse 05/01/2026 as a date.
  db::insert(*conn, "orders", raw, false);
  EXPECT_EQ(one("SELECT order_date FROM orders WHERE order_id = 'ORD-0002'"), Value("05/01/2026"));

  EXPECT_THROW(db::insert(*conn, "users", raw), kr::Error);
  EXPECT_THROW(db::insert(*conn, "woo_orders", raw), kr::Error);
  EXPECT_THROW(db::update(*conn, "orders", two, "notes", "x"), kr::Error);
  Map none;
  // bogus is dropped, which leaves an insert with no columns. That fails as a database error,
  // where update() with nothing left returns 0.
  none.set("bogus", 1);
  EXPECT_THROW(db::insert(*conn, "orders", none), db::OperationalError);
}

TEST_F(DbTest, WritableColumnsAreStoredColumnsOfTheirTables) {
  // The count is pinned, so adding or removing a writable table means changing it here too.
  EXPECT_EQ(db::WRITABLE_COLUMNS.size(), 37u);
  for (const auto& [table, cols] : db::WRITABLE_COLUMNS) {
    // A derived figure or a misspelt name in a list would be missing from the stored columns and
    // fail here.
    auto stored = db::table_columns(*conn, table);
    for (const auto& c : cols) EXPECT_NE(std::find(stored.begin(), stored.end(), c), stored.end()) << table << "." << c;
    EXPECT_EQ(std::find(cols.begin(), cols.end(), "id"), cols.end()) << table;
  }
  for (const auto& f : db::RECEIPT_FORM_FIELDS) EXPECT_NO_THROW(db::clean("receipts", Map{{f, "x"}}));
  // The order within a list matters, because clean() returns its columns in that order.
  EXPECT_EQ(db::writable_columns("vendors")[1], "vendor_name");
}
