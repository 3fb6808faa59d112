// The full export workbook: the whole dataset at one moment in one file for
// the accountant. The P&L worked out now, its splits by payment method and
// by store for all time and each year, one sheet per export table or view
// with its derived columns, and the findings of the last workbook import.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"

namespace kr::exporter {

// What one build wrote, for the developer tools and the benchmarks.
struct BookReport {
  std::vector<std::string> sheets;
  size_t formats = 0;  // the writer's formats: one per distinct look
};

// The workbook's bytes, every sheet read from one private copy of `conn`
// taken when the build begins and closed on every path. Written as a stream
// to a private file in the data folder, removed before returning. Typed text
// is always a text cell, never a formula. Nothing is caught: a database or
// writer failure passes on and no workbook is given.
std::string to_xlsx(db::Connection& conn, BookReport* report = nullptr);
// The same saved at `path` (it appears there only once whole), returned.
std::filesystem::path to_xlsx(db::Connection& conn, const std::filesystem::path& path, BookReport* report = nullptr);

}  // namespace kr::exporter
