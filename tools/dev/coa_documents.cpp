// kestrum-dev coa: what is done to stored COA documents, and the lot's
// flag, on a data folder, as the lot page's forms do it; and what a
// lab-results page key shows.
//
//   coa verify DATA_DIR DOC_ID
//   coa delete-document DATA_DIR DOC_ID
//   coa publish DATA_DIR DOC_ID on|off [--confirm-lot]
//   coa publish-lot DATA_DIR LOT
//   coa flag DATA_DIR LOT STATUS [--log TEXT]
//       each prints its messages ("category<TAB>text"), then the document's
//       or lot's rows after it, one JSON object a line
//   coa public DATA_DIR KEY
//       the groups the page of the key lists and the store name it shows,
//       as JSON; "not found" when the key opens no page
#include "lots/coa_documents.h"

#include <filesystem>
#include <iostream>

#include "coa_share/public_page.h"
#include "core/json.h"
#include "db/db.h"
#include "dev.h"
#include "files/files.h"
#include "fixtures.h"
#include "lots/coa_pages.h"
#include "paths/paths.h"

namespace coa_documents_verbs {

namespace {

using kr::Value;

void say(const kr::lots::CoaNote& n) { std::cout << n.category << "\t" << n.text << "\n"; }

void rows(kr::db::Connection& c, const char* sql, const Value& key) {
  for (const auto& row : c.execute(sql, {key}).fetchall_values()) std::cout << kr::json::dumps(row) << "\n";
}

std::unique_ptr<kr::db::Connection> open(const std::string& data_dir) {
  ::setenv("KR_DATA_DIR", data_dir.c_str(), 1);
  kr::paths::load();
  return kr::db::connect();
}

// The data folder's own document folders, as the fixture business lays
// them out beside its database.
kr::files::Roots roots_of(const std::string& data_dir) {
  return kr::files::Roots::in_data_folder(std::filesystem::absolute(data_dir));
}

std::optional<kr::Map> document(kr::db::Connection& c, const std::string& id) {
  auto row = kr::lots::coa_document(c, std::stoll(id));
  if (!row) std::cout << "no document " << id << "\n";
  return row;
}

int run(const std::vector<std::string>& a) {
  if (a.size() < 3) return 2;
  const std::string& verb = a[0];
  kr::files::UseRoots in_folder(roots_of(a[1]));
  auto c = open(a[1]);
  if (verb == "verify" && a.size() == 3) {
    auto row = document(*c, a[2]);
    if (!row) return 1;
    say(kr::lots::verify_document(*row));
    return 0;
  }
  if (verb == "delete-document" && a.size() == 3) {
    auto row = document(*c, a[2]);
    if (!row) return 1;
    say(kr::lots::delete_document(*c, *row));
    rows(*c, "SELECT id, file_id, lot_id FROM coa_reports WHERE lot_id = ? ORDER BY id", row->get("lot_id"));
    return 0;
  }
  if (verb == "publish" && (a.size() == 4 || a.size() == 5) && (a[3] == "on" || a[3] == "off")) {
    auto row = document(*c, a[2]);
    if (!row) return 1;
    const auto done = kr::lots::publish_document(*c, *row, a[3] == "on", kr::dev::flag(a, "--confirm-lot"));
    say(done.note);
    rows(*c, "SELECT id, published, lot_mismatch FROM coa_files WHERE id = ?", row->get("id"));
    return done.refused ? 1 : 0;
  }
  if (verb == "publish-lot" && a.size() == 3) {
    for (const auto& n : kr::lots::publish_lot(*c, a[2])) say(n);
    rows(*c, "SELECT id, doc_type, published, lot_mismatch FROM coa_files WHERE lot_id = ? ORDER BY id", Value(a[2]));
    return 0;
  }
  if (verb == "flag" && (a.size() == 4 || a.size() == 6)) {
    const auto set = kr::lots::set_coa_flag(*c, a[2], a[3], kr::dev::option(a, "--log").value_or(""));
    using Outcome = kr::lots::FlagSet::Outcome;
    if (set.outcome == Outcome::bad_status) {
      std::cout << "not a flag status: " << a[3] << "\n";
      return 1;
    }
    if (set.outcome == Outcome::no_lot) {
      std::cout << "no lot " << a[2] << "\n";
      return 1;
    }
    say(set.note);
    rows(*c, "SELECT lot_id, flag_status, reconciliation_log FROM coa WHERE lot_id = ?", Value(a[2]));
    return 0;
  }
  if (verb == "public" && a.size() == 3) {
    auto page = kr::coa_share::public_page(*c, a[2]);
    if (!page) {
      std::cout << "not found\n";
      return 1;
    }
    std::cout << kr::json::dumps(Value(kr::Map{{"groups", Value(page->groups)},
                                               {"store_name", page->store_name ? Value(*page->store_name) : Value()}}))
              << "\n";
    return 0;
  }
  return 2;
}

int coa_documents_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(run, a); }

}  // namespace

KR_DEV_COMMAND("coa",
               "verify DATA_DIR DOC_ID  check a stored document's file against its fingerprint\n"
               "delete-document DATA_DIR DOC_ID  delete a document (its file with the last row naming it)\n"
               "publish DATA_DIR DOC_ID on|off [--confirm-lot]  share a document with customers, or stop\n"
               "publish-lot DATA_DIR LOT  publish every eligible certificate of a lot\n"
               "flag DATA_DIR LOT STATUS [--log TEXT]  set a lot's COA flag and log\n"
               "public DATA_DIR KEY  what the lab-results page of a key lists",
               coa_documents_cmd, "verify", "delete-document", "publish", "publish-lot", "flag", "public");

}  // namespace coa_documents_verbs
