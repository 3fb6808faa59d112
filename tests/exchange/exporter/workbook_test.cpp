// The full export workbook from a real database, read back by an
// independent reader (Debian's openpyxl) and inside the zip: its sheets and
// their order, the P&L against the money reports, the split blocks by
// period, the table sheets' layout, formats and cells, the findings sheet,
// the one moment it is read from, and nothing left behind on failure.
#include "exchange/exporter/workbook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "calc/reports/pnl.h"
#include "core/log.h"
#include "core/text.h"
#include "exchange/exporter/fetch.h"
#include "exchange/exporter/looks.h"
#include "exchange/exporter/snapshot.h"
#include "support/fixture.h"
#include "support/openpyxl.h"
#include "support/workbooks.h"
#include "vocab/vocab.h"
#include "wording/wording.h"

namespace kr::exporter {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// A cell as the reader gives it: [value, type, bold, size, colour, fill,
// number format, wrap, vertical].
const json& value(const json& cell) { return cell[0]; }
// The value of a row's cell, null past the row's last cell.
json at(const json& row, size_t col) { return col < row.size() ? row[col][0] : json(); }

// The result points into the book, so a caller keeps the book in a variable for as long as it uses
// the sheet. A missing name throws.
const json& sheet(const json& book, const std::string& name) {
  for (const auto& s : book["sheets"])
    if (s["name"] == name) return s;
  throw std::runtime_error("no sheet " + name);
}

std::vector<std::string> names(const json& book) {
  std::vector<std::string> out;
  for (const auto& s : book["sheets"]) out.push_back(s["name"]);
  return out;
}

// Titles go through the wording setting and are cut to 31 characters, the longest sheet name Excel
// takes. The result depends on the setting at the time of the call, so it must be made under the
// same one as the workbook.
std::vector<std::string> table_titles() {
  std::vector<std::string> out;
  for (const auto& [title, source] : vocab::EXPORT_TABLES) out.push_back(text::cut(wording::say(title), 31));
  return out;
}

bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::ranges::find(all, one) != all.end();
}

// Looks for working files by the start of their name. It holds for the data folder itself and does
// not look into folders below it.
bool no_workbook_left() {
  for (const auto& e : fs::directory_iterator(paths::data_dir()))
    if (e.path().filename().string().starts_with(".workbook-")) return false;
  return true;
}

class FullExport : public t::FreshDb {
 protected:
  // Skipping returns from here before the database is made, and the test's body is then not run.
  void SetUp() override {
    if (!t::have_openpyxl())
      GTEST_SKIP() << "Debian's python3-openpyxl is not installed (scripts/setup.sh installs it)";
    t::FreshDb::SetUp();
  }

  // Writes to the same path on each call, so a later book replaces the file of an earlier one,
  // while the parsed result stays valid. The row limit goes to the reader; tests that search a
  // whole sheet pass a higher one.
  json book(int max_rows = 60) {
    const fs::path out = data.path() / "full.xlsx";
    EXPECT_EQ(to_xlsx(*conn, out), out);
    return t::openpyxl_cells(out, max_rows);
  }

  // Saves an order with one line on a fixed product and lot, so both belong in the database first,
  // as seed() has it. Nothing is committed here; the caller does that.
  void order(const std::string& id, const std::string& day, int64_t qty, const std::string& status = "Pending") {
    add("orders", {{"order_id", Value(id)}, {"order_date", Value(day)}, {"status", Value(status)}});
    add("order_lines", {{"order_id", Value(id)},
                        {"seq", Value(int64_t{1})},
                        {"sku", Value("BPC-10")},
                        {"lot_id", Value("BPC-10-A")},
                        {"quantity", Value(qty)}});
  }
  void pay(const std::string& id, const std::string& day, double amount, const std::string& method) {
    add("payments",
        {{"order_id", Value(id)}, {"date", Value(day)}, {"amount", Value(amount)}, {"method", Value(method)}});
  }

  // Orders over several years: 2023 only cancelled, 2022 only a payment (for
  // an order of 2021), a date past 2999 that makes no year.
  void seed() {
    // The name begins with "=" and holds an ß, so the titles test two things at once: staying
    // text, and upper case that turns one letter into two.
    meta("company_name", "=Weiß & Co");
    add("products", {{"sku", Value("BPC-10")}, {"product_name", Value("BPC")}, {"retail_price", Value(50.0)}});
    add("lots", {{"lot_id", Value("BPC-10-A")},
                 {"sku", Value("BPC-10")},
                 {"vials_received", Value(int64_t{100})},
                 {"purity_pct", Value(99.5)}});
    // The payments match these quantities at the retail price of 50: two vials for 100, one for
    // 50. The order of December 2021 is paid in January 2022, which is what gives 2022 a block.
    order("O25", "2025-03-01", 2);
    order("O24", "2024-06-01", 1);
    order("O23", "2023-05-05", 1, "Cancelled");
    order("O21", "2021-12-30", 1);
    order("OFAR", "3001-01-01", 1, "Cancelled");
    pay("O25", "2025-03-02", 100, "Zelle");
    // A payment method that begins with "=" becomes a column heading of the split sheet, where it
    // must stay text.
    pay("O24", "2024-06-03", 50, "=Cash");
    pay("O21", "2022-01-02", 50, "Zelle");
    add("customers", {{"customer_id", Value("C-0001")},
                      {"name", Value(std::string("Vee\vTab\x01Nul") + std::string(1, '\0') + "end")},
                      {"notes", Value("=1+1")},
                      {"postal_code", Value("02134")}});
    add("customers",
        {{"customer_id", Value("C-0002")}, {"name", Value("Long")}, {"notes", Value(std::string(40000, 'x'))}});
    conn->commit();
    // A blob where a text is expected: SQLite keeps what it is given.
    conn->execute("INSERT INTO customers (customer_id, name, notes) VALUES ('C-0003', 'Blob', X'00FF27415C0A')");
    conn->commit();
  }
};

TEST_F(FullExport, ANewDatabaseHasTheProfitAndLossAndEveryTableSheet) {
  const json b = book();
  std::vector<std::string> want{"P&L"};
  for (const auto& s : table_titles()) want.push_back(s);
  EXPECT_EQ(names(b), want);
  EXPECT_TRUE(b["formulas"].empty()) << b["formulas"].dump();
  EXPECT_EQ(b["active"], "P&L");

  // Sheet i + 1 belongs to table i, because the profit and loss comes first. What the sheet should
  // hold is fetched here from the same source, so a changed view needs no change in this test.
  for (size_t i = 0; i < vocab::EXPORT_TABLES.size(); ++i) {
    const auto& [title, source] = vocab::EXPORT_TABLES[i];
    SCOPED_TRACE(source);
    const json& s = b["sheets"][i + 1];
    const Fetched f = _fetch(*conn, source);
    // Everything above row 4 stays in place on scrolling: the title, the notice and the column
    // headings.
    EXPECT_EQ(s["freeze"], "A4");
    // A new database holds only the program's own service product.
    EXPECT_EQ(s["row_count"], 3 + f.rows.size());
    ASSERT_GE(s["rows"].size(), 3u);
    EXPECT_EQ(value(s["rows"][0][0]), wording::say(title));
    EXPECT_TRUE(s["rows"][0][0][2]);
    EXPECT_EQ(s["rows"][0][0][3], 13);
    EXPECT_EQ(value(s["rows"][1][0]), std::string(RUO_NOTICE));
    ASSERT_EQ(s["rows"][2].size(), f.columns.size());
    json widths = json::object();
    for (size_t c = 0; c < f.columns.size(); ++c) {
      const json& head = s["rows"][2][c];
      EXPECT_EQ(value(head), f.columns[c]);
      EXPECT_TRUE(head[2]);
      EXPECT_EQ(head[4], "FFFFFFFF");
      EXPECT_EQ(head[5], "FF1F3A5F");
      EXPECT_TRUE(head[7]);
      EXPECT_EQ(head[8], "center");
      // The width is the name's length plus 2, held between 12 and 34. "customer_id" has 11
      // letters and gives 13, "sku" would give 5 and is raised to 12, and a name of more than 32
      // letters stays at 34.
      widths[t::column_letters(c)] = std::clamp(static_cast<int>(f.columns[c].size()) + 2, 12, 34);
    }
    EXPECT_EQ(s["widths"], widths);
  }
  // The name rule at its ends.
  const json& customers = sheet(b, "Customers");
  EXPECT_EQ(customers["widths"]["A"], 13);  // customer_id

  const json& pnl = sheet(b, "P&L");
  EXPECT_EQ(pnl["widths"], json({{"A", 46}, {"B", 18}}));
  EXPECT_TRUE(pnl["freeze"].is_null());
  EXPECT_EQ(value(pnl["rows"][0][0]), "KESTRUM — PROFIT & LOSS");
  EXPECT_TRUE(pnl["rows"][0][0][2]);
  EXPECT_EQ(pnl["rows"][0][0][3], 13);
  EXPECT_EQ(value(pnl["rows"][1][0]), "All-time · accrual basis · every figure recomputed at export from stored data");
  EXPECT_EQ(value(pnl["rows"][2][0]), std::string(RUO_NOTICE));
  EXPECT_TRUE(at(pnl["rows"][3], 0).is_null());

  // Inside the package: no sheet hidden, no sheet part with a formula.
  const fs::path file = data.path() / "full.xlsx";
  // A visible sheet has no state attribute in this part, so finding none shows that no sheet is
  // hidden.
  EXPECT_EQ(t::read_part(file, "xl/workbook.xml").find("state="), std::string::npos);
  for (size_t i = 1; i <= want.size(); ++i) {
    const std::string part = t::read_part(file, "xl/worksheets/sheet" + std::to_string(i) + ".xml");
    // The formula element can stand with or without attributes, so both forms are searched for.
    EXPECT_EQ(part.find("<f>"), std::string::npos) << i;
    EXPECT_EQ(part.find("<f "), std::string::npos) << i;
  }

  // The same workbook as bytes; nothing left in the data folder.
  const std::string bytes = to_xlsx(*conn);
  EXPECT_EQ(bytes.substr(0, 2), "PK");
  EXPECT_TRUE(no_workbook_left());
}

TEST_F(FullExport, TheProfitAndLossIsTheMoneyReportsOwn) {
  seed();
  // An expense of its own makes sure that the list of operating expenses has a line to compare.
  add("expenses", {{"date", Value("2025-01-05")}, {"category", Value("Supplies")}, {"amount", Value(12.5)}});
  conn->commit();
  // Taken from the live connection before the export, with no write between the two, so the sheet
  // must show these very figures.
  const calc::Pnl p = calc::pnl(*conn);
  const json b = book();
  const json& rows = sheet(b, "P&L")["rows"];
  // Upper case turns the ß into SS. The type "s" in the next check says the cell is a string
  // although it begins with "=".
  EXPECT_EQ(value(rows[0][0]), "=WEISS & CO — PROFIT & LOSS");
  EXPECT_EQ(rows[0][0][1], "s");

  // Label, figure (or none), and the blank rows, in order.
  std::vector<std::pair<std::string, std::optional<double>>> want{
      {"REVENUE", {}},
      {"Refunds (already taken off)", -p.refunds_revenue},
      {"Revenue", p.gross_revenue},
      {"", {}},
      {"COST OF GOODS SOLD", {}},
      {"Product COGS (vials sold @ loaded cost)", p.product_cogs},
      {"Freight & inbound fees (inside product COGS)", p.freight},
      {"Total COGS", p.total_cogs},
      {"", {}},
      {"GROSS PROFIT", p.gross_profit},
      {"Gross margin %", p.gross_margin},
      {"", {}},
      {"OPERATING EXPENSES", {}}};
  // The expense lines are taken from the report, so their number and order follow the stored
  // categories and the expected rows below them move along.
  for (const auto& [label, amount] : p.opex) want.emplace_back(label, amount);
  const std::vector<std::pair<std::string, std::optional<double>>> rest{
      {"Total operating expenses", p.total_opex},
      {"", {}},
      {"NET OPERATING PROFIT", p.net_operating_profit},
      {"Net margin %", p.net_margin},
      {"", {}},
      {"CASH RECONCILIATION", {}},
      {"Cash received from customers (by date paid, less money given back)", p.cash_collected},
      {"", {}},
      {"PROFIT ON A CASH BASIS", {}},
      {"Net operating profit", p.net_operating_profit},
      {"Less: revenue (sales by order date)", -p.gross_revenue},
      {"Plus: sales money received (by date paid, not its sales tax)", p.sales_cash},
      {"Net profit (cash basis)", p.net_profit_cash},
      {"Memo: still owed on this period's orders (as of today)", p.owed_ar},
      {"Memo: overpaid by customers (to refund or keep as credit)", p.overpaid},
      {"", {}},
      {"MEMO — excluded from net profit", {}},
      {"Owner's draw — stock taken (not sold)", p.owners_draw},
      {"QC/testing vials (already inside COGS)", p.qc_testing_vials},
      {"Samples & promo (in neither opex nor COGS)", p.samples_promo},
      {"Inventory on hand (balance-sheet asset)", p.inventory_on_hand},
      {"", {}},
      {"TOTAL SPEND — ALL-IN (cash deployed, all-time)", {}},
      {"Inventory purchases (all lots, incl. On Order)", p.inventory_purchases},
      {"Lot-level testing fees", p.lot_testing_fees},
      {"Operating expenses (ledger)", p.opex_ledger},
      {"Total spent to date", p.total_spent}};
  want.insert(want.end(), rest.begin(), rest.end());
  // Without revenue the margins and many figures could all be zero, and the comparison would prove
  // little.
  ASSERT_GT(p.gross_revenue, 0);
  // Four rows stand above the statement: title, subtitle, notice and a blank one. Row i of the
  // expected list is therefore row 4 + i of the sheet.
  ASSERT_EQ(sheet(b, "P&L")["row_count"], static_cast<int>(4 + want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [label, figure] = want[i];
    SCOPED_TRACE(label);
    const json& row = rows[4 + i];
    if (label.empty()) {
      EXPECT_TRUE(row.empty());
      continue;
    }
    EXPECT_EQ(value(row[0]), label);
    // A row is bold when it has no figure or its label has no small letters. "GROSS PROFIT" is
    // bold with a figure, "Revenue" is not, and "MEMO — excluded from net profit" is bold because
    // it is a heading without a figure.
    const bool capitals = label.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
    EXPECT_EQ(row[0][2].get<bool>(), !figure || capitals);
    if (!figure) {
      EXPECT_EQ(row.size(), 1u);
      continue;
    }
    ASSERT_EQ(row.size(), 2u);
    EXPECT_NEAR(value(row[1]).get<double>(), *figure, 1e-9);
    EXPECT_FALSE(row[1][2]);
    // The label's percent sign decides the format. This one multiplies by 100 on display, so a
    // margin is stored as a fraction: 0.25 would show as 25.0%.
    EXPECT_EQ(row[1][6], label.find('%') != std::string::npos ? "0.0%" : "#,##0.00");
  }
}

TEST_F(FullExport, SplitBlocksByPeriodAndTheStoreSplitOnlyWithTwoStores) {
  seed();
  const json one = book();
  EXPECT_EQ(names(one)[1], "P&L by Payment Method");
  EXPECT_EQ(names(one)[2], table_titles()[0]) << "no store split with one store";

  const json& split = sheet(one, "P&L by Payment Method");
  EXPECT_TRUE(split["freeze"].is_null());
  EXPECT_EQ(value(split["rows"][0][0]), "=WEISS & CO — P&L BY PAYMENT METHOD");
  EXPECT_EQ(split["rows"][0][0][1], "s");
  EXPECT_TRUE(value(split["rows"][1][0]).get<std::string>().starts_with("The P&L split by how customers paid."));
  EXPECT_EQ(value(split["rows"][2][0]), std::string(RUO_NOTICE));
  // Blocks: an empty row, the bold label, the heading row with its own
  // columns, the rows.
  std::vector<std::string> labels;
  size_t widest = 0;
  const json& rows = split["rows"];
  // Starts after the title, the text and the notice. An empty row opens a block, and the two rows
  // after it are read as well, which is why the loop stops two short of the end.
  for (size_t i = 3; i + 2 < rows.size(); ++i) {
    if (!rows[i].empty()) continue;
    const json& label = rows[i + 1][0];
    labels.push_back(value(label));
    EXPECT_TRUE(label[2]);
    const json& head = rows[i + 2];
    EXPECT_TRUE(value(head[0]).is_null());
    EXPECT_EQ(head[0][5], "FF1F3A5F") << "the empty heading cell has the heading look";
    EXPECT_EQ(value(head.back()), "Total");
    // The heading row less its empty first cell and the "Total" leaves the columns of the split.
    // The widest block sets how many columns get a width.
    widest = std::max(widest, head.size() - 2);
    for (const auto& c : head) {
      EXPECT_TRUE(c[2]);
      if (!value(c).is_null()) EXPECT_EQ(c[1], "s");
    }
  }
  // The newest year comes first. 2023 has just a cancelled order and is left out, as is the year
  // 3001, while 2022 is there for its payment alone.
  EXPECT_EQ(labels, (std::vector<std::string>{"All time", "Year 2025", "Year 2024", "Year 2022", "Year 2021"}));
  // The method named with "=" is a text heading, not a formula.
  EXPECT_NE(split.dump().find("\"=Cash\",\"s\""), std::string::npos);
  json widths = {{"A", 32}};
  // Columns from B on are 16 wide, one for each column of the widest block and one for its total.
  // With two methods that is B, C and D.
  for (size_t c = 1; c <= widest + 1; ++c) widths[t::column_letters(c)] = 16;
  EXPECT_EQ(split["widths"], widths);

  // Every figure row: values and a bold total in the row's format; the
  // total stands in the column of its block's "Total".
  bool saw_pct = false;
  size_t width = 0;
  for (const auto& r : rows) {
    // Remembers the width of the latest heading row, since blocks may differ in their number of
    // columns. The total of a figure row is expected in that block's last column.
    if (r.size() > 1 && value(r.back()) == "Total") width = r.size();
    // Passes over what is no figure row: empty and one-cell rows, heading rows, and bold or filled
    // labels.
    if (r.size() < 2 || !value(r[0]).is_string() || r[0][2].get<bool>() || r[0][5].is_string()) continue;
    ASSERT_LE(r.size(), width);
    std::string fmt;
    for (size_t c = 1; c < r.size(); ++c) {
      if (value(r[c]).is_null()) continue;
      EXPECT_EQ(r[c][2].get<bool>(), c == width - 1) << "only the total is bold: " << r.dump();
      // The first cell with a value sets the format that the rest of the row must share. Empty
      // cells are passed over above and have no say.
      if (fmt.empty()) fmt = r[c][6];
      EXPECT_EQ(r[c][6], fmt);
    }
    EXPECT_TRUE(fmt == "#,##0.00" || fmt == "0.0%") << fmt;
    saw_pct = saw_pct || fmt == "0.0%";
  }
  // Guards the loop itself: had it met no percentage row, the format check would have passed
  // without testing one.
  EXPECT_TRUE(saw_pct);

  // A second store: the store split is there, its orders counted in "0".
  add("woo_stores", {{"id", Value(int64_t{1})}, {"name", Value("=North")}, {"active", Value(int64_t{1})}});
  add("woo_stores", {{"id", Value(int64_t{2})}, {"name", Value("South")}, {"active", Value(int64_t{1})}});
  add("woo_orders", {{"store_id", Value(int64_t{1})},
                     {"woo_id", Value(int64_t{7})},
                     {"order_id", Value("O25")},
                     {"state", Value("imported")}});
  conn->commit();
  const json two = book();
  EXPECT_EQ(names(two)[2], "P&L by Store");
  const json& stores = sheet(two, "P&L by Store");
  EXPECT_EQ(value(stores["rows"][0][0]), "=WEISS & CO — P&L BY STORE");
  const std::string dump = stores.dump();
  EXPECT_NE(dump.find("\"=North\",\"s\""), std::string::npos);
  EXPECT_NE(dump.find("\"Orders\""), std::string::npos);
  for (const auto& r : stores["rows"])
    if (!r.empty() && value(r[0]) == "Orders") EXPECT_EQ(r.back()[6], "0");
}

TEST_F(FullExport, TableCellsFormatsAndTheFindings) {
  seed();
  // Switches the wording from vials to units. Sheet names and labels must follow, while the names
  // of the columns stay.
  meta(wording::META_KEY, "unit");
  conn->commit();
  // Starts that some spreadsheet programs take for a formula or a command: an at sign, a tab or
  // carriage return before "=", a minus and a plus.
  const std::vector<std::pair<std::string, std::string>> leads{
      {"L-1", "@SUM(1)"}, {"L-2", "\t=1+1"}, {"L-3", "\r=1+1"}, {"L-4", "-abc"}, {"L-5", "+1 555 987 6543"}};
  for (const auto& [id, typed] : leads)
    add("customers", {{"customer_id", Value(id)}, {"name", Value(id)}, {"notes", Value(typed)}});
  conn->commit();
  const fs::path log_file = data.path() / "test.log";
  // Sends the log to a file of this test, because the message about a text that was cut is checked
  // below.
  log::setup(log_file, false);
  // The setting read once, as inside a request.
  wording::RequestScope scope([this]() -> db::Connection& { return *conn; });
  const json b = book();
  // Closes the log before its file is read, so that nothing is still waiting to be written.
  log::shutdown();

  EXPECT_TRUE(b["formulas"].empty()) << b["formulas"].dump();
  EXPECT_TRUE(has(names(b), "Returned Units"));
  // With no findings stored the sheet is left out, not written empty.
  EXPECT_FALSE(has(names(b), "Import Reconciliation"));
  const std::string pnl = sheet(b, "P&L").dump();
  EXPECT_NE(pnl.find("Product COGS (units sold @ loaded cost)"), std::string::npos);
  EXPECT_NE(pnl.find("QC/testing units (already inside COGS)"), std::string::npos);

  // Every number on a table sheet has its column's format, or the general one.
  for (size_t i = 0; i < vocab::EXPORT_TABLES.size(); ++i) {
    const json& s = sheet(b, table_titles()[i]);
    const json& heads = s["rows"][2];
    // The column names are in the third row, at index 2, so data starts at index 3. The format is
    // looked up by the name in the heading, and a column without one must read "General".
    for (size_t r = 3; r < s["rows"].size(); ++r)
      for (size_t c = 0; c < s["rows"][r].size(); ++c) {
        const json& cell = s["rows"][r][c];
        if (!value(cell).is_number()) continue;
        const auto fmt = _fmt_for(value(heads[c]).get<std::string>());
        EXPECT_EQ(cell[6], fmt ? std::string(*fmt) : "General") << s["name"] << " " << value(heads[c]);
      }
  }
  // Finds a column by its heading. An unknown name throws, so a renamed column shows up as such
  // and not as a wrong value.
  auto column = [](const json& s, const std::string& name) {
    const json& heads = s["rows"][2];
    for (size_t c = 0; c < heads.size(); ++c)
      if (value(heads[c]) == name) return c;
    throw std::runtime_error("no column " + name);
  };
  const json& lots = sheet(b, "Inventory (Lots)");
  EXPECT_EQ(lots["rows"][3][column(lots, "purity_pct")][6], "0.00\"%\"");
  EXPECT_NE(b.dump().find("\"#,##0.00\""), std::string::npos) << "money columns are formatted";

  const json& customers = sheet(b, "Customers");
  const size_t notes = column(customers, "notes"), name = column(customers, "name");
  const size_t postal = column(customers, "postal_code");
  std::map<std::string, json> by_id;
  // Rows are kept by the id in their first cell, so the checks don't depend on where the added
  // customers land in the order.
  for (size_t r = 3; r < customers["rows"].size(); ++r) by_id[value(customers["rows"][r][0])] = customers["rows"][r];
  EXPECT_EQ(value(by_id["C-0001"][notes]), "=1+1");
  EXPECT_EQ(by_id["C-0001"][notes][1], "s");
  EXPECT_EQ(value(by_id["C-0001"][name]), "Vee\nTabNulend");
  EXPECT_EQ(value(by_id["C-0001"][postal]), "02134");
  // Cut to the 32767 characters a cell can hold, from 40000.
  EXPECT_EQ(value(by_id["C-0002"][notes]).get<std::string>().size(), 32767u);
  // Leads a spreadsheet program might read as a formula stay text as typed.
  for (const auto& [id, typed] : leads) {
    SCOPED_TRACE(id);
    EXPECT_EQ(by_id[id][notes][1], "s");
    const std::string got = value(by_id[id][notes]);
    // The writer keeps a carriage return as the escape _x000D_, which Excel
    // reads as the character and openpyxl leaves as it is.
    EXPECT_EQ(got, id == "L-3" ? "_x000D_=1+1" : typed);
  }
  // Python's own form of raw bytes: with a quote inside and no double
  // quote, between double quotes.
  EXPECT_EQ(value(by_id["C-0003"][notes]), "b\"\\x00\\xff'A\\\\\\n\"");

  std::ifstream in(log_file);
  std::stringstream logged;
  logged << in.rdbuf();
  // Three rows come before the data, so C-0001 is in row 4 and C-0002, with the overlong note, in
  // row 5. The message must name exactly this cell.
  const std::string cell = t::column_letters(notes) + "5";
  EXPECT_NE(logged.str().find("sheet \"Customers\" cell " + cell + " was longer than a cell holds"), std::string::npos)
      << logged.str();
  // The note is made up of the letter x, so a run of eight in the log would mean that part of the
  // text had got there.
  EXPECT_EQ(logged.str().find("xxxxxxxx"), std::string::npos) << "the text itself is never logged";

  // The findings appear once stored, as stored, with no formats.
  add("import_reconciliation", {{"run_at", Value("2026-01-02T10:00:00")},
                                {"scope", Value("headline")},
                                {"entity", Value("workbook")},
                                {"field", Value("=Revenue")},
                                {"workbook", Value("100")},
                                {"app", Value("90")},
                                {"delta", Value(-10.0)},
                                {"severity", Value("error")}});
  conn->commit();
  const json with = book();
  // The findings come last, which leaves the other sheets in their usual places.
  EXPECT_EQ(names(with).back(), "Import Reconciliation");
  const json& f = sheet(with, "Import Reconciliation");
  EXPECT_EQ(f["freeze"], "A4");
  EXPECT_TRUE(f["widths"].empty());
  EXPECT_EQ(value(f["rows"][0][0]), "Import reconciliation against the source workbook");
  // The row under the title is empty here, where the table sheets have the notice, so the headings
  // are in the third row on both.
  EXPECT_TRUE(f["rows"][1].empty());
  EXPECT_EQ(value(f["rows"][2][0]), "id");
  EXPECT_FALSE(f["rows"][2][0][7]) << "no wrapping on the findings' heading";
  const json& finding = f["rows"][3];
  EXPECT_EQ(value(finding[4]), "=Revenue");
  EXPECT_EQ(finding[4][1], "s");
  EXPECT_EQ(value(finding[7]), -10);
  EXPECT_EQ(finding[7][6], "General");
}

TEST_F(FullExport, OneMomentAndNothingLeftOnFailure) {
  seed();
  {
    // A second connection saves an order with its lines right after the copy.
    AfterSnapshot during([](db::Connection&) {
      auto other = db::connect();
      other->execute("INSERT INTO orders (order_id, order_date) VALUES ('LATE', '2026-01-01')");
      other->execute("INSERT INTO order_lines (order_id, sku, quantity) VALUES ('LATE', 'BPC-10', 1)");
      // The order and its line are committed together. A workbook that read the live file could
      // then hold the line without its order, or the other way round.
      other->commit();
    });
    // A higher row limit than usual, so that the search for the late order covers all rows of this
    // small database.
    const json b = book(1000);
    EXPECT_EQ(b.dump().find("LATE"), std::string::npos);
  }
  // The hook ended with the block, and the next export makes a new copy. It must show the order
  // and its line, which proves the search above could have found them.
  const json next = book(1000);
  EXPECT_NE(sheet(next, "Orders").dump().find("LATE"), std::string::npos);
  EXPECT_NE(sheet(next, "Order Lines").dump().find("LATE"), std::string::npos);

  // Dropping a view on the copy makes the export fail on its way through the sheets. The hook
  // stays for the rest of the test, so it covers both the export to a file and the one to bytes.
  AfterSnapshot failing([](db::Connection& copy) { copy.execute("DROP VIEW v_refund"); });
  const fs::path out = data.path() / "failed.xlsx";
  EXPECT_THROW(to_xlsx(*conn, out), db::DbError);
  // A failed export leaves no half-written file under the name that was asked for.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_THROW(to_xlsx(*conn), db::DbError);
  EXPECT_TRUE(no_workbook_left());
  EXPECT_EQ(one("SELECT COUNT(*) FROM v_refund"), Value(int64_t{0}));  // the live file is untouched
}

// The developer tool writes the workbook and says what it holds; more rows
// make no more formats.
TEST_F(FullExport, TheDeveloperToolReportsSheetsAndFormats) {
  seed();
  const std::string out = (data.path() / "dev.xlsx").string();
  const auto first = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev export xlsx '" + out + "'");
  ASSERT_EQ(first.status, 0) << first.out;
  const json got = json::parse(first.out);
  // The name to offer for download, not the path written to. "=Weiß & Co" loses its first sign,
  // and the ß with the spaces and the "&" become one underscore; the rest is the clock's date and
  // minute.
  EXPECT_EQ(got["name"], "Wei_Co_20260101-1200.xlsx");
  EXPECT_EQ(got["sheets"], json(names(t::openpyxl_cells(out, 1))));
  const size_t formats = got["formats"];
  // Rough bounds: enough formats to show that the looks are in use, and few enough to show that
  // cells share them.
  EXPECT_GT(formats, 5u);
  EXPECT_LT(formats, 20u);
  for (int i = 0; i < 40; ++i) {
    // The month runs from 1 to 9, so the "0" before it makes a valid date. The 40 orders take 79
    // vials, which with the 4 sold in seed() stays within the lot's 100.
    order("MORE-" + std::to_string(i), "2025-0" + std::to_string(1 + i % 9) + "-10", 1 + i % 3);
    pay("MORE-" + std::to_string(i), "2025-10-01", 10 + i, i % 2 ? "Card" : "Wire");
  }
  conn->commit();
  const auto second = t::run(std::string(KR_BINARY_DIR) + "/kestrum-dev export xlsx '" + out + "'");
  ASSERT_EQ(second.status, 0) << second.out;
  // More rows, and two more payment methods with columns of their own, must reuse the formats
  // there are. A format made per cell or per column would raise the number.
  EXPECT_EQ(json::parse(second.out)["formats"], formats);
}

}  // namespace
}  // namespace kr::exporter
