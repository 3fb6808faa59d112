// The page toolkit's texts and addresses, with the tables' own examples.
#include "helpers/toolkit.h"

#include <gtest/gtest.h>

#include "access/access.h"
#include "helpers/helpers.h"
#include "web/http.h"

namespace h = kr::helpers;
using kr::Value;

// Checks the toolkit's small text helpers by calling them directly, with no template or server:
// money, quantities, query strings, messaging settings and contact links. Most tests run a table
// of inputs with their expected texts and print the input on a failure. _messaging_off is the one
// that changes the map it is given, while the others just return their answer.
TEST(Toolkit, Money) {
  struct {
    Value in;
    std::string out;
  } cases[] = {{1234.5, "$1,234.50"}, {1234567.891, "$1,234,567.89"},
               {-36.05, "$-36.05"},   {Value(), "$0.00"},
               {0, "$0.00"},          {false, "$0.00"},
               {"", "$0.00"},         {-0.001, "$-0.00"}};
  for (auto& c : cases) EXPECT_EQ(h::_money(c.in), c.out) << c.in.repr();
  // Blank text counts as zero, but text holding a number is refused, unlike in calc_qty, which
  // reads "2" as 2.
  EXPECT_THROW(h::_money("12"), kr::Error);
}

TEST(Toolkit, Quantity) {
  // A whole number loses its decimals and anything else gets two. Wholeness is judged before
  // rounding, so 2.999 becomes "3.00" and not "3", and a tiny fraction becomes "0.00" and not "0".
  struct {
    Value in;
    std::string out;
  } cases[] = {{2, "2"},
               {2.0, "2"},
               {"2", "2"},
               {-4, "-4"},
               {Value(), "0"},
               {0, "0"},
               {"", "0"},
               {2.5, "2.50"},
               {"2.5", "2.50"},
               {0.333, "0.33"},
               {-0.5, "-0.50"},
               {2.999, "3.00"},
               {0.000000001, "0.00"},
               {-0.0, "0"},
               {1e20, "100000000000000000000"}};
  for (auto& c : cases) EXPECT_EQ(h::calc_qty(c.in), c.out) << c.in.repr();
  EXPECT_THROW(h::calc_qty("two"), kr::Error);
  // Infinity is refused just like a word that is no number.
  EXPECT_THROW(h::calc_qty("inf"), kr::Error);
}

TEST(Toolkit, WithArg) {
  // Every old value of the key is removed and the new one is put last, so x=1&x=2&y= with x set to
  // "a b" becomes y=&x=a+b. The fragment stays, while scheme and host are dropped, leaving an
  // address on this site.
  struct {
    const char* url;
    const char* key;
    Value value;
    const char* out;
  } cases[] = {
      {"/suppliers/7?tab=lines&vendor=V001#new", "vendor", "V002", "/suppliers/7?tab=lines&vendor=V002#new"},
      {"/p?k=1&k=2", "k", 3, "/p?k=3"},
      {"/p", "k", 5, "/p?k=5"},
      {"https://evil.example/p?x=1&x=2&y=", "x", "a b", "/p?y=&x=a+b"},
      // A piece without "=" is kept as a blank value; empty pieces go.
      {"/p?flag&&a=%2F", "b", "&", "/p?flag=&a=%2F&b=%26"},
      {"//evil.example/p?q=1", "k", 1, "/p?q=1&k=1"},
  };
  for (auto& c : cases) EXPECT_EQ(h::_with_arg(c.url, c.key, c.value), c.out) << c.url;
}

TEST(Toolkit, MessagingBoxes) {
  kr::Map data{{"whatsapp", "+1 555"}, {"discord", "me"}, {"telegram", "@me"}};
  // A browser sends nothing for an unticked box, so msg_shown has to say whether the boxes were on
  // the page. Without it the handles must be left alone, or saving another form would wipe them.
  kr::web::MultiDict without(kr::web::MultiDict::Items{{"msg_on_telegram", "1"}});
  EXPECT_EQ(Value(h::_messaging_off(without, data)).repr(), Value(data).repr()) << "no boxes shown: untouched";

  kr::web::MultiDict shown(kr::web::MultiDict::Items{{"msg_shown", "1"}, {"msg_on_telegram", "1"}});
  kr::Map settings{{"company_whatsapp", "1"}, {"company_discord", "2"}, {"company_telegram", "3"}};
  // The prefix applies to the map's keys only: the form's box is still msg_on_telegram. Handles
  // whose box is unticked become null, and the ticked one keeps its value.
  h::_messaging_off(shown, settings, "company_");
  EXPECT_EQ(
      Value(settings).repr(),
      Value(kr::Map{{"company_whatsapp", Value()}, {"company_discord", Value()}, {"company_telegram", "3"}}).repr());
}

TEST(Toolkit, ContactLinks) {
  // No value means no link can be made. WhatsApp takes the digits alone, and five are too few.
  // Telegram takes a name, with any leading @ signs removed, or a phone number, but the number
  // needs its plus sign: 447700900123 without one is refused. A Discord name gives no link.
  struct {
    Value handle;
    const char* app;
    std::optional<std::string> out;
  } cases[] = {
      {"+1 555 123 4567", "whatsapp", "https://wa.me/15551234567"},
      {"555-12", "whatsapp", std::nullopt},
      {"@john_doe", "telegram", "https://t.me/john_doe"},
      {" +44 7700 900 123 ", "telegram", "https://t.me/+447700900123"},
      {"@abcd", "telegram", std::nullopt},
      {"John Smith", "telegram", std::nullopt},
      {"447700900123", "telegram", std::nullopt},
      {"@@Long_Name_5", "telegram", "https://t.me/Long_Name_5"},
      {"john_doe", "discord", std::nullopt},
      {Value(), "whatsapp", std::nullopt},
      {"", "telegram", std::nullopt},
      // Digits of other scripts are not digits here.
      {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667", "whatsapp", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(h::contact_link(c.handle, c.app), c.out) << c.handle.repr() << " " << c.app;
}
