// The editable workbook and its blank template downloaded through the real
// server: names, media type, and the sheets inside.
#include <gtest/gtest.h>

#include <filesystem>

#include "as_person.h"
#include "core/clock.h"
#include "exchange/xlsx/xlsx.h"
#include "web/http.h"

namespace kr::integration {
namespace workbook_downloads_test {

namespace fs = std::filesystem;

// Downloads two workbooks over HTTP and checks the status, the headers and the sheets parsed back
// out of the body, then repeats the requests as four signed-in roles. Each test starts its own
// AppServer. The first seeds one vendor straight into the database, so that the two workbooks can
// be told apart by their rows.
const char* const XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

TEST(DataDownloads, TheEditableWorkbookAndTheTemplate) {
  // The pin comes before the server and the requests because the editable file's name carries the
  // time: noon on 15 March 2026 gives 20260315-1200.
  clock::Pin pin(kr::testing::local_noon(2026, 3, 15));
  AppServer s(every_page);
  {
    auto c = db::connect();
    db::set_meta(*c, "company_name", Value("Acme Peptides, Inc."));
    c->execute("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V001', 'Northwind')");
    // Committed before the block lets the connection go, so that the requests below find the rows.
    c->commit();
  }
  Browser b = browser(s);
  struct Case {
    std::string path, name;
    size_t sheets;
  } cases[] = {
      {"/export/editable.xlsx", "Acme_Peptides_Inc_editable_20260315-1200.xlsx", 59},
      {"/export/template.xlsx", "Acme_Peptides_Inc_blank_template.xlsx", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = b.get(c.path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 300);
    EXPECT_EQ(r->get_header_value("Content-Type"), XLSX_TYPE);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), web::attachment_disposition(c.name));
    const xlsx::Workbook book(xlsx::Source::bytes(r->body));
    ASSERT_EQ(book.sheet_names().size(), c.sheets);
    EXPECT_EQ(book.sheet_names()[2], "vendors");
    std::vector<std::vector<sheet::Cell>> vendors;
    book.each_row(2, 2, [&](std::vector<sheet::Cell>& row) {
      vendors.push_back(row);
      return true;
    });
    // The sheet count tells the cases apart: the editable workbook yields one row more than the
    // template, the seeded vendor.
    EXPECT_EQ(vendors.size(), c.sheets == 59 ? 2u : 1u);
  }
  // The mark the first download made is kept.
  EXPECT_EQ(scalar("SELECT length(v) FROM meta WHERE k = 'data_id'"), Value(int64_t{32}));
  // A name that still starts with .workbook- here would be a working file that outlived its
  // request.
  for (const auto& e : fs::recursive_directory_iterator(s.data().path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".workbook-")) << e.path();
}

// The workbook holds every record, money included: only people who may
// export and see the money get it.
TEST(DataDownloads, WhoMayDownload) {
  AppServer s(every_page);
  const int64_t owner = make_user("olive", "owner");
  const int64_t manager = make_user("mona", "manager");
  const int64_t reader = make_user("rita", "read_only");
  const int64_t clerk = make_user("cora", "order_entry");
  Browser o = browser(s, owner), m = browser(s, manager), r = browser(s, reader), cl = browser(s, clerk);
  for (const char* path : {"/export/editable.xlsx", "/export/template.xlsx"}) {
    for (Browser* who : {&o, &m}) EXPECT_EQ(who->get(path)->status, 200) << path;
    // The template is refused to these two roles as well, though it carries no vendor row.
    for (Browser* who : {&r, &cl}) EXPECT_EQ(who->get(path)->status, 403) << path;
  }
}

}  // namespace workbook_downloads_test
}  // namespace kr::integration
