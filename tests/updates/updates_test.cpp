// The updates switch: only the exact text "1" turns updates on.
#include "updates/updates.h"

#include <gtest/gtest.h>

TEST(UpdatesSwitch, OnlyTheExactOneSwitchesUpdatesOn) {
  EXPECT_TRUE(kr::updates::switched_on("1"));
  for (const char* off : {static_cast<const char*>(nullptr), "", "0", "true", "yes", " 1", "1 ", "01", "11"})
    EXPECT_FALSE(kr::updates::switched_on(off)) << (off ? off : "(unset)");
}
