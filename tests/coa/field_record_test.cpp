// The field record keeps its keys in the order they were first set.
#include "coa/field_record.h"

#include <gtest/gtest.h>

namespace coa = kr::coa;

// Iteration follows the first put of a key. A second put replaces the entry where it stands, while
// erasing gives the place up.
TEST(FieldRecord, UpdatingKeepsThePlaceAndReaddingGoesLast) {
  coa::FieldRecord r;
  r.put("purity_pct", coa::FieldValue{99.1}, 0.8, "a");
  r.put("tested_mg", coa::FieldValue{10.0}, 0.5, "b");
  r.put("coa_number", coa::FieldValue{std::string("C-1")}, 0.5, "c");
  r.put("purity_pct", coa::FieldValue{99.2}, 0.9, "higher");
  EXPECT_EQ(r.begin()->first, "purity_pct");
  r.erase("tested_mg");
  // The erased entry had confidence 0.5, yet 0.1 is accepted: nothing of the old entry remains to
  // compare with.
  r.put("tested_mg", coa::FieldValue{11.0}, 0.1, "again");
  std::vector<std::string> keys;
  for (const auto& [k, e] : r) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"purity_pct", "coa_number", "tested_mg"}));
  EXPECT_EQ(r.find("purity_pct")->evidence, "higher");
}
