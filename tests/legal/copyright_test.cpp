// The copyright line.
#include <gtest/gtest.h>

#include "legal/legal.h"

// One year for FIRST_YEAR, and a range for a later year.
TEST(Legal, CopyrightLine) {
  EXPECT_EQ(kr::legal::copyright_line(kr::legal::FIRST_YEAR), "\u00a9 2026 Kestrum");
  EXPECT_EQ(kr::legal::copyright_line(2028), "\u00a9 2026\u20132028 Kestrum");
}
