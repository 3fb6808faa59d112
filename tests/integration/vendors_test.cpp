// The vendor pages through the real server: the list by spend, adds with
// the next id (also two at once), the return to the form that asked, the
// save and rename answers, and who may see them.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/app.h"
#include "as_person.h"

namespace kr::integration {
namespace vendors_test {

using nlohmann::ordered_json;

TEST(VendorPages, AddsReturnToTheFormThatAskedWithTheVendorFilledIn) {
  AppServer s(every_page);
  Browser b = browser(s);
  // The name is sent with spaces around it and with an id of its own. The row read back below is
  // V001|Borealis, so the name is trimmed and the posted X9 gives way to the next id.
  auto r = send(b, "/vendors",
                {{"vendor_name", "  Borealis  "}, {"vendor_id", "X9"}, {"next", "/supplier-orders/new?sku=BPC-10"}});
  EXPECT_EQ(r->status, 302);
  // The return address already has a query, so the vendor is joined on with an ampersand and the
  // sku stays in place.
  EXPECT_EQ(r->get_header_value("Location"), "/supplier-orders/new?sku=BPC-10&vendor=Borealis");
  EXPECT_EQ(scalar("SELECT vendor_id || '|' || vendor_name FROM vendors").str(), "V001|Borealis");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "Vendor V001 created.")}));
  // Refused: back on the list with the return address carried along.
  r = send(b, "/vendors", {{"vendor_name", "BOREALIS"}, {"next", "/supplier-orders/new"}});
  // BOREALIS differs from the stored Borealis only in case, which is enough to refuse it. No
  // vendor is filled in, and the return address stays so that a second try can still go back to
  // the form.
  EXPECT_EQ(r->get_header_value("Location"), "/vendors?next=/supplier-orders/new");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("error", "A vendor named BOREALIS already exists.")}));
  // An address outside the application is no return address.
  r = send(b, "/vendors", {{"vendor_name", "Nordic"}, {"next", "https://evil.example/x"}});
  EXPECT_EQ(r->get_header_value("Location"), "/vendors");
  // Borealis and Nordic: the refused name left no row, while dropping the outside address didn't
  // stop Nordic from being added.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendors").as_int(), 2);
  auto list = b.get("/vendors");
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find("Nordic"), std::string::npos);
}

TEST(VendorPages, TwoAddsAtOnceGetTwoIds) {
  AppServer s(every_page);
  // Each thread builds its browser first and then waits here for the other, so the two posts leave
  // as close together as possible.
  std::latch start(2);
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i)
    senders.emplace_back([&, i] {
      Browser b = browser(s);
      start.arrive_and_wait();
      send(b, "/vendors", {{"vendor_name", "Maker " + std::to_string(i)}});
    });
  // The threads use the server and the latch by reference, so both must end before the table is
  // read and before those go out of scope.
  for (auto& t : senders) t.join();
  // Either thread may get V001, so only the ids are compared, put in order by the inner SELECT.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(vendor_id, ',') FROM (SELECT vendor_id FROM vendors ORDER BY vendor_id)").str(),
            "V001,V002");
}

TEST(VendorPages, SaveAndRenameAnswers) {
  AppServer s(every_page);
  run("INSERT INTO vendors (vendor_id, vendor_name, whatsapp, telegram) VALUES ('V001', 'Supplier A', '+1 555 123 "
      "4567', '@maker'), ('V002', 'Other Co', NULL, NULL)");
  // Lots carry their maker as text, here in two spellings that differ in case. The page and the
  // rename below have to find both.
  run("INSERT INTO lots (lot_id, sku, cdmo, date_received) VALUES ('L-OLD', 'P', 'supplier a', '2026-01-01'), "
      "('L-NEW', 'P', 'Supplier A', '2026-03-01')");
  Browser b = browser(s);
  auto page = b.get("/vendors/V001");
  EXPECT_EQ(page->status, 200);
  // L-OLD is inserted first, so the order of insertion would put it first on the page too.
  EXPECT_LT(page->body.find("L-NEW"), page->body.find("L-OLD")) << "latest received first";
  // The link takes only the digits of the stored number: the plus sign and the spaces are gone.
  EXPECT_NE(page->body.find("https://wa.me/15551234567"), std::string::npos);
  // One post and what follows from it. An empty said means that only the start of the message is
  // checked, and name is what the table must hold afterwards.
  struct Case {
    httplib::Params form;
    std::string said, category, name;
  };
  // The cases run in order on the same vendor, so the rename that succeeds comes last. The third
  // sends a good name with a bad lead time: the name must stay too, so a refused save changes no
  // part of it.
  const Case cases[] = {
      {{{"vendor_name", " "}}, "Not saved: a vendor needs a name.", "error", "Supplier A"},
      {{{"vendor_name", "other CO"}}, "Not saved: there's already a vendor called other CO.", "error", "Supplier A"},
      {{{"vendor_name", "Supplier B"}, {"lead_time_days", "two weeks"}}, "", "error", "Supplier A"},
      {{{"vendor_name", " Supplier Alpha "}}, "Vendor saved.", "ok", "Supplier Alpha"},
  };
  for (const auto& c : cases) {
    auto r = send(b, "/vendors/V001/save", c.form);
    EXPECT_EQ(r->status, 302);
    auto shown = flashes(b);
    // Fatal, because the lines below read the first message.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][0], c.category);
    if (!c.said.empty())
      EXPECT_EQ(shown[0][1], c.said);
    else
      EXPECT_EQ(shown[0][1].get<std::string>().rfind("Not saved: ", 0), 0u) << shown.dump();
    EXPECT_EQ(scalar("SELECT vendor_name FROM vendors WHERE vendor_id = 'V001'").str(), c.name);
  }
  // The rename reached both lots, including the one spelled in lower case.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(cdmo, ',') FROM lots").str(), "Supplier Alpha,Supplier Alpha");
  // The quick edit has no msg_shown: the handles stay. The page's form does:
  // an unticked box clears its handle.
  send(b, "/vendors/V001/save", {{"contact", "Ana"}});
  EXPECT_EQ(scalar("SELECT whatsapp FROM vendors WHERE vendor_id = 'V001'").str(), "+1 555 123 4567");
  send(b, "/vendors/V001/save",
       {{"msg_shown", "1"}, {"msg_on_telegram", "1"}, {"whatsapp", "+1 555 123 4567"}, {"telegram", "@maker"}});
  // The number itself is posted, but without a ticked box for it. The handle becomes NULL, not
  // empty text.
  EXPECT_TRUE(scalar("SELECT whatsapp FROM vendors WHERE vendor_id = 'V001'").is_none());
  EXPECT_EQ(scalar("SELECT telegram FROM vendors WHERE vendor_id = 'V001'").str(), "@maker");
  EXPECT_EQ(b.get("/vendors/V999")->status, 404);
  EXPECT_EQ(send(b, "/vendors/V999/save", {{"contact", "x"}})->status, 404);
}

TEST(VendorPages, AnAccountThatMayNotSeeMoneyIsRefusedEveryVendorPage) {
  AppServer s(every_page);
  run("INSERT INTO vendors (vendor_id, vendor_name) VALUES ('V001', 'Supplier A')");
  make_user("olive", "owner");
  const int64_t uid = make_user("packer", "shipping");
  Browser b = browser(s, uid);
  EXPECT_EQ(b.get("/vendors")->status, 403);
  EXPECT_EQ(b.get("/vendors/V001")->status, 403);
  EXPECT_EQ(send(b, "/vendors/V001/save", {{"contact", "x"}})->status, 403);
  EXPECT_EQ(send(b, "/vendors", {{"vendor_name", "New"}})->status, 403);
  // Only the vendor inserted above is there, so the refused add wrote nothing before its 403.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vendors").as_int(), 1);
}

}  // namespace vendors_test
}  // namespace kr::integration
