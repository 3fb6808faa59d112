// The comparison of an upload with the live data: real data folders, the
// app's own downloads edited as a spreadsheet program would, CSV sets and
// filled templates, with the data changed in between.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/cell_literals.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "support/workbooks.h"
#include "wording/wording.h"

namespace kr::roundtrip {
namespace roundtrip_compare_test {

namespace t = kr::testing;
namespace fs = std::filesystem;
using namespace literals;

// A little business: two orders with lines and payments, a refund with a
// returned vial, two customers (one tax exempt), two lots.
void seed(db::Connection& c) {
  // Rows go in before the rows that name them: vendors, products and customers first, then lots,
  // orders, lines and payments, and the refund before its returned item.
  t::put(c, "vendors", {{"vendor_id", Value("V001")}, {"vendor_name", Value("Northwind")}});
  t::put(c, "products", {{"sku", Value("BPC-10")}, {"product_name", Value("BPC")}, {"retail_price", Value(60.0)}});
  t::put(c, "products", {{"sku", Value("TB-5")}, {"product_name", Value("TB")}, {"retail_price", Value(40.0)}});
  t::put(c, "customers", {{"customer_id", Value("C-001")}, {"name", Value("Ann")}});
  t::put(c, "customers", {{"customer_id", Value("C-002")}, {"name", Value("Bob")}, {"tax_exempt", Value(int64_t{1})}});
  t::put(c, "lots",
         {{"lot_id", Value("BPC-10-A")},
          {"sku", Value("BPC-10")},
          {"vials_received", Value(int64_t{100})},
          {"status_auto", Value("Available")}});
  t::put(c, "lots", {{"lot_id", Value("TB-5-A")}, {"sku", Value("TB-5")}, {"vials_received", Value(int64_t{50})}});
  t::put(c, "orders",
         {{"order_id", Value("ORD-1001")},
          {"customer_id", Value("C-001")},
          {"order_date", Value("2026-10-01")},
          {"shipping", Value(5.0)},
          {"code_discount", Value(2.0)}});
  t::put(c, "orders",
         {{"order_id", Value("ORD-1002")},
          {"customer_id", Value("C-002")},
          {"order_date", Value("2026-10-02")},
          {"shipping", Value(7.0)}});
  // Ids of lines, payments and the refund are given rather than left to the database, because the
  // tests name them: 11 to 13 for lines, 17 and 18 for payments, 7 for the refund. Changing one
  // means changing the expected maps, keys and SQL below.
  t::put(c, "order_lines",
         {{"id", Value(int64_t{11})},
          {"order_id", Value("ORD-1001")},
          {"sku", Value("BPC-10")},
          {"lot_id", Value("BPC-10-A")},
          {"quantity", Value(int64_t{3})}});
  t::put(c, "order_lines",
         {{"id", Value(int64_t{12})},
          {"order_id", Value("ORD-1001")},
          {"sku", Value("TB-5")},
          {"quantity", Value(int64_t{1})},
          {"price_list_price", Value(35.0)}});
  t::put(c, "order_lines",
         {{"id", Value(int64_t{13})},
          {"order_id", Value("ORD-1002")},
          {"sku", Value("BPC-10")},
          {"quantity", Value(int64_t{2})}});
  t::put(c, "payments",
         {{"id", Value(int64_t{17})},
          {"order_id", Value("ORD-1001")},
          {"date", Value("2026-10-02")},
          {"amount", Value(100.0)},
          {"method", Value("Zelle")}});
  t::put(c, "payments",
         {{"id", Value(int64_t{18})},
          {"order_id", Value("ORD-1001")},
          {"date", Value("2026-10-03")},
          {"amount", Value(20.0)},
          {"method", Value("Zelle")}});
  // The list's id is left to the database, so the item takes it from what put returns. On its tab
  // the item is known by list and sku, not by a number.
  const int64_t list = t::put(c, "price_lists", {{"name", Value("Wholesale")}});
  t::put(c, "price_list_items", {{"price_list_id", Value(list)}, {"sku", Value("BPC-10")}, {"price", Value(45.0)}});
  t::put(c, "refunds",
         {{"id", Value(int64_t{7})},
          {"order_id", Value("ORD-1001")},
          {"date", Value("2026-10-05")},
          {"amount", Value(20.0)},
          {"kind", Value("money")}});
  t::put(c, "returned_items",
         {{"refund_id", Value(int64_t{7})},
          {"order_line_id", Value(int64_t{11})},
          {"quantity", Value(int64_t{1})},
          {"restock", Value(int64_t{1})},
          {"lot_id", Value("BPC-10-A")}});
  c.commit();
}

// The downloaded workbook, saved in the folder given.
fs::path download(db::Connection& c, const fs::path& folder, bool blank_template = false) {
  // The two kinds get different file names, so a filled template and a full download can lie in
  // the same folder without one replacing the other.
  const fs::path out = folder / (blank_template ? "template.xlsx" : "book.xlsx");
  exporter::to_editable_xlsx(c, out, blank_template);
  return out;
}

// The cell of a column on a sheet row (2 is the first below the header).
std::string cell_at(const std::string& tab, const std::string& column, int row) {
  // The column must be one of the tab's own. The position comes from a plain search, and a name
  // that isn't found would give the letters one past the last column rather than an error.
  const Columns cols = sheet_columns(tab);
  const auto at = static_cast<size_t>(std::find(cols.begin(), cols.end(), column) - cols.begin());
  return t::column_letters(at) + std::to_string(row);
}

// The cell of a record's column on a just-downloaded tab ("C4"), found by
// the record's key as the reader gives it.
std::string ref(const fs::path& book, const std::string& tab, const std::string& key_col, const Cell& key,
                const std::string& column) {
  // The book is read from disk at each call, so the search sees the file as last saved, edits
  // included.
  const auto [data, notes] = read_workbook(book);
  const Rows* rows = data.find(tab);
  if (!rows) throw std::runtime_error("no tab " + tab);
  for (size_t i = 0; i < rows->size(); ++i) {
    // Where a row keeps a fuller copy of itself, the key is looked up in that copy; otherwise in
    // the row as it stands.
    const SheetRow& r = (*rows)[i].full ? *(*rows)[i].full : (*rows)[i];
    // Both keys go through _key, so they are compared in the same form. Row 0 of the list is sheet
    // row 2, below the header: a record found at index 1 is on row 3. This holds only while the
    // rows stand without gaps, as on a fresh download.
    if (_key(r.get(key_col)) == _key(key)) return cell_at(tab, column, static_cast<int>(i) + 2);
  }
  throw std::runtime_error("no row " + sheet::cell_text(key) + " on " + tab);
}

// Takes pairs of file name and text and reads them as one set, dropping the reader's notes. The
// file name decides the tab: "payments.csv" ends up as payments.
UploadData csvs(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<CsvFile> list;
  for (const auto& [name, text] : files) list.push_back({name, text, std::nullopt});
  return read_csvs(list).first;
}

// Throws when the comparison has no record for the tab, so a test stops with the tab's name
// instead of following a null pointer. The reference points into the result, which must outlive
// it.
const TabDiff& tab(const DiffResult& d, const std::string& name) {
  const TabDiff* t = d.find(name);
  if (!t) throw std::runtime_error("no record for " + name);
  return *t;
}

// Keeps the order in which the comparison listed the records, so the tests can compare with an
// exact list and notice both extra and missing names.
std::vector<std::string> removed_names(const TabDiff& t) {
  std::vector<std::string> out;
  for (const auto& r : t.removed) out.push_back(r.name);
  return out;
}

// The same for changed records. Only the names are taken; tests that care about the cells look at
// the record's changes as well.
std::vector<std::string> changed_names(const TabDiff& t) {
  std::vector<std::string> out;
  for (const auto& c : t.changed) out.push_back(c.name);
  return out;
}

using Names = std::vector<std::string>;

// Gives each test the seeded business on a new database. The base set-up has to run first, since
// seeding writes through the connection it provides.
class Compare : public t::FreshDb {
 protected:
  void SetUp() override {
    t::FreshDb::SetUp();
    seed(*conn);
  }
};

// The base case: a file that went out and came back without an edit must compare as equal in all
// its tabs, or an upload would report changes nobody made.
TEST_F(Compare, AnOwnDownloadUntouchedChangesNothing) {
  const fs::path book = download(*conn, data.path());
  auto [up, notes] = read_workbook(book);
  const DiffResult d = diff(*conn, up);
  ASSERT_FALSE(d.tabs.empty());
  // Tabs in workbook order, each with every row unchanged.
  size_t at = 0;
  // The position in ROUNDTRIP_TABLES only moves forward. A tab that came too early or twice would
  // therefore push it to the end of the table and fail the check below, which is how the order is
  // tested.
  for (const auto& t : d.tabs) {
    SCOPED_TRACE(t.tab);
    while (at < ROUNDTRIP_TABLES.size() && ROUNDTRIP_TABLES[at].table != t.tab) ++at;
    ASSERT_LT(at, ROUNDTRIP_TABLES.size()) << "out of order";
    EXPECT_TRUE(t.new_names.empty());
    EXPECT_TRUE(t.changed.empty());
    EXPECT_TRUE(t.removed.empty());
    EXPECT_EQ(t.gone, 0);
    // Counting against the rows read from the file makes sure none was silently skipped: three
    // lines in, three unchanged.
    EXPECT_EQ(t.unchanged, static_cast<int64_t>(up.find(t.tab)->size()));
    EXPECT_FALSE(t.foreign);
    EXPECT_FALSE(t.into_empty);
  }
  EXPECT_EQ(tab(d, "order_lines").unchanged, 3);
  EXPECT_EQ(tab(d, "price_list_prices").key, "price_list / sku");
  EXPECT_EQ(tab(d, "orders").label, "Orders");
  // Numbers that stay the same are in the maps too, 17 to 17 and not left out, so a lookup for a
  // known payment or refund always finds an answer here.
  EXPECT_EQ(tab(d, "payments").idmap, (std::map<int64_t, int64_t>{{17, 17}, {18, 18}}));
  EXPECT_EQ(tab(d, "refunds").ids, (std::map<int64_t, int64_t>{{7, 7}}));
  EXPECT_FALSE(has_changes(d));
  EXPECT_EQ(changed_since(*conn, up), (std::pair<int64_t, Names>{0, {}}));
}

// An old download never undoes what was done in the app since; what moved
// is counted and a few records named.
TEST_F(Compare, ChangesSinceTheDownload) {
  // The download has to come before the updates: the test is about telling what the file changed
  // from what the app changed afterwards.
  const fs::path book = download(*conn, data.path());
  // Seven downloaded records are touched from here on: two orders, one customer, one lot, two
  // payments and one order line. The file still holds the old cells of all seven, and none of that
  // may count as an edit.
  conn->execute("UPDATE orders SET shipping = 9 WHERE order_id = 'ORD-1002'");
  conn->execute("UPDATE orders SET notes = 'called' WHERE order_id = 'ORD-1001'");
  conn->execute("UPDATE customers SET name = 'Ann Lee' WHERE customer_id = 'C-001'");
  conn->execute("DELETE FROM lots WHERE lot_id = 'TB-5-A'");
  conn->execute("UPDATE payments SET amount = 25 WHERE id = 18");
  conn->execute("DELETE FROM payments WHERE id = 17");
  conn->execute("UPDATE order_lines SET quantity = 4 WHERE id = 13");
  // Added since: never counted, never removed.
  conn->execute("INSERT INTO orders (order_id, customer_id, order_date) VALUES ('ORD-1003', 'C-001', '2026-10-09')");
  conn->execute("INSERT INTO payments (order_id, date, amount) VALUES ('ORD-1002', '2026-10-09', 5)");
  conn->commit();

  auto [up, notes] = read_workbook(book);
  const DiffResult d = diff(*conn, up);
  EXPECT_FALSE(has_changes(d));
  // The file still lists the deleted lot and payment. They are counted as gone instead of being
  // offered as new, so the upload would not bring them back.
  EXPECT_EQ(tab(d, "lots").gone, 1);
  EXPECT_EQ(tab(d, "payments").gone, 1);
  // ORD-1003 and the new payment are in the live data but not in the file. Since the file was
  // downloaded before they existed, their absence is no request to remove them.
  EXPECT_TRUE(tab(d, "orders").removed.empty());
  EXPECT_TRUE(tab(d, "payments").removed.empty());

  const auto [count, names] = changed_since(*conn, up);
  // Seven is the five updates plus the two deletions; the two inserts are left out. Without a
  // limit given, five names come back, so the count can be larger than the list.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(names, (Names{"Customers C-001", "Inventory (lots) TB-5-A (deleted since)", "Orders ORD-1001",
                          "Orders ORD-1002", "Order lines ORD-1002: BPC-10 × 4"}));
  const auto [all, every] = changed_since(*conn, up, 10);
  EXPECT_EQ(all, 7);
  EXPECT_EQ(every.size(), 7u);
  // Within a tab the changed records come before the deleted ones. Payment 18 shows its live
  // amount of 25, while payment 17 can only be described from the file, with 100.
  EXPECT_EQ(every[5], "Payments ORD-1001: $25.00 on 2026-10-03");
  EXPECT_EQ(every[6], "Payments ORD-1001: $100.00 on 2026-10-02 (deleted since)");
  // A limit of zero still gives the full count and simply names nobody.
  EXPECT_EQ(changed_since(*conn, up, 0), (std::pair<int64_t, Names>{7, {}}));
  // The upload itself was left as read: a second comparison gives the same.
  EXPECT_FALSE(has_changes(diff(*conn, up)));
}

// The returned vials' label follows the business's count word when said.
TEST_F(Compare, ChangedSinceSaysTheCountWordOfTheMoment) {
  const fs::path book = download(*conn, data.path());
  // No condition is needed, as the seed holds a single returned item. Its quantity goes from 1 to
  // 2, which is the one change counted below.
  conn->execute("UPDATE returned_items SET quantity = 2");
  meta(wording::META_KEY, "unit");
  conn->commit();
  auto [up, notes] = read_workbook(book);
  const auto [count, names] = changed_since(*conn, up);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(names, (Names{wording::say("Returned vials") + " refund 7: BPC-10 × 2 back in stock"}));
  // The line above builds its expected label with the same wording call, so it would pass even if
  // the count word had no effect. This one checks that the word really came through.
  EXPECT_NE(names[0].find("units"), std::string::npos);
}

// The result points at the upload's own rows; the comparison changes them
// only by preparing their cells.
TEST_F(Compare, TheResultIsTheUploadsOwnRows) {
  // The first row is payment 17 with its date as a spreadsheet day number and 150 in place of 100.
  // The second has no id and matches nothing stored, so it must come out as new.
  UploadData up = csvs({{"payments.csv",
                         "id,order_id,date,amount,method\r\n17,ORD-1001,46297,150,Zelle\r\n"
                         ",ORD-1002,2026-10-09,5,zelle\r\n"}});
  const DiffResult d = diff(*conn, up);
  // The result holds pointers into these rows. The upload therefore has to outlive the result and
  // its rows must not move while the result is in use.
  const Rows& rows = *up.find("payments");
  const TabDiff& p = tab(d, "payments");
  ASSERT_EQ(p.changed.size(), 1u);
  EXPECT_EQ(p.changed[0].row, &rows[0]);
  EXPECT_EQ(p.changed[0].key, (RowKey{I(17)}));
  // A change pairs the stored value with the uploaded one. The types differ on purpose: the
  // database gives the number 100, the CSV the text "150". The date is not among the changes, as
  // 46297 was read as 2026-10-02, the stored day.
  EXPECT_EQ(p.changed[0].changes, (CellChanges{{"amount", {R(100), T("150")}}}));
  ASSERT_EQ(p.new_rows.size(), 1u);
  EXPECT_EQ(p.new_rows[0], &rows[1]);
  // The day number became its date before the comparison.
  EXPECT_EQ(rows[0].get("date"), T("2026-10-02"));
  // Preparing the cells does not tidy what was typed: the method keeps its small letter.
  EXPECT_EQ(rows[1].get("method"), T("zelle"));
}

// CSV files and downloads from elsewhere never count as this database's
// own download.
TEST_F(Compare, ChangedSinceOnlyForThisDatabasesDownload) {
  const fs::path book = download(*conn, data.path());
  conn->execute("UPDATE orders SET shipping = 9 WHERE order_id = 'ORD-1002'");
  conn->commit();
  auto [up, notes] = read_workbook(book);
  // The count of one shows that the update is noticed for the right mark. The next check changes
  // nothing but that mark, so its zero can only come from there.
  EXPECT_EQ(changed_since(*conn, up).first, 1);
  UploadData other = up;
  other.from = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(changed_since(*conn, other), (std::pair<int64_t, Names>{0, {}}));
  // The file's shipping of 5 differs from the live 9, yet nothing is counted: a CSV set carries no
  // mark saying which database it came from.
  UploadData csv = csvs({{"orders.csv", "order_id,shipping\r\nORD-1002,5\r\n"}});
  EXPECT_EQ(changed_since(*conn, csv), (std::pair<int64_t, Names>{0, {}}));
}

// Where the file came from decides what counts: another database's
// download counts cell by cell, and into empty data it is a rebuild.
TEST_F(Compare, AnotherDatabasesDownload) {
  fs::path book;
  {
    // The other business lives in this block only. Its book is written to the outer folder, so the
    // file is still there when the block ends.
    t::DataDir other;
    auto c = t::ready_db();
    seed(*c);
    c->execute("UPDATE orders SET shipping = 8 WHERE order_id = 'ORD-1001'");
    c->commit();
    book = download(*c, data.path());
  }
  // This customer exists here but not in the other database, which makes it the one record a full
  // replace would take away.
  conn->execute("INSERT INTO customers (customer_id, name) VALUES ('C-009', 'Zed')");
  conn->commit();
  auto [up, notes] = read_workbook(book);
  ASSERT_TRUE(up.downloaded);
  const DiffResult d = diff(*conn, up);
  for (const auto& t : d.tabs) {
    EXPECT_TRUE(t.foreign) << t.tab;
    EXPECT_FALSE(t.into_empty) << t.tab;
  }
  // Rows from a foreign file must not be treated as untouched since the download, because that
  // would compare them with another database's past. In the whole set they are therefore all plain
  // rows.
  ASSERT_TRUE(d.whole);
  for (const auto& [name, rows] : *d.whole)
    for (const auto& r : rows) EXPECT_EQ(r.kind, RowKind::Plain) << name;
  const TabDiff& orders = tab(d, "orders");
  ASSERT_EQ(changed_names(orders), (Names{"ORD-1001"}));
  // Both databases were seeded alike, so the shipping cell is the only difference: 5 here, 8 in
  // the file. For an own download the same cell would have been left alone as unedited.
  EXPECT_EQ(orders.changed[0].changes, (CellChanges{{"shipping", {R(5), R(8)}}}));
  // Nothing limits a replace to what was downloaded here.
  EXPECT_EQ(removed_names(tab(d, "customers")), (Names{"C-009"}));
  EXPECT_EQ(changed_since(*conn, up), (std::pair<int64_t, Names>{0, {}}));
}

// With its mark the file's old shipping of 7 is ignored in favour of the live 9. Without a
// matching mark the same cell counts as a change back to 7.
TEST_F(Compare, ADownloadWhoseMarkIsGoneOrEmpty) {
  const fs::path book = download(*conn, data.path());
  conn->execute("UPDATE orders SET shipping = 9 WHERE order_id = 'ORD-1002'");
  conn->commit();
  {
    // The control: while the mark still matches, the update made after the download is not seen as
    // an edit in the file.
    auto [own, notes] = read_workbook(book);
    EXPECT_TRUE(tab(diff(*conn, own), "orders").changed.empty());
  }
  const fs::path blank_mark = data.path() / "blank-mark.xlsx";
  fs::copy_file(book, blank_mark);
  t::edit_cells(blank_mark, FROM, {t::CellEdit::cleared("A1")});
  auto [unmarked, notes] = read_workbook(blank_mark);
  // A cleared cell gives a mark that is present but empty, which is not the same as having no
  // mark.
  ASSERT_TRUE(unmarked.from);
  EXPECT_EQ(*unmarked.from, "");
  // An erase takes the mark away: the download is then another database's.
  auto [own, more] = read_workbook(book);
  conn->execute("DELETE FROM meta WHERE k = 'data_id'");
  conn->commit();
  // Both comparisons run after the database has lost its own id. So the empty mark in the file
  // meets a database without one, and the two must not be taken as equal.
  for (UploadData* up : {&unmarked, &own}) {
    const DiffResult d = diff(*conn, *up);
    const TabDiff& orders = tab(d, "orders");
    EXPECT_TRUE(orders.foreign);
    ASSERT_EQ(changed_names(orders), (Names{"ORD-1002"}));
    EXPECT_EQ(orders.changed[0].changes, (CellChanges{{"shipping", {R(9), R(7)}}}));
  }
}

// Restoring a download into empty data is a rebuild: the mark differs, but the tabs are flagged as
// going into empty data and not as foreign.
TEST_F(Compare, IntoAnEmptyDataFolder) {
  const fs::path book = download(*conn, data.path());
  // One name is changed so that the book holds an edited row beside an untouched one. The row
  // kinds at the end tell them apart.
  t::edit_cells(book, "customers", {t::CellEdit::of(ref(book, "customers", "customer_id", T("C-002"), "name"), "Rob")});
  t::DataDir empty;
  auto c = t::ready_db();
  auto [up, notes] = read_workbook(book);
  const DiffResult d = diff(*c, up);
  ASSERT_TRUE(d.whole);
  for (const auto& t : d.tabs) {
    EXPECT_FALSE(t.foreign) << t.tab;
    EXPECT_TRUE(t.into_empty) << t.tab;
  }
  // Nothing is stored to match, so the number of new rows must equal the number of rows read in
  // each of these tabs, child tabs included.
  for (const char* name : {"customers", "orders", "order_lines", "payments", "refunds", "returned_items"})
    EXPECT_EQ(tab(d, name).new_rows.size(), up.find(name)->size()) << name;
  const TabDiff& customers = tab(d, "customers");
  ASSERT_EQ(customers.new_rows.size(), 2u);
  // Even as new rows they remember whether the file was edited: the customer renamed to Rob is
  // plain, the other is as it was downloaded.
  for (const SheetRow* r : customers.new_rows)
    EXPECT_EQ(r->kind, r->get("name") == T("Rob") ? RowKind::Plain : RowKind::AsWas);
  EXPECT_EQ(tab(d, "orders").new_names, (Names{"ORD-1001", "ORD-1002"}));
}

// The developer tool prints the comparison, then the two answers.
TEST_F(Compare, TheDeveloperToolsComparison) {
  const fs::path book = download(*conn, data.path());
  // Both paths are put in single quotes for the shell, so folders with spaces still arrive as one
  // argument each.
  const auto r = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip diff '" + paths::data_dir().string() +
                        "' '" + book.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  // The output is JSON followed by two lines of plain text. It is cut at the first line of the
  // text, because the parser would refuse the whole.
  const size_t at = r.out.find("\nhas_changes ");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), "\nhas_changes no\nchanged_since 0\n");
  const auto j = nlohmann::json::parse(r.out.substr(0, at));
  EXPECT_EQ(j["order_lines"]["unchanged"], 3);
  // JSON object keys are text, so the number 11 is looked up as "11" while its value stays a
  // number.
  EXPECT_EQ(j["order_lines"]["_idmap"]["11"], 11);
  EXPECT_EQ(j["price_list_prices"]["key"], "price_list / sku");
  EXPECT_EQ(j["refunds"]["_ids"]["7"], 7);
  EXPECT_FALSE(j["orders"].contains("_ids"));
  EXPECT_EQ(j["orders"]["new"], nlohmann::json::array());

  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip ";
  EXPECT_EQ(t::run(dev + "describe order_lines '{\"order_id\": \"ORD-1\", \"sku\": \"A\", \"quantity\": 2}'").out,
            "ORD-1: A × 2\n");
  // The allowed values are compared as exact text, including their order, so a change of order in
  // the tool's output fails here.
  EXPECT_EQ(t::run(dev + "allowed '" + paths::data_dir().string() + "' products").out,
            "{\"product_type\": [\"Vial\", \"Testing service\"], \"sell_unit\": [\"vial\", \"kit\", \"either\"]}\n");
  EXPECT_EQ(t::run(dev + "defaults '" + paths::data_dir().string() + "' vendors").status, 0);
}

// Decides what counts as something to tell the user about. Each case fills one field of a single
// tab, so a failure points at that field.
TEST(HasChanges, OnlyWhatWouldChangeOrMustBeReported) {
  auto with = [](const std::function<void(TabDiff&)>& fill) {
    DiffResult d;
    d.tabs.emplace_back();
    d.tabs.back().tab = "orders";
    fill(d.tabs.back());
    return has_changes(d);
  };
  EXPECT_FALSE(has_changes(DiffResult{}));
  // These fields only describe the comparison. Even all of them together are no change: four rows
  // unchanged, two gone, both flags set and a number mapped to itself.
  EXPECT_FALSE(with([](TabDiff& t) {
    t.unchanged = 4;
    t.gone = 2;
    t.foreign = true;
    t.into_empty = true;
    t.idmap[1] = 1;
  }));
  EXPECT_TRUE(with([](TabDiff& t) { t.new_names.push_back("ORD-9"); }));
  EXPECT_TRUE(with([](TabDiff& t) { t.changed.push_back({"ORD-9", {}, nullptr, {}}); }));
  EXPECT_TRUE(with([](TabDiff& t) { t.removed.push_back({"ORD-9", {}}); }));
  // A left-out copy, like a record listed twice, may write nothing at all, but the user must hear
  // of it, so either one alone is enough.
  EXPECT_TRUE(with([](TabDiff& t) { t.dups.push_back({"ORD-9: A × 1", 57}); }));
  EXPECT_TRUE(with([](TabDiff& t) { t.twice.push_back("ORD-9"); }));
  EXPECT_TRUE(with([](TabDiff& t) { t.renamed.push_back({"ORD-9", T("ORD-1")}); }));
}

// The safety rules, each a seeded data folder and an upload.
TEST(CompareScenarios, SafetyRules) {
  struct Env {
    db::Connection& conn;
    fs::path folder;
  };
  // One case of the table. The upload step runs on freshly seeded data and may change it before or
  // after making its file; the check step then gets the finished comparison.
  struct Scenario {
    const char* name;
    std::function<UploadData(Env&)> upload;
    std::function<void(Env&, const DiffResult&)> check;
  };
  const Scenario scenarios[] = {
      {"a record deleted since the download is gone, neither new nor removed",
       [](Env& e) {
         const fs::path book = download(e.conn, e.folder);
         // Edited in the file too: still not brought back.
         t::edit_cells(book, "payments", {t::CellEdit::of(ref(book, "payments", "id", I(17), "amount"), 150.0)});
         e.conn.execute("DELETE FROM payments WHERE id = 17");
         e.conn.execute("DELETE FROM order_lines WHERE id = 12");
         e.conn.commit();
         return read_workbook(book).first;
       },
       [](Env&, const DiffResult& d) {
         for (const char* name : {"payments", "order_lines"}) {
           const TabDiff& t = tab(d, name);
           EXPECT_EQ(t.gone, 1) << name;
           EXPECT_TRUE(t.new_names.empty()) << name;
           EXPECT_TRUE(t.removed.empty()) << name;
         }
         EXPECT_FALSE(has_changes(d));
       }},
      {"a record added since is never removed",
       [](Env& e) {
         const fs::path book = download(e.conn, e.folder);
         // Both rows are added after the book was saved. A plain "stored but not in the file" test
         // would list them for removal.
         e.conn.execute("INSERT INTO orders (order_id, order_date) VALUES ('ORD-2000', '2026-11-01')");
         e.conn.execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('ORD-1002', 'TB-5', 9)");
         e.conn.commit();
         return read_workbook(book).first;
       },
       [](Env&, const DiffResult& d) {
         EXPECT_TRUE(tab(d, "orders").removed.empty());
         EXPECT_TRUE(tab(d, "order_lines").removed.empty());
       }},
      {"a CSV set removes the missing records of its own tabs only",
       [](Env&) {
         // The set holds payment 17 only, so payment 18 is missing from a tab the set covers and
         // is listed as removed. Orders, lines and the rest are not in the set and get no record
         // at all.
         return csvs({{"payments.csv", "id,order_id,date,amount,method\r\n17,ORD-1001,2026-10-02,100,Zelle\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         ASSERT_EQ(d.tabs.size(), 1u);
         EXPECT_EQ(removed_names(tab(d, "payments")), (Names{"ORD-1001: $20.00 on 2026-10-03"}));
         EXPECT_EQ(tab(d, "payments").removed[0].key, (RowKey{I(18)}));
         EXPECT_EQ(tab(d, "payments").unchanged, 1);
       }},
      {"a filled template removes the missing records of the tabs it holds",
       [](Env& e) {
         const fs::path book = download(e.conn, e.folder, true);
         // A template comes without records, so row 2 is free for the first customer. Only Ann is
         // typed in, and Bob is then missing from the one tab that has rows.
         t::edit_cells(book, "customers",
                       {t::CellEdit::of("A2", "C-001"), t::CellEdit::of(cell_at("customers", "name", 2), "Ann")});
         return read_workbook(book).first;
       },
       [](Env&, const DiffResult& d) {
         ASSERT_EQ(d.tabs.size(), 1u);
         EXPECT_EQ(removed_names(tab(d, "customers")), (Names{"C-002"}));
         EXPECT_TRUE(tab(d, "customers").new_names.empty());
       }},
      {"blank ids equal to a stored row are that row; a typed number maps to its twin",
       [](Env&) {
         return csvs({{"payments.csv",
                       "id,order_id,date,amount,method\r\n"
                       ",ORD-1001,2026-10-02,100,Zelle\r\n"
                       ",ord-1001,2026-10-02,100.00,Zelle\r\n"
                       "5,ORD-1001,2026-10-03,20,Zelle\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& p = tab(d, "payments");
         // The first row equals payment 17 and takes it. The second then finds no equal row left
         // and is new. The third has the unknown number 5 but the cells of payment 18, so 5 leads
         // to 18 and nothing is missing.
         EXPECT_EQ(p.unchanged, 2);
         EXPECT_EQ(p.new_names, (Names{"ord-1001: 100.00 on 2026-10-02"}));
         EXPECT_EQ(p.idmap, (std::map<int64_t, int64_t>{{5, 18}}));
         EXPECT_TRUE(p.removed.empty());
       }},
      {"a blank list price is the app's to fill; app-filled cells alone are never a twin",
       [](Env&) {
         return csvs({{"order_lines.csv",
                       "id,order_id,sku,quantity,price_list_price,seq\r\n,ORD-1001,TB-5,1,,\r\n,,,,,2\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& l = tab(d, "order_lines");
         EXPECT_EQ(l.unchanged, 1);
         EXPECT_EQ(l.new_names, (Names{"?: ? × ?"}));
       }},
      {"a number used twice: the first row is its record, the second looks for a twin",
       [](Env&) {
         return csvs({{"payments.csv",
                       "id,order_id,date,amount,method\r\n17,ORD-1001,2026-10-02,100,Zelle\r\n"
                       "17,ORD-1001,2026-10-03,20,Zelle\r\n17,ORD-1001,2026-10-03,20,Zelle\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& p = tab(d, "payments");
         // Row one is payment 17. Row two has the same number but the cells of 18, and becomes 18.
         // Row three equals row two, but 18 is already taken, so it is new. The map then leads 17
         // to 18.
         EXPECT_EQ(p.unchanged, 2);
         EXPECT_EQ(p.idmap, (std::map<int64_t, int64_t>{{17, 18}}));
         EXPECT_EQ(p.new_names, (Names{"ORD-1001: 20 on 2026-10-03"}));
         EXPECT_TRUE(p.removed.empty());
       }},
      {"a twin whose amount sits on the edge of rounding is still found",
       [](Env& e) {
         // The stored and the typed amount differ by about a ten-trillionth. Rounded to six places
         // they could land on different sides, 12.000001 and 12.000000, so comparing rounded
         // values alone would miss the match.
         t::put(e.conn, "payments",
                {{"id", Value(int64_t{30})},
                 {"order_id", Value("ORD-1002")},
                 {"date", Value("2026-10-04")},
                 {"amount", Value(12.0000005)}});
         e.conn.commit();
         return csvs({{"payments.csv", "id,order_id,date,amount\r\n,ORD-1002,2026-10-04,12.0000004999999\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& p = tab(d, "payments");
         EXPECT_EQ(p.unchanged, 1);
         EXPECT_TRUE(p.new_names.empty());
       }},
      {"a line carried onto another order is a copied new row",
       [](Env& e) {
         const fs::path book = download(e.conn, e.folder);
         t::edit_cells(book, "order_lines",
                       {t::CellEdit::of(ref(book, "order_lines", "id", I(12), "order_id"), "ORD-1002")});
         return read_workbook(book).first;
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& l = tab(d, "order_lines");
         ASSERT_EQ(l.new_rows.size(), 1u);
         EXPECT_EQ(l.new_rows[0]->kind, RowKind::Copied);
         EXPECT_EQ(l.new_names, (Names{"ORD-1002: TB-5 × 1"}));
         // Every cell came with it, its blank list price included.
         EXPECT_EQ(l.new_rows[0]->get("sku"), T("TB-5"));
         EXPECT_EQ(removed_names(l), (Names{"ORD-1001: TB-5 × 1"}));
         EXPECT_EQ(l.unchanged, 2);
       }},
      {"a record listed twice with different cells is in twice",
       [](Env&) {
         return csvs({{"products.csv",
                       "sku,product_name,retail_price\r\nBPC-10,BPC,60\r\nBPC-10,BPC,60\r\nTB-5,TB,40\r\n"
                       "TB-5,TB,45\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& p = tab(d, "products");
         // BPC-10 appears twice with equal cells, which is harmless. TB-5 appears with 40 and with
         // 45, and neither is chosen: it is reported instead of being listed as a change. Four
         // rows, but two products unchanged.
         EXPECT_EQ(p.twice, (Names{"TB-5"}));
         EXPECT_EQ(p.unchanged, 2);
         EXPECT_TRUE(p.changed.empty());
       }},
      {"an order number typed over is renamed, neither new nor removed",
       [](Env& e) {
         const fs::path book = download(e.conn, e.folder);
         t::edit_cells(book, "orders",
                       {t::CellEdit::of(ref(book, "orders", "order_id", T("ORD-1002"), "order_id"), "ORD-2002")});
         return read_workbook(book).first;
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& o = tab(d, "orders");
         // Only the orders tab is edited, so the lines still name ORD-1002. The record keeps the
         // number typed and the old one, so that the user can be told about both.
         ASSERT_EQ(o.renamed.size(), 1u);
         EXPECT_EQ(o.renamed[0].name, "ORD-2002");
         EXPECT_EQ(o.renamed[0].old_id, T("ORD-1002"));
         EXPECT_TRUE(o.new_names.empty());
         EXPECT_TRUE(o.new_rows.empty());
         EXPECT_TRUE(o.removed.empty());
         EXPECT_TRUE(has_changes(d));
       }},
      {"a renumbering the lines follow is a new order",
       [](Env&) {
         return csvs({{"orders.csv",
                       "order_id,customer_id,order_date,shipping\r\nORD-1001,C-001,2026-10-01,5\r\n"
                       "ORD-2002,C-002,2026-10-02,7\r\nORD-3003,,,\r\n"},
                      {"order_lines.csv", "id,order_id,sku,quantity\r\n13,ord-2002,BPC-10,2\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& o = tab(d, "orders");
         EXPECT_TRUE(o.renamed.empty());
         EXPECT_EQ(o.new_names, (Names{"ORD-2002", "ORD-3003"}));
         EXPECT_EQ(removed_names(o), (Names{"ORD-1002"}));
       }},
      {"copies of a line number an own sale names are left out",
       [](Env&) {
         return csvs({{"order_lines.csv",
                       "id,order_id,sku,quantity\r\n13,ORD-1001,BPC-10,2\r\n13,ORD-1002,BPC-10,2\r\n"
                       "13,ORD-1002,BPC-10,5\r\n11,ORD-1001,BPC-10,3\r\n11,ORD-1001,BPC-10,3\r\n"},
                      {"own_sale_lines.csv", "id,sale_id,settlement_line_id,sku,quantity\r\n,1,13,BPC-10,1\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& l = tab(d, "order_lines");
         // The one on line 13's own order is the original, though not the first.
         EXPECT_EQ(l.dups, (std::vector<CopiedRow>{{"ORD-1001: BPC-10 × 2", 13}, {"ORD-1002: BPC-10 × 5", 13}}));
         EXPECT_EQ(l.unchanged, 2);
         // Line 11 is named by nothing: its second row is a candidate new row
         // and finds no stored twin left, so it is new.
         EXPECT_EQ(l.new_names, (Names{"ORD-1001: BPC-10 × 3"}));
         EXPECT_EQ(removed_names(l), (Names{"ORD-1001: TB-5 × 1"}));
       }},
      {"a blank cell in a NOT NULL column with a default is that default",
       [](Env&) {
         return csvs({{"customers.csv", "customer_id,name,tax_exempt\r\nC-001,Ann,\r\nC-002,Bob,\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         const TabDiff& c = tab(d, "customers");
         // Ann was stored with the column's default, so her blank cell is no change. Bob has 1,
         // and his blank is one; it is recorded as an empty cell, not as the default's value.
         EXPECT_EQ(c.unchanged, 1);
         ASSERT_EQ(changed_names(c), (Names{"C-002"}));
         EXPECT_EQ(c.changed[0].changes, (CellChanges{{"tax_exempt", {R(1), NONE}}}));
       }},
      {"status_auto and code_discount are never a change",
       [](Env&) {
         return csvs({{"lots.csv", "lot_id,sku,vials_received,status_auto\r\nBPC-10-A,BPC-10,100,Expired\r\n"},
                      {"orders.csv",
                       "order_id,customer_id,order_date,shipping,code_discount\r\n"
                       "ORD-1001,C-001,2026-10-01,5,9\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         // The file says Expired where Available is stored, and a discount of 9 where 2 is stored.
         // Both differ, yet neither may show up, and the rows still count as unchanged.
         EXPECT_TRUE(tab(d, "lots").changed.empty());
         EXPECT_EQ(tab(d, "lots").unchanged, 1);
         EXPECT_TRUE(tab(d, "orders").changed.empty());
       }},
      {"a refund found under another number carries its returned vials",
       [](Env&) {
         return csvs({{"refunds.csv", "id,order_id,date,amount,kind\r\n1,ORD-1001,2026-10-05,20,money\r\n"},
                      {"returned_items.csv", "id,refund_id,sku,quantity,restock\r\n,1,BPC-10,1,1\r\n"}});
       },
       [](Env&, const DiffResult& d) {
         // The refund is recognised by its cells, and 1 is mapped to 7. The returned item names
         // refund 1, so it can only match the stored row once that number is translated.
         EXPECT_EQ(tab(d, "refunds").ids, (std::map<int64_t, int64_t>{{1, 7}}));
         EXPECT_EQ(tab(d, "refunds").unchanged, 1);
         const TabDiff& r = tab(d, "returned_items");
         EXPECT_EQ(r.unchanged, 1) << (r.new_names.empty() ? "" : r.new_names[0]);
         EXPECT_TRUE(r.new_names.empty());
       }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Each scenario gets its own folder and database, so none sees another's changes. The folder
    // is declared before the connection and so is destroyed after it.
    t::DataDir dir;
    db::set_schema_path(paths::schema_path());
    auto conn = t::ready_db();
    seed(*conn);
    Env env{*conn, dir.path()};
    // The upload is kept in a variable rather than passed on directly, because the comparison
    // points at its rows while the checks run.
    UploadData up = s.upload(env);
    const DiffResult d = diff(*conn, up);
    s.check(env, d);
  }
}

}  // namespace roundtrip_compare_test
}  // namespace kr::roundtrip
