/*
 * Turns a label file into a table of text and guesses what its columns mean. The file name picks
 * one of two readers, both of which return plain rows of strings; a common last step drops blank
 * rows, takes the first one left as the header and fits the others to its width. Detection looks
 * at the headers alone. Fields claim columns one after another in their listed order, so an
 * earlier field can take a column that a later one would also have matched.
 */
#include "shipping/shipments.h"

#include <cmath>

#include "core/clock.h"
#include "core/num.h"
#include "core/re.h"
#include "core/text.h"
#include "sheet/csv_read.h"

namespace kr::shipping {

const std::vector<Field>& FIELDS() {
  // Both orders matter: a field's place decides when it may claim a column, and a hint's place
  // settles ties between equally good matches.
  static const std::vector<Field> fields{
      {"tracking",
       "Tracking number",
       {"tracking number", "tracking #", "tracking no", "tracking", "tracking id", "trackingnumber", "tracking code"}},
      {"order",
       "Order number",
       {"order id", "order number", "order #", "order no", "order", "orderid", "reference", "reference 1", "ref",
        "custom reference", "external id", "memo"}},
      {"date",
       "Date shipped",
       {"ship date", "shipped date", "date shipped", "shipped on", "shipment date", "label date", "label created",
        "created date", "created", "date created", "print date", "date"}},
      {"carrier", "Carrier", {"carrier", "carrier name", "shipping carrier", "provider"}},
      {"service", "Service", {"service", "mail class", "shipping service", "service level", "class"}},
      {"cost",
       "Postage paid",
       {"cost", "postage", "label cost", "postage cost", "shipping cost", "total cost", "shipment cost", "rate",
        "postage paid", "label price", "shipping paid"}},
      {"name",
       "Recipient",
       {"recipient", "recipient name", "ship to name", "ship to - name", "to name", "name", "full name"}},
      {"zip",
       "Recipient ZIP",
       {"zip", "zipcode", "zip code", "postal code", "to zip", "ship to - postal code", "recipient zip",
        "recipient postal code", "postcode"}},
      {"email",
       "Recipient email",
       {"email", "recipient email", "email address", "ship to email", "ship to - email", "customer email", "to email",
        "buyer email"}},
      {"address",
       "Recipient street",
       {"address line 1", "address 1", "address1", "ship to - address 1", "street", "recipient address", "address"}},
  };
  return fields;
}

const std::map<std::string, std::vector<std::string_view>, std::less<>>& _NOT_FOR() {
  // The words match inside longer ones, so "insur" covers both "insured" and "insurance", and "2"
  // keeps "address 2" from being taken as the street. The keys must be spelled as in FIELDS; a
  // field without an entry rules nothing out.
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> words{
      {"date", {"order date", "delivered", "delivery", "estimated"}},
      {"order", {"order date", "order total"}},
      {"cost", {"insur", "declared", "value", "order", "item", "unit", "product", "subtotal", "tax"}},
      {"name", {"company", "product", "item", "file", "sender", "from"}},
      {"email", {"sender", "from", "store", "seller"}},
      {"address", {"2", "email", "from", "return"}},
  };
  return words;
}

std::string _cell(const sheet::Cell& v) {
  if (const auto* dt = std::get_if<sheet::DateTime>(&v)) return clock::iso(dt->day);
  if (const auto* d = std::get_if<clock::Day>(&v)) return clock::iso(*d);
  if (const auto* x = std::get_if<double>(&v)) {
    // Tracking and order numbers may arrive as floats: 12345.0 becomes "12345". Infinity equals
    // its own truncation, hence the finite test first, and zero is handled apart so that minus
    // zero also reads "0".
    if (std::isfinite(*x) && std::trunc(*x) == *x) return *x == 0 ? "0" : num::fixed(*x, 0);
    return num::repr(*x);
  }
  return sheet::cell_text(v);
}

std::string _norm(std::string_view h) {
  static const re::Pattern underscores("_+");
  static const re::Pattern blanks(R"(\s+)");
  // Underscores go before blanks: "Ship_ Date" holds two spaces after the first pass, and the
  // second makes it "ship date".
  return blanks.sub(" ", underscores.sub(" ", text::lower(text::strip(h))));
}

Columns detect_columns(const std::vector<std::string>& headers) {
  std::vector<std::string> norm;
  norm.reserve(headers.size());
  for (const auto& h : headers) norm.push_back(_norm(h));
  std::vector<bool> taken(headers.size(), false);
  Columns out;
  for (const auto& field : FIELDS()) {
    auto excluded = _NOT_FOR().find(field.key);
    // (score, rank, column) of the best candidate so far.
    int best_score = 0, best_rank = 0, best_col = -1;
    for (size_t i = 0; i < norm.size(); ++i) {
      const std::string& n = norm[i];
      // Skipping taken columns is what keeps two fields from sharing one.
      if (taken[i] || n.empty()) continue;
      bool ruled_out = false;
      if (excluded != _NOT_FOR().end())
        for (auto w : excluded->second)
          if (text::contains(n, w)) ruled_out = true;
      if (ruled_out) continue;
      for (size_t rank = 0; rank < field.hints.size(); ++rank) {
        const std::string_view hint = field.hints[rank];
        int score = 0;
        // An exact header scores 3, one that starts or ends with the hint 2, and one holding it as
        // whole words 1. So "separate fee" does not match "rate".
        if (n == hint)
          score = 3;
        else if (text::starts_with(n, hint) || text::ends_with(n, hint))
          score = 2;
        else if (re::search("\\b" + re::escape(hint) + "\\b", n))
          score = 1;
        if (score == 0) continue;
        const int r = static_cast<int>(rank);
        // Score comes first, then the hint's rank, then the leftmost column. For cost, "Total
        // Cost" and "Postage" both score 3, but "postage" stands earlier in the hints and wins.
        if (score > best_score || (score == best_score && r < best_rank)) {
          best_score = score;
          best_rank = r;
          best_col = static_cast<int>(i);
        }
      }
    }
    if (best_col >= 0) {
      out.emplace(std::string(field.key), best_col);
      taken[static_cast<size_t>(best_col)] = true;
    }
  }
  return out;
}

namespace {

std::vector<std::vector<std::string>> workbook_rows(std::string_view blob) {
  const xlsx::Source source = xlsx::Source::bytes(std::string(blob));
  // The guard has to run before the workbook is opened, so that a file over the limits is refused
  // first.
  xlsx::xlsx_check(source, 8);
  xlsx::Workbook book(source);
  std::vector<std::vector<std::string>> out;
  for (auto& row : xlsx::sheet_rows(book, 0)) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    // _cell expects a value, so empty cells are turned into empty text here.
    for (const auto& c : row) cells.push_back(std::holds_alternative<std::monostate>(c) ? std::string() : _cell(c));
    out.push_back(std::move(cells));
  }
  return out;
}

std::vector<std::vector<std::string>> text_rows(std::string_view blob) {
  const std::string text = sheet::decode_text_file(blob);
  const sheet::Dialect dialect = sheet::sniff(text::cut(text, 4096)).value_or(sheet::Dialect{});
  sheet::CsvReader reader(text, dialect);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> record;
  while (reader.next(record)) {
    // Tested before a record is added, so MAX_ROWS + 1 records fit, a header and MAX_ROWS rows,
    // and the next one throws. Blank records count too, as they are dropped only later.
    if (out.size() > static_cast<size_t>(MAX_ROWS))
      throw ReadError("it has more than " + num::grouped(MAX_ROWS) + " rows");
    // Cells beyond the limit are cut without an error; shorter records keep their width.
    if (record.size() > static_cast<size_t>(MAX_COLS)) record.resize(MAX_COLS);
    out.push_back(std::move(record));
  }
  return out;
}

bool blank(const std::vector<std::string>& row) {
  for (const auto& c : row)
    if (!text::strip(c).empty()) return false;
  return true;
}

}  // namespace

Table read_table(std::string_view filename, std::string_view blob) {
  const std::string name = text::lower(filename);
  const bool workbook = text::ends_with(name, ".xlsx") || text::ends_with(name, ".xlsm");
  std::vector<std::vector<std::string>> raw = workbook ? workbook_rows(blob) : text_rows(blob);
  Table t;
  bool header = true;
  for (auto& row : raw) {
    if (blank(row)) continue;
    if (header) {
      // Only empty headers at the end are removed. "Order,,Cost,," keeps three, with the empty one
      // in the middle, so that positions still line up with the cells.
      for (const auto& c : row) t.headers.push_back(text::strip(c));
      while (!t.headers.empty() && t.headers.back().empty()) t.headers.pop_back();
      header = false;
      continue;
    }
    // Starting from empty cells at the header's width pads short rows and cuts long ones.
    std::vector<std::string> cells(t.headers.size());
    for (size_t i = 0; i < cells.size() && i < row.size(); ++i) cells[i] = text::strip(row[i]);
    t.rows.push_back(std::move(cells));
  }
  return t;
}

}  // namespace kr::shipping
