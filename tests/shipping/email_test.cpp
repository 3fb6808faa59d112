// The shipped email: the standard wording, the owner's templates, the
// fallbacks, the tidy-up, the mailto link and the lab-results address.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "seed.h"
#include "shipping/batch.h"
#include "shipping/shipping.h"

namespace {

namespace s = kr::shipping;
using kr::Map;
using kr::Value;

// Prepares one shipped order whose details touch the awkward cases: a title in the name, a plus
// sign in the address, a moment instead of a date, no typed carrier and a LAB line. mail() then
// builds the email in-process, without the tool.
class TrackingEmail : public kr::shipping_tests::Business {
 protected:
  // The base set-up runs before the inserts that use the fixture's connection.
  void SetUp() override {
    Business::SetUp();
    add("customers", {{"customer_id", "C-1"}, {"name", "Dr. Ada Quill"}, {"email", "ada+labs@x.example"}});
    order("ORD-0012", "2026-10-01", "Pending", Value("C-1"));
    conn->execute(
        "UPDATE orders SET ship_date = '2026-10-03T09:15:00', tracking_number = '1Z999AA10123456784' "
        "WHERE order_id = 'ORD-0012'");
    line("ORD-0012", "X", Value("A"), Value(2), 1);
    line("ORD-0012", "LAB", Value(), Value(1), 2);
  }
  // Reads through the view and uses the row without checking it, so the order must exist.
  Value order_of(const std::string& id) {
    return conn->execute("SELECT * FROM v_order WHERE order_id = ?", {Value(id)}).fetchone()->to_value();
  }
  // Gives a null value when there is no such customer, which is how the email for an order without
  // a customer is tested.
  Value customer(const std::string& id) {
    auto r = conn->execute("SELECT * FROM customers WHERE customer_id = ?", {Value(id)}).fetchone();
    return r ? r->to_value() : Value();
  }
  // With lines left null, tracking_email reads the order's lines itself. Passing them changes more
  // than speed, as the lab-results test shows: a missing key is then not created.
  Map mail(const std::string& id, const Map& meta = Map{{"company_name", Value("Acme Labs")}},
           const std::vector<kr::db::Row>* lines = nullptr) {
    // A null customer id becomes an empty text, which finds no customer and so hands a null
    // customer on.
    const Value o = order_of(id);
    return s::tracking_email(*conn, o, customer(o.get("customer_id").is_none() ? "" : o.get("customer_id").str()), meta,
                             lines);
  }
};

TEST_F(TrackingEmail, StandardWordingAndMailto) {
  const Map m = mail("ORD-0012");
  EXPECT_EQ(m.get("to").str(), "ada+labs@x.example");
  EXPECT_EQ(m.get("subject").str(), "Your order ORD-0012 has shipped");
  // No carrier typed: the number tells UPS. The title stays in first_name.
  EXPECT_EQ(m.get("body").str(),
            "Hi Dr.,\n\nYour order ORD-0012 shipped on Oct 3, 2026 by UPS.\nTracking number: 1Z999AA10123456784\n"
            "https://www.ups.com/track?tracknum=1Z999AA10123456784\n\nWhat's in the box: 2 \u00d7 Product X\n\n"
            "Thank you,\nAcme Labs\n");
  const std::string mailto = m.get("mailto").str();
  // The plus in the address becomes %2B while the @ stays. Spaces turn into %20 and line breaks
  // into %0A.
  EXPECT_TRUE(
      mailto.starts_with("mailto:ada%2Blabs@x.example?subject=Your%20order%20ORD-0012%20has%20shipped&body="
                         "Hi%20Dr.%2C%0A%0AYour%20order"))
      << mailto;
  EXPECT_NE(mailto.find("https%3A//www.ups.com/track%3Ftracknum%3D1Z999AA10123456784%0A"), std::string::npos);
  EXPECT_NE(mailto.find("%C3%97"), std::string::npos) << "the × as UTF-8 bytes";
  EXPECT_TRUE(mailto.ends_with("Acme%20Labs%0A"));
}

TEST_F(TrackingEmail, FallbacksWithoutCustomerCarrierDateOrCompany) {
  order("ORD-0013", "2026-10-01", "Pending");
  conn->execute("UPDATE orders SET tracking_number = 'ZZ-77' WHERE order_id = 'ORD-0013'");
  line("ORD-0013", "LAB", Value(), Value(1), 1);
  const Map m = mail("ORD-0013", Map{});
  EXPECT_EQ(m.get("to").str(), "");
  const std::string today = s::_longdate(Value(kr::clock::today())).str();
  EXPECT_EQ(m.get("body").str(), "Hi there,\n\nYour order ORD-0013 shipped on " + today +
                                     " by courier.\nTracking number: ZZ-77\n\nWhat's in the box: your items\n\n"
                                     "Thank you,\nus\n");
  EXPECT_TRUE(m.get("mailto").str().starts_with("mailto:?subject="));
}

TEST_F(TrackingEmail, OwnersTemplatesKeepUnknownPlaceholdersAndAreTidied) {
  // A name of three spaces counts as no name for {first_name}, which becomes "there", while {name}
  // still puts in the spaces as they are.
  conn->execute("UPDATE customers SET name = '   ' WHERE customer_id = 'C-1'");
  // In {{order}} only the inner pair is a placeholder, so the outer braces remain around the
  // number. The Cyrillic name and the one with a space are not known names and stay untouched.
  const Map meta{
      {"ship_email_subject", Value("{Order} for {customer}: {order} via {carrier}")},
      {"ship_email_body", Value("\n\n{first_name}/{name}\n\n\n\n{lab_results}\n{{order}} {\u0438\u043c\u044f}"
                                " {first name}\n\n\n")}};
  const Map m = mail("ORD-0012", meta);
  EXPECT_EQ(m.get("subject").str(), "{Order} for {customer}: ORD-0012 via UPS");
  // Leading blank lines go and the end is cut to one newline. The empty {lab_results} leaves five
  // newlines in a row, which shrink to two, but the spaces after "there/" are kept.
  EXPECT_EQ(m.get("body").str(), "there/   \n\n{ORD-0012} {\u0438\u043c\u044f} {first name}\n");
}

TEST_F(TrackingEmail, LabResultsAddressOnlyMadeWhenTheLinesAreReadHere) {
  // Lot A is the one on the order's X line, so this published file is what gives the order lab
  // results to show.
  conn->execute("INSERT INTO coa_files (lot_id, doc_type, published) VALUES ('A', 'COA', 1)");
  meta("coa_public_url", "https://labs.example/");
  const Map meta{{"ship_email_body", Value("See {lab_results}")}};
  // The Shipping page passes the lines: no key is made, the value is empty.
  auto lines = s::lines_by_order(*conn, {Value("ORD-0012")}).at("ord-0012");
  // The empty value leaves "See " with a space at the end of the body, and tidying removes it.
  EXPECT_EQ(mail("ORD-0012", meta, &lines).get("body").str(), "See\n");
  EXPECT_TRUE(one("SELECT coa_token FROM orders WHERE order_id = 'ORD-0012'").is_none());
  // The order page leaves them to be read: the key is made and committed.
  const std::string body = mail("ORD-0012", meta).get("body").str();
  // Read back from the table to show that the key was stored with the order and is the one used in
  // the address.
  const Value key = one("SELECT coa_token FROM orders WHERE order_id = 'ORD-0012'");
  ASSERT_FALSE(key.is_none());
  EXPECT_EQ(key.str().size(), 24u);
  // The configured address ends in a slash, and the link must still have just one before the c.
  EXPECT_EQ(body, "See https://labs.example/c/" + key.str() + "\n");
  // Passing the lines now finds the key that exists.
  EXPECT_EQ(mail("ORD-0012", meta, &lines).get("body").str(), body);
  // Nothing published: no address, and no key for another order.
  conn->execute("UPDATE coa_files SET published = 0");
  // The order still holds its key from before, so it is the lack of a published file that leaves
  // the address out.
  EXPECT_EQ(mail("ORD-0012", meta).get("body").str(), "See\n");
}

// A filled-in value is not searched again: {order} becomes the text {name} and stays so. Names are
// matched by exact case, unknown ones and {} are kept, and a null template gives an empty text.
TEST(ShippingFill, OnePassAndExactNames) {
  const Map values{{"order", Value("{name}")}, {"name", Value("Ann")}};
  EXPECT_EQ(s::fill(Value("{order} {name} {Name} {nope} {}"), values), "{name} Ann {Name} {nope} {}");
  EXPECT_EQ(s::fill(Value(), values), "");
}

// A moment loses its time and the day its leading zero. Text that is no date comes back unchanged,
// and null stays null, so the caller has to choose the fallback.
TEST(ShippingLongdate, DatesMomentsAndOthers) {
  EXPECT_EQ(s::_longdate(Value("2026-10-23")).str(), "Oct 23, 2026");
  EXPECT_EQ(s::_longdate(Value("2026-10-03T09:15:00")).str(), "Oct 3, 2026");
  EXPECT_EQ(s::_longdate(Value("soon")).str(), "soon");
  EXPECT_TRUE(s::_longdate(Value()).is_none());
}

}  // namespace
