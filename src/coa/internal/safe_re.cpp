#include "coa/internal/safe_re.h"

#include <atomic>

#include "core/log.h"

namespace kr::coa::internal {
namespace {

std::atomic<bool> logged{false};
std::atomic<size_t> given_up{0};

template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const re::Error& e) {
    ++given_up;
    if (!logged.exchange(true))
      log::warning("COA reading: a pattern gave up on a line (" + std::string(e.what()) + ")");
    return {};
  }
}

}  // namespace

size_t gave_up() { return given_up.load(); }

std::optional<re::Match> search(const re::Pattern& p, std::string_view s, size_t pos) {
  return guarded([&] { return p.search(s, pos); });
}
std::optional<re::Match> match(const re::Pattern& p, std::string_view s) {
  return guarded([&] { return p.match(s); });
}
std::optional<re::Match> fullmatch(const re::Pattern& p, std::string_view s) {
  return guarded([&] { return p.fullmatch(s); });
}
std::vector<re::Match> finditer(const re::Pattern& p, std::string_view s) {
  return guarded([&] { return p.finditer(s); });
}

}  // namespace kr::coa::internal
