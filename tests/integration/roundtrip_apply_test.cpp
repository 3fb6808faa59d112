// Uploads applied to real data folders: the app's own download brought back
// into an empty copy (a rebuild), another copy's download brought into data
// of its own, and the developer tool's trial run and apply of a CSV set and
// of an edited workbook.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "exchange/exporter/editable.h"
#include "exchange/roundtrip/roundtrip.h"
#include "support/fixture.h"
#include "support/roundtrip_business.h"
#include "support/workbooks.h"

namespace kr::roundtrip {
namespace roundtrip_apply_test {

namespace t = kr::testing;
namespace fs = std::filesystem;

// The round-trip's business with a sales person's own sale and incoming
// shipment, the commission move tied to its order and the up-front move
// naming its order only in its note.
void seed_with_own_records(db::Connection& c) {
  // The updates below rely on this call having made one commission move and one up-front move.
  t::roundtrip_business(c);
  // Parents go in before the rows that name them: orders before their lines, lots and the shipment
  // before the inbound line. That line splits 5 received vials into 3 for the business in IN-B and
  // the other 2 in IN-P, which the holder owns.
  c.executescript(R"(
    INSERT INTO orders (order_id, order_date, customer_id, status, ship_date) VALUES
      ('ORD-P', '2026-01-15', 'C-REP', 'Shipped', '2026-01-15');
    INSERT INTO order_lines (id, order_id, seq, sku, lot_id, quantity) VALUES (6, 'ORD-P', 0, 'VIAL-A', 'BATCH', 2);
    UPDATE stock_moves SET order_id = 'ORD-S' WHERE money_mode = 'commission';
    UPDATE stock_moves SET note = 'Bought up front, order ORD-P.' WHERE money_mode = 'upfront';
    INSERT INTO lots (lot_id, sku, vials_received, status, date_received) VALUES ('IN-B', 'VIAL-A', 3, 'Available', '2026-02-01');
    INSERT INTO lots (lot_id, sku, vials_received, status, holder, owned_by_holder, date_received) VALUES
      ('IN-P', 'VIAL-A', 2, 'Available', 1, 1, '2026-02-01');
    INSERT INTO inbound_shipments (id, sales_person_id, supplier, created_at) VALUES (1, 1, 'Lab', '2026-02-01');
    INSERT INTO inbound_lines (id, shipment_id, sku, received_vials, to_business, business_lot, person_lot) VALUES
      (1, 1, 'VIAL-A', 5, 3, 'IN-B', 'IN-P');
    INSERT INTO own_sales (id, sales_person_id, customer_id, sale_date, status) VALUES (1, 1, 'C-SAM', '2026-02-23', 'Open');
    INSERT INTO own_sale_lines (id, sale_id, lot_id, sku, quantity, price, counts_stock) VALUES
      (1, 1, 'BATCH-P1', 'VIAL-A', 1, 20, 1);
  )");
  // Committed so that other connections, and the developer tool in its own process, can see the
  // rows.
  c.commit();
}

// Starts each test from the seeded business on conn. The tests that bring a download into another
// copy open a second data folder and a second connection for it, while conn stays on the source
// data and can still be counted for comparison.
class ApplyUpload : public t::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    seed_with_own_records(*conn);
  }
  fs::path download() {
    const fs::path out = data.path() / "book.xlsx";
    exporter::to_editable_xlsx(*conn, out, false);
    return out;
  }
  static int64_t count(db::Connection& c, const std::string& sql) { return c.execute(sql).scalar().as_int(); }
  // Fixes today at 1 March 2026, so that the seeded dates lie in the past and a date in 2027 is
  // still to come.
  clock::Pin pin{t::local_noon(2026, 3, 1)};
};

// Returns a reference into the given summary, which must outlive it. A table without a record
// throws, so a wrong name cannot pass for a count of zero.
const TabSummary& summary_of(const ApplySummary& s, const std::string& name) {
  for (const auto& [n, t] : s.tables)
    if (n == name) return t;
  throw std::runtime_error("no record for " + name);
}

TEST_F(ApplyUpload, TheAppsOwnDownloadRebuildsAnEmptyCopy) {
  // The workbook is made before the new data folder is set up, while the seeded one is still
  // current.
  const fs::path book = download();
  t::DataDir empty;
  auto c = t::ready_db();
  auto [up, notes] = read_workbook(book);
  const ApplySummary s = apply(*c, up, "merge");
  EXPECT_TRUE(s.errors.empty()) << ::testing::PrintToString(s.errors);
  // The expected numbers are counted in the source data, so they follow the seed if it changes.
  for (const char* name : {"stock_moves", "own_sales", "own_sale_lines", "inbound_shipments", "inbound_lines"})
    EXPECT_EQ(summary_of(s, name).added, count(*conn, std::string("SELECT COUNT(*) FROM ") + name)) << name;
  EXPECT_EQ(summary_of(s, "orders").added, 5);
  // A second connection sees what was committed.
  auto seen = db::connect();
  EXPECT_EQ(count(*seen, "SELECT COUNT(*) FROM stock_moves WHERE order_id = 'ORD-S' AND money_mode = 'commission'"), 1);
  EXPECT_EQ(count(*seen, "SELECT COUNT(*) FROM stock_moves WHERE order_id = 'ORD-P' AND money_mode = 'upfront'"), 1)
      << "an up-front move named only in its note is linked too";
  EXPECT_GT(count(*seen, "SELECT COUNT(*) FROM movements"), 0) << "the movement log is made again";
}

TEST_F(ApplyUpload, AMoveWhoseOrderWasRefusedStaysUnlinked) {
  const fs::path book = download();
  t::DataDir empty;
  auto c = t::ready_db();
  // ORD-S sent on a day still to come, typed into the download: refused.
  const UploadData as_downloaded = read_workbook(book).first;
  const Rows& orders = *as_downloaded.find("orders");
  size_t at = 0;
  while (at < orders.size() && orders[at].full->get("order_id") != Cell(std::string("ORD-S"))) ++at;
  const Columns cols = sheet_columns("orders");
  const size_t col = std::find(cols.begin(), cols.end(), "ship_date") - cols.begin();
  // Row index 0 is sheet row 2: one row for the header and one because sheets count from 1. The
  // column is looked up by name, so the edit follows the sheet's layout.
  t::edit_cells(book, "orders", {t::CellEdit::of(t::column_letters(col) + std::to_string(at + 2), "2027-05-01")});
  // Read again, because the upload data taken before the edit does not have the new date.
  auto [up, notes] = read_workbook(book);
  const ApplySummary s = apply(*c, up, "merge");
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM orders WHERE order_id = 'ORD-S'"), 0) << ::testing::PrintToString(s.errors);
  // The refused order does not take its move down with it: the commission move still comes in,
  // with no order to point to.
  EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM stock_moves WHERE money_mode = 'commission' AND order_id IS NULL"), 1);
}

TEST_F(ApplyUpload, AnotherCopysDownloadBringsNoMovesOrOwnRecordsIntoDataOfItsOwn) {
  const fs::path book = download();
  t::DataDir other;
  auto c = t::ready_db();
  // One customer and one order are enough to make this copy one with data of its own, which is
  // what sets this case apart from the rebuild into an empty copy.
  c->execute("INSERT INTO customers (customer_id, name) VALUES ('Z1', 'Zed')");
  c->execute("INSERT INTO orders (order_id, order_date, customer_id) VALUES ('Z-1', '2026-02-01', 'Z1')");
  c->commit();
  auto [up, notes] = read_workbook(book);
  const ApplySummary s = apply(*c, up, "merge");
  int moves = 0, own = 0;
  for (const auto& e : s.errors) {
    // Errors are told apart by their text. Refused moves start with the tab name and must also say
    // where moves are to be entered, while the own records share the message about another copy.
    if (e.starts_with("Stock moves, new row ")) {
      ++moves;
      EXPECT_NE(e.find(MOVES_WHERE), std::string::npos) << e;
    }
    if (e.find("this workbook comes from another copy of the data") != std::string::npos) ++own;
  }
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(own, 4) << "one message per own sale, own sale line, shipment and shipment line";
  for (const char* name : {"stock_moves", "own_sales", "own_sale_lines", "inbound_shipments", "inbound_lines"})
    EXPECT_EQ(count(*c, std::string("SELECT COUNT(*) FROM ") + name), 0) << name;
}

// The tool's trial run leaves the data as it was and says the same twice;
// its apply writes.
TEST_F(ApplyUpload, TheDeveloperToolsTrialRunAndApply) {
  const fs::path dir = data.path() / "csv";
  fs::create_directories(dir);
  // An empty id marks a new row. The second line names a SKU that does not exist, which makes it
  // the one problem expected from the check.
  std::ofstream(dir / "order_lines.csv") << "id,order_id,sku,quantity\n,ORD-2,TEST-SVC,2\n,ORD-2,NOPE,1\n";
  std::ofstream(dir / "payments.csv") << "id,order_id,date,amount,method\n,ORD-2,2026-02-26,7.5,Card\n";
  const std::string dev = std::string(KR_BINARY_DIR) + "/kestrum-dev roundtrip ";
  // The tool runs as its own process, where the pinned clock does not reach, so it is given the
  // same day with --now.
  const std::string where = " --data-dir '" + paths::data_dir().string() + "' --now 2026-03-01 ";
  const std::string files = "'" + (dir / "order_lines.csv").string() + "' '" + (dir / "payments.csv").string() + "'";
  // The database as the sqlite3 program dumps it, before and after.
  auto dumped = [] { return t::run("sqlite3 '" + paths::db_path().string() + "' .dump").out; };
  const std::string before = dumped();
  const auto first = t::run(dev + "check" + where + files);
  // Problems in the rows do not make the check fail: it exits with 0 and lists them in its JSON.
  ASSERT_EQ(first.status, 0) << first.out;
  // The ordered JSON type keeps the keys as printed, so the comparison below also checks the order
  // of the totals.
  const auto j = nlohmann::ordered_json::parse(first.out);
  ASSERT_EQ(j["problems"].size(), 1u) << first.out;
  EXPECT_TRUE(j["problems"][0].get<std::string>().starts_with("Order lines, new row ")) << first.out;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["totals"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"lines", "vials", "payments", "paid", "sales"}));
  EXPECT_EQ(j["totals"]["vials"], 3.0);
  EXPECT_EQ(j["totals"]["paid"], 7.5);
  EXPECT_EQ(t::run(dev + "check" + where + files).out, first.out);
  EXPECT_EQ(dumped(), before);

  // A download with a payment's amount typed over: the change passes, and
  // the data stays as it was.
  const fs::path book = download();
  const Columns cols = sheet_columns("payments");
  const size_t amount = std::find(cols.begin(), cols.end(), "amount") - cols.begin();
  // Sheet row 2 is the first payment below the header.
  t::edit_cells(book, "payments", {t::CellEdit::of(t::column_letters(amount) + "2", 49.0)});
  // A new dump taken after the download, so that a difference later can only come from the check.
  const std::string before_book = dumped();
  const auto wb = t::run(dev + "check" + where + "'" + book.string() + "'");
  ASSERT_EQ(wb.status, 0) << wb.out;
  const auto w = nlohmann::ordered_json::parse(wb.out);
  EXPECT_EQ(w["problems"], nlohmann::json::array()) << wb.out;
  EXPECT_EQ(dumped(), before_book);

  const auto applied = t::run(dev + "apply" + where + "--mode merge " + files);
  ASSERT_EQ(applied.status, 0) << applied.out;
  const auto a = nlohmann::ordered_json::parse(applied.out);
  EXPECT_EQ(a["mode"], "merge");
  // Two order lines were sent and one was added: the row with the unknown SKU is left out without
  // holding back the good line or the payment.
  EXPECT_EQ(a["tables"]["order_lines"]["added"], 1);
  EXPECT_EQ(a["tables"]["payments"]["added"], 1);
  // Counted through the test's own connection, which shows that the tool's process committed its
  // work.
  EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM payments WHERE amount = 7.5"), 1);
}

}  // namespace roundtrip_apply_test
}  // namespace kr::roundtrip
