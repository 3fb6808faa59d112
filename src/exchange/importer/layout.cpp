/*
 * Holds the fixed facts the import rests on and the questions asked of a database before its
 * records are replaced. The tab table drives both the name lookup and the list of required tabs,
 * so a tab added there becomes required too. The count queries are walked in their order to word
 * what would be lost, and they are written to tolerate a database with an older schema.
 */
#include "exchange/importer/layout.h"

#include "core/num.h"
#include "core/text.h"

namespace kr::importer {

const std::vector<std::pair<std::string, std::string>> SHEET = {
    {"lots", "Inventory (Lots)"},  {"expenses", "Expenses"},        {"qc", "QC & Write-Offs"},
    {"movements", "Movement Log"}, {"products", "Product Catalog"}, {"vendors", "Vendor _ CDMO"},
    {"orders", "Orders"},          {"lines", "Order Lines"},        {"coa", "COA Library"},
    {"customers", "Customers"},
};

const std::string& sheet_name(std::string_view key) {
  for (const auto& [k, name] : SHEET)
    if (k == key) return name;
  throw kr::Error("No workbook tab for " + std::string(key));
}

// Built from SHEET when the program starts, so it has to stay below SHEET in this source: objects
// of one source file are initialised in the order they are defined.
const std::vector<std::string> REQUIRED_SHEETS = [] {
  std::vector<std::string> out;
  for (const auto& kv : SHEET) out.push_back(kv.second);
  out.push_back("P&L");
  out.push_back("Dashboard");
  return out;
}();

// Tries the four letters only where a word may begin, then steps one code point on. "Lab-test" and
// "Testing fee" match; "contest" and "pre_test" don't, as a letter or "_" comes before the "t". An
// empty note gives false.
bool TestingNote::search(std::string_view note) const {
  bool at_word_start = true;
  size_t i = 0;
  while (i < note.size()) {
    if (at_word_start && i + 4 <= note.size() && text::ascii_lower(note.substr(i, 4)) == "test") return true;
    const char32_t c = text::next_cp(note, i);
    at_word_start = !(text::is_alnum(c) || c == U'_');
  }
  return false;
}

const std::vector<std::pair<std::string, std::string>> APP_ONLY = {
    {"refund", "SELECT COUNT(*) FROM refunds"},
    {"payment screenshot", "SELECT COUNT(*) FROM payment_proofs"},
    {"store order link", "SELECT COUNT(*) FROM woo_orders WHERE order_id IS NOT NULL"},
    {"store customer link", "SELECT COUNT(*) FROM woo_customer_map"},
    {"EZFormz order link",
     "SELECT COUNT(*) FROM (SELECT ez_id FROM ezformz_orders WHERE order_id IS NOT NULL "
     "UNION SELECT substr(submission_id, 4) FROM jotform_submissions "
     "WHERE lower(substr(submission_id, 1, 3)) = 'ez:' AND order_id IS NOT NULL)"},
    {"store credit entry", "SELECT COUNT(*) FROM store_credit"},
    {"customer change", "SELECT COUNT(*) FROM customer_changes"},
    {"custom customer field", "SELECT COUNT(*) FROM customer_fields"},
};

namespace {

// An older file may lack a table or a column a count reads.
bool missing_schema(const db::DbError& e) {
  // The two cases are told apart from other database errors only by SQLite's message text.
  const std::string m = e.what();
  return m.find("no such table") != std::string::npos || m.find("no such column") != std::string::npos;
}

}  // namespace

std::vector<std::string> app_only_records(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& [label, sql] : APP_ONLY) {
    int64_t n = 0;
    try {
      n = conn.execute(sql).scalar().as_int();
    } catch (const db::DbError& e) {
      if (!missing_schema(e)) throw;
      continue;
    }
    if (n == 0) continue;
    // "entry" becomes "entries", not "entrys".
    const bool y = label.size() > 1 && label.back() == 'y';
    // Two of "store credit entry" give "2 store credit entries" and one gives "1 store credit
    // entry"; the other labels just take an "s".
    out.push_back(num::grouped(n) + " " +
                  (n != 1 && y ? label.substr(0, label.size() - 1) + "ies" : label + (n == 1 ? "" : "s")));
  }
  return out;
}

bool has_business(db::Connection& conn) {
  return conn.execute("SELECT EXISTS (SELECT 1 FROM lots) OR EXISTS (SELECT 1 FROM orders)").scalar().as_int() != 0;
}

}  // namespace kr::importer
