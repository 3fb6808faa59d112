// Makes the installation code act as on another system for one test.
#pragma once

#include "platform/placement_host.h"

namespace kr::testing {

class Pretending {
 public:
  explicit Pretending(platform::Pretend p) { platform::pretend(std::move(p)); }
  ~Pretending() { platform::stop_pretending(); }
  Pretending(const Pretending&) = delete;
  Pretending& operator=(const Pretending&) = delete;
};

}  // namespace kr::testing
