// The packing slips' records: one code per lot, the lab links that may be
// links, the hosts shown, the made-up order, and a code too long to draw.
#include "shipping/packing.h"

#include <gtest/gtest.h>

#include "slips/slips.h"

namespace {

namespace s = kr::shipping;
using kr::List;
using kr::Map;
using kr::Value;

// A null lot becomes a none value, which stands for a line without a lot.
Value line(const char* lot, const char* product, const char* sku = "X") {
  return Value(Map{{"lot_id", lot ? Value(lot) : Value()}, {"product_name", Value(product)}, {"sku", Value(sku)}});
}

// Starts from the default template and changes only the named settings, so each test shows just
// the options it depends on.
Map with(std::initializer_list<std::pair<const char*, Value>> changes) {
  Map t = kr::slips::DEFAULTS();
  for (const auto& [k, v] : changes) t.set(k, v);
  return t;
}

TEST(Slip, OneCodePerLotWithALink) {
  const Value order(Map{{"order_id", Value("ORD-7")}, {"customer_name", Value("Ann Lee")}});
  // Six lines give three codes. a-1 and A-1 are one lot, the line without a lot and D-4, which has
  // no link, give none, and B-2 and C-3 give one each.
  const List lines{line("a-1", "First"),     line("A-1", "Again"),    line("B-2", ""),
                   line("C-3", "Same link"), line(nullptr, "No lot"), line("D-4", "No link")};
  // The keys' case differs from the lines' on purpose: links are found whatever the case, so A-1
  // serves a-1 and b-2 serves B-2. Expiry dates below are looked up exactly as written.
  const std::map<std::string, std::string> links{
      {"A-1", "https://lab.example/v/1"}, {"b-2", "javascript:alert(1)"}, {"C-3", "https://lab.example/v/1"}};
  const std::map<std::string, Value> expiry{{"a-1", Value("2027-01-01")}};
  const Map slip =
      s::_slip(order, Value(), lines, with({{"show_qr", Value(true)}}), Map{}, expiry, &links, std::nullopt);
  const List& codes = slip.get("coa_qrs").as_list();
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0].get("lot_id").str(), "a-1") << "as written on the lot's first line";
  EXPECT_EQ(codes[0].get("product").str(), "First");
  EXPECT_EQ(codes[0].get("site").str(), "lab.example");
  EXPECT_EQ(codes[0].get("href").str(), "https://lab.example/v/1");
  EXPECT_TRUE(codes[0].get("svg").is_markup());
  EXPECT_EQ(codes[1].get("product").str(), "X") << "the SKU when the name is empty";
  EXPECT_TRUE(codes[1].get("href").is_none()) << "never a javascript: href";
  EXPECT_EQ(codes[2].get("lot_id").str(), "C-3") << "two lots with one link: two codes";
  // Expiry looked up as written: a-1 has its date, the others none.
  EXPECT_EQ(slip.get("expiry").get("a-1").str(), "2027-01-01");
  EXPECT_TRUE(slip.get("expiry").get("A-1").is_none());
  // No customer was passed, so there are no address lines. The greeting takes its first name from
  // the order's own customer_name.
  EXPECT_TRUE(slip.get("addr").as_list().empty());
  EXPECT_EQ(slip.get("message").str(), "Thank you for your order, Ann.");
  EXPECT_TRUE(slip.get("qr").is_markup());
  EXPECT_TRUE(slip.get("coa_page").is_none());
  // With default settings the order's own code is off, and a null links pointer is accepted.
  EXPECT_TRUE(s::_slip(order, Value(), lines, with({}), Map{}, expiry, nullptr, std::nullopt).get("qr").is_none());
}

TEST(Slip, ALinkTooLongKeepsItsPlaceWithoutACode) {
  // At 227 characters the link is too long to draw as a code. The entry must still be there with
  // its site, so that the slip can name the host without a picture.
  const std::string long_link = "https://Lab.Example:8443/v/" + std::string(200, 'x');
  const std::map<std::string, std::string> links{{"A", long_link}};
  const Map slip = s::_slip(Value(Map{{"order_id", Value("O")}}), Value(), List{line("A", "P")}, with({}), Map{}, {},
                            &links, "https://labs.example/c/" + std::string(200, 'k'));
  const Value code = slip.get("coa_qrs").as_list().at(0);
  EXPECT_TRUE(code.get("svg").is_none());
  EXPECT_EQ(code.get("site").str(), "lab.example");
  EXPECT_TRUE(slip.get("coa_page").get("svg").is_none());
  EXPECT_EQ(slip.get("coa_page").get("site").str(), "labs.example");
}

TEST(Slip, HostsAndHrefs) {
  // User, password and port are left out and the host is lower-cased, so what is printed is only
  // where the link leads.
  EXPECT_EQ(s::link_host("https://user:pw@Lab.Example:8443/a?b#c"), "lab.example");
  EXPECT_EQ(s::link_host("http://[::1]:80/x"), "::1");
  EXPECT_EQ(s::link_host("lab.example/v/1"), "lab.example/v/1") << "no host: the whole link";
  // The scheme is compared without regard to case, but the link comes back unchanged.
  EXPECT_EQ(s::web_href("HTTPS://lab.example").str(), "HTTPS://lab.example");
  // Only http and https pass. The last sample has a leading blank, which must not get the link
  // through.
  for (const char* bad : {"javascript:alert(1)", "data:text/html,x", "ftp://x", " javascript:x"})
    EXPECT_TRUE(s::web_href(bad).is_none()) << bad;
}

// The sample slip is built from settings and business details alone, with a fixed order, so a
// template can be previewed before any order exists.
TEST(SampleSlip, TheMadeUpOrderDrawnAsAsked) {
  const Map plain = s::_sample_slip(with({{"show_qr", Value(true)}}), Map{{"company_name", Value("Acme")}});
  EXPECT_EQ(plain.get("o").get("order_id").str(), "ORD-0001");
  EXPECT_EQ(plain.get("o").get("notes").str(), "Leave at the side door.");
  EXPECT_EQ(plain.get("lines").as_list().size(), 2u);
  EXPECT_EQ(plain.get("addr").as_list().size(), 2u) << "no country line";
  EXPECT_EQ(plain.get("expiry").get("LOT-B2").str(), "2027-11-30");
  EXPECT_TRUE(plain.get("coa_qrs").as_list().empty());
  EXPECT_TRUE(plain.get("coa_page").is_none());
  // The lab codes appear only when their settings ask for them, and of the two sample lines just
  // one lot carries a code.
  const Map codes = s::_sample_slip(with({{"show_coa_qr", Value(true)}, {"show_coa_page", Value(true)}}), Map{});
  ASSERT_EQ(codes.get("coa_qrs").as_list().size(), 1u);
  EXPECT_EQ(codes.get("coa_qrs").as_list()[0].get("lot_id").str(), "LOT-A1");
  EXPECT_TRUE(codes.get("coa_page").get("url").str().ends_with("/c/sample"));
}

}  // namespace
