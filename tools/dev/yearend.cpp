// kestrum-dev yearend: the accountant's year-end package of a data folder.
//
//   yearend prefix DB                  the file-name prefix of the business
//   yearend build DATA_DIR START END LABEL --out FILE
//                                      writes the package to FILE; prints its
//                                      download name, each entry with its
//                                      method ("stored"/"deflated") and size,
//                                      then the Read me sheet's notes
//   yearend months START END           the period's months, one a line:
//                                      first, last and label, tab-separated
//   yearend pnl-lines DATA_DIR START END [--every]
//                                      the P&L rows as JSON
//   yearend receipts DATA_DIR START END
//                                      each collected receipt's id and arc
//                                      text, then "missing:" and the names
//
// An error prints its text and exits 1.
#include "exchange/yearend/yearend.h"

#include <zip.h>

#include <fstream>
#include <iostream>

#include "calc/reports/pnl.h"
#include "db/db.h"
#include "dev.h"
#include "exchange/archive/reader.h"
#include "exchange/exporter/prefix.h"
#include "exchange/xlsx/xlsx.h"
#include "exchange/yearend/sheets.h"
#include "files/files.h"
#include "nlohmann/json.hpp"
#include "paths/paths.h"
#include "platform/library.h"

namespace kr::dev::yearend_tool {

std::unique_ptr<kr::db::Connection> open_data(const std::string& data_dir) {
  ::setenv("KR_DATA_DIR", data_dir.c_str(), 1);
  kr::paths::load();
  return kr::db::connect();
}

int build(const std::vector<std::string>& a) {
  if (a.size() < 7 || a[5] != "--out") return 2;
  auto conn = open_data(a[1]);
  kr::yearend::Package p = kr::yearend::build(*conn, a[2], a[3], a[4]);
  {
    std::ofstream out(a[6], std::ios::binary);
    char buf[65536];
    uint64_t at = 0;
    for (int64_t n; (n = p.read_at(at, buf, sizeof buf)) > 0; at += static_cast<uint64_t>(n))
      out.write(buf, static_cast<std::streamsize>(n));
  }
  std::cout << p.name() << "\n";
  kr::archive::Reader zip{std::filesystem::path(a[6])};
  for (int64_t i = 0; i < zip.count(); ++i) {
    zip_stat_t st;
    KR_LIBRARY_FUNCTION(kr::platform::libzip(), zip_stat_index)(zip.get(), static_cast<zip_uint64_t>(i), 0, &st);
    std::cout << st.name << "\t" << (st.comp_method == ZIP_CM_STORE ? "stored" : "deflated") << "\t" << st.size << "\n";
  }
  const auto book = zip.find(zip.count() > 0 ? std::string(zip.member(0).name) : "");
  if (book) {
    kr::xlsx::Workbook wb(kr::xlsx::Source::bytes(kr::archive::read_member(zip, *book)));
    bool notes = false;
    wb.each_row(0, 1, [&](std::vector<kr::sheet::Cell>& row) {
      const auto* s = std::get_if<std::string>(&row[0]);
      const std::string t = s ? *s : "";
      if (notes && !t.empty()) std::cout << "note: " << t.substr(2) << "\n";
      if (t == "Worth a look before filing:") notes = true;
      return true;
    });
  }
  return 0;
}

int yearend_cmd(const std::vector<std::string>& a) {
  try {
    if (a.size() >= 2 && a[0] == "prefix") {
      auto conn = kr::db::connect(a[1]);
      std::cout << kr::exporter::file_prefix(*conn) << "\n";
      return 0;
    }
    if (a.size() >= 1 && a[0] == "build") return build(a);
    if (a.size() >= 3 && a[0] == "months") {
      for (const auto& m : kr::yearend::_months(a[1], a[2]))
        std::cout << m.first << "\t" << m.last << "\t" << m.label << "\n";
      return 0;
    }
    if (a.size() >= 4 && a[0] == "pnl-lines") {
      auto conn = open_data(a[1]);
      const bool every = a.size() >= 5 && a[4] == "--every";
      nlohmann::ordered_json out = nlohmann::ordered_json::array();
      for (const auto& l : kr::yearend::pnl_lines(kr::calc::pnl(*conn, kr::calc::Window{a[2], a[3]}), every))
        out.push_back({l.label, l.value ? nlohmann::ordered_json(*l.value) : nlohmann::ordered_json(), l.kind});
      std::cout << out.dump(2) << "\n";
      return 0;
    }
    if (a.size() >= 4 && a[0] == "receipts") {
      auto conn = open_data(a[1]);
      const auto rec = kr::yearend::collect_receipts(*conn, a[2], a[3], kr::files::roots()->receipt);
      for (const auto& r : rec.rows) std::cout << r["id"].as_int() << "\t" << rec.arc.at(r["id"].as_int()) << "\n";
      std::cout << "missing:\n";
      for (const auto& m : rec.missing) std::cout << m << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
  return 2;
}

KR_DEV_COMMAND("yearend",
               "prefix DB\nbuild DATA_DIR START END LABEL --out FILE\nmonths START END\n"
               "pnl-lines DATA_DIR START END [--every]\nreceipts DATA_DIR START END",
               yearend_cmd, "prefix", "build", "months", "pnl-lines", "receipts");

}  // namespace kr::dev::yearend_tool
