// Who a submission's buyer is, on a real database: customers found by
// e-mail or a handle, new customers made from the form, a found JotForm
// buyer's blanks filled, and the left-out note for an EZFormz order.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "exchange/ezforms/ezforms.h"
#include "exchange/forms/lines.h"
#include "exchange/jotform/jotform.h"
#include "support/fixture.h"

namespace kr::jotform {
namespace {

namespace t = kr::testing;

// The ID and name are fixed, so submissions built here differ by e-mail and handle alone. The
// source stays at its default, which the tests below treat as a JotForm order.
forms::Submission buyer(const std::string& email, const std::string& telegram = "") {
  forms::Submission s;
  s.sid = "9";
  s.name = "Ann Lee";
  s.email = email;
  s.telegram = telegram;
  return s;
}

class Customers : public t::FreshDb {
 protected:
  // The ID and a name made from it go in front of the caller's columns, so customer("C-999", {})
  // stores the name "C-999 name". The list is taken by value, so the insert changes a copy.
  void customer(const std::string& id, t::Cols more) {
    more.insert(more.begin(), {{"customer_id", id}, {"name", id + " name"}});
    add("customers", more);
  }
  // No match becomes an empty string, which lets the expected results be plain text.
  std::string found(const forms::Submission& s) {
    auto c = _find_customer(*conn, s);
    return c ? c->customer_id : "";
  }
  forms::ExportForm form;
  // The base set-up comes first because add writes to the database. Sales person 1 has to exist
  // before a customer is linked to it, and the title "Spring" ends up in a new customer's notes.
  void SetUp() override {
    FreshDb::SetUp();
    form.title = "Spring";
    add("sales_people", {{"id", 1}, {"name", "Sam"}});
  }
};

TEST_F(Customers, FoundByEmailThenByAHandleOnlyOneHas) {
  // The first two customers share one address in different capitals. C-001 is stored first, so
  // getting C-002 back shows that being blocked decides, not the order of the rows.
  customer("C-001", {{"email", "Ann@X.com"}, {"telegram", "@AnnL"}});
  customer("C-002", {{"email", "ann@x.com"}, {"status", "Blocked"}});
  customer("C-003", {{"email", " pad@x.com "}});
  customer("C-004", {{"email", "sp@x.com"}, {"sales_person_id", 1}, {"telegram", "spcust"}});
  customer("C-005", {{"telegram", "twin"}});
  customer("C-006", {{"telegram", "@@Twin "}});
  customer("C-007", {{"telegram", "ab"}});

  const struct {
    forms::Submission s;
    std::string want;
  } cases[] = {
      {buyer("ANN@x.COM"), "C-002"},                 // other capitals; the blocked one first
      {buyer("pad@x.com"), ""},                      // a stored e-mail with blanks around it
      {buyer("sp@x.com", "spcust"), ""},             // a sales person's customer
      {buyer("nobody@x.com", " @@annl "), "C-001"},  // by the handle, whatever its e-mail
      {buyer("", "twin"), ""},                       // two customers share the handle
      {buyer("", "@ab"), ""},                        // too short to match on
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.s), c.want) << c.s.email << " / " << c.s.telegram;

  // Only the status changes; the link to the sales person stays. The same e-mail that found nobody
  // in the loop now finds C-004, so a block outweighs that link.
  conn->execute("UPDATE customers SET status = 'Blocked' WHERE customer_id = 'C-004'");
  EXPECT_EQ(found(buyer("sp@x.com")), "C-004") << "a sales person's customer once blocked";
}

// The next ID follows the number in C-999 and grows to four digits. As text, "C-1000" sorts before
// "C-999", so text order would not give the highest number.
TEST_F(Customers, NewCustomersFromTheFormNumberedOnPastC999) {
  customer("C-999", {});
  forms::Submission s = buyer("new@x.com", "@NewOne");
  s.phone = "555";
  s.line1 = "1 Main";
  s.city = "Town";
  // The two-letter state is trimmed and put in capitals, giving "CA". The longer "California"
  // further down is kept as written.
  s.state = " ca ";
  s.zip = "12345";
  auto [cid, made] = _customer(*conn, s, form);
  EXPECT_EQ(cid, "C-1000");
  EXPECT_TRUE(made);
  // The submission names no country: "USA" comes from its zip, as the second customer without one
  // shows.
  auto r = rows(
               "SELECT name, email, ship_to_state, country, customer_type, status, telegram, notes, whatsapp "
               "FROM customers WHERE customer_id = 'C-1000'")
               .at(0);
  EXPECT_EQ(r["name"], Value("Ann Lee"));
  EXPECT_EQ(r["ship_to_state"], Value("CA"));
  EXPECT_EQ(r["country"], Value("USA"));
  EXPECT_EQ(r["customer_type"], Value("Individual"));
  EXPECT_EQ(r["status"], Value("Active"));
  EXPECT_EQ(r["telegram"], Value("@NewOne"));
  EXPECT_EQ(r["notes"], Value("Added from JotForm (Spring)"));
  EXPECT_TRUE(r["whatsapp"].is_none());

  // This e-mail belongs to nobody and there is no handle, so a second customer is made. The source
  // alone changes the wording of its note.
  forms::Submission ez = buyer("ez@x.com");
  ez.state = "California";
  ez.source = std::string(forms::EZ_SOURCE);
  const std::string ez_id = _customer(*conn, ez, form).first;
  auto e = rows("SELECT ship_to_state, country, notes FROM customers WHERE customer_id = ?", {Value(ez_id)}).at(0);
  EXPECT_EQ(e["ship_to_state"], Value("California"));
  EXPECT_TRUE(e["country"].is_none()) << "no zip, no country";
  EXPECT_EQ(e["notes"], Value("Added from EZFormz (Spring)"));
}

TEST_F(Customers, AFoundJotformBuyerFillsBlanksAndAnEzformzBuyerChangesNothing) {
  // The stored e-mail is empty, so the match has to come from the handle. The empty text counts as
  // a blank to fill, just like the columns left null.
  customer("C-001", {{"email", ""}, {"telegram", "annl"}, {"phone", "111"}});
  forms::Submission s = buyer("ann@x.com", "annl");
  s.phone = "222";
  s.whatsapp = "+1 555";
  s.discord = "ann#1";
  // The copy is taken once the contact fields are set, so it carries something for each blank. Its
  // different WhatsApp value would show up below if it were ever stored.
  forms::Submission ez = s;
  ez.source = std::string(forms::EZ_SOURCE);
  ez.whatsapp = "other";
  // Joining text with a null gives null in SQL, so the unset WhatsApp needs COALESCE. The text
  // compared here is "/111/".
  const std::string before =
      one("SELECT email || '/' || phone || '/' || COALESCE(whatsapp, '') FROM customers").text_or_empty();
  // The EZFormz buyer goes first, while the blanks are still empty. After the JotForm run there
  // would be nothing left to fill, and the check would prove nothing.
  EXPECT_EQ(_customer(*conn, ez, form), (std::pair<std::string, bool>{"C-001", false}));
  EXPECT_EQ(one("SELECT email || '/' || phone || '/' || COALESCE(whatsapp, '') FROM customers").text_or_empty(),
            before);

  EXPECT_EQ(_customer(*conn, s, form), (std::pair<std::string, bool>{"C-001", false}));
  auto r = rows("SELECT email, phone, whatsapp, discord, telegram FROM customers").at(0);
  EXPECT_EQ(r["email"], Value("ann@x.com"));
  EXPECT_EQ(r["phone"], Value("111")) << "never overwritten";
  EXPECT_EQ(r["whatsapp"], Value("+1 555"));
  EXPECT_EQ(r["discord"], Value("ann#1"));
}

TEST_F(Customers, TheLeftOutNoteListsOnlyWhatDiffers) {
  customer("C-001", {{"email", "Ann@X.com"}, {"phone", "5551234"}, {"telegram", "AnnL"}});
  forms::Submission s = buyer("ann@x.com", "@@annl");
  s.source = std::string(forms::EZ_SOURCE);
  EXPECT_EQ(_left_out(*conn, "C-001", s), std::nullopt) << "e-mail and handle the same in other forms";

  // This differs from the stored 5551234 by one blank and is still listed, so phones are not
  // compared by their digits alone.
  s.phone = "555 1234";
  // Runs of blanks shrink to one and the value is cut at 100 characters: "a b " takes 4, which
  // leaves room for 96 of the 200 letters.
  s.discord = "  a  b " + std::string(200, 'd');
  const std::string version = "ezformz:" + ezforms::wording_version("Research only");
  s.ticked = std::vector<forms::Tick>{{"Research only", version}};
  // The approved list holds bare versions, so the 8 characters of "ezformz:" are cut off. The tick
  // and the agreement row keep the prefix.
  meta(_APPROVED_META, "[\"" + version.substr(8) + "\"]");
  EXPECT_EQ(_left_out(*conn, "C-001", s),
            "On the form, not added to the customer (EZFormz doesn't confirm who placed an order): phone 555 1234, "
            "Discord a b " +
                std::string(96, 'd') + ", the research-use terms ticked.");

  // The phone and Discord still differ, so a note remains and can be dereferenced; only its
  // research-use part goes.
  add("ruo_agreements", {{"customer_id", "C-001"}, {"version", version}});
  EXPECT_EQ(_left_out(*conn, "C-001", s)->find("research-use"), std::string::npos) << "already on file";
}

// Outer blanks go first, then the leading @ signs, then capitals. Trimming isn't repeated after
// the @ signs, which is why an inner blank survives.
TEST(NormTg, HandlesAsCompared) {
  EXPECT_EQ(forms::_norm_tg("  @@Ann_L "), "ann_l");
  EXPECT_EQ(forms::_norm_tg("@ ann"), " ann") << "a blank after the @ stays";
  EXPECT_EQ(forms::_norm_tg(""), "");
}

}  // namespace
}  // namespace kr::jotform
