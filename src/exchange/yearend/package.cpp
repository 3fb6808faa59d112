// The package frame: one build at a time on a private copy, the Read me
// sheet, the order of the sheets, the notes, and the zip with its entries.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "calc/reports/books.h"
#include "core/clock.h"
#include "db/db.h"
#include "exchange/archive/zip_writer.h"
#include "exchange/exporter/prefix.h"
#include "exchange/yearend/sheets.h"
#include "exchange/yearend/yearend.h"
#include "files/files.h"
#include "paths/paths.h"
#include "wording/wording.h"

namespace kr::yearend {

namespace fs = std::filesystem;

namespace {

// A folder only this user can enter (mkdtemp makes it 0700), removed with
// whatever is left in it.
class PrivateDir {
 public:
  // mkdtemp replaces the six X's in place, so it needs a string it can write to. When it fails the
  // constructor throws, and the destructor doesn't run for a folder that was never made.
  explicit PrivateDir(const fs::path& under) {
    std::string tmpl = (under / ".year-end-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw YearEndError("Couldn't make a private folder for the year-end package.");
    path_ = tmpl;
  }
  // The error_code form of remove_all reports a failure without throwing, which matters because
  // this also runs while another exception is passing through.
  ~PrivateDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Two objects holding the same path would each remove it, and the first to go would take the
  // folder from under the other.
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A descriptor closed unless it is handed on.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, so the destructor skips the close and the descriptor belongs to the caller
  // alone.
  int release() { return std::exchange(fd, -1); }
};

// Tells whether an entry's name ends in one of the _PACKED endings, whatever its case. The length
// test comes first because the subtraction would wrap round for a name shorter than the ending.
bool packed(const std::string& entry) {
  std::string low = entry;
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold in non-ASCII names.
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(_PACKED.begin(), _PACKED.end(), [&](std::string_view end) {
    return low.size() >= end.size() && low.compare(low.size() - end.size(), end.size(), end) == 0;
  });
}

// Local time with padded numbers: hour 9 and minute 7 are written as 09:07.
std::string made_at() {
  const clock::Local t = clock::to_local(clock::now());
  auto two = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return std::string(clock::month_abbr(t.day.month)) + " " + two(t.day.day) + ", " + std::to_string(t.day.year) + " " +
         two(t.hour) + ":" + two(t.minute);
}

// Writes the opening part of the sheet. build_on comes back to the same sheet for the notes once
// the other sheets have run.
void read_me_rows(Book& book, Sheet& ws, const std::string& company, const Build& b,
                  const std::optional<std::string>& closed) {
  book.row(ws, {Cell(company + " — year-end package, " + b.label)}, {}, false,
           {{1, xlsx::Look{.bold = true, .size = 14}}});
  book.row(ws, {Cell("Dates: " + b.start + " to " + b.end)});
  book.row(ws, {Cell("Made " + made_at() + " by " + paths::APP_NAME)});
  book.row(ws, {Cell(closed ? "The books are closed through " + calc::_longdate(*closed) +
                                  ": records dated on or before then can't be changed."
                            : "The books aren't closed for these dates yet: records can still be changed.")});
  book.row(ws, {Cell("")});
  // Nothing derives this list from the sheets, so a sheet added, renamed or moved in build_on
  // needs its line changed here too.
  const std::string lines[] = {
      "Sheets:",
      "  P&L — profit and loss for the period, accrual basis (sales and their cost by order date).",
      "  P&L by month — the same, month by month.",
      wording::say("  Inventory — stock at cost at the start and end of the period, how it moved, and the lots in "
                   "stock on each date. The P&L's cost of goods counts only vials sold, less vials returned (in the "
                   "month they came back); write-offs and disposed stock are operating expenses, owner's use (stock "
                   "taken, not sold) is an owner's draw, and samples aren't counted as a cost. Working cost of goods "
                   "out as start + stock bought − end includes all of those, so take them out first: the Inventory "
                   "sheet lists each."),
      "  Balance sheet — what the business had, owed and was worth at the close of the period's last day: cash "
      "(calculated from the records and the owner's entries), money owed by customers, stock at cost, sales tax not "
      "yet paid, store credit, commissions, and the owner's equity.",
      "  Expenses — every expense, with the tax-form line it usually goes on (Schedule C) and its receipt file.",
      "  Expenses by category — the same, totaled by category and month.",
      "  Stock bought — lots received and supplier orders placed in the period.",
      "  Sales tax — by state: sales, refunds, taxable and exempt sales, tax collected.",
      "  Money received — payments by method and month, and money given back.",
      "  Affiliate payouts — commission paid to each affiliate, and who may need a 1099-NEC (the IRS limit is $600 "
      "for payments up to 2025 and $2,000 from 2026; payments by card or PayPal usually go on a 1099-K instead: your "
      "accountant decides).",
      "  Receipts — the documents behind the expenses and lots, one line each; their files are in the Receipts "
      "folder of this zip.",
      "",
      "Tax-form lines are the usual ones for a business filing Schedule C (Form 1040); your accountant decides.",
  };
  for (const auto& l : lines) book.row(ws, {Cell(l)});
}

std::string missing_text(const std::vector<std::string>& missing) {
  std::string out = "These receipts are listed in the app but their files weren't found:\r\n";
  for (const auto& m : missing) out += m + "\r\n";
  return out;
}

// Fills the workbook sheet by sheet, saves it, then zips it with the receipt files. Locals are
// destroyed in reverse order, so the book and the descriptor go before the private folder they
// use, also when a step throws.
Package build_on(db::Connection& copy, const std::string& start, const std::string& end, const std::string& label) {
  paths::ensure_data_dir();
  PrivateDir dir(paths::data_dir());
  std::string company = exporter::company(copy);
  if (company.empty()) company = paths::APP_NAME;
  const calc::Pnl p = calc::pnl(copy, calc::Window{start, end});
  Book book(dir.path(), company);
  book.label = label;
  std::vector<std::string> notes;
  // Build keeps references to the connection, book, P&L and notes, so those must be declared
  // before it and outlive it. The values are matched to the fields by position.
  Build b{copy, start, end, label, book, p, _months(start, end), notes};

  // Made first so that it opens the workbook. The reference is used again after the other sheets
  // are added, so adding sheets to the book must leave it valid.
  Sheet& readme = book.sheet("Read me", {}, {110});
  read_me_rows(book, readme, company, b, calc::books_closed(copy));

  pnl_sheet(b);
  pnl_by_month_sheet(b);
  inventory_sheet(b);
  balance_sheet_sheet(b);
  // Collected once, before the expense sheets, because they, the Receipts sheet and the zip all
  // work from the same result.
  const Receipts rec = collect_receipts(copy, start, end, files::roots()->receipt);
  const size_t expenses = expense_sheets(b, rec);
  stock_bought_sheet(b);
  sales_tax_sheet(b);
  money_received_sheet(b);
  affiliate_payouts_sheet(b);
  receipts_sheet(b, rec);

  // Cancelled orders don't count, so a period with only those and no expenses is still reported as
  // empty. The orders are counted only when there were no expenses. The note goes in front of the
  // ones the sheets added.
  if (expenses == 0 &&
      copy.execute("SELECT COUNT(*) FROM orders WHERE status <> 'Cancelled' AND order_date BETWEEN ? AND ?",
                   {start, end})
              .scalar()
              .as_int() == 0)
    notes.insert(notes.begin(), "Nothing was recorded for these dates: no orders and no expenses.");
  // This has to wait until every sheet step has run, since each of them may add to the notes.
  // Without notes the heading is left out too.
  if (!notes.empty()) {
    book.row(readme, {Cell("")});
    book.row(readme, {Cell("Worth a look before filing:")}, {}, true);
    for (const auto& n : notes) book.row(readme, {Cell("  " + n)});
  }
  // Rows must all be in by now: the file saved here is the one that goes into the zip.
  const fs::path workbook = book.save();

  const std::string prefix = exporter::file_prefix(copy);
  std::string shown = label;
  // Only the download name gets the hyphens: the label "FY 2025" gives "FY-2025" there, while the
  // workbook's name in the zip keeps the blank.
  std::replace(shown.begin(), shown.end(), ' ', '-');
  const fs::path zpath = dir.path() / "package.zip";
  // Opened for reading as well as writing because the same descriptor later serves the download.
  // O_EXCL refuses a file that already exists, and Fd closes the descriptor if a later step
  // throws.
  Fd out{::open(zpath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) throw YearEndError("Couldn't write the year-end package.");
  // Unlinked at once: the open descriptor is the only way to it from here on.
  ::unlink(zpath.c_str());
  archive::FdSink sink(out.fd);
  archive::ZipWriter zip(sink);
  zip.add_file(prefix + " year-end " + label + ".xlsx", workbook);
  // Entries with a _PACKED ending are stored as they are, and the others are deflated.
  for (const auto& f : rec.found)
    zip.add_file(f.entry, f.file, packed(f.entry) ? archive::Method::Store : archive::Method::Deflate);
  if (!rec.missing.empty())
    zip.add_bytes("Receipts/MISSING.txt", missing_text(rec.missing),
                  std::chrono::system_clock::to_time_t(clock::now()));
  // Must come before fstat, so that the size covers everything the zip writer puts out, its
  // closing records included.
  zip.finish();
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) throw YearEndError("Couldn't read back the year-end package.");
  ::lseek(out.fd, 0, SEEK_SET);
  // From here the Package owns the descriptor, and release keeps Fd from closing it on return.
  return Package(out.release(), static_cast<uint64_t>(st.st_size), prefix + "_year-end_" + shown + ".zip");
}

}  // namespace

Package::~Package() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from package is left with -1, so only one of the two closes the descriptor.
Package::Package(Package&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), name_(std::move(other.name_)) {}

int64_t Package::read_at(uint64_t offset, char* buf, size_t max) const {
  if (offset >= size_) return 0;
  // pread may return fewer bytes than asked for, so a caller has to go on from offset plus the
  // count it got.
  const ssize_t n = ::pread(fd_, buf, max, static_cast<off_t>(offset));
  return n < 0 ? -1 : static_cast<int64_t>(n);
}

// The dates are checked before the lock is taken, so a badly written day fails at once without
// waiting for another build. The copy is made under the lock and every figure is read from it, so
// changes made during the build can't make the sheets disagree.
Package build(db::Connection& conn, const std::string& start, const std::string& end, const std::string& label) {
  if (!clock::parse_day(start) || !clock::parse_day(end))
    throw YearEndError("The year-end package needs a first and a last day written as YYYY-MM-DD.");
  std::lock_guard<std::mutex> one_at_a_time(_BUILDING());
  // The copy closes when it goes, whatever the build did.
  const std::unique_ptr<db::Connection> copy = db::snapshot(conn);
  return build_on(*copy, start, end, label);
}

}  // namespace kr::yearend
