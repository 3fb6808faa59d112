/*
 * Turns a store's date-times into seconds since 1970 and back, going by fixed character positions.
 * read_moment checks separators, then digits, then ranges, and the _gmt overloads write the result
 * out again. No zone is read: whatever follows the seconds, an offset included, is ignored.
 */
#include "woo/moments.h"

#include <algorithm>

#include "core/clock.h"

namespace kr::woo {

namespace {
// Takes exactly `n` digits, so a sign or blank fails; `out` is only meaningful when this returns
// true.
bool digits_at(std::string_view s, size_t at, size_t n, int& out) {
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

std::string text_head(const nlohmann::ordered_json& v, size_t n) {
  if (!v.is_string()) return {};
  const auto& t = v.get_ref<const std::string&>();
  return t.substr(0, std::min(n, t.size()));
}

std::optional<Moment> read_moment(std::string_view t) {
  int y, mo, d, h, mi, se;
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  if (!digits_at(t, 0, 4, y) || !digits_at(t, 5, 2, mo) || !digits_at(t, 8, 2, d) || !digits_at(t, 11, 2, h) ||
      !digits_at(t, 14, 2, mi) || !digits_at(t, 17, 2, se))
    return std::nullopt;
  if (!clock::valid_day(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
  const int64_t days = clock::days_from_civil({y, mo, d});
  return Moment(std::chrono::seconds(days * 86400 + h * 3600 + mi * 60 + se));
}

std::string _gmt(Moment m) {
  const int64_t secs = m.time_since_epoch().count();
  int64_t days = secs / 86400, rest = secs % 86400;
  // Division rounds toward zero, so a moment before 1970 needs a step back: -1 second gives day 0,
  // rest -1, which becomes day -1 at 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  return clock::iso(clock::civil_from_days(days), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                    static_cast<int>(rest % 60));
}

std::optional<std::string> _gmt(std::string_view text) {
  if (auto m = read_moment(text)) return _gmt(*m);
  return std::nullopt;
}

}  // namespace kr::woo
