// The customer of a store order: the payment method, money, the address
// record, checkout handles, the look-alike set and finding, refusing or
// adding the customer, with the links and notes it writes.
#include "woo/customer.h"

#include <gtest/gtest.h>

#include "db/db.h"
#include "stores/current.h"
#include "woo/payment.h"
#include "woo_db.h"

namespace {

namespace st = kr::stores;
namespace woo = kr::woo;
using kr::Value;

using Customers = kr::testing::WooDb;

// Feeds store orders as JSON text to the functions that settle who an order belongs to. The first
// tests take the small readers one at a time: payment words, amounts, address, checkout handles,
// allowed look-alikes, account, source and date. The second fixture then runs woo::_customer,
// which builds on such details to match, refuse, hold or add a customer, and looks at the returned
// id and problem, the rows written and the details handed to a watcher. Links and customers
// written by one call stay in the test's transaction, so later steps in a test depend on earlier
// ones.
TEST_F(Customers, PaymentWordsDecideByTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"payment_method_title": "Cash App"})", "Cash App"},
      {R"({"payment_method_title": " ZELLE ", "payment_method": "bacs"})", "Zelle"},
      {R"({"payment_method_title": "Pay by card", "payment_method": "paypal"})", "PayPal"},
      {R"({"payment_method": "wc_squarepayments"})", "Card"},
      {R"({"payment_method_title": "Other method"})", "Crypto"},
      {R"({"payment_method_title": "Cash on delivery", "payment_method": "cod"})", "Cash"},
      {R"({"payment_method": "cheque"})", "Check"},
      {R"({})", "Other"},
      {R"({"payment_method_title": 5})", "Other"},
  };
  // Title and method code are both searched, and the table's order decides between them: "Pay by
  // card" with the code paypal gives PayPal, while " ZELLE " with bacs gives Zelle. "Cash App"
  // must not end as plain Cash. With no usable text, including a title that is a number, the
  // answer is Other.
  for (const auto& [w, method] : cases) EXPECT_EQ(woo::payment_method(js(w)), method) << w;
  // Pins the table's size, so adding or removing a row means changing this number too.
  EXPECT_EQ(woo::_METHODS().size(), 25u);
}

// Rounding looks at the value the double really holds. 12.345 is stored slightly above and gives
// 12.35, while 2.675 is stored slightly below and gives 2.67. 0.125 and 0.375 are exact ties and
// go to the even digit, 0.12 and 0.38. Text is trimmed and must be a plain number: commas,
// currency signs, underscores, non-ASCII digits, inf and nan all give 0, as do true and lists.
TEST_F(Customers, MoneyRoundsTheExactBinaryValue) {
  const std::vector<std::pair<std::string, double>> cases{
      {"12.345", 12.35},  {"2.675", 2.67}, {"0.125", 0.12},       {"0.375", 0.38},  {"\" 19.999 \"", 20.0},
      {"\"-4.5\"", -4.5}, {"\"\"", 0},     {"null", 0},           {"0", 0},         {"\"1,234.00\"", 0},
      {"\"$5\"", 0},      {"\"inf\"", 0},  {"\"nan\"", 0},        {"\"1_000\"", 0}, {"\"\u0665\"", 0},
      {"true", 0},        {"[1]", 0},      {"\"12.345\"", 12.35},
  };
  for (const auto& [v, money] : cases) EXPECT_EQ(woo::_money(js(v)), money) << v;
}

TEST_F(Customers, TheAddressRecordFallsBackPartByPart) {
  auto addr = [&](const std::string& w) { return Value(woo::_addr(js(w))); };
  // Each part picks its own source. The shipping first name is empty, so Ann comes from billing
  // while Ship comes from shipping. Email and phone are billing's even though shipping has a
  // phone. State and country are put in capitals.
  const Value both = addr(R"({
    "billing": {"first_name": "Ann", "last_name": " Lee ", "company": "Lab Co", "email": " ann@x.test ",
                "phone": "555-1000", "address_1": "1 Bill St", "city": "Billtown", "postcode": "10001",
                "state": "ny", "country": "us"},
    "shipping": {"first_name": "", "last_name": "Ship", "phone": "555-2000", "address_1": " 2 Ship Rd ",
                 "address_2": "Apt 3", "city": "Shipville", "postcode": "20002", "state": "ca", "country": "ca"}})");
  EXPECT_EQ(kr::json::dumps(both),
            R"({"name": "Ann Ship", "company": "Lab Co", "email": "ann@x.test", "phone": "555-1000", )"
            R"("address_line1": "2 Ship Rd", "address_line2": "Apt 3", "city": "Shipville", "postal_code": "20002", )"
            R"("ship_to_state": "CA", "country": "CA"})");

  // A street of spaces counts as blank, so Bo and Shipville are ignored along with it. The country
  // "us" is written as USA.
  const Value blank_street = addr(R"({
    "billing": {"first_name": "Ann", "address_1": "1 Bill St", "city": "Billtown", "state": "ny", "country": "us"},
    "shipping": {"first_name": "Bo", "address_1": "   ", "city": "Shipville", "state": "ca"}})");
  EXPECT_EQ(blank_street.get("name").str(), "Ann") << "a blank ship-to street makes every field billing's";
  EXPECT_EQ(blank_street.get("city").str(), "Billtown");
  EXPECT_EQ(blank_street.get("ship_to_state").str(), "NY");
  EXPECT_EQ(blank_street.get("country").str(), "USA");

  // With a real ship-to street, name and country may still come from billing. An empty city stays
  // empty, so the street is never paired with a city from another address.
  const Value street_only = addr(R"({"billing": {"first_name": "Ann", "last_name": "Lee", "country": "ca"},
                                     "shipping": {"address_1": "2 Ship Rd"}})");
  EXPECT_EQ(street_only.get("name").str(), "Ann Lee");
  EXPECT_EQ(street_only.get("country").str(), "CA");
  EXPECT_EQ(street_only.get("city").str(), "") << "city never falls back";

  // Without a person's name the company stands in, then the email. A billing or shipping that
  // isn't a record is read as empty instead of failing.
  EXPECT_EQ(addr(R"({"billing": {"company": " Lab Co "}})").get("name").str(), "Lab Co");
  EXPECT_EQ(addr(R"({"billing": {"email": "a@x.test"}})").get("name").str(), "a@x.test");
  EXPECT_EQ(addr(R"({"billing": null, "shipping": [1]})").get("name").str(), "");
}

TEST_F(Customers, CheckoutHandles) {
  struct Case {
    const char* meta;
    std::optional<std::string> telegram, whatsapp;
  };
  // An exact key beats one that only ends in the word, even when it comes later. Among such
  // endings the first with a value wins, and keys starting with an underscore are skipped. Inner
  // spaces shrink to one, and a value may itself be a record holding the handles. "@" alone and
  // "@x" are too short to count.
  const std::vector<Case> cases{
      {R"([{"key": "Telegram", "value": " @ann  lee "}])", "@ann lee", std::nullopt},
      {R"([{"key": "billing_whatsapp", "value": "+1 555"}, {"key": "_billing_telegram", "value": "@hid"}])",
       std::nullopt, "+1 555"},
      {R"([{"key": "billing_telegram", "value": "@suffixed"}, {"key": "telegram", "value": "@exact"}])", "@exact",
       std::nullopt},
      {R"([{"key": "telegram", "value": ""}, {"key": "a_telegram", "value": "@first"},
          {"key": "b_telegram", "value": "@second"}])",
       "@first", std::nullopt},
      {R"([{"key": "contact", "value": {"telegram": "@rec", "whatsapp": "@"}}])", "@rec", std::nullopt},
      {R"([{"key": "telegram", "value": "@x"}])", std::nullopt, std::nullopt},
      {R"([{"key": "telegram", "value": "@a"}, {"key": "telegram", "value": "@later"}])", "@later", std::nullopt},
  };
  for (const auto& c : cases) {
    const Json w = js(std::string(R"({"meta_data": )") + c.meta + "}");
    EXPECT_EQ(woo::store_telegram(w), c.telegram) << c.meta;
    EXPECT_EQ(woo::store_contact(w, "whatsapp"), c.whatsapp) << c.meta;
  }
  // A handle is cut to 60 characters, so 70 letters lose the last ten.
  const std::string seventy(70, 'h');
  EXPECT_EQ(woo::store_contact(js(R"({"meta_data": [{"key": "discord", "value": ")" + seventy + "\"}]}"), "discord"),
            std::string(60, 'h'));
  // The three keys are present even when the order names no handle, with null for each.
  EXPECT_EQ(kr::json::dumps(Value(woo::store_contacts(js("{}")))),
            R"({"telegram": null, "whatsapp": null, "discord": null})");
}

TEST_F(Customers, TheLookalikeSetIsSortedAsTexts) {
  // Numbers and texts end up as the same entry, so 99 and "99" are stored once. As texts "100"
  // sorts before "99", because "1" comes before "9".
  woo::allow_lookalike(*conn, 99);
  woo::allow_lookalike(*conn, 100);
  woo::allow_lookalike(*conn, "99");
  EXPECT_EQ(kr::db::get_meta(*conn, "woo_lookalike_ok").str(), R"(["100", "99"])");
  EXPECT_EQ(woo::lookalike_ok(*conn), (std::set<std::string>{"100", "99"}));
  {
    // The set belongs to the current store: what store 1 allowed is not allowed in store 2. The
    // inner block ends the switch before the next lines write again.
    auto two = st::using_store(2);
    EXPECT_TRUE(woo::lookalike_ok(*conn).empty());
  }
  // Unreadable stored text counts as an empty set. The next allow writes a new list holding only
  // its own entry.
  meta("woo_lookalike_ok", "[oops");
  EXPECT_TRUE(woo::lookalike_ok(*conn).empty());
  woo::allow_lookalike(*conn, 7);
  EXPECT_EQ(kr::db::get_meta(*conn, "woo_lookalike_ok").str(), R"(["7"])");
}

TEST_F(Customers, AccountSourceAndWhen) {
  EXPECT_EQ(woo::_account_id(js(R"({"customer_id": 42})")), 42);
  // Account 0 is how WooCommerce marks a guest, so it gives no account, just as a missing, textual
  // or fractional id does.
  for (const char* none : {R"({"customer_id": 0})", R"({})", R"({"customer_id": "x"})", R"({"customer_id": 4.5})"})
    EXPECT_EQ(woo::_account_id(js(none)), std::nullopt) << none;
  // An id that starts with "customer" stands for an account and not an order. For orders the
  // number is shown, and an empty number falls back to the id.
  EXPECT_EQ(woo::_source(js(R"({"id": "customer 12"})")), "WooCommerce account");
  EXPECT_EQ(woo::_source(js(R"({"id": 812, "number": "A-812"})")), "WooCommerce order #A-812");
  EXPECT_EQ(woo::_source(js(R"({"id": 812, "number": ""})")), "WooCommerce order #812");
  // The modified date comes first and loses its fraction. If it can't be read, as with "soon", the
  // created date is used, and it may lack seconds.
  EXPECT_EQ(woo::_when(js(R"({"date_modified_gmt": "2026-03-01T10:20:30.5", "date_created_gmt": "2026-02-01T00:00"})")),
            "2026-03-01T10:20:30");
  EXPECT_EQ(woo::_when(js(R"({"date_modified_gmt": "soon", "date_created_gmt": "2026-02-01T00:00"})")),
            "2026-02-01T00:00");
  EXPECT_EQ(woo::_when(js(R"({"date_created_gmt": null})")), std::nullopt);
}

// _customer on the fixture of each case: existing customers, links,
// blocked people, and the hand-overs of details it makes.
class FindingTheCustomer : public kr::testing::WooDb {
 protected:
  // Installing a watcher returns the one before it, which is kept so it can be put back. The
  // lambda holds this, so it must not outlive the fixture.
  void SetUp() override {
    WooDb::SetUp();
    before = woo::watch_store_details([this](const woo::DetailsHandOver& h) { handovers.push_back(h); });
  }
  void TearDown() override {
    woo::watch_store_details(before);
    WooDb::TearDown();
  }
  // Columns in more replace the defaults, which is how a test makes a customer Blocked instead of
  // Active.
  void customer(const std::string& id, const std::string& name, const std::string& email, const Cols& more = {}) {
    add("customers",
        with({{"customer_id", Value(id)}, {"name", Value(name)}, {"email", Value(email)}, {"status", Value("Active")}},
             more));
  }
  // A store order of `id` for a person typed at checkout.
  static Json order(int64_t id, const std::string& billing, int64_t account = 0, const std::string& meta = "[]") {
    // billing and meta are pasted in as they are, so both must be valid JSON. The number is "N-"
    // and the id, and an account of 0 makes the order a guest's.
    return js(R"({"id": )" + std::to_string(id) + R"(, "number": "N-)" + std::to_string(id) + R"(", "customer_id": )" +
              std::to_string(account) + R"(, "billing": )" + billing + R"(, "meta_data": )" + meta +
              R"(, "date_modified_gmt": "2026-05-01T12:00:00"})");
  }
  // Gives [customer_id, by_email] for an account in store 1, or none without a link. by_email is 1
  // for a link made only because the emails matched, and 0 for a confirmed one.
  Value link(int64_t account) {
    auto r = conn->execute(
                     "SELECT customer_id, by_email FROM woo_customer_map WHERE store_id = 1 AND "
                     "woo_customer_id = ?",
                     {Value(account)})
                 .fetchone();
    return r ? Value(kr::List{(*r)[0], (*r)[1]}) : Value();
  }

  woo::DetailsWatcher before;
  std::vector<woo::DetailsHandOver> handovers;
};

TEST_F(FindingTheCustomer, AnEmailInAnotherCaseFindsTheCustomerAndLinksUnconfirmed) {
  customer("C-001", "Ann Lee", "Ann@Example.test", {{"telegram", ""}});
  // The email differs from the saved one in case and has spaces around it, and still matches.
  const Json w = order(50, R"({"first_name": "Ann", "email": "  ann@EXAMPLE.test "})", 77,
                       R"([{"key": "telegram", "value": "@ann"}])");
  const auto r = woo::_customer(*conn, w);
  EXPECT_EQ(r.id, "C-001");
  EXPECT_EQ(r.problem, std::nullopt);
  EXPECT_FALSE(r.made_new);
  EXPECT_EQ(link(77), Value(kr::List{Value("C-001"), Value(1)}));
  EXPECT_EQ(one("SELECT telegram FROM customers WHERE customer_id = 'C-001'").text_or_empty(), "")
      << "an unconfirmed link fills no handles";
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_TRUE(handovers[0].note_only) << "details through an unconfirmed link are only noted";
  EXPECT_EQ(handovers[0].source, "WooCommerce order #N-50");
  EXPECT_EQ(handovers[0].when, "2026-05-01T12:00:00");
  // A second connection finds no link, so the caller decides whether to commit or roll back the
  // customer's rows.
  EXPECT_FALSE(other()->execute("SELECT 1 FROM woo_customer_map").fetchone()) << "nothing is committed";

  // A guest: no link; the store following no customer details: no hand-over.
  meta("woo_settings", R"({"customers": "off"})");
  handovers.clear();
  EXPECT_EQ(woo::_customer(*conn, order(51, R"({"email": "ann@example.test"})")).id, "C-001");
  EXPECT_TRUE(handovers.empty());
  EXPECT_EQ(one("SELECT COUNT(*) FROM woo_customer_map").as_int(), 1);
}

TEST_F(FindingTheCustomer, AConfirmedLinkWinsOverTheEmailAndFillsHandles) {
  customer("C-001", "Ann Lee", "ann@example.test");
  // A handle of one space counts as empty and gets filled, while the saved WhatsApp number stays.
  customer("C-002", "Ann Other", "other@example.test", {{"telegram", " "}, {"whatsapp", "+1 kept"}});
  add("woo_customer_map", {{"store_id", 1}, {"woo_customer_id", 77}, {"customer_id", "C-002"}, {"by_email", 0}});
  const Json w = order(52, R"({"first_name": "Ann", "email": "ann@example.test"})", 77,
                       R"([{"key": "telegram", "value": "@ann"}, {"key": "whatsapp", "value": "+1 new"}])");
  // The email belongs to C-001, but the confirmed link of account 77 points to C-002 and decides.
  EXPECT_EQ(woo::_customer(*conn, w).id, "C-002");
  auto row = conn->execute("SELECT telegram, whatsapp FROM customers WHERE customer_id = 'C-002'").fetchone();
  EXPECT_EQ((*row)[0].str(), "@ann");
  EXPECT_EQ((*row)[1].str(), "+1 kept") << "never overwrites";
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_FALSE(handovers[0].note_only);
  handovers.clear();
  // The third argument marks a past order. The same order through the same confirmed link now
  // hands nothing over, so old details can't replace newer ones.
  woo::_customer(*conn, w, true);
  EXPECT_TRUE(handovers.empty()) << "a past order hands no details over";
}

TEST_F(FindingTheCustomer, BlockedCustomersRefuseTheOrderEvenForPastOrders) {
  customer("C-001", "Ann Lee", "ann@example.test");
  // Shares its email with C-001 except for case, and belongs to a sales person. Being blocked
  // outweighs both: this customer is chosen and the order refused, for new and past orders alike.
  customer("C-002", "Ann Blocked", "ANN@example.test", {{"status", "Blocked"}, {"sales_person_id", 3}});
  for (bool history : {false, true}) {
    const auto r = woo::_customer(*conn, order(53, R"({"first_name": "Ann", "email": "ann@example.test"})"), history);
    EXPECT_EQ(r.id, "C-002") << "a blocked one first, whoever's it is";
    EXPECT_EQ(r.problem, "Ann Blocked is blocked, so no orders are made for them.");
    EXPECT_FALSE(r.made_new);
  }
  add("woo_customer_map", {{"store_id", 1}, {"woo_customer_id", 88}, {"customer_id", "C-002"}, {"by_email", 0}});
  // Neither name nor email matches a customer here. The account's link alone leads to the blocked
  // one.
  EXPECT_EQ(woo::_customer(*conn, order(54, R"({"first_name": "Zed", "email": "zed@example.test"})", 88)).problem,
            "Ann Blocked is blocked, so no orders are made for them.")
      << "found through the account";
}

TEST_F(FindingTheCustomer, ANewCustomerIsAddedWithTheStoreOrdersDetails) {
  customer("C-009", "Someone", "s@example.test");
  // This customer has the order's email and even an unconfirmed link to its account, but belongs
  // to a sales person. The order must not land there, so a new customer is added.
  customer("C-010", "Sales Own", "new@example.test", {{"sales_person_id", 4}});
  add("woo_customer_map", {{"store_id", 1}, {"woo_customer_id", 90}, {"customer_id", "C-010"}, {"by_email", 1}});
  const Json w = order(812,
                       R"({"first_name": "Neu", "last_name": "Kunde", "company": "Lab Co", "email": "new@example.test",
                           "phone": "555 0100", "address_1": "9 Elm St", "city": "Reno", "postcode": "89501",
                           "state": "nv", "country": "US"})",
                       90, R"([{"key": "billing_discord", "value": "neu#1"}])");
  const auto r = woo::_customer(*conn, w);
  // The new id follows the highest one in use: after C-010 comes C-011.
  EXPECT_EQ(r.id, "C-011");
  EXPECT_TRUE(r.made_new);
  EXPECT_EQ(r.problem, std::nullopt);
  auto row = conn->execute("SELECT * FROM customers WHERE customer_id = 'C-011'").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["name"].str(), "Neu Kunde");
  // The order's company makes the customer B2B. The next order names none and gives Individual.
  EXPECT_EQ((*row)["customer_type"].str(), "B2B");
  EXPECT_EQ((*row)["status"].str(), "Active");
  EXPECT_EQ((*row)["ship_to_state"].str(), "NV");
  EXPECT_EQ((*row)["country"].str(), "USA");
  EXPECT_EQ((*row)["discord"].str(), "neu#1");
  EXPECT_TRUE((*row)["telegram"].is_none());
  EXPECT_TRUE((*row)["address_line2"].is_none()) << "nothing where empty";
  EXPECT_EQ((*row)["notes"].str(), "Added from WooCommerce order #N-812");
  EXPECT_EQ(link(90), Value(kr::List{Value("C-011"), Value(0)})) << "the account's link moved and confirmed";
  ASSERT_EQ(handovers.size(), 1u);
  EXPECT_EQ(handovers[0].customer_id, "C-011");
  // The hand-over leaves out company and handles. It carries the empty second address line as "",
  // while the customer's row holds null there.
  EXPECT_EQ(kr::json::dumps(Value(handovers[0].details)),
            R"({"name": "Neu Kunde", "email": "new@example.test", "phone": "555 0100", "address_line1": "9 Elm St", )"
            R"("address_line2": "", "city": "Reno", "postal_code": "89501", "ship_to_state": "NV", "country": "USA"})");

  const auto plain = woo::_customer(*conn, order(813, R"({"first_name": "Solo", "email": "solo@example.test"})"));
  EXPECT_EQ(plain.id, "C-012");
  EXPECT_EQ(one("SELECT customer_type FROM customers WHERE customer_id = 'C-012'").str(), "Individual");

  // A phone number alone isn't enough to add a customer: a name or an email is needed.
  EXPECT_EQ(woo::_customer(*conn, order(814, R"({"phone": "555"})")).problem,
            "The store order has no customer name or email.");
}

TEST_F(FindingTheCustomer, ALookalikeWaitsUntilTheOwnerLetsThatOrderThrough) {
  customer("C-001", "Bad Actor", "bad@example.test",
           {{"status", "Blocked"}, {"city", "Reno"}, {"postal_code", "89501"}});
  // Name and city match the blocked customer, while email and postal code differ. The name plus
  // one matching part of the address is enough to hold the order.
  const std::string same_city = R"({"first_name": "Bad", "last_name": "Actor", "email": "fresh@example.test",
                                     "city": "Reno", "postcode": "10001"})";
  const auto held = woo::_customer(*conn, order(900, same_city));
  EXPECT_EQ(held.id, std::nullopt);
  EXPECT_EQ(
      held.problem,
      "Looks like Bad Actor, who is blocked (same name, same city). If it isn't them, choose Not them to bring it "
      "in.");
  EXPECT_EQ(held.problem->rfind(std::string(woo::LOOKALIKE), 0), 0u);
  // Holding the order must not add a customer, so only the blocked one is there.
  EXPECT_EQ(one("SELECT COUNT(*) FROM customers").as_int(), 1);
  EXPECT_TRUE(woo::_customer(*conn,
                             order(901, R"({"first_name": "Bad", "last_name": "Actor", "email": "past@example.test",
                                           "city": "Reno"})"),
                             true)
                  .made_new)
      << "past orders skip the rule";

  // The permission is for store order 900 alone, not for the person. The same order then goes
  // through and adds its customer.
  woo::allow_lookalike(*conn, 900);
  EXPECT_TRUE(woo::_customer(*conn, order(900, same_city)).made_new);

  // Order 902 has no permission. It gets in because its city, Elko, differs, which leaves only the
  // name in common.
  const auto name_only = woo::_customer(
      *conn, order(902, R"({"first_name": "Bad", "last_name": "Actor", "email": "x@example.test", "city": "Elko"})"));
  EXPECT_TRUE(name_only.made_new) << "the same name alone lets them in";
}

}  // namespace
