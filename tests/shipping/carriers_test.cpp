// The carrier rules: cleaning, guessing by shape, naming and the tracking
// page.
#include "shipping/carriers.h"

#include <gtest/gtest.h>

namespace {

namespace s = kr::shipping;
using kr::Value;

// Turns a missing answer into a visible text, so that one table can hold both kinds of result and
// a failure prints something readable.
std::string shown(const std::optional<std::string>& v) { return v ? *v : "<none>"; }

// Cleaning upper-cases the text and drops hyphens and white space, including tabs, newlines and
// the no-break space. Other punctuation stays, because it may belong to the number.
TEST(Carriers, CleanTracking) {
  EXPECT_EQ(s::clean_tracking(Value("1z 999-aa1\t01 2345 6784\n")), "1Z999AA10123456784");
  EXPECT_EQ(s::clean_tracking(Value("a.b/c#d\u00a0e")), "A.B/C#DE") << "only white space and hyphens go";
  EXPECT_EQ(s::clean_tracking(Value()), "");
  EXPECT_EQ(s::clean_tracking(Value("")), "");
}

// The rules look at length and leading characters, and their order matters where shapes overlap:
// 22 digits starting 92 must be USPS, while 22 starting 96 fall through to FedEx. Near misses on
// either side of a length are listed so that a loosened rule fails.
TEST(Carriers, GuessByShapeInOrder) {
  // Two digits plus eighteen make a 20-digit number starting 91, one of the USPS shapes.
  const std::string d20_91 = "91" + std::string(18, '1');
  struct Case {
    std::string number;
    const char* carrier;
  } cases[] = {
      {"1Z999AA10123456784", "UPS"},
      {"1z999aa10123456784", "UPS"},      // typed in lower case
      {"1Z999AA1012345678", "<none>"},    // 15 after 1Z
      {"1Z999AA101234567845", "<none>"},  // 17 after 1Z
      {"EC123456789US", "USPS"},
      {"ec123456789us", "USPS"},
      {"EC123456789CA", "<none>"},
      {"420" + std::string(27, '1'), "USPS"},    // 30 digits
      {"420" + std::string(31, '1'), "USPS"},    // 34 digits
      {"420" + std::string(29, '1'), "<none>"},  // 32 digits
      {d20_91, "USPS"},
      {"95" + std::string(20, '0'), "USPS"},    // 22
      {"93" + std::string(24, '0'), "USPS"},    // 26
      {"92" + std::string(20, '0'), "USPS"},    // 22 starting 92: USPS before FedEx
      {"96" + std::string(20, '0'), "FedEx"},   // 22 starting 96
      {"96" + std::string(18, '0'), "<none>"},  // 20 starting 96
      {"70" + std::string(18, '0'), "USPS"},
      {"90" + std::string(18, '0'), "<none>"},
      {std::string(12, '7'), "FedEx"},
      {std::string(15, '7'), "FedEx"},
      {std::string(10, '5'), "DHL"},
      {std::string(11, '5'), "<none>"},
      {"12345A7890", "<none>"},
      {"", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(s::guess_carrier(Value(c.number))), c.carrier) << c.number;
  EXPECT_EQ(shown(s::guess_carrier(Value())), "<none>");
}

// Known names are found inside longer text, but UPS must stand as a word of its own: brackets and
// spaces end the word, while digits, underscores and letters of any script join it. Text that
// matches no carrier comes back as typed, and blank or null text gives no name.
TEST(Carriers, NameFromText) {
  struct Case {
    Value in;
    const char* out;
  } cases[] = {
      {Value("usps"), "USPS"},
      {Value("United States Postal Service"), "USPS"},
      {Value("  fedex  "), "FedEx"},
      {Value("FedEx Ground"), "FedEx"},
      {Value("Federal Express"), "FedEx"},
      {Value("dhl express"), "DHL"},
      {Value("United Parcel Service"), "UPS"},
      {Value("UPS Ground"), "UPS"},
      {Value("ups"), "UPS"},
      {Value("(ups)"), "UPS"},
      {Value("Groups Courier"), "Groups Courier"},  // contains the letters, not the word
      {Value("ups_ground"), "ups_ground"},          // an underscore joins the word
      {Value("\u00e9ups"), "\u00e9ups"},            // a letter of another script joins it too
      {Value("ups2"), "ups2"},
      {Value("OnTrac Post"), "OnTrac Post"},  // post, not postal
      {Value("   "), "<none>"},
      {Value(), "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(s::carrier_name(c.in)), c.out) << c.in.repr();
}

// A typed carrier decides the page. The number's shape is used only when the carrier is empty or
// null, and the number is cleaned before it goes into the address.
TEST(Carriers, TrackingPage) {
  EXPECT_EQ(shown(s::tracking_url(Value("ups"), Value("1z999aa1 0123456784"))),
            "https://www.ups.com/track?tracknum=1Z999AA10123456784");
  // Without its spaces this is 22 digits starting 94, so the shape alone picks USPS.
  EXPECT_EQ(shown(s::tracking_url(Value(""), Value("9400 1000 0000 0000 0000 00"))),
            "https://tools.usps.com/go/TrackConfirmAction?tLabels=9400100000000000000000");
  EXPECT_EQ(shown(s::tracking_url(Value(), Value("123456789012"))),
            "https://www.fedex.com/fedextrack/?trknbr=123456789012");
  EXPECT_EQ(shown(s::tracking_url(Value("DHL Express"), Value("1234567890"))),
            "https://www.dhl.com/us-en/home/tracking/tracking-express.html?submit=1&tracking-id=1234567890");
  EXPECT_EQ(shown(s::tracking_url(Value("OnTrac"), Value("1Z999AA10123456784"))), "<none>")
      << "a carrier named otherwise gives no link, whatever the shape";
  // The carrier is known here, but the number cleans down to nothing, so there is no link.
  EXPECT_EQ(shown(s::tracking_url(Value("UPS"), Value(" - "))), "<none>");
  EXPECT_EQ(shown(s::tracking_url(Value(""), Value("12345"))), "<none>");
  // Characters with a meaning in a query, such as # ? & and %, are escaped, while / . _ and ~
  // stay. The é is upper-cased first and then written as the two UTF-8 bytes of É, C3 89.
  EXPECT_EQ(shown(s::tracking_url(Value("UPS"), Value("ab#c?d&e/f.g_h~i%\u00e9"))),
            "https://www.ups.com/track?tracknum=AB%23C%3FD%26E/F.G_H~I%25%C3%89");
}

// Both the order of the list and the form of each address are fixed here. The {} must come last
// because it marks where the number goes, with nothing after it.
TEST(Carriers, TrackUrlsFollowTheCarrierList) {
  std::vector<std::string> names;
  for (const auto& [name, page] : s::CARRIER_TRACK_URLS()) {
    names.push_back(name);
    // rfind with a start of 0 can only match at the very beginning, so this is a prefix check.
    EXPECT_EQ(page.rfind("https://", 0), 0u) << name;
    EXPECT_EQ(page.substr(page.size() - 2), "{}") << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"USPS", "UPS", "FedEx", "DHL"}));
}

}  // namespace
