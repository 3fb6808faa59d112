// A customer's privacy requests on a real database and real document
// folders: the download read back by an independent reader (Python's zipfile
// and XML parser), and the removal of their details, which keeps the orders
// and the money and touches no other customer.
#include "exchange/privacy/requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/json.h"
#include "exchange/privacy/removal.h"
#include "files/files.h"
#include "support/fixture.h"

namespace kr::privacy {
namespace {

namespace t = kr::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// Reads a download: its entry names in order, the read-me, the stored files'
// bytes, and each sheet of the workbook as rows of cells (text, number, or
// null for an empty cell).
constexpr const char* READ_ZIP = R"(
import io, json, re, sys, zipfile
import xml.etree.ElementTree as ET
M = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'
R = '{http://schemas.openxmlformats.org/officeDocument/2006/relationships}'
z = zipfile.ZipFile(sys.argv[1])
out = {'names': z.namelist(), 'readme': z.read('README.txt').decode(), 'files': {}}
for n in z.namelist():
    if n.startswith('files/'):
        out['files'][n] = z.read(n).decode('latin-1')
book = zipfile.ZipFile(io.BytesIO(z.read('customer data.xlsx')))
shared = []
if 'xl/sharedStrings.xml' in book.namelist():
    for si in ET.fromstring(book.read('xl/sharedStrings.xml')).iter(M + 'si'):
        shared.append(''.join(x.text or '' for x in si.iter(M + 't')))
rels = {r.get('Id'): r.get('Target') for r in ET.fromstring(book.read('xl/_rels/workbook.xml.rels'))}
def column(ref):
    n = 0
    for ch in re.match('[A-Z]+', ref).group(0):
        n = n * 26 + ord(ch) - 64
    return n - 1
sheets = []
for s in ET.fromstring(book.read('xl/workbook.xml')).iter(M + 'sheet'):
    target = rels[s.get(R + 'id')]
    part = target[1:] if target.startswith('/') else 'xl/' + target
    rows = []
    for row in ET.fromstring(book.read(part)).iter(M + 'row'):
        at = int(row.get('r')) - 1
        while len(rows) <= at:
            rows.append([])
        cells = rows[at]
        for c in row.iter(M + 'c'):
            i = column(c.get('r'))
            while len(cells) <= i:
                cells.append(None)
            v, kind = c.find(M + 'v'), c.get('t')
            if kind == 's':
                cells[i] = shared[int(v.text)]
            elif kind == 'inlineStr':
                cells[i] = ''.join(x.text or '' for x in c.iter(M + 't'))
            elif v is not None:
                cells[i] = float(v.text)
    sheets.append([s.get('name'), rows])
out['sheets'] = sheets
print(json.dumps(out))
)";

// Writes the download and the READ_ZIP script into a temporary folder, runs Python on them and
// parses the one JSON object it prints, with the members names, readme, files and sheets. Reading
// with Python keeps the check independent of the program's own zip and workbook writers.
json read_back(const std::string& zip_bytes) {
  t::TempDir dir;
  t::write_file(dir / "download.zip", zip_bytes);
  t::write_file(dir / "read.py", READ_ZIP);
  const auto r = t::run(std::string(KR_TEST_PYTHON) + " '" + (dir / "read.py").string() + "' '" +
                        (dir / "download.zip").string() + "'");
  // ADD_FAILURE marks the test failed without ending it, so the caller still gets a value: an
  // empty object with none of the expected members.
  if (r.status != 0) {
    ADD_FAILURE() << "the reader could not read the download";
    return json::object();
  }
  return json::parse(r.out);
}

// The rows of the sheet `title` below its header, as maps by column name.
std::vector<json> sheet(const json& book, const std::string& title) {
  // Each entry of "sheets" is a pair, the title at 0 and the rows at 1. Row 0 holds the column
  // names, so the data starts at row 1.
  for (const auto& s : book["sheets"]) {
    if (s[0] != title) continue;
    const json& rows = s[1];
    std::vector<json> out;
    for (size_t r = 1; r < rows.size(); ++r) {
      json m = json::object();
      // The reader pads a row only up to its last cell, so a row can be shorter than the header.
      // With five columns and a last cell in C, the row has three cells and the remaining two
      // columns are filled in as null, so a test can look up every header name.
      for (size_t c = 0; c < rows[0].size(); ++c)
        m[rows[0][c].get<std::string>()] = c < rows[r].size() ? rows[r][c] : json();
      out.push_back(m);
    }
    return out;
  }
  // A sheet that holds only its header also gives an empty list. The recorded failure is what
  // tells a missing sheet from an empty one.
  ADD_FAILURE() << "no sheet " << title;
  return {};
}

// Fixture for the tests that need a database and folders. The constructor sets up document roots
// inside the test's data folder, and a test then calls business() to fill both the tables and
// those roots. ExportName and ScrubEzformzOrder work on plain values and do without it.
class Privacy : public t::FreshDb {
 protected:
  // The base class is built before roots_, so its data folder already exists when the document
  // roots are derived from it.
  Privacy() : roots_(files::Roots::in_data_folder(data.data())) {}

  // A stored file: its bytes under `root`, at `stored_name`.
  static void store(const fs::path& root, const std::string& stored_name, const std::string& bytes) {
    // The stored name carries its own subfolder: "O-1/p.pdf" ends up as root/O-1/p.pdf. The file
    // deletion test relies on these subfolders.
    t::write_file(root / stored_name, bytes);
  }

  // Two customers with orders, lines, payments, documents and the stores'
  // copies; everything the second has must come through untouched.
  void business() {
    // address_line2 is left out on purpose of the workbook test, which expects an empty cell for
    // it. The telegram handle is written with its "@", which the EZFormz test needs for matching a
    // handle written without one.
    add("customers", {{"customer_id", "C-001"},
                      {"name", "Jane Q. Public"},
                      {"email", "jane@example.test"},
                      {"phone", "555-0100"},
                      {"address_line1", "1 Main St"},
                      {"city", "Dallas"},
                      {"ship_to_state", "TX"},
                      {"postal_code", "75201"},
                      {"country", "US"},
                      {"telegram", "@jane"},
                      {"tax_exempt_id", "TX-1"},
                      {"notes", "Likes tea"}});
    add("customers", {{"customer_id", "C-002"}, {"name", "Bo Other"}, {"email", "bo@example.test"}});
    // O-2 goes in before O-1 although its date is later, so a list in insertion order would differ
    // from the list by order date that the tests expect.
    add("orders", {{"order_id", "O-2"}, {"order_date", "2026-02-01"}, {"customer_id", "C-001"}});
    add("orders", {{"order_id", "O-1"}, {"order_date", "2026-01-05"}, {"customer_id", "C-001"}});
    add("orders", {{"order_id", "O-9"}, {"order_date", "2026-01-07"}, {"customer_id", "C-002"}});
    add("order_lines", {{"order_id", "O-1"}, {"sku", "BPC10"}, {"quantity", 2}, {"price_override", 12.5}});
    add("order_lines", {{"order_id", "O-9"}, {"sku", "TB5"}, {"quantity", 1}, {"price_override", 40}});
    add("payments", {{"order_id", "O-1"}, {"date", "2026-01-06"}, {"amount", 20}, {"method", "Zelle"}});
    add("payments", {{"order_id", "O-9"}, {"date", "2026-01-08"}, {"amount", 40}});

    const auto r = files::roots();
    // Document rows hold two names: filename is what the download shows, and stored_name is the
    // path below the root. The bytes are written separately, so a row can exist without its file.
    add("payment_proofs", {{"order_id", "O-1"}, {"filename", "proof.pdf"}, {"stored_name", "O-1/p.pdf"}});
    store(r->proof, "O-1/p.pdf", "%PDF proof");
    add("custom_coa_files", {{"customer_id", "C-001"}, {"filename", "coa.pdf"}, {"stored_name", "C-001/coa.pdf"}});
    store(r->custom_coa, "C-001/coa.pdf", "%PDF coa");
    // One signed copy stored once and named by both customers' rows.
    add("ruo_files", {{"customer_id", "C-001"}, {"filename", "ruo.pdf"}, {"stored_name", "shared/ruo.pdf"}});
    add("ruo_files", {{"customer_id", "C-002"}, {"filename", "ruo.pdf"}, {"stored_name", "shared/ruo.pdf"}});
    store(r->ruo, "shared/ruo.pdf", "%PDF ruo");
    // The row's id is kept because the download puts it in front of the certificate's file name.
    cert_id = add("tax_certificates",
                  {{"customer_id", "C-001"}, {"filename", "My cert!.pdf"}, {"stored_name", "C-001/cert.pdf"}});
    store(r->tax_cert, "C-001/cert.pdf", "%PDF cert");
    // With the certificate above, these two rows cover the three states of a document: stored,
    // named but absent from the disk, and without a stored name. The download leaves out the last
    // two, while removal still lists gone.pdf because it goes by the rows.
    add("tax_certificates", {{"customer_id", "C-001"}, {"filename", "gone.pdf"}, {"stored_name", "C-001/gone.pdf"}});
    add("tax_certificates", {{"customer_id", "C-001"}, {"filename", "never.pdf"}});

    // The row carries the buyer in both data and customer. Removal has to empty these two columns
    // yet keep the row, its order and its state.
    add("woo_orders", {{"woo_id", 501},
                       {"order_id", "O-1"},
                       {"state", "imported"},
                       {"data", R"({"billing": {"email": "jane@example.test"}})"},
                       {"customer", R"({"id": 7})"}});
    add("woo_orders", {{"woo_id", 509}, {"order_id", "O-9"}, {"state", "imported"}, {"data", R"({"id": 509})"}});
    // This order's data holds nothing personal, so removal is expected to leave that text as it is
    // and to change only the customer name beside it.
    add("ezformz_orders", {{"ez_id", "991"}, {"order_id", "O-2"}, {"state", "imported"}, {"data", R"({"a": 1})"}});
    add("woo_customer_map", {{"woo_customer_id", 7}, {"customer_id", "C-001"}});
    add("woo_customer_map", {{"woo_customer_id", 8}, {"customer_id", "C-002"}});
    add("customer_fields", {{"customer_id", "C-001"}, {"field", "phone"}, {"store_value", "555-0100"}});
    add("customer_fields", {{"customer_id", "C-002"}, {"field", "phone"}, {"store_value", "555-0199"}});
    add("customer_changes", {{"customer_id", "C-001"}, {"field", "city"}, {"old_value", "Austin"}});
    add("customer_changes", {{"customer_id", "C-002"}, {"field", "city"}, {"old_value", "Reno"}});
    // Committing here sets the point a later rollback returns to. The removal test undoes its
    // changes and then expects these rows to be back.
    conn->commit();
  }

  // Set by business() and zero until it has run, so a test must call that first.
  int64_t cert_id = 0;

 private:
  files::UseRoots roots_;
};

// Exports one customer and checks the file name, the order and bytes of the zip entries, the start
// of the read-me and the sheet titles. The clock is pinned because the date is part of the file
// name.
TEST_F(Privacy, TheDownloadHoldsTheReadMeTheWorkbookAndTheStoredFilesThatAreThere) {
  business();
  clock::Pin pin(t::local_noon(2026, 3, 5));
  // Lists the names in the data folder that start with a dot. Taking the list before and after the
  // export shows whether it left a temporary file behind, whatever other dot files the folder
  // holds.
  auto leftovers = [] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(paths::data_dir()))
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
    return out;
  };
  const auto before = leftovers();
  // The id is passed in lower case and must still find C-001.
  std::pair<std::string, std::string> got = export_zip(*conn, Value("c-001"));
  EXPECT_EQ(got.first, "Jane Q. Public - customer data 2026-03-05.zip");
  // The temporary files are made in the data folder and removed.
  EXPECT_EQ(leftovers(), before);

  json book = read_back(got.second);
  // The row id comes first, then the file name with its space and its exclamation mark each turned
  // into a dash. For id 1, "My cert!.pdf" becomes "1-My-cert-.pdf".
  const std::string cert = "files/Tax certificates/" + std::to_string(cert_id) + "-My-cert-.pdf";
  // Arrays compare in order, so this fixes the sequence of the entries as well as their names. The
  // other documents start with "1-" because each is the first row of its table in a fresh
  // database.
  EXPECT_EQ(book["names"],
            json::array({"README.txt", "customer data.xlsx", cert, "files/Research-use agreements/1-ruo.pdf",
                         "files/Custom COAs/1-coa.pdf", "files/Payment proofs/1-proof.pdf"}))
      << "a certificate whose file is gone, or that has none, is left out";
  EXPECT_EQ(book["files"][cert], "%PDF cert");
  // The other customer's row names this same file, which doesn't keep it out of this customer's
  // download.
  EXPECT_EQ(book["files"]["files/Research-use agreements/1-ruo.pdf"], "%PDF ruo");
  EXPECT_EQ(book["files"]["files/Payment proofs/1-proof.pdf"], "%PDF proof");
  EXPECT_TRUE(book["readme"].get<std::string>().starts_with("Everything this business keeps about one customer."));

  // The list includes kinds for which business() adds no rows, such as Refunds and Store credit,
  // so the set of sheets doesn't depend on what the customer has.
  std::vector<std::string> titles;
  for (const auto& s : book["sheets"]) titles.push_back(s[0].get<std::string>());
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Customer", "Orders", "Order lines", "Payments", "Refunds", "Store credit", "Agreements",
                        "Agreement copies", "Tax certificates", "Custom COAs", "Payment proofs", "Emails",
                        "Store orders", "EZFormz orders", "Store accounts", "Details from stores", "Detail changes"}));
}

// Reads the workbook back and checks its rows against those business() added for C-001. The reader
// gives number cells as floats and text cells as strings, so comparing with 2.0 also proves that
// the cell was written as a number.
TEST_F(Privacy, TheWorkbookHoldsThisCustomersRowsOnlyWithNumbersAsNumbersAndNullsEmpty) {
  business();
  const json book = read_back(export_zip(*conn, Value("C-001")).second);

  auto customer = sheet(book, "Customer");
  ASSERT_EQ(customer.size(), 1u);
  EXPECT_EQ(customer[0]["customer_id"], "C-001");
  EXPECT_EQ(customer[0]["name"], "Jane Q. Public");
  EXPECT_EQ(customer[0]["tax_exempt"], 0.0) << "a number cell, not the text \"0\"";
  EXPECT_TRUE(customer[0]["address_line2"].is_null()) << "NULL leaves the cell empty";

  std::vector<std::string> orders;
  for (const auto& o : sheet(book, "Orders")) orders.push_back(o.at("order_id").get<std::string>());
  EXPECT_EQ(orders, (std::vector<std::string>{"O-1", "O-2"})) << "by order date, without the other customer's";

  // O-9 has a line and a payment too, so a count of one shows that the rows were picked through
  // this customer's orders. ASSERT ends the test before lines[0] could be read from an empty list.
  auto lines = sheet(book, "Order lines");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["sku"], "BPC10");
  EXPECT_EQ(lines[0]["quantity"], 2.0);
  EXPECT_EQ(lines[0]["price_override"], 12.5);
  auto payments = sheet(book, "Payments");
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["amount"], 20.0);
  EXPECT_EQ(sheet(book, "Tax certificates").size(), 3u) << "every row, file or not";
  // Both customers have a row for the shared signed copy, and only this customer's row may appear.
  EXPECT_EQ(sheet(book, "Agreement copies").size(), 1u);
  EXPECT_EQ(sheet(book, "Store orders").size(), 1u);
  EXPECT_EQ(sheet(book, "Store orders").at(0).at("woo_id"), 501.0);
  EXPECT_EQ(sheet(book, "Details from stores").at(0).at("store_value"), "555-0100");
  EXPECT_TRUE(sheet(book, "Refunds").empty()) << "a kind with no rows still has its sheet and header";
  // An id that matches no customer throws and gives no empty download.
  EXPECT_THROW(export_zip(*conn, Value("C-404")), Error);
}

// Checks the name part of the download's file name. Slashes, colons, quotes, commas and ampersands
// are dropped without a replacement, so "Smith\" & Co" keeps the two spaces that stood around the
// ampersand. The long name is cut after 40 characters, in the middle of "name". A name that is
// missing or has nothing left gives the customer id.
TEST(ExportName, KeepsLettersDigitsAndAFewMarksTrimmedAndCutElseTheId) {
  struct Case {
    Value name;
    const char* want;
  };
  const Case cases[] = {
      {Value("Jane Q. Public"), "Jane Q. Public"},
      {Value("  Ann/Bo: \"Smith\" & Co_ltd-2  "), "AnnBo Smith  Co_ltd-2"},
      {Value("Zoë Ñúñez"), "Zoë Ñúñez"},  // letters of any alphabet
      {Value("Customer with a rather long business name, Inc."), "Customer with a rather long business nam"},
      {Value("///"), "C-7"},  // nothing left
      {Value(""), "C-7"},
      {Value(), "C-7"},
  };
  for (const auto& c : cases) {
    const Value customer(Map{{"customer_id", Value("C-7")}, {"name", c.name}});
    EXPECT_EQ(export_name(customer), c.want) << c.name.repr();
  }
}

// Follows a removal from the preview of its counts through the removal itself to the state of the
// tables, then rolls it back and repeats it with nobody named. Each group of queries covers one
// promise: details gone, orders and money kept, the other customer unchanged.
TEST_F(Privacy, RemovalWipesTheDetailsAndTheStoresCopiesAndKeepsOrdersMoneyAndOthers) {
  business();
  // The preview must run before the removal, since it counts rows that the removal deletes.
  // Comparing the whole map with r.counts below shows that both arrive at the same figures, "owes"
  // included.
  const Map before = what_is_removed(*conn, Value("C-001"));
  for (const auto& [key, want] : std::vector<std::pair<const char*, int64_t>>{{"orders", 2},
                                                                              {"proofs", 1},
                                                                              {"agreement_files", 1},
                                                                              {"custom_coas", 1},
                                                                              {"store_orders", 1},
                                                                              {"ezformz_orders", 1}})
    EXPECT_EQ(before.get(key).as_int(), want) << key;
  EXPECT_TRUE(before.get("owes").is_number());

  // The pinned noon is what makes the removal time below exactly 2026-03-05T12:00:00.
  clock::Pin pin(t::local_noon(2026, 3, 5));
  const Removal r = remove_details(*conn, Value("C-001"), std::string("owner1"));
  EXPECT_EQ(Value(r.counts), Value(before));
  EXPECT_EQ(r.order_ids, (std::vector<std::string>{"O-1", "O-2"}));
  const auto roots = files::roots();
  // Root and stored name are taken out as pairs so the list can be compared in one step. The order
  // counts too: payment proofs, then custom COAs, then tax certificates.
  std::vector<std::pair<fs::path, std::string>> dropped;
  for (const auto& f : r.files) dropped.emplace_back(f.root, f.stored_name);
  EXPECT_EQ(dropped, (std::vector<std::pair<fs::path, std::string>>{{roots->proof, "O-1/p.pdf"},
                                                                    {roots->custom_coa, "C-001/coa.pdf"},
                                                                    {roots->tax_cert, "C-001/cert.pdf"},
                                                                    {roots->tax_cert, "C-001/gone.pdf"}}))
      << "the signed copy the other customer's row still names stays, and a row without a file gives none";

  // In SQL, joining with || gives NULL as soon as one part is NULL, so this single text also
  // proves that all four columns are filled.
  EXPECT_EQ(
      one("SELECT name || '|' || notes || '|' || removed_at || '|' || status FROM customers "
          "WHERE customer_id = 'C-001'")
          .str(),
      "Removed customer C-001|Personal details removed 2026-03-05T12:00:00 by owner1.|2026-03-05T12:00:00|Active");
  // COALESCE returns its first argument that isn't NULL, so a NULL result means that every one of
  // the listed columns was emptied. A new personal column has to be added to this list to be
  // covered.
  EXPECT_TRUE(one("SELECT COALESCE(email, phone, address_line1, address_line2, city, ship_to_state, postal_code, "
                  "country, whatsapp, discord, telegram, tax_exempt_id, blocked_reason) FROM customers "
                  "WHERE customer_id = 'C-001'")
                  .is_null());
  // Each query counts what should be gone, so each must give 0. The first three count the whole
  // table because business() adds rows there for C-001 only; the next four filter by customer
  // because C-002's rows must survive.
  for (const char* sql :
       {"SELECT COUNT(*) FROM payment_proofs", "SELECT COUNT(*) FROM custom_coa_files",
        "SELECT COUNT(*) FROM tax_certificates", "SELECT COUNT(*) FROM ruo_files WHERE customer_id = 'C-001'",
        "SELECT COUNT(*) FROM customer_fields WHERE customer_id = 'C-001'",
        "SELECT COUNT(*) FROM customer_changes WHERE customer_id = 'C-001'",
        "SELECT COUNT(*) FROM woo_customer_map WHERE customer_id = 'C-001'",
        "SELECT COUNT(*) FROM woo_orders WHERE order_id = 'O-1' AND (data IS NOT NULL OR customer "
        "IS NOT NULL)",
        "SELECT COUNT(*) FROM ezformz_orders WHERE data <> '{\"a\": 1}' OR customer <> 'Removed customer C-001'"})
    EXPECT_EQ(one(sql).as_int(), 0) << sql;
  // The counterpart of the queries above: the orders, the line, the payment and the store order's
  // state have to outlive the customer's details.
  for (const auto& [sql, want] : std::vector<std::pair<const char*, int64_t>>{
           {"SELECT COUNT(*) FROM orders WHERE customer_id = 'C-001'", 2},
           {"SELECT COUNT(*) FROM woo_orders WHERE order_id = 'O-1' AND state = 'imported'", 1},
           {"SELECT COUNT(*) FROM order_lines WHERE order_id = 'O-1'", 1},
           {"SELECT COUNT(*) FROM payments WHERE order_id = 'O-1'", 1}})
    EXPECT_EQ(one(sql).as_int(), want) << sql;
  EXPECT_EQ(one("SELECT name || '|' || email FROM customers WHERE customer_id = 'C-002'").str(),
            "Bo Other|bo@example.test");
  // business() gave C-002 exactly one row in each of these tables, so any other count means the
  // removal reached beyond its customer.
  for (const char* table : {"ruo_files", "customer_fields", "customer_changes", "woo_customer_map"})
    EXPECT_EQ(one(std::string("SELECT COUNT(*) FROM ") + table + " WHERE customer_id = 'C-002'").as_int(), 1) << table;
  EXPECT_EQ(one("SELECT data FROM woo_orders WHERE order_id = 'O-9'").str(), R"({"id": 509})");

  // Nothing is committed: the caller decides.
  EXPECT_TRUE(conn->in_transaction());
  // The rollback goes back to the commit in business(), so the second removal starts from the full
  // details again and can be checked without a user name.
  conn->rollback();
  EXPECT_EQ(one("SELECT name FROM customers WHERE customer_id = 'C-001'").str(), "Jane Q. Public");
  remove_details(*conn, Value("C-001"), std::nullopt);
  EXPECT_EQ(one("SELECT notes FROM customers WHERE customer_id = 'C-001'").str(),
            "Personal details removed 2026-03-05T12:00:00.")
      << "no one named, no \"by\"";
}

// Adds four EZFormz orders that differ in how they relate to C-001, then checks that three are
// scrubbed and the fourth is left alone. The state and the problem text are checked as well,
// because a waiting order changes both.
TEST_F(Privacy, RemovalScrubsTheCustomersEzformzOrdersLinkedOrFoundByEmailOrHandle) {
  business();
  // A kept EZFormz order with the buyer's details; `extra` lays members over it.
  auto ez = [&](const std::string& id, const Value& order_id, const std::string& state, const std::string& email,
                const std::string& social) {
    // Personal details are placed in several spots: top-level members, the address, and the form's
    // custom fields, where the handle and a phone number sit. Scrubbing only the top level would
    // fail the checks below.
    const std::string data = R"({"id": ")" + id +
                             R"(", "status": "pending", "created_at": 1714564800, "customer_name": "Jane Q. Public",
        "customer_email": ")" +
                             email + R"(", "notes": "call me", "payment_proof_url": "https://x.test/p.png",
        "shipping_address": {"street": "1 Main St", "city": "Dallas", "state": "TX", "zip": "75201", "country": "US"},
        "order_items": {"items": [{"productName": "Alpha", "option_id": 11, "quantity": 2, "price": "20"}],
          "custom_fields": {"__customer_social": ")" +
                             social + R"(", "q": "555-0100"},
          "custom_field_labels": {"q": "Phone"}}, "total": "40.00"})";
    // A problem text is set only for a waiting order, so the test can see it replaced when that
    // order is closed.
    add("ezformz_orders", {{"ez_id", id},
                           {"order_id", order_id},
                           {"state", state},
                           {"customer", "Jane Q. Public"},
                           {"data", data},
                           {"problem", state == "waiting" ? Value("choose a product for Alpha") : Value()}});
  };
  // E1 is linked through order O-1. E2 has no link and is found by its email although the letter
  // case differs. E3 has another email and is found by its handle: "jane (telegram)" matches the
  // stored "@jane".
  ez("E1", Value("O-1"), "imported", "jane@example.test", "");
  ez("E2", Value(), "waiting", "JANE@Example.TEST", "");
  ez("E3", Value(), "skipped", "other@example.test", "jane (telegram)");
  // E4 carries the same buyer name, address and phone number as the others but Bo's email and
  // handle. It must stay untouched, so those shared details alone don't make an order this
  // customer's.
  ez("E4", Value(), "waiting", "bo@example.test", "bo");
  conn->commit();

  clock::Pin pin(t::local_noon(2026, 3, 5));
  remove_details(*conn, Value("C-001"), std::nullopt);
  for (const char* id : {"E1", "E2", "E3"}) {
    const auto r = conn->execute("SELECT customer, data FROM ezformz_orders WHERE ez_id = ?", {Value(id)}).fetchone();
    EXPECT_EQ((*r)[0].str(), "Removed customer C-001") << id;
    const auto kept = *kr::json::parse((*r)[1].str());
    for (const char* gone : {"customer_name", "customer_email", "notes", "payment_proof_url"})
      EXPECT_FALSE(kept.contains(gone)) << id << " " << gone;
    // Only state and country remain of the address, in their original order. The street, city and
    // postal code are dropped.
    EXPECT_EQ(kr::json::dumps(kept["shipping_address"]), R"({"state": "TX", "country": "US"})") << id;
    // The custom_fields member stays but is emptied, so the order keeps its shape while every
    // answer goes, whatever its question was.
    EXPECT_TRUE(kept["order_items"]["custom_fields"].empty()) << id;
    EXPECT_EQ(kept["order_items"]["items"][0]["quantity"], 2) << id;
    for (const char* stays : {"id", "status", "created_at", "total"}) EXPECT_TRUE(kept.contains(stays)) << id << stays;
    // Searching the whole text catches a name or phone number left in a member that the checks
    // above don't look at.
    EXPECT_EQ(std::string(kr::json::dumps(kept)).find("Jane"), std::string::npos) << id;
    EXPECT_EQ(std::string(kr::json::dumps(kept)).find("555-0100"), std::string::npos) << id;
  }
  // An order still waiting to be imported is turned to skipped, and its problem text gives way to
  // a note with the pinned date. E3 was skipped already and stays so.
  EXPECT_EQ(one("SELECT state || '|' || problem FROM ezformz_orders WHERE ez_id = 'E2'").str(),
            "skipped|The customer's details were removed here on 2026-03-05.");
  EXPECT_EQ(one("SELECT state FROM ezformz_orders WHERE ez_id = 'E3'").str(), "skipped");
  EXPECT_EQ(one("SELECT state || '|' || customer FROM ezformz_orders WHERE ez_id = 'E1'").str(),
            "imported|Removed customer C-001")
      << "a linked row keeps its state";
  const auto other = conn->execute("SELECT state, customer, data FROM ezformz_orders WHERE ez_id = 'E4'").fetchone();
  EXPECT_EQ((*other)[0].str(), "waiting");
  EXPECT_EQ((*other)[1].str(), "Jane Q. Public");
  EXPECT_NE((*other)[2].str().find("bo@example.test"), std::string::npos) << "another buyer's row is untouched";
}

// Checks the scrubbing on plain text, without a database. Members that stay keep their order, and
// those holding JSON as a string are parsed, scrubbed and written back as a string. Text that
// isn't JSON, or is JSON but not an object, gives "{}".
TEST(ScrubEzformzOrder, KeepsTheFormOfEachMemberAndRefusesWhatIsNotAnOrder) {
  // order_items and the address as JSON text stay JSON text.
  const std::string got = scrub_ezformz_order(
      R"({"id": 5, "customer_phone": "1", "billing_address": {"street": "x"}, "email": "e",
          "shipping_address": "{\"street\": \"1 Main\", \"state\": \"TX\"}",
          "order_items": "{\"items\": [], \"custom_fields\": {\"a\": \"b\"}}", "updated_at": 3})");
  EXPECT_EQ(got, R"({"id": 5, "shipping_address": "{\"state\": \"TX\"}", )"
                 R"("order_items": "{\"items\": [], \"custom_fields\": {}}", "updated_at": 3})");
  for (const char* odd : {"not json", "[1, 2]", R"("text")"}) EXPECT_EQ(scrub_ezformz_order(odd), "{}") << odd;
  EXPECT_EQ(removed_name("C-7"), "Removed customer C-7");
  // An id that itself contains "{}" must come out as it is and not be taken for a second place to
  // fill in.
  EXPECT_EQ(removed_name("{}"), "Removed customer {}") << "filled once";
}

// Covers the step after a removal, in which the returned files are deleted from the disk. The
// commit comes first, because a rollback could bring the rows back but not the files.
TEST_F(Privacy, DeletingTheDroppedFilesTakesTheirEmptiedFoldersAndPassesOverWhatIsGone) {
  business();
  const auto roots = files::roots();
  // These two files have no rows in the database. The first keeps the folder O-1 from becoming
  // empty, and the second shows that deletion follows the list and doesn't sweep up files without
  // a row.
  store(roots->proof, "O-1/other.pdf", "%PDF another proof of the order");
  store(roots->proof, "O-7/p.pdf", "%PDF a proof no removal names");
  const Removal r = remove_details(*conn, Value("C-001"), std::string("owner1"));
  conn->commit();
  // The four are the proof, the custom COA and the two certificates with a stored name. The shared
  // agreement isn't among them.
  ASSERT_EQ(r.files.size(), 4u);
  delete_files(r.files);  // C-001/gone.pdf among them was never there
  EXPECT_FALSE(fs::exists(roots->proof / "O-1" / "p.pdf"));
  EXPECT_TRUE(fs::exists(roots->proof / "O-1" / "other.pdf")) << "a folder still holding a file stays";
  EXPECT_FALSE(fs::exists(roots->custom_coa / "C-001")) << "the emptied folder goes";
  EXPECT_FALSE(fs::exists(roots->tax_cert / "C-001"));
  EXPECT_TRUE(fs::exists(roots->custom_coa)) << "never the root";
  EXPECT_TRUE(fs::exists(roots->ruo / "shared" / "ruo.pdf")) << "still named by the other customer";
  EXPECT_TRUE(fs::exists(roots->proof / "O-7" / "p.pdf")) << "only the files handed over are deleted";
}

}  // namespace
}  // namespace kr::privacy
