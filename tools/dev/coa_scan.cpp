// kestrum-dev coa scan: the lab-link scan run to its end in the foreground.
//
//   coa scan DATA_DIR
//       reads the QR code of each certificate whose lot has no lab link
//       yet and prints each link stored ("found<TAB>lot<TAB>file<TAB>link"),
//       then "done N of TOTAL, found F".
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "fixtures.h"
#include "lots/link_scan.h"
#include "paths/paths.h"

namespace coa_scan_verbs {

namespace {

int scan(const std::vector<std::string>& a) {
  if (a.size() != 2) return 2;
  ::setenv("KR_DATA_DIR", a[1].c_str(), 1);
  kr::paths::load();
  std::vector<kr::lots::LinkTodo> todo;
  std::filesystem::path db_path;
  {
    auto conn = kr::db::connect();
    todo = kr::lots::_links_missing(*conn);
    db_path = conn->path();
  }
  int64_t done = 0, found = 0;
  kr::lots::_scan_links(db_path, todo, {},
                        {.done = [&] { ++done; },
                         .found =
                             [&](const kr::lots::LinkTodo& e, const std::string& link) {
                               ++found;
                               std::cout << "found\t" << e.lot_id << "\t" << e.filename << "\t" << link << "\n";
                             }});
  std::cout << "done " << done << " of " << todo.size() << ", found " << found << "\n";
  return 0;
}

int scan_cmd(const std::vector<std::string>& a) { return kr::dev::run_guarded(scan, a); }

}  // namespace

KR_DEV_COMMAND("coa", "scan DATA_DIR          read the lab links of stored COAs to the end: links, counts", scan_cmd,
               "scan");

}  // namespace coa_scan_verbs
