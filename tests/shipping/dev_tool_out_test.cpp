// The shipped email and the label file through kestrum-dev, as an operator
// checks them from outside.
#include <gtest/gtest.h>

#include "seed.h"

namespace {

// Runs the built kestrum-dev program as a separate process on the fixture's database file and
// compares what it prints, so the tests cover the command line as well as the shipping code.
class ShippingOutDevTool : public kr::shipping_tests::Business {
 protected:
  // Commits first, since another process cannot see rows still pending on this connection. Error
  // output is merged into the result, so a failed run shows its message in the assertion.
  std::string dev(const std::string& args) {
    conn->commit();
    auto r = kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev shipping " + args + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // The single quotes keep the shell from splitting a path that contains spaces.
  std::string db() { return "'" + conn->path().string() + "'"; }
};

TEST_F(ShippingOutDevTool, EmailInStandardAndOwnersWording) {
  add("customers", {{"customer_id", "C-1"}, {"name", "Ada Quill"}, {"email", "ada@x.example"}});
  order("ORD-0012", "2026-10-01", "Pending", kr::Value("C-1"));
  // The carrier is stored in lower case, yet the email must say USPS and link to its page,
  // although ZZ1 fits no known shape.
  conn->execute(
      "UPDATE orders SET ship_date = '2026-10-23', carrier = 'usps', tracking_number = 'ZZ1' "
      "WHERE order_id = 'ORD-0012'");
  line("ORD-0012", "X", kr::Value("A"), kr::Value(1), 1);
  EXPECT_EQ(dev("email " + db() + " ORD-0012"),
            "to\tada@x.example\nsubject\tYour order ORD-0012 has shipped\nmailto\tmailto:ada@x.example?subject="
            "Your%20order%20ORD-0012%20has%20shipped&body=Hi%20Ada%2C%0A%0AYour%20order%20ORD-0012%20shipped%20on%20"
            "Oct%2023%2C%202026%20by%20USPS.%0ATracking%20number%3A%20ZZ1%0Ahttps%3A//tools.usps.com/go/"
            "TrackConfirmAction%3FtLabels%3DZZ1%0A%0AWhat%27s%20in%20the%20box%3A%201%20%C3%97%20Product%20X%0A%0A"
            "Thank%20you%2C%0Aus%0A\nbody\n"
            "Hi Ada,\n\nYour order ORD-0012 shipped on Oct 23, 2026 by USPS.\nTracking number: ZZ1\n"
            "https://tools.usps.com/go/TrackConfirmAction?tLabels=ZZ1\n\nWhat's in the box: 1 \u00d7 Product X\n\n"
            "Thank you,\nus\n");
  // The next call to dev commits these templates, and the new process then uses them in place of
  // the standard wording.
  meta("ship_email_subject", "{first_name}: {order} {Nope}");
  meta("ship_email_body", "{items}\n\n\n\n{nope} {carrier}");
  const std::string out = dev("email " + db() + " ORD-0012");
  EXPECT_NE(out.find("subject\tAda: ORD-0012 {Nope}\n"), std::string::npos) << out;
  // The run of blank lines in the template shrinks to one, and {nope} stays as written because it
  // is no known placeholder.
  EXPECT_TRUE(out.ends_with("body\n1 \u00d7 Product X\n\n{nope} USPS\n")) << out;
}

// The unknown id nope is passed over without an error or a row. O1 has no customer, so its address
// fields are blank and the country falls back to US.
TEST_F(ShippingOutDevTool, ExportOfGivenOrders) {
  order("O1", "2026-05-01");
  line("O1", "X", kr::Value("A"), kr::Value(2), 1);
  EXPECT_EQ(dev("export " + db() + " pirateship O1 nope"),
            "Order ID,Name,Company,Address,Address Line 2,City,State,Zipcode,Country,Email,Phone,Weight (oz),"
            "Description\r\nO1,,,,,,,,US,,,,2 \u00d7 Product X\r\n");
}

}  // namespace
