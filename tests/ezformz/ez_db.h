// A fresh data folder with a data key for the EZFormz connection's tests,
// and short ways to read and write its settings record.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "db/db.h"
#include "ezformz/ezformz.h"
#include "secrets/secrets.h"
#include "support/fake_ezformz.h"
#include "support/fixture.h"

namespace kr::testing {

inline const std::string EZ_DATA_KEY = "ezformz-tests-data-key-0123456789abcdef";
// A key of the right shape, and another.
inline const std::string EZ_KEY = std::string(ezformz::LIVE_KEY_PREFIX) + "Sk3yAbCdEfGh_12-34";
inline const std::string EZ_OTHER_KEY = std::string(ezformz::LIVE_KEY_PREFIX) + "OtherKey9876_zz";

class EzDb : public FreshDb {
 protected:
  using Json = nlohmann::ordered_json;
  // The stored settings text, "" for no row.
  std::string stored() { return db::get_meta(*conn, "ezformz_settings").text_or_empty(); }
  void store(const Json& record) { meta("ezformz_settings", json::dumps(record)); }
  Json record() { return ezformz::_meta(*conn); }
  // A record holding the key, locked as a save would lock it.
  Json keyed(const std::string& key = EZ_KEY) {
    Json s = Json::object();
    s["key"] = secrets::lock(key);
    return s;
  }
  static Json js(const std::string& text) { return *json::parse(text); }

  EnvVar data_key{"KR_DATA_KEY", EZ_DATA_KEY};
};

// The same with a fake EZFormz on loopback that BASE points at.
class EzFaked : public EzDb {
 protected:
  void SetUp() override {
    EzDb::SetUp();
    fake.start();
    base_at(fake.base());
  }
  void TearDown() override {
    ezformz::reset_base_for_tests();
    ezformz::set_wait_for_tests(0);
  }
  // Points BASE at `url` for the rest of the test (the old setting restored
  // first, so the new one is what stays). Every base here is on this
  // computer: a request must never leave it.
  void base_at(const std::string& url) {
    base.reset();
    base = std::make_unique<EnvVar>("KR_EZFORMZ_BASE", url);
    ezformz::reset_base_for_tests();
    ASSERT_EQ(ezformz::BASE(), url) << "requests stay on this computer";
  }
  FakeEzformz fake;
  std::unique_ptr<EnvVar> base;
};

}  // namespace kr::testing
