// kestrum-dev yearend: the accountant's downloads of a database file.
//
//   yearend prefix DB                      the file-name prefix of the business
//   yearend build DB START END LABEL OUT   the year-end package copied to OUT;
//                                          prints its download name
//
// An error prints its text and exits 1.
#include "exchange/yearend/yearend.h"

#include <fstream>
#include <iostream>

#include "db/db.h"
#include "dev.h"
#include "exchange/exporter/prefix.h"

namespace yearend_verbs {

namespace {

int yearend_cmd(const std::vector<std::string>& a) {
  if (a.size() >= 2 && a[0] == "prefix") {
    auto conn = kr::db::connect(a[1]);
    std::cout << kr::exporter::file_prefix(*conn) << "\n";
    return 0;
  }
  if (a.size() >= 6 && a[0] == "build") {
    auto conn = kr::db::connect(a[1]);
    try {
      kr::yearend::Package p = kr::yearend::build(*conn, a[2], a[3], a[4]);
      std::ofstream out(a[5], std::ios::binary);
      char buf[65536];
      uint64_t at = 0;
      for (int64_t n; (n = p.read_at(at, buf, sizeof buf)) > 0; at += static_cast<uint64_t>(n))
        out.write(buf, static_cast<std::streamsize>(n));
      std::cout << p.name() << "\n";
    } catch (const kr::Error& e) {
      std::cout << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("yearend", "prefix DB\nbuild DB START END LABEL OUT", yearend_cmd, "prefix", "build");

}  // namespace

}  // namespace yearend_verbs
