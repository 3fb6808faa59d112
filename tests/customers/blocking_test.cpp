// The values a ban is written with, and the cleared ids as stored.
#include "customers/blocking.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace kr::customers {
namespace {

// The values carry the cases: a padded reason, no reason, a blank one, three ways of having no
// usable user name, and a reason longer than REASON_MAX.
TEST(BlockStamp, NamesTheReasonTheDayAndWhoBlocked) {
  const access::User rita(7, std::string("rita"), "Rita", "manager");
  const access::User nameless(8, std::string(""), "Nobody", "manager");
  struct Case {
    std::optional<std::string> reason;
    const access::User* person;
    std::string why, by;
  } cases[] = {
      {"  Chargeback  ", &rita, "Chargeback", "rita"},
      {std::nullopt, &rita, NO_REASON, "rita"},
      {"   ", nullptr, NO_REASON, "Owner"},                // nobody: the program itself
      {"Fraud", &access::NO_SIGN_IN(), "Fraud", "Owner"},  // sign-in off
      {"Fraud", &nameless, "Fraud", "Owner"},              // no user name
      {std::string(400, 'x'), &rita, std::string(REASON_MAX, 'x'), "rita"},
  };
  for (const auto& c : cases) {
    // The reason is trimmed first, so "   " ends up empty and gets NO_REASON just as std::nullopt
    // does. The 400 x's come back cut to REASON_MAX characters.
    const Map stamp = _block_stamp(c.reason, access::Viewer{c.person});
    EXPECT_EQ(stamp.get("status").str(), "Blocked");
    EXPECT_EQ(stamp.get("blocked_reason").str(), c.why) << c.reason.value_or("(none)");
    // The stamp holds the user name "rita", not the display name "Rita". A null person,
    // NO_SIGN_IN() and an empty user name each fall back to "Owner".
    EXPECT_EQ(stamp.get("blocked_by").str(), c.by) << c.reason.value_or("(none)");
    EXPECT_EQ(stamp.get("blocked_at").str(), clock::today());
  }
}

TEST(BlockFields, NeverTakenFromAFormAndClearedIdsStoredSorted) {
  Map data{{"name", Value("Ann")},     {"blocked_reason", Value("x")},  {"blocked_at", Value("x")},
           {"blocked_by", Value("x")}, {"blocked_cleared", Value("x")}, {"status", Value("Active")}};
  // Works on the map in place: the four blocked_ keys go whatever they hold, leaving 6 - 4 = 2
  // entries. The status key stays.
  _without_block_fields(data);
  EXPECT_EQ(data.size(), 2u);
  EXPECT_TRUE(data.contains("name"));
  EXPECT_TRUE(data.contains("status"));
  // Ids sort as text, so "c-10" comes before "c-9" because '1' is less than '9'. The empty id is
  // dropped and leaves no stray comma.
  EXPECT_EQ(cleared_text({"c-9", "", "c-10"}), "c-10,c-9");
  EXPECT_EQ(cleared_text({}), "");
}

}  // namespace
}  // namespace kr::customers
