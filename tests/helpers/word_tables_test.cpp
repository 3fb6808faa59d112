// The site's limits and word tables as the page helpers use them.
#include <gtest/gtest.h>

#include "helpers/helpers.h"
#include "site/tables.h"

namespace w = kr::site;
using kr::Value;

TEST(WordTables, LimitsAndTextHelpers) {
  EXPECT_EQ(w::TRACKING_MAX_BYTES, 10 * 1024 * 1024);
  EXPECT_EQ(w::DATA_MAX_BYTES, 25 * 1024 * 1024);
  EXPECT_DOUBLE_EQ(w::COA_AUTOFILL_CONFIDENCE, 0.6);
  EXPECT_EQ(std::string(w::NBSP), "\xC2\xA0");
  // The helpers use these same tables.
  for (const char* us : {"US", "usa", "United States", "U.S.", "united states of america", "U.S.A."})
    EXPECT_TRUE(kr::helpers::is_us(us)) << us;
  EXPECT_FALSE(kr::helpers::is_us("Canada"));
  EXPECT_EQ(kr::helpers::f_keepunits(Value("10 mg and 2 vials, 3 Vials")).str(),
            "10\u00a0mg and 2\u00a0vials, 3 Vials");
  EXPECT_EQ(kr::helpers::f_flag_label(Value("Query Raised")), Value("Query raised"));
}
