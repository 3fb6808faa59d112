// The sheets of the year-end workbook, each a step of the build on its one
// private copy of the database, in the order the build makes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "calc/reports/pnl.h"
#include "db/connection.h"
#include "exchange/yearend/book.h"

namespace kr::yearend {

// What every sheet step is given: the copy, the period, the book, the
// period's P&L worked out once, its months and the notes for the Read me
// sheet, which the steps append to in sheet order.
struct Build {
  db::Connection& conn;
  std::string start, end, label;
  Book& book;
  const calc::Pnl& p;
  std::vector<Month> months;
  std::vector<std::string>& notes;
};

// The period's receipts and where each file goes in the zip.
struct Receipts {
  struct Found {
    int64_t id = 0;
    std::string entry;  // "Receipts/<month>/<name>"
    std::filesystem::path file;
  };
  std::vector<db::Row> rows;           // by receipt date (undated first), then id
  std::map<int64_t, std::string> arc;  // id -> entry name or "(file missing: <name>)"
  std::vector<Found> found;            // in the order of `rows`
  std::vector<std::string> missing;    // uploaded names, in the order of `rows`
  std::map<int64_t, std::vector<std::string>> by_expense;
};

// Receipts whose file is not a readable regular file inside `root` count as
// missing; none of them stops the build.
Receipts collect_receipts(db::Connection& conn, const std::string& start, const std::string& end,
                          const std::filesystem::path& root);

void pnl_sheet(Build& b);
void pnl_by_month_sheet(Build& b);
void inventory_sheet(Build& b);
void balance_sheet_sheet(Build& b);
// Returns the number of the period's expenses.
size_t expense_sheets(Build& b, const Receipts& rec);
void stock_bought_sheet(Build& b);
void sales_tax_sheet(Build& b);
void money_received_sheet(Build& b);
void affiliate_payouts_sheet(Build& b);
void receipts_sheet(Build& b, const Receipts& rec);

}  // namespace kr::yearend
