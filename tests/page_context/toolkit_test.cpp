// The page toolkit's request-bound part, outside any request.
#include "page_context/toolkit.h"

#include <gtest/gtest.h>

#include "site/tables.h"

namespace h = kr::page_context;

TEST(Toolkit, OutsideARequestNothingIsRefusedOrHidden) {
  // With no request to judge by, the checks fall to the permissive answer, and even 5000 rows
  // produce no link to a page showing them all.
  EXPECT_TRUE(h::_can_open({}, nullptr, "/orders/ORD-0001"));
  EXPECT_TRUE(h::_section_on(nullptr, "price_lists"));
  EXPECT_EQ(h::_all_rows_link(nullptr, 5000), std::nullopt);
  EXPECT_EQ(h::SECTION_FEATURE(),
            (kr::site::Labels{{"price_lists", "wholesale"}, {"affiliates", "codes"}, {"state_tax_rates", "reports"}}));
}
