// kestrum-dev coa autofill: filling a lot from a document stored on it, as
// a person with sign-in off would see it.
//
//   coa autofill DATA_DIR LOT DOC_ID [--fields FILE]
//       reads the document (or takes the field record from FILE, JSON:
//       key -> {value, confidence, evidence}), fills the lot, and prints
//       each note ("category<TAB>text"), then the lot's rows in lots, coa,
//       coa_files and coa_reports before and after, one JSON object a line.
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/autofill.h"
#include "lots/proposals.h"
#include "paths/paths.h"

namespace coa_autofill_verbs {

namespace {

using kr::Value;

void print_rows(kr::db::Connection& c, const char* when, const std::string& lot_id) {
  for (const char* table : {"lots", "coa", "coa_files", "coa_reports"})
    for (const auto& row :
         c.execute(std::string("SELECT * FROM ") + table + " WHERE lot_id = ? ORDER BY rowid", {Value(lot_id)})
             .fetchall_values())
      std::cout << when << "\t" << table << "\t" << kr::json::dumps(row) << "\n";
}

int autofill(const std::vector<std::string>& a) {
  if (a.size() != 4 && !(a.size() == 6 && a[4] == "--fields")) return 2;
  std::optional<kr::coa::FieldRecord> fields;
  if (a.size() == 6) {
    std::ifstream in(a[5]);
    std::stringstream body;
    body << in.rdbuf();
    auto parsed = kr::json::parse(body.str());
    if (!in || !parsed || !parsed->is_object()) {
      std::cerr << "not a JSON object: " << a[5] << "\n";
      return 1;
    }
    fields = kr::lots::field_record(Value::from_json(*parsed));
  }
  const int64_t doc_id = std::stoll(a[3]);
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  auto conn = kr::db::connect();
  print_rows(*conn, "before", a[2]);
  const auto notes =
      kr::lots::coa_autofill(*conn, a[2], doc_id, fields, "/coa/document/" + std::to_string(doc_id) + "/read");
  for (const auto& n : notes) std::cout << "note\t" << n.category << "\t" << n.text << "\n";
  print_rows(*conn, "after", a[2]);
  return 0;
}

int autofill_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(autofill, a); }

}  // namespace

KR_DEV_COMMAND("coa", "autofill DATA_DIR LOT DOC_ID [--fields FILE]  fill a lot from a stored document: notes, rows",
               autofill_cmd, "autofill");

}  // namespace coa_autofill_verbs
