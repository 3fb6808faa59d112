// The business of support/roundtrip_business.h in a fresh database with the
// clock pinned, and short ways to build a row and read a check's answer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "core/clock.h"
#include "db/db.h"
#include "exchange/roundtrip/checks.h"
#include "support/fixture.h"
#include "support/roundtrip_business.h"

namespace kr::roundtrip {

inline SheetRow row_of(std::initializer_list<std::pair<std::string, Cell>> cells) {
  SheetRow r;
  for (const auto& [k, v] : cells) r.cells.emplace_back(k, v);
  return r;
}

// "ok", or the text the check refused with (a refusal or a bad value).
inline std::string answer(const std::function<void()>& check) {
  try {
    check();
    return "ok";
  } catch (const Refusal& e) {
    return e.what();
  } catch (const db::BadValue& e) {
    return std::string("bad value: ") + e.what();
  }
}

class RoundtripBusiness : public testing::FreshDb {
 protected:
  void SetUp() override {
    FreshDb::SetUp();
    testing::roundtrip_business(*conn);
  }
  // 2026-03-01 at noon: tomorrow is 2026-03-02.
  clock::Pin pin{testing::local_noon(2026, 3, 1)};
};

}  // namespace kr::roundtrip
