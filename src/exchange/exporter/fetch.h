// Reading one export source whole: its column names and its rows, each row
// read by position or by exact column name, each value in the storage class
// SQLite holds it in (25 and 25.0 stay apart, a blob stays a blob).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::exporter {

// An export that can't go ahead; the message is the operator's.
class ExportError : public kr::Error {
 public:
  using kr::Error::Error;
};

// Column name to position, shared by every row of one read. Where a name
// occurs twice the later position counts.
using ColumnIndex = std::unordered_map<std::string, size_t>;

class Row {
 public:
  Row(std::shared_ptr<const ColumnIndex> index, std::vector<Value> values, std::vector<bool> blobs)
      : index_(std::move(index)), values_(std::move(values)), blobs_(std::move(blobs)) {}
  size_t size() const { return values_.size(); }
  // By position from 0; std::out_of_range past the end.
  const Value& operator[](size_t i) const { return values_.at(i); }
  // By the column's exact name; std::out_of_range for a name the read lacks.
  const Value& operator[](std::string_view name) const;
  // Whether the value at `i` was stored as a blob (its bytes are the text).
  bool is_blob(size_t i) const { return i < blobs_.size() && blobs_[i]; }
  std::vector<Value>::const_iterator begin() const { return values_.begin(); }
  std::vector<Value>::const_iterator end() const { return values_.end(); }

 private:
  std::shared_ptr<const ColumnIndex> index_;
  std::vector<Value> values_;
  std::vector<bool> blobs_;  // empty when the row holds no blob
};

struct Fetched {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// The sources the exports may read: those of vocab::EXPORT_TABLES in order,
// then the workbook import's findings.
const std::vector<std::string>& export_sources();
bool is_export_source(std::string_view source);

// The sort terms of the sources read in order; every other source is read
// in the order the database gives.
inline const std::vector<std::pair<std::string_view, std::string_view>> EXPORT_ORDER{
    {"v_order_line_full", "order_id, line_number"},
    {"v_order_line", "order_id, line_number"},
};

// Every row of `source` on `conn`, read at once. The orders' rows say
// "Shipped" for a Pending order with a ship date (nothing is written). A
// source outside export_sources() is refused with ExportError before any
// read; a database failure passes on.
Fetched _fetch(db::Connection& conn, std::string_view source);

}  // namespace kr::exporter
