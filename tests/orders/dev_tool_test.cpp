// The order rules through kestrum-dev on a database file, as an operator
// checks them before the pages exist.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.h"
#include "support/fixture.h"

namespace {

using kr::testing::Cols;

// Runs kestrum-dev as a process of its own on the test's database file and compares what it
// prints, so a change to the wording or layout of the output fails here too. Rows are written
// through the fixture's connection, then dev hands the file's path to the tool and returns its
// output. The commands in a test share one database, so their order matters: once an invoice
// number is issued, the order is closed for the commands after it.
class DevTool : public kr::testing::FreshDb {
 protected:
  // Commits first, because the tool reads the file over its own connection and can't see rows
  // still waiting in this one's transaction. With 2>&1 the error text lands in r.out, so a failed
  // run shows its reason. Refusals must exit with 0 as well, as the tests read them as plain
  // output.
  std::string dev(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev orders " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // The quotes keep the path one shell word, which holds as long as it has no single quote in it.
  std::string db() { return "'" + conn->path().string() + "'"; }
};

TEST_F(DevTool, RefreshIssueReshipAndPhone) {
  add("products", {{"sku", "A"}, {"product_name", "Alpha"}, {"retail_price", 100}});
  add("lots", {{"lot_id", "A-1"}, {"sku", "A"}, {"vials_received", 4}, {"status", "Available"}});
  add("promo_codes", {{"code", "TEN"}, {"active", 1}, {"discount_type", "percent"}, {"discount_value", 10}});
  add("orders", {{"order_id", "ORD-0001"},
                 {"status", "Pending"},
                 {"promo_code", "TEN"},
                 {"payment_method", "Card"},
                 {"payment_fee_label", "3% Card fee"},
                 {"shipping", 5}});
  add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "A"}, {"lot_id", "A-1"}, {"quantity", 1}});
  add("orders", {{"order_id", "ORD-0002"}, {"status", "Cancelled"}});

  EXPECT_EQ(dev("open " + db() + " ORD-0001"), "open\n");
  // TEN takes 10% of 100, so 10. The fee is 3% of 100 - 10 + 5 = 95, which is 2.85, so it rests on
  // the new discount and has to be worked out after it.
  EXPECT_EQ(dev("refresh " + db() + " ORD-0001"),
            "discount\t10.0\ncode_discount\t10.0\npayment_fee\t2.85\npayment_fee_label\t'3% Card fee'\n");
  EXPECT_EQ(dev("reship-id " + db() + " ORD-0001"), "ORD-0001-R1\n");
  // 4 vials received less the 1 on the order's own line leaves 3, both in the product's stock and
  // beside the lot.
  EXPECT_EQ(dev("phone " + db() + " ORD-0001"), "stock\tA\t3\nchoice\tA\tA-1\tA-1 \u00b7 3 avail\nusual\tA\n");

  // Only a person who may change orders numbers, and never across sites.
  EXPECT_EQ(dev("issue " + db() + " ORD-0001 --role read_only"), "invoice_number\tNone\ndue_date\tNone\n");
  EXPECT_EQ(dev("issue " + db() + " ORD-0001 --role owner --cross-site"), "invoice_number\tNone\ndue_date\tNone\n");
  // The role is enough here, but the order is cancelled, and that alone keeps it from getting a
  // number.
  EXPECT_EQ(dev("issue " + db() + " ORD-0002 --role owner"), "invoice_number\tNone\ndue_date\tNone\n");
  // Comes after the refused calls because it is the one that writes. Just the start of the output
  // is compared: the opening quote shows that a text came back and not None.
  const std::string issued = dev("issue " + db() + " ORD-0001 --role order_entry");
  EXPECT_EQ(issued.rfind("invoice_number\t'", 0), 0u) << issued;
  EXPECT_EQ(dev("open " + db() + " ORD-0001"), "not open\n") << "an invoice number closes the order";
}

TEST_F(DevTool, AllocationLotOptionsAndHolders) {
  add("products", {{"sku", "A"}, {"product_name", "Alpha"}, {"retail_price", 100}});
  add("sales_people", {{"id", 4}, {"name", "Sam"}});
  add("lots", {{"lot_id", "A-1"},
               {"sku", "A"},
               {"vials_received", 3},
               {"status", "Available"},
               {"date_received", "2026-01-01"}});
  add("lots", {{"lot_id", "A-2"},
               {"sku", "A"},
               {"vials_received", 5},
               {"status", "Available"},
               {"date_received", "2026-02-01"}});
  add("lots", {{"lot_id", "S-1"},
               {"sku", "A"},
               {"vials_received", 2},
               {"status", "Available"},
               {"holder", 4},
               {"date_received", "2026-02-01"}});
  add("orders", {{"order_id", "ORD-0001"}, {"status", "Pending"}, {"sales_person_id", 4}});
  const int64_t line = add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "A"}, {"lot_id", "S-1"}, {"quantity", 1}});

  // A-1 came in first and gives its 3, and A-2 gives the other 3. S-1 is left out though it is
  // Available, because it has a holder and the call names none.
  EXPECT_EQ(dev("allocate " + db() + " A 6"), "A-1\t3.0\nA-2\t3.0\n");
  // S-1 has 1 vial left of its 2, but what the lots can't cover stays on the last one, so it is
  // given both.
  EXPECT_EQ(dev("allocate " + db() + " A 2 --holder 4"), "S-1\t2.0\n");
  EXPECT_EQ(dev("lots " + db() + " --sku A --no-money"), "A-1\tA-1 \u00b7 3 avail\nA-2\tA-2 \u00b7 5 avail\n");
  // ORD-0001 belongs to sales person 4, so the choices change from the business's lots to that
  // person's. S-1 shows 2 - 1 = 1.
  EXPECT_EQ(dev("lots " + db() + " --sku A --order ORD-0001 --no-money"), "S-1\tS-1 \u00b7 1 avail\n");
  EXPECT_EQ(dev("holder " + db() + " ORD-0001"), "holder\t4\n");
  // A and a are one product, so the two amounts add up to 2 before they are held against the 1
  // vial left.
  EXPECT_EQ(dev("holder-short " + db() + " 4 A=1 a=1"),
            "the sales person holds 1 vial of A they can sell, and the order needs 2. Move more to them first.\n");
  // The line's own vial counts back on its lot: 1 left and 1 on the line make 2. Asking for 3 is 2
  // more than the line has now, against the 1 left, and the message speaks of that difference.
  EXPECT_EQ(dev("over-held " + db() + " " + std::to_string(line) + " A S-1 2"), "fits\n");
  EXPECT_EQ(dev("over-held " + db() + " " + std::to_string(line) + " A S-1 3"),
            "the sales person holds 1 more vial of A for it, not 2.\n");
}

TEST_F(DevTool, StockDateAndLineChecks) {
  add("products", {{"sku", "A"}, {"product_name", "Alpha"}, {"retail_price", 100}});
  add("products", {{"sku", "LAB"}, {"product_name", "Lab test"}, {"product_type", "Testing service"}});
  add("lots", {{"lot_id", "A-1"}, {"sku", "A"}, {"vials_received", 3}, {"status", "Available"}});
  add("orders", {{"order_id", "ORD-0001"}, {"status", "Cancelled"}});
  const int64_t line = add("order_lines", {{"order_id", "ORD-0001"}, {"sku", "A"}, {"lot_id", "A-1"}, {"quantity", 5}});
  add("returned_items", {{"order_line_id", line}, {"lot_id", "a-1"}, {"quantity", 1}, {"restock", 1}});

  // 5 on the line less the 1 restocked, matched though the return spells the lot in small letters.
  // The order being cancelled doesn't change this sum.
  EXPECT_EQ(dev("stock-effect " + db() + " ORD-0001"), "A-1\t4\n");
  // All 3 vials are still in A-1, as neither the cancelled line nor its return moves the count.
  // B-9 isn't on file and would be short too, but the first lot is the one reported.
  EXPECT_EQ(dev("below-zero " + db() + " A-1=-4 B-9=-1"), "A-1\tleft 3\ttakes 4\n");
  EXPECT_EQ(dev("below-zero " + db() + " A-1=-2.5"), "none\n");

  // The price is printed as it was read even when it is refused, with the reason on the error
  // line.
  EXPECT_EQ(dev("line-extras " + db() + " A price_override=-5"),
            "price_override\t-5.0\ncustom_coa\t0\ncoa_batch\tNone\ncoa_sample\tNone\ncoa_manufacturer\tNone\n"
            "coa_client\tNone\nservice\tno\n"
            "error\tThe price can't be less than zero. A discount goes in the order's Discount box.\n");
  EXPECT_EQ(dev("line-extras " + db() + " LAB"),
            "price_override\tNone\ncustom_coa\t0\ncoa_batch\tNone\ncoa_sample\tNone\ncoa_manufacturer\tNone\n"
            "coa_client\tNone\nservice\tyes\n"
            "error\tEnter the amount you're charging for testing \u2014 it goes in the price box.\n");
  // With Batch and Manufacturer missing, the whole custom COA is dropped: the tick goes back to 0,
  // and even the S and C that were given come out as None. The price stays.
  EXPECT_EQ(dev("line-extras " + db() + " LAB price_override=90 custom_coa=1 coa_sample=S coa_client=C"),
            "price_override\t90.0\ncustom_coa\t0\ncoa_batch\tNone\ncoa_sample\tNone\ncoa_manufacturer\tNone\n"
            "coa_client\tNone\nservice\tyes\nerror\tA custom COA needs Batch, Manufacturer.\n");
  EXPECT_EQ(dev("line-extras " + db() +
                " LAB price_override=90 custom_coa=1 coa_batch=B coa_sample=S coa_manufacturer=M coa_client=C"),
            "price_override\t90.0\ncustom_coa\t1\ncoa_batch\t'B'\ncoa_sample\t'S'\ncoa_manufacturer\t'M'\n"
            "coa_client\t'C'\nservice\tyes\nerror\tnone\n");

  const std::string tomorrow = kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), 1));
  const std::string later = kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), 2));
  EXPECT_EQ(dev("ship-date " + db() + " 2026-02-30"), "Enter the date sent as a date, e.g. 2026-09-24.\n");
  EXPECT_EQ(dev("ship-date " + db() + " " + later), "The date sent can't be in the future.\n");
  // The second date is the order's. The calls with one date have no order date to compare with, so
  // they meet just the format and future checks.
  EXPECT_EQ(dev("ship-date " + db() + " 2026-05-09 2026-05-10"),
            "The date sent can't be before the order date (May\u00a010,\u00a02026).\n");
  EXPECT_EQ(dev("ship-date " + db() + " " + tomorrow + " 2026-05-10"), "ok\n");
}

// A verb's --help prints its usage and makes nothing: no folder named
// "--help" where the verb would have written.
TEST_F(DevTool, AVerbsHelpPrintsItsUsageAndMakesNothing) {
  // The tool is run from the database's folder, so a folder made by mistake would turn up where
  // the test looks. dev isn't used because it puts "orders" before its arguments, and two of these
  // commands start with "fixture".
  const std::filesystem::path here = conn->path().parent_path();
  for (const char* args : {"fixture business --help", "fixture --help", "orders open --help"}) {
    auto r = kr::testing::run("cd '" + here.string() + "' && " + std::string(KR_BINARY_DIR) + "/kestrum-dev " + args +
                              " 2>&1");
    EXPECT_EQ(r.status, 0) << args << ": " << r.out;
    // rfind with position 0 matches at the very start, so nothing, not even an error, may be
    // printed before the usage.
    EXPECT_EQ(r.out.rfind("usage: kestrum-dev ", 0), 0u) << args << ": " << r.out;
    EXPECT_FALSE(std::filesystem::exists(here / "--help")) << args;
  }
}

}  // namespace
