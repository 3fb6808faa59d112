// The words of intake as they are filled, the error family and the shared
// locks.
#include "ezformz/records.h"

#include <gtest/gtest.h>

#include <thread>

#include "stores/current.h"

namespace {

namespace ez = kr::ezformz;

TEST(EzRecords, AnUnknownStatusIsShownReadably) {
  const std::string before = "EZFormz has this order as '";
  const std::string after =
      "', a status this app doesn't know. It comes in once EZFormz moves it on; Skip it if it never does.";
  struct Case {
    std::optional<std::string> status;
    std::string shown;
  } cases[] = {
      {"awaiting_bank_transfer", "awaiting bank transfer"},
      {std::nullopt, "none"},
      {"", "none"},
      {"odd {} status", "odd {} status"},  // braces that came with the status stay as they are
      {std::string(58, 'x') + "éé_z", std::string(58, 'x') + "éé"},
  };
  for (const auto& c : cases) EXPECT_EQ(ez::unknown_status(c.status), before + c.shown + after) << c.shown;
}

TEST(EzRecords, ErrorsCarryTheirCodeAndTheLocksAreShared) {
  const ez::EzKeyRefused refused("no", 401);
  const ez::EzError& as_base = refused;
  EXPECT_EQ(as_base.code, 401);
  EXPECT_FALSE(ez::EzUnreachable("down").code.has_value());
  EXPECT_TRUE(dynamic_cast<const kr::Error*>(&as_base));

  EXPECT_EQ(&ez::_sync_lock(), &kr::stores::_sync_lock()) << "one lock for the store and EZFormz checks";
  ASSERT_TRUE(kr::stores::_sync_lock().try_lock());
  bool taken_elsewhere = true;
  std::thread([&] { taken_elsewhere = ez::_sync_lock().try_lock(); }).join();
  EXPECT_FALSE(taken_elsewhere);
  kr::stores::_sync_lock().unlock();

  std::lock_guard<std::recursive_mutex> outer(ez::_push_lock());
  EXPECT_TRUE(ez::_push_lock().try_lock()) << "the push lock is taken again by its holder";
  ez::_push_lock().unlock();
  EXPECT_NE(static_cast<void*>(&ez::_price_lock()), static_cast<void*>(&kr::stores::_price_lock()));
}

}  // namespace
