// The shipping rules through kestrum-dev, as an operator checks the queue
// before its page exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "seed.h"

namespace {

using kr::Value;

// Seeds the fixture's database and runs kestrum-dev on it as a separate process, comparing the
// printed text. The helpers build customers and order lines with just the trait that each queue or
// readiness case needs.
class DevTool : public kr::shipping_tests::Business {
 protected:
  // The commit makes the seeded rows visible to the other process. The status check does not stop
  // the test, so the output is still returned and compared.
  std::string dev(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev shipping " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // The tool is handed the data folder, not the database file, and the quotes keep the path one
  // shell argument.
  std::string folder() { return "'" + conn->path().parent_path().string() + "'"; }
  // Dates are counted back from today so that the waiting days printed by the queue stay the same
  // whenever the test runs.
  std::string ago(int days) { return kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), -days)); }
  // The id doubles as the name. An empty street makes a customer without an address.
  void customer(const std::string& id, const std::string& street, const std::string& status = "Active") {
    add("customers", {{"customer_id", id}, {"name", id}, {"address_line1", street}, {"status", status}});
  }
  // The price override of 0 leaves nothing to pay, which keeps "Not paid" out of the reasons. Use
  // line() instead where an unpaid order is wanted.
  void paid_line(const std::string& order_id, const std::string& sku, Value lot, int qty, int seq) {
    add("order_lines", {{"order_id", order_id},
                        {"sku", sku},
                        {"lot_id", lot},
                        {"quantity", qty},
                        {"seq", seq},
                        {"price_override", 0}});
  }
};

// The four printed lines follow one number through cleaning, guessing, naming and the link, with a
// dash for no answer. In the second call the number looks like DHL, but the typed name is no known
// carrier, so it gets no link.
TEST_F(DevTool, CarrierRules) {
  EXPECT_EQ(
      dev("carrier '' '1z999aa1-0123456784'"),
      "clean\t1Z999AA10123456784\nguess\tUPS\nname\t-\nurl\thttps://www.ups.com/track?tracknum=1Z999AA10123456784\n");
  EXPECT_EQ(dev("carrier 'Regional Post' 1234567890"), "clean\t1234567890\nguess\tDHL\nname\tRegional Post\nurl\t-\n");
}

// Each order from A to H is set up to show one outcome, and its id hints at which. The X orders
// must stay out of the list.
TEST_F(DevTool, QueueOfADataFolder) {
  // Agreement warnings are off (a new business's research-use mode is the
  // website's); they are turned on below.
  customer("OK", "1 Main St");
  customer("BLK", "2 Main St", "Blocked");
  customer("STORE", "3 Main St");
  customer("NOADDR", "");
  // Stock that is on order but not received is what puts F-PRESALE on hold.
  lot("OO", "X", 0, "On Order");
  order("A-UNDATED", "", "Pending", Value("OK"));
  paid_line("A-UNDATED", "X", Value("B"), 2, 1);
  paid_line("A-UNDATED", "Y", Value("Y1"), 1, 2);
  order("B-ITEMS", ago(3), "Pending", Value("OK"));
  // A LAB line is not something to pack, so this order counts as having no products and its
  // contents are blank.
  paid_line("B-ITEMS", "LAB", Value(), 1, 1);
  order("C-BLOCKED-MONEY", ago(5), "Pending", Value("BLK"));
  // Made with line() and so not free: the order shows two reasons at once, joined by a semicolon.
  line("C-BLOCKED-MONEY", "X", Value("B"), Value(1), 1);
  order("D-ADDRESS", ago(4), "Pending", Value("NOADDR"));
  paid_line("D-ADDRESS", "X", Value("B"), 1, 1);
  order("E-STORE", ago(2), "Pending", Value("STORE"));
  paid_line("E-STORE", "X", Value("B"), 1, 1);
  order("F-PRESALE", ago(1), "Pending", Value("OK"));
  paid_line("F-PRESALE", "X", Value("OO"), 1, 1);
  order("G-STOCK-EMPTY-SHIP", ago(0), "Pending", Value("OK"));
  // An empty ship date must count as not shipped, just like a null one, so the order stays in the
  // queue.
  conn->execute("UPDATE orders SET ship_date = '' WHERE order_id = 'G-STOCK-EMPTY-SHIP'");
  // Lot Y1 goes with product Y in the other orders. On a line for X it is reported as a stock
  // problem.
  paid_line("G-STOCK-EMPTY-SHIP", "X", Value("Y1"), 1, 1);
  order("H-SALES-BLANK", ago(0), "Pending", Value("OK"));
  // A blank sales person counts as none, so this order is listed, whereas X-SALES with person 3 is
  // not.
  conn->execute("UPDATE orders SET sales_person_id = '' WHERE order_id = 'H-SALES-BLANK'");
  paid_line("H-SALES-BLANK", "X", Value("B"), 1, 1);
  // Never listed.
  add("sales_people", {{"id", 3}, {"name", "Sam"}});
  // These four would be ready to send but for the single change each gets below. At nine days old
  // they would come right after the undated order if one slipped in.
  for (const char* id : {"X-SENT", "X-DELIVERED", "X-CANCELLED", "X-SALES"}) {
    order(id, ago(9), "Pending", Value("OK"));
    paid_line(id, "X", Value("B"), 1, 1);
  }
  conn->execute("UPDATE orders SET ship_date = '2026-01-01' WHERE order_id = 'X-SENT'");
  conn->execute("UPDATE orders SET status = 'Delivered' WHERE order_id = 'X-DELIVERED'");
  conn->execute("UPDATE orders SET status = 'Cancelled' WHERE order_id = 'X-CANCELLED'");
  conn->execute("UPDATE orders SET sales_person_id = 3 WHERE order_id = 'X-SALES'");

  // The undated order comes first, then the longest waiting. The last column is whole days since
  // the order date, with a dash where there is none. The option names the customer STORE in lower
  // case and adds "Check address" to that customer's order.
  EXPECT_EQ(dev("queue " + folder() + " --address-waiting store"),
            "A-UNDATED\t2 \u00d7 Product X, 1 \u00d7 Product Y\t\t-\n"
            "C-BLOCKED-MONEY\t1 \u00d7 Product X\tBlocked customer; Not paid\t5\n"
            "D-ADDRESS\t1 \u00d7 Product X\tNo address\t4\n"
            "B-ITEMS\t\tNo products\t3\n"
            "E-STORE\t1 \u00d7 Product X\tCheck address\t2\n"
            "F-PRESALE\t1 \u00d7 Product X\tPre-sale not in yet\t1\n"
            "G-STOCK-EMPTY-SHIP\t1 \u00d7 Product X\tStock problem\t0\n"
            "H-SALES-BLANK\t1 \u00d7 Product X\t\t0\n");
  // With agreement warnings on, customers without one need it.
  meta("ruo_mode", "records");
  const std::string on = dev("queue " + folder());
  // Looks for one line only: B-ITEMS had a single reason before and must now have the agreement
  // added after it.
  EXPECT_NE(on.find("B-ITEMS\t\tNo products; No agreement\t3\n"), std::string::npos) << on;
}

// One order for each reason that blocks sending, and one that is ready. The messages are compared
// whole because they are what the operator reads.
TEST_F(DevTool, EachReadinessReasonInUnits) {
  lot("OO", "X", 0, "On Order");
  lot("RC", "X", 10, "Recalled");
  order("CAN", "2026-05-01", "Cancelled");
  order("REF", "2026-05-01", "Refunded");
  order("EMPTY");
  order("PRE");
  line("PRE", "X", Value("OO"), Value(1), 1);
  order("LOT");
  line("LOT", "X", Value("RC"), Value(1), 1);
  order("NOLOT");
  line("NOLOT", "X", Value(), Value(1), 1);
  order("OK");
  line("OK", "X", Value("B"), Value(1), 1);
  // Sets the word used for counting, which the messages then put in the plural as "units".
  meta("count_word", "unit");
  const std::string db = folder();
  // CAN and REF have no lines either, yet the answer is about their status, so the status is
  // looked at before the contents.
  EXPECT_EQ(dev("ready " + db + " CAN"), "CAN is cancelled.\n");
  EXPECT_EQ(dev("ready " + db + " REF"), "REF is refunded.\n");
  EXPECT_EQ(dev("ready " + db + " EMPTY"), "EMPTY has no products to send yet. Add them to the order first.\n");
  // A lot on order and a recalled lot both block the order, but they ask for different actions:
  // receive the goods, or change the line.
  EXPECT_EQ(dev("ready " + db + " PRE"), "PRE has units from OO, which hasn't come in yet. Receive it first.\n");
  EXPECT_EQ(dev("ready " + db + " LOT"),
            "LOT has units from lot RC, which is recalled. Fix the line on the order first.\n");
  EXPECT_EQ(dev("ready " + db + " NOLOT"), "NOLOT has a line with no lot picked. Fix the line on the order first.\n");
  EXPECT_EQ(dev("ready " + db + " OK"), "ready\n");
}

// The shipped email and the label file of given orders, from outside.
TEST_F(DevTool, EmailInStandardAndOwnersWording) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ada Quill"}, {"email", "ada@x.example"}});
  order("ORD-0012", "2026-10-01", "Pending", Value("C-1"));
  conn->execute(
      "UPDATE orders SET ship_date = '2026-10-23', carrier = 'usps', tracking_number = 'ZZ1' "
      "WHERE order_id = 'ORD-0012'");
  line("ORD-0012", "X", Value("A"), Value(1), 1);
  // The mailto line repeats the subject and body in percent-encoded form, so a change of wording
  // has to be made in both places of this expected text.
  EXPECT_EQ(dev("email " + folder() + " ORD-0012"),
            "to\tada@x.example\nsubject\tYour order ORD-0012 has shipped\nmailto\tmailto:ada@x.example?subject="
            "Your%20order%20ORD-0012%20has%20shipped&body=Hi%20Ada%2C%0A%0AYour%20order%20ORD-0012%20shipped%20on%20"
            "Oct%2023%2C%202026%20by%20USPS.%0ATracking%20number%3A%20ZZ1%0Ahttps%3A//tools.usps.com/go/"
            "TrackConfirmAction%3FtLabels%3DZZ1%0A%0AWhat%27s%20in%20the%20box%3A%201%20%C3%97%20Product%20X%0A%0A"
            "Thank%20you%2C%0Aus%0A\nbody\n"
            "Hi Ada,\n\nYour order ORD-0012 shipped on Oct 23, 2026 by USPS.\nTracking number: ZZ1\n"
            "https://tools.usps.com/go/TrackConfirmAction?tLabels=ZZ1\n\nWhat's in the box: 1 \u00d7 Product X\n\n"
            "Thank you,\nus\n");
  meta("ship_email_subject", "{first_name}: {order} {Nope}");
  meta("ship_email_body", "{items}\n\n\n\n{nope} {carrier}");
  const std::string out = dev("email " + folder() + " ORD-0012");
  // {Nope} stays in the subject while {first_name} and {order} are filled in, the first with only
  // the Ada of Ada Quill.
  EXPECT_NE(out.find("subject\tAda: ORD-0012 {Nope}\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("body\n1 \u00d7 Product X\n\n{nope} USPS\n")) << out;
}

TEST_F(DevTool, ExportOfGivenOrders) {
  order("O1", "2026-05-01");
  line("O1", "X", Value("A"), Value(2), 1);
  // Only O1 yields a row; the id nope adds nothing and is no error. The rows end in CRLF and the
  // contents go into the Description column.
  EXPECT_EQ(dev("export " + folder() + " pirateship O1 nope"),
            "Order ID,Name,Company,Address,Address Line 2,City,State,Zipcode,Country,Email,Phone,Weight (oz),"
            "Description\r\nO1,,,,,,,,US,,,,2 \u00d7 Product X\r\n");
}

// Writes a small label file, has the tool read it, then match it to orders, and lastly feeds it
// the same bytes under a spreadsheet name.
TEST_F(DevTool, ShipmentsFileReadAndMatched) {
  order("ORD-0042");
  line("ORD-0042", "X", Value("B"), Value(1), 1);
  const std::string file = conn->path().parent_path().string() + "/labels.csv";
  {
    // The inner block closes the stream, so the file is fully written before the tool opens it.
    // Binary mode keeps the bytes as given on each platform.
    std::ofstream out(file, std::ios::binary);
    // The file starts with a UTF-8 byte order mark, separates with semicolons and uses a decimal
    // comma. The escape \xBF ends at the O; a header starting with a hex digit such as C would be
    // taken into it.
    out << "\xEF\xBB\xBFOrder #;Tracking Number;Cost\n#42;1Z999AA10123456784;4,50\nORD-9;1Z2;\n";
  }
  // Columns are numbered from 0. The first header prints without the byte order mark, and the cost
  // stays the text 4,50 at this stage.
  EXPECT_EQ(dev("read '" + file + "'"),
            "headers\tOrder #\tTracking Number\tCost\ncolumns\ttracking=1 order=0 cost=2\n"
            "row\t#42\t1Z999AA10123456784\t4,50\nrow\tORD-9\t1Z2\t\n");
  // The first field is the line in the file, so data starts at 2. The short form #42 finds
  // ORD-0042, while ORD-9 matches no order and gets a message instead.
  EXPECT_EQ(dev("match " + folder() + " '" + file + "'"),
            "2\tnew\tORD-0042\torder number\t\n3\tunmatched\t-\t-\tNo order numbered ORD-9.\n");

  const std::string bad = conn->path().parent_path().string() + "/labels.xlsx";
  std::filesystem::copy_file(file, bad);
  // Calls the program directly because dev() expects status 0, and this run has to fail with 1.
  // The content is valid CSV, so the file's ending is what decides how it is read.
  auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev shipping read '" + bad + "' 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "unreadable: it isn't a readable .xlsx file\n");
}

}  // namespace
