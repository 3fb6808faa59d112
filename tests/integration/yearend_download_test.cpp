// The year-end download from the P&L page through the real server, signed
// in as the owner: the zip's entries and its workbook's sheets, two
// downloads asked for at once, a save on another page meanwhile, and
// nothing of theirs left in the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "as_person.h"
#include "core/clock.h"
#include "exchange/archive/reader.h"
#include "exchange/xlsx/xlsx.h"
#include "files/files.h"
#include "support/testing.h"

namespace kr::integration {
namespace yearend_download_test {

namespace fs = std::filesystem;

// Asks a running server for the year-end zip and opens the answer in two layers: the archive, then
// the workbook stored as its first entry. One test seeds an expense with its receipt file and
// compares entry and sheet names in exact order, which is why entry_names keeps the archive's own
// order. The other sends two requests from separate threads while the test thread writes to the
// database. Both pin the clock before the server starts and end by searching the data folder with
// nothing_left.
std::vector<std::string> entry_names(const archive::Reader& z) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < z.count(); ++i) out.push_back(z.member(i).name);
  return out;
}

// Looks through subfolders too and matches either fragment anywhere in a name, so a prefix or
// suffix on a working file doesn't hide it. A file seeded with such a name would also make it
// return false.
bool nothing_left(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.find("year-end") != std::string::npos || n.find(".workbook-") != std::string::npos) return false;
  }
  return true;
}

TEST(YearEndDownload, AWholeYearFromThePnlPageHoldsTheWorkbookAndTheReceipts) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  Browser b = browser(s);
  const fs::path receipts = files::roots()->receipt;
  fs::create_directories(receipts / "2025-04");
  kr::testing::write_file(receipts / "2025-04/bill.pdf", "%PDF-1.4 bill");
  // A note that begins with an equals sign looks like a formula to a spreadsheet; the workbook has
  // to be built and opened again with it in.
  run("INSERT INTO expenses (date, category, amount, notes) VALUES ('2025-04-02', 'Office', 12.5, '=1+1')");
  // The expense_id of 1 relies on the expense above being the first row of a new table. The
  // stored_name is relative to the receipts folder, and the zip repeats that path under Receipts/.
  run("INSERT INTO receipts (receipt_date, filename, stored_name, expense_id) VALUES ('2025-04-02', 'bill.pdf', "
      "'2025-04/bill.pdf', 1)");

  auto r = b.get("/pnl/year-end?period=year&of=2025");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("Kestrum_year-end_2025.zip"), std::string::npos);
  const archive::Reader z = archive::Reader::of_bytes(r->body);
  const std::vector<std::string> want{"Kestrum year-end 2025.xlsx", "Receipts/2025-04/bill.pdf"};
  // The order matters below: entry 1 is read as the receipt and entry 0 as the workbook.
  EXPECT_EQ(entry_names(z), want);
  EXPECT_EQ(archive::read_member(z, 1), "%PDF-1.4 bill");
  const xlsx::Workbook book(xlsx::Source::bytes(archive::read_member(z, 0)));
  const std::vector<std::string> sheets{"Read me",
                                        "P&L",
                                        "P&L by month",
                                        "Inventory",
                                        "Balance sheet",
                                        "Expenses",
                                        "Expenses by category",
                                        "Stock bought",
                                        "Sales tax",
                                        "Money received",
                                        "Affiliate payouts",
                                        "Receipts"};
  EXPECT_EQ(book.sheet_names(), sheets);
  EXPECT_TRUE(nothing_left(s.data().path()));
}

TEST(YearEndDownload, TwoAtOnceAreBothAnsweredWhileASaveGoesThrough) {
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  Browser first = browser(s), second = browser(s);
  auto get = [](Browser& b) {
    // No response at all becomes 0, so a dropped connection fails the comparison with 200 instead
    // of dereferencing an empty result.
    auto r = b.get("/pnl/year-end");
    return r ? r->status : 0;
  };
  // The async policy forces a thread for each request; the default one may put a call off until
  // get() and run the two in turn. The browsers go in by reference and are declared before the
  // futures, so they outlive the tasks.
  auto a = std::async(std::launch::async, get, std::ref(first));
  auto c = std::async(std::launch::async, get, std::ref(second));
  // A save elsewhere is not held up by the packages: they read their own copies.
  run("INSERT INTO money_entries (date, kind, amount) VALUES ('2026-01-02', 'owner_in', 5)");
  EXPECT_EQ(a.get(), 200);
  EXPECT_EQ(c.get(), 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM money_entries").as_int(), 1);
  // Looked at after both get() calls, since a request still running may have working files there.
  EXPECT_TRUE(nothing_left(s.data().path()));
}

}  // namespace yearend_download_test
}  // namespace kr::integration
