// kr::updates: this copy's updates from the signed update feed: the
// switch and the constants, the signed documents and build stamps
// (documents.h), the feed check and the Updates box's state (feed.h), the
// update package and its download (package.h), the program swap, restart
// and tidy (swap.h) and the what's-new note (whats_new.h).
//
// The switch belongs to the machine, not the business: KR_UPDATES_ON in the
// program's environment, read once when the program starts, so a page and
// the Settings update pages can never disagree within one run.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/value.h"

namespace kr::updates {

using Json = nlohmann::ordered_json;

// A plain-language reason an update can't be checked or installed: its
// message alone is shown to the owner and stored as the last check's error.
// It derives from kr::Error only, so no handler of a decoding, parsing or
// archive error catches it.
class UpdateError : public kr::Error {
 public:
  using kr::Error::Error;
};

// Whether an environment value switches updates on: only the exact text
// "1" does (a missing value, "", "0", "true", " 1" all leave them off).
bool switched_on(const char* value);

// switched_on(KR_UPDATES_ON) as the environment held it at start.
extern const bool ENABLED;

// The feed's address: KR_UPDATE_FEED when set and not empty, else the
// built-in https address; read on the first call and kept for the run.
const std::string& FEED_URL();
// The built-in feed address.
inline constexpr std::string_view BUILTIN_FEED_URL = "https://kestrum.app/updates/feed.json";
// The feed address for an environment value of KR_UPDATE_FEED.
std::string feed_url_for(const char* value);

inline constexpr std::string_view EXE_NAME = "Kestrum.exe";
inline constexpr std::string_view PREVIOUS_NAME = "Kestrum (previous).exe";
inline constexpr int KEEP_PREVIOUS_DAYS = 30;
inline constexpr uint64_t MAX_PACKAGE = 419430400;  // 400 MiB
inline constexpr uint64_t MAX_FEED = 262144;        // 256 KiB
// The form of a build stamp, "12 Oct 2026, 1:55 PM".
inline constexpr std::string_view STAMP_FORMAT = "%d %b %Y, %I:%M %p";
// Seconds to connect to the update site and for each wait for data. Only
// tests change it.
extern long TIMEOUT;

}  // namespace kr::updates

#include "updates/documents.h"
#include "updates/feed.h"
#include "updates/package.h"
#include "updates/swap.h"
#include "updates/whats_new.h"
