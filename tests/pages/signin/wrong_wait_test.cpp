// The pause after a wrong sign-in: two at a time sleep, the rest answer at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "pages/signin/routes.h"

namespace kr::pages {
namespace {

TEST(WrongWait, TwoSleepAndTheRestAnswerAtOnce) {
  using namespace std::chrono;
  auto timed = [] {
    auto t = steady_clock::now();
    routes_pages::_wrong_wait();
    return duration<double>(steady_clock::now() - t).count();
  };
  std::vector<std::future<double>> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(std::async(std::launch::async, timed));
  std::vector<double> took;
  for (auto& f : runs) took.push_back(f.get());
  std::sort(took.begin(), took.end());
  EXPECT_LT(took[0], 0.5);
  EXPECT_GE(took[1], 0.95);
  EXPECT_GE(took[2], 0.95);
  EXPECT_GE(timed(), 0.95) << "the slots come back";
}

}  // namespace
}  // namespace kr::pages
