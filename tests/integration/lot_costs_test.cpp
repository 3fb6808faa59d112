// The Lot costs page through the real server: the lots it lists and counts,
// cost lists uploaded as real files, typed costs saved after a snapshot
// with the movement log rebuilt, and one bill spread over ticked lots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "as_person.h"
#include "site/tables.h"

namespace kr::integration {
namespace lot_costs_test {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Draws the page's values as JSON, for the tests that parse the body of a GET and look values up
// by name. Every name those tests read is in this list. Tests that only post and read the
// database, or that look at the real HTML, use every_page alone.
void json_cost_page(web::App& app) {
  every_page(app);
  draw_as_json(app, {"rows", "suggest", "cost_list", "show_all", "missing", "total_lots", "sales", "zero_lines",
                     "n_suggested", "retail"});
}

// Vial products BPC-10 and TB-5 and a testing service; lots A (no cost, 100
// vials), B (cost 0, 200 vials), C (costed, 100 vials), and lots never
// listed: a service's, a disposed one and a sales person's split lot.
void business() {
  // By SKU, BPC-10 comes before TB-5; by name, Alpha TB comes before bpc 10 mg. The expected order
  // B, A therefore shows that the page sorts by product name and not by SKU or lot ID.
  run("INSERT INTO products (sku, product_name, product_type, retail_price) VALUES "
      "('BPC-10', 'bpc 10 mg', 'Vial', 60), ('TB-5', 'Alpha TB', 'Vial', 40), ('LAB', 'Lab', 'Testing service', 5)");
  // NULL and 0 both count as no cost, so A and B are missing one and C, at 4, isn't: 2 missing of
  // 3 listed. S and D have no cost either, but stay out of both counts because of the service type
  // and the Disposed status.
  run("INSERT INTO lots (lot_id, sku, status, vials_received, vial_cost, shipping_and_fees) VALUES "
      "('A', 'BPC-10', 'Available', 100, NULL, NULL), ('B', 'TB-5', 'Available', 200, 0, 10), "
      "('C', 'BPC-10', 'Available', 100, 4, 0), ('S', 'LAB', 'Available', 1, NULL, NULL), "
      "('D', 'BPC-10', 'Disposed', 5, NULL, NULL)");
  run("INSERT INTO lots (lot_id, sku, status, vials_received, parent_lot_id) VALUES ('A-SP', 'BPC-10', 'Available', 3, "
      "'A')");
  run("INSERT INTO orders (order_id, status) VALUES ('O1', 'Paid'), ('O2', 'Cancelled')");
  // The sales figure counts order lines, not vials: O1's two lines give 2, while their quantities
  // add up to 3. Counting O2's line as well would also give 3.
  run("INSERT INTO order_lines (order_id, sku, lot_id, quantity) VALUES ('O1', 'BPC-10', 'A', 1), "
      "('O1', 'BPC-10', 'A', 2), ('O2', 'BPC-10', 'A', 1)");
}

std::vector<std::string> lot_ids(const ordered_json& page) {
  std::vector<std::string> out;
  for (const auto& r : page["rows"]) out.push_back(r["lot_id"]);
  return out;
}

// A CSV cost list of `n` rows, its heading among them.
std::string many_rows(int n) {
  std::string s = "SKU,price per vial\n";
  for (int i = 1; i < n; ++i) s += "P" + std::to_string(i) + ",1\n";
  return s;
}

// The uploaded lists live together in this one meta row as JSON, with the lists and the merged
// prices side by side. No row gives a none value, which is how the tests tell that the lists were
// forgotten.
Value cost_meta() { return scalar("SELECT v FROM meta WHERE k = 'lot_cost_list'"); }

// directory_iterator throws on a missing folder, hence the check. A snapshot has a .txt note
// beside it, so only .db files count. The iterator gives no fixed order: use an element only when
// there is exactly one.
std::vector<fs::path> snapshots(AppServer& s) {
  std::vector<fs::path> out;
  const fs::path dir = s.data().data() / "backups";
  if (fs::exists(dir))
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ".db") out.push_back(f.path());
  return out;
}

TEST(LotCosts, ListsAndCountsTheLotsStillWithoutACost) {
  AppServer s(json_cost_page);
  business();
  Browser b = browser(s);
  auto page = [&](const std::string& path) { return *json::parse(b.get(path)->body); };
  auto plain = page("/inventory/lot-costs");
  EXPECT_EQ(lot_ids(plain), (std::vector<std::string>{"B", "A"})) << "by product name, any case";
  EXPECT_EQ(plain["missing"], 2);
  EXPECT_EQ(plain["total_lots"], 3);
  EXPECT_EQ(plain["sales"]["A"], 2) << "the cancelled order's line doesn't count";
  EXPECT_EQ(plain["retail"]["LAB"], 5.0);
  EXPECT_TRUE(plain["cost_list"].is_null());
  EXPECT_FALSE(plain["show_all"]);
  auto all = page("/inventory/lot-costs?show=all");
  EXPECT_EQ(lot_ids(all), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(all["missing"], 2);
}

TEST(LotCosts, AnAccountWithoutMoneyIsRefusedEveryAction) {
  AppServer s(every_page);
  business();
  // An empty list is held so that forget would have something to delete; the row still being there
  // at the end shows that the refusal came first.
  run("INSERT INTO meta (k, v) VALUES ('lot_cost_list', '{\"lists\": [], \"prices\": {}}')");
  make_user("olive", "owner");
  Browser b = browser(s, make_user("rita", "read_only"));
  EXPECT_EQ(b.get("/inventory/lot-costs")->status, 403);
  // The same post carries a typed cost, a bill total and two ticked lots, so save and spread would
  // both have enough to write. The empty action gets 403 too, so the account is checked before the
  // action is looked at.
  for (const char* action : {"forget", "save", "spread", "upload", ""}) {
    auto r = send(b, "/inventory/lot-costs",
                  {{"action", action}, {"cost_A", "5"}, {"bill_total", "10"}, {"bill_lot", "A"}, {"bill_lot", "B"}});
    EXPECT_EQ(r->status, 403) << action;
  }
  EXPECT_FALSE(cost_meta().is_none());
  EXPECT_TRUE(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'A'").is_none());
}

TEST(LotCosts, CostListsAddUpAndEachRefusalLeavesThemAsTheyWere) {
  AppServer s(json_cost_page);
  business();
  Browser b = browser(s);
  // The file starts with a UTF-8 byte order mark, which has to be dropped for the SKU heading to
  // be recognised. The hex escape ends at BF only because S isn't a hex digit; a heading starting
  // with A to F would be swallowed by it. The row priced 3? still counts as read.
  auto r =
      post_files(b, "/inventory/lot-costs", {{"action", "upload"}, {"show", "all"}}, "file",
                 {{"costs.csv", "\xEF\xBB\xBFSKU,Price per vial,Purchase date\nbpc-10,8.5,2026-03-01\nTB-5,3?,\n"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs?show=all");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "2 prices read from costs.csv.")}));
  auto stored = *json::parse(cost_meta().str());
  EXPECT_EQ(stored["lists"][0]["name"], "costs.csv");
  EXPECT_EQ(stored["lists"][0]["count"], 2);
  // Prices are keyed by the SKU in lower case, so TB-5 is found under tb-5. An entry holds, in
  // order, the price, the purchase date, the SKU, whether the price is unsure, and the list it
  // came from.
  EXPECT_EQ(stored["prices"]["bpc-10"].dump(), R"([8.5,"2026-03-01","bpc-10",false,"costs.csv"])");
  EXPECT_EQ(stored["prices"]["tb-5"][3], true) << "an unsure price";
  auto page = *json::parse(b.get("/inventory/lot-costs")->body);
  EXPECT_EQ(page["n_suggested"], 2);
  EXPECT_EQ(page["suggest"]["A"][0], 8.5) << "the lot's SKU found whatever its case";

  // A second list: an older purchase doesn't win; the message adds its
  // second sentence.
  post_files(b, "/inventory/lot-costs", {{"action", "upload"}}, "file",
             {{"dir/more.txt", "sku,cost per vial,date\nBPC-10,9,2026-01-01\n"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok",
                                                   "1 prices read from dir/more.txt. It adds to your other list: for "
                                                   "a product in both, the newer purchase is used.")}));
  stored = *json::parse(cost_meta().str());
  EXPECT_EQ(stored["lists"][1]["name"], "more.txt") << "the base name";
  // The 9 was uploaded later but bought on 2026-01-01, before the 2026-03-01 of the 8.5, so the
  // purchase date decides and not the order of uploads.
  EXPECT_EQ(stored["prices"]["bpc-10"][0], 8.5);

  const std::string held = cost_meta().str();
  struct Case {
    std::string name, bytes, message;
  };
  // Each file trips a different check: no file chosen, one byte over the size limit, an Excel name
  // over plain text, too many rows, and no usable headings. The third would be a good list as
  // .csv, so the extension, in any letter case, decides how the file is read.
  const Case refused[] = {
      {"", "", "Choose the cost list (.xlsx or .csv)."},
      {"big.csv", std::string(site::DATA_MAX_BYTES + 1, 'x'), "big.csv is larger than 25 MB, so it wasn't read."},
      {"book.XLSX", "SKU,price per vial\nA,1\n", "book.XLSX couldn't be read. Save it as .xlsx or .csv and try again."},
      {"rows.csv", many_rows(20002), "rows.csv couldn't be read. Save it as .xlsx or .csv and try again."},
      {"plain.csv", "name,amount\nA,1\n",
       "Nothing read from plain.csv: it needs a column called SKU (or 'my SKU') and one called price per vial (or "
       "cost per vial)."},
  };
  for (const auto& c : refused) {
    r = post_files(b, "/inventory/lot-costs", {{"action", "upload"}, {"show", "all"}}, "file", {{c.name, c.bytes}});
    // A refused upload goes back to the plain address even though show=all was posted; the upload
    // that worked kept it.
    EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs") << c.name;
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)})) << c.name;
    EXPECT_EQ(cost_meta().str(), held);
  }

  r = send(b, "/inventory/lot-costs", {{"action", "forget"}, {"show", "all"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs");
  EXPECT_TRUE(cost_meta().is_none());
  page = *json::parse(b.get("/inventory/lot-costs")->body);
  EXPECT_TRUE(page["cost_list"].is_null());
  EXPECT_TRUE(page["suggest"]["A"].is_null());
}

TEST(LotCosts, SavingTypedCostsSnapshotsWritesAndRebuildsTheWholeLog) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  // A generated row no record makes: a rebuild of the whole log takes it out.
  run("INSERT INTO movements (lot_id, transaction_type, qty_signed, source) VALUES ('C', 'Stray', 1, 'Receipt')");
  // Four amounts are typed and two lots saved. A takes its cost, and B's 10.006 is rounded to
  // 10.01. C has a cost already, so without show=all it isn't listed and its 99 is ignored; S is a
  // service, so its 7 is ignored as well.
  auto r = send(b, "/inventory/lot-costs",
                {{"action", "save"}, {"cost_A", "12.5"}, {"ship_B", "10.006"}, {"cost_C", "99"}, {"cost_S", "7"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs");
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Costs saved on 2 lots. Profit on their sales now counts them.")}));
  EXPECT_EQ(scalar("SELECT vial_cost || ' ' || cost_unit FROM lots WHERE lot_id = 'A'").str(), "12.5 vial");
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM lots WHERE lot_id = 'B'").as_real(), 10.01);
  EXPECT_EQ(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'C'").as_real(), 4.0) << "a lot not listed stays";
  EXPECT_TRUE(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'S'").is_none());
  // The stray row was on C, which this save didn't change, so its absence shows that the whole log
  // was rebuilt and not only A and B.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE transaction_type = 'Stray'").as_int(), 0);
  auto taken = snapshots(s);
  ASSERT_EQ(taken.size(), 1u);
  std::ifstream note(taken[0].string() + ".txt");
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(note)), {}).find("before lot costs"), std::string::npos);
  EXPECT_TRUE(db::connect(taken[0])->execute("SELECT vial_cost FROM lots WHERE lot_id = 'A'").scalar().is_none());

  // One lot changed takes no "s"; nothing typed, or a bad amount, writes
  // nothing and takes no snapshot.
  send(b, "/inventory/lot-costs", {{"action", "save"}, {"show", "all"}, {"cost_C", "5"}});
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("ok", "Costs saved on 1 lot. Profit on their sales now counts them.")}));
  // An empty box means nothing was typed; it doesn't clear the 12.5 that A already has.
  r = send(b, "/inventory/lot-costs", {{"action", "save"}, {"show", "all"}, {"cost_A", ""}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs?show=all");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("warn", "Nothing to save: type a cost on at least one lot.")}));
  for (int i = 0; i < 8; ++i)
    run("INSERT INTO lots (lot_id, sku, status, vials_received) VALUES (?, 'TB-5', 'Available', 1)",
        {Value("Z" + std::to_string(i))});
  // All eight new lots get a bad amount, abc and -1 by turns, and the message names the first six.
  // A's 13 is good but isn't saved either, so one bad amount stops the whole form.
  httplib::Params bad{{"action", "save"}, {"cost_A", "13"}};
  for (int i = 0; i < 8; ++i) bad.emplace("cost_Z" + std::to_string(i), i % 2 ? "-1" : "abc");
  send(b, "/inventory/lot-costs", bad);
  EXPECT_EQ(flashes(b),
            ordered_json::array({flash("error", "Nothing was saved: check the amounts for Z0, Z1, Z2, Z3, Z4, Z5.")}));
  EXPECT_EQ(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'A'").as_real(), 12.5);
  EXPECT_EQ(snapshots(s).size(), 2u);

  // A lot the closed books hold refuses the save: no lot of it stays, the
  // snapshot does.
  run("UPDATE lots SET date_received = '2026-01-05' WHERE lot_id = 'B'");
  run("INSERT INTO meta (k, v) VALUES ('books_closed_through', '2026-01-31')");
  // Only B has been given a date inside the closed period. A staying at 12.5 shows that the lots
  // of one form are written together or not at all.
  send(b, "/inventory/lot-costs", {{"action", "save"}, {"cost_A", "20"}, {"cost_B", "2"}});
  auto said = flashes(b);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0][0], "error") << said.dump();
  EXPECT_EQ(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'A'").as_real(), 12.5);
  EXPECT_EQ(snapshots(s).size(), 3u);
}

TEST(LotCosts, OneBillSpreadOverTheTickedLots) {
  AppServer s(every_page);
  business();
  run("INSERT INTO lots (lot_id, sku, status, vials_received) VALUES ('E', 'BPC-10', 'Available', 100), "
      "('F', 'BPC-10', 'Available', 0), ('G', 'BPC-10', 'Available', 0)");
  Browser b = browser(s);
  struct Case {
    httplib::Params typed;
    std::string message;
  };
  // The total has to be a plain number above zero, so the dollar sign is refused. Then the ticks
  // are thinned: A twice is one lot, and a share, an unknown ID or an empty one doesn't count. F
  // and G do count as two, but 0 vials leave nothing to divide by.
  const Case refused[] = {
      {{{"bill_total", ""}}, "Type what the bill came to."},
      {{{"bill_total", "0"}, {"bill_lot", "A"}, {"bill_lot", "C"}}, "Type what the bill came to."},
      {{{"bill_total", "$100"}, {"bill_lot", "A"}, {"bill_lot", "C"}}, "Type what the bill came to."},
      {{{"bill_total", "100"}, {"bill_lot", "A"}, {"bill_lot", "A"}},
       "Tick at least two lots to spread the bill over."},
      {{{"bill_total", "100"}, {"bill_lot", "A"}, {"bill_lot", "A-SP"}},
       "Tick at least two lots to spread the bill over."},
      {{{"bill_total", "100"}, {"bill_lot", "A"}, {"bill_lot", "NOPE"}, {"bill_lot", ""}},
       "Tick at least two lots to spread the bill over."},
      {{{"bill_total", "100"}, {"bill_lot", "F"}, {"bill_lot", "G"}},
       "Those lots have no vials received, so the bill can't be spread over them."},
  };
  for (const auto& c : refused) {
    httplib::Params typed = c.typed;
    typed.emplace("action", "spread");
    typed.emplace("show", "all");
    auto r = send(b, "/inventory/lot-costs", typed);
    EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs?show=all#spread");
    EXPECT_EQ(flashes(b), ordered_json::array({flash("error", c.message)})) << c.message;
  }
  EXPECT_TRUE(snapshots(s).empty());
  EXPECT_TRUE(scalar("SELECT vial_cost FROM lots WHERE lot_id = 'A'").is_none());

  run("INSERT INTO movements (lot_id, transaction_type, qty_signed, source) VALUES ('A', 'Stray', 1, 'Receipt'), "
      "('B', 'Stray', 1, 'Receipt')");
  // The bill is divided by the vials received: 100 + 100 + 100 + 0 = 300, so 1000 / 300 =
  // 3.333333, stored to six places and shown as $3.33. F brings no vials but still gets the cost,
  // and C's 4 is overwritten.
  auto r = send(b, "/inventory/lot-costs",
                {{"action", "spread"},
                 {"bill_total", "1000"},
                 {"bill_lot", "A"},
                 {"bill_lot", "C"},
                 {"bill_lot", "E"},
                 {"bill_lot", "F"}});
  EXPECT_EQ(r->get_header_value("Location"), "/inventory/lot-costs#spread");
  EXPECT_EQ(flashes(b), ordered_json::array({flash("ok", "$1,000.00 spread over 4 lots (300 vials): $3.33 a vial.")}));
  for (const char* lot : {"A", "C", "E", "F"})
    EXPECT_EQ(scalar("SELECT vial_cost || ' ' || cost_unit FROM lots WHERE lot_id = ?", {Value(lot)}).str(),
              "3.333333 vial")
        << lot;
  EXPECT_EQ(scalar("SELECT shipping_and_fees FROM lots WHERE lot_id = 'C'").as_real(), 0.0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE transaction_type = 'Stray' AND lot_id = 'A'").as_int(), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM movements WHERE transaction_type = 'Stray' AND lot_id = 'B'").as_int(), 1)
      << "only the ticked lots are rebuilt";
  EXPECT_EQ(snapshots(s).size(), 1u);

  run("INSERT INTO meta (k, v) VALUES ('count_word', 'unit')");
  send(b, "/inventory/lot-costs", {{"action", "spread"}, {"bill_total", "5"}, {"bill_lot", "F"}, {"bill_lot", "G"}});
  EXPECT_EQ(flashes(b), ordered_json::array({flash(
                            "error", "Those lots have no units received, so the bill can't be spread over them.")}));
}

TEST(LotCosts, ThePageDrawsWithAListHeld) {
  AppServer s(every_page);
  business();
  Browser b = browser(s);
  post_files(b, "/inventory/lot-costs", {{"action", "upload"}}, "file",
             {{"c.csv", "SKU,price per vial\nBPC-10,8.5*\nTB-5,3\n"}});
  auto r = b.get("/inventory/lot-costs?show=all");
  ASSERT_EQ(r->status, 200);
  const std::string& html = r->body;
  for (const char* part : {"id=\"spread\"", "name=\"bill_lot\" value=\"A\"", "name=\"cost_A\"", "name=\"ship_B\"",
                           "data-price=\"8.5\"", "name=\"show\" value=\"all\"", "c.csv"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  // A's price reached the page in data-price, but its star marks it as unsure, so the cost box
  // must not be filled with it: a filled box would be sent along with the next save.
  EXPECT_EQ(html.find("name=\"cost_A\" value=\"8.5\""), std::string::npos) << "an unsure price waits for a click";
}

}  // namespace lot_costs_test
}  // namespace kr::integration
