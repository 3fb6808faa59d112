// The expense side of the workbook and the receipts behind it: which
// receipts belong to the period, where each file goes in the zip, and the
// Expenses, Expenses by category and Receipts sheets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/text.h"
#include "exchange/yearend/sheets.h"
#include "files/access.h"
#include "files/files.h"
#include "vocab/vocab.h"

namespace kr::yearend {

namespace fs = std::filesystem;

namespace {

// "YYYY-MM" from a stored receipt date, else "undated".
std::string month_folder(const Value& date) {
  // Tests the shape of the first seven characters: "2025-03-14" gives "2025-03", while
  // "2025/03/14" gives "undated". Nothing but digits and one dash can thus reach the folder name.
  const std::string s = date.text_or_empty();
  if (s.size() < 7) return "undated";
  for (size_t i = 0; i < 7; ++i) {
    const bool ok = i == 4 ? s[i] == '-' : (s[i] >= '0' && s[i] <= '9');
    if (!ok) return "undated";
  }
  return s.substr(0, 7);
}

// The file of a stored name when it is a regular file this process can
// open for reading; links are resolved and names outside the store refused.
std::optional<fs::path> readable_file(const std::string& stored, const fs::path& root) {
  fs::path p;
  try {
    // A name the store refuses is treated like a file that isn't there, so one bad record doesn't
    // stop the package.
    p = files::path_of(stored, root);
  } catch (const files::UploadError&) {
    return std::nullopt;
  }
  struct stat st {};
  // `stat` follows links, so this judges the file itself. It comes before the open because opening
  // a pipe could block.
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Opened just to learn whether reading is permitted; nothing is read, and the descriptor is
  // closed at once.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return p;
}

// A category outside the vocabulary gives an empty text, which the sheets show as a blank cell.
std::string tax_line(const std::string& category) {
  for (const auto& [key, label] : vocab::EXPENSE_TAX_LINES)
    if (key == category) return label;
  return "";
}

// Beginnings of P&L cost labels, matched as prefixes in `expense_sheets`. If the wording of such a
// label changes at its start, its row drops off the category sheet until this list follows.
constexpr std::string_view WORKED_OUT[] = {
    "Payment fees and", "Inventory write-offs", "Disposed", "Affiliate", "Postage", "Less:", "Lots used up"};

}  // namespace

Receipts collect_receipts(db::Connection& conn, const std::string& start, const std::string& end,
                          const fs::path& root) {
  Receipts rec;
  // A receipt belongs by the date of its expense; with no expense, by the day its lot was
  // received; with neither, by its own date. So a receipt dated 2024-12-30 for an expense of
  // 2025-01-02 falls in 2025. Both ends of the period count, and undated receipts sort first.
  rec.rows = conn.execute(
                     "SELECT r.* FROM receipts r LEFT JOIN expenses e ON e.id = r.expense_id LEFT JOIN lots l ON "
                     "l.lot_id = r.lot_id WHERE (e.date BETWEEN ? AND ?) OR (r.expense_id IS NULL AND "
                     "l.date_received BETWEEN ? AND ?) OR (r.expense_id IS NULL AND r.lot_id IS NULL AND "
                     "r.receipt_date BETWEEN ? AND ?) ORDER BY COALESCE(r.receipt_date, ''), r.id",
                     {start, end, start, end, start, end})
                 .fetchall();
  // Names are compared in lower case because some file systems don't tell "Scan.pdf" from
  // "scan.pdf", and unpacking there would overwrite one with the other.
  std::set<std::string> taken;
  for (const auto& r : rec.rows) {
    const int64_t id = r["id"].as_int();
    const std::string filename = r["filename"].text_or_empty();
    const auto file = readable_file(r["stored_name"].text_or_empty(), root);
    // A missing file keeps its row and gets a remark in `arc` in place of a zip name, so later
    // lookups by receipt id still succeed.
    if (!file) {
      rec.missing.push_back(filename);
      rec.arc[id] = "(file missing: " + filename + ")";
      continue;
    }
    const std::string folder = "Receipts/" + month_folder(r["receipt_date"]) + "/";
    const std::string base = files::_slug(filename, "receipt");
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    std::string name = folder + base;
    // `n` goes up before it is used: a second "scan.pdf" in the same month becomes "scan (2).pdf",
    // and a third tries (2), then takes (3). The number goes before the extension so the file
    // still opens with the right program.
    for (int n = 1; taken.count(text::lower(name));) name = folder + stem + " (" + std::to_string(++n) + ")" + ext;
    taken.insert(text::lower(name));
    rec.arc[id] = name;
    rec.found.push_back({id, name, *file});
  }
  // Runs after the first loop because it needs the names in `arc`. Remarks for missing files are
  // grouped too, so the expense's row shows them.
  for (const auto& r : rec.rows) {
    const Value e = r["expense_id"];
    // An expense id of 0 is taken as no expense, the same as null.
    if (e.is_none() || (e.is_number() && e.as_real() == 0)) continue;
    rec.by_expense[e.as_int()].push_back(rec.arc[r["id"].as_int()]);
  }
  return rec;
}

size_t expense_sheets(Build& b, const Receipts& rec) {
  Book& book = b.book;
  const auto exp =
      b.conn.execute("SELECT * FROM expenses WHERE date BETWEEN ? AND ? ORDER BY date, id", {b.start, b.end})
          .fetchall();
  Sheet& ws = book.sheet("Expenses",
                         {"Date", "Category", "Tax-form line (Schedule C)", "Paid to", "Amount", "Notes", "Receipt"},
                         {12, 20, 40, 24, 13, 40, 44});
  // Adds the amounts as stored; rounding to cents happens once, when the total row is written.
  double total = 0;
  for (const auto& e : exp) {
    const std::string category = e["category"].text_or_empty();
    std::string files;
    if (const auto it = rec.by_expense.find(e["id"].as_int()); it != rec.by_expense.end())
      for (const auto& a : it->second) files += (files.empty() ? "" : "; ") + a;
    book.row(ws,
             {_day(e["date"]), Cell::of(e["category"]), Cell(tax_line(category)), Cell::of(e["payee_vendor"]),
              Cell::of(e["amount"]), Cell::of(e["notes"]), Cell(files)},
             {5});
    total += amount_or_0(e["amount"]);
  }
  book.row(ws, {Cell("Total"), Cell(""), Cell(""), Cell(""), Cell(total)}, {5}, true);
  // Counts over the whole table, since an expense without a date can't match any period and would
  // otherwise go unnoticed.
  const int64_t undated =
      b.conn.execute("SELECT COUNT(*) FROM expenses WHERE COALESCE(date, '') = ''").scalar().as_int();
  if (undated > 0) {
    const bool one = undated == 1;
    b.notes.push_back(std::to_string(undated) + " expense" + (one ? "" : "s") + " with no date " +
                      (one ? "is" : "are") + " in no period: date " + (one ? "it" : "them") + " on the Expenses page.");
  }

  // By category and month.
  std::vector<std::string> cats;
  // `erase` reports whether the category was present, so the vocabulary's categories come first in
  // its own order and those left in `seen` are the ones it doesn't know. A category unused in the
  // period gets no row.
  std::set<std::string> seen;
  for (const auto& e : exp) seen.insert(e["category"].text_or_empty());
  for (const auto& c : vocab::EXPENSE_CATEGORIES)
    if (seen.erase(c)) cats.push_back(c);
  cats.insert(cats.end(), seen.begin(), seen.end());  // a std::set is in byte order
  const Layout cols = month_columns({{"Category", "Tax-form line (Schedule C)"}, {20, 40}}, b.months, 12);
  Sheet& cs = book.sheet("Expenses by category", cols.head, cols.widths, "C3");
  // Two leading columns, the months, then the total: with 12 months the months fill columns 3 to
  // 14 and the total is column 15.
  const int total_col = static_cast<int>(b.months.size()) + 3;
  std::set<int> money;
  for (int c = 3; c <= total_col; ++c) money.insert(c);
  for (const auto& c : cats) {
    Cells cells{Cell(c), Cell(tax_line(c))};
    double all = 0;
    for (const auto& m : b.months) {
      double sum = 0;
      for (const auto& e : exp) {
        if (e["category"].text_or_empty() != c) continue;
        const std::string d = e["date"].text_or_empty();
        // ISO days sort as text in calendar order, so plain string comparison is enough. Both ends
        // of the month count.
        if (d >= m.first && d <= m.last) sum += amount_or_0(e["amount"]);
      }
      cells.emplace_back(sum);
      all += sum;
    }
    cells.emplace_back(all);
    book.row(cs, cells, money);
  }
  book.row(cs, {});
  book.row(cs, {Cell("Costs the app works out (on the P&L, not typed in as expenses)")}, {}, true);
  for (const auto& [label, amount] : b.p.opex) {
    const bool listed = std::any_of(std::begin(WORKED_OUT), std::end(WORKED_OUT),
                                    [&](std::string_view pre) { return label.rfind(pre, 0) == 0; });
    // The prefix "Less:" would let the shipping line in, so it is turned away by name.
    if (!listed || label.rfind("Less: shipping charged", 0) == 0) continue;
    Cells cells{Cell(label), Cell("")};
    // Empty texts fill the month columns so that the amount lands under the total; these costs
    // aren't split by month here.
    for (size_t i = 0; i < b.months.size(); ++i) cells.emplace_back("");
    cells.emplace_back(amount);
    book.row(cs, cells, {total_col});
  }
  return exp.size();
}

// Needs the same `rec` that `collect_receipts` filled: `at` throws for a receipt id without an
// entry in `arc`. A note about missing files goes to `b.notes`, so whatever shows the notes has to
// come after this.
void receipts_sheet(Build& b, const Receipts& rec) {
  if (!rec.missing.empty()) {
    const size_t n = rec.missing.size();
    std::string names;
    // Names at most ten files: with 12 missing, the note gives the count 12, ten names and an
    // ellipsis.
    for (size_t i = 0; i < std::min<size_t>(n, 10); ++i) names += (i ? ", " : "") + rec.missing[i];
    if (n > 10) names += " …";
    b.notes.push_back(std::to_string(n) + " receipt file" + (n == 1 ? "" : "s") + " listed in the app " +
                      (n == 1 ? "is" : "are") + " missing from the Receipts folder: " + names + ".");
  }
  Sheet& ws =
      b.book.sheet("Receipts", {"Date", "Kind", "Vendor", "Amount", "Reference", "Lot", "Expense", "File in this zip"},
                   {12, 10, 24, 12, 18, 18, 9, 60});
  for (const auto& r : rec.rows)
    b.book.row(ws,
               {_day(r["receipt_date"]), Cell::of(r["doc_type"]), Cell::of(r["vendor"]), Cell::of(r["amount"]),
                Cell::of(r["reference"]), Cell::of(r["lot_id"]), Cell::of(r["expense_id"]),
                Cell(rec.arc.at(r["id"].as_int()))},
               {4});
}

}  // namespace kr::yearend
