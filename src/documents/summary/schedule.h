// When the weekly summary goes and to whom: its three settings (the switch,
// the recipients, the weekday) in meta `weekly_summary`, the week it
// covers, whether one is waiting, the send, and the upkeep step that sends
// it from the program's own half-hourly upkeep. The first pass on or after
// the chosen weekday sends it, so a week the program was off that day still
// gets its summary when it next runs. Today always comes from clock::now().
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "db/connection.h"

namespace kr::summary {

// The weekdays by their stored index, Monday 0 .. Sunday 6.
inline constexpr const std::array<std::string_view, 7>& DAYS = clock::WEEKDAY_NAMES;

inline constexpr const char* KEY = "weekly_summary";
// The ISO day that ends the week the last real summary covered.
inline constexpr const char* SENT_KEY = "weekly_summary_sent";

struct Settings {
  bool on = false;
  std::string to;  // the typed recipients, trimmed
  // The stored weekday when it is a JSON whole number from 0 to 6 (a JSON
  // true, a fraction or text is not), else Monday.
  int day = 0;
  std::optional<std::string> last_sent;
};

// The stored settings; missing or unreadable ones read as off, no
// recipients, Monday. Reads only.
Settings settings(db::Connection& conn);

using Form = std::map<std::string, std::string, std::less<>>;

// The settings form: `summary_on` ("1" switches it on, anything else off),
// `summary_to` (addresses separated by commas, semicolons or blanks),
// `summary_day` (the weekday index, held to 0..6; text that is not a whole
// number reads as 0). A problem for the owner (nothing written), or none
// when stored. Leaves the sent mark alone. Does not commit.
std::optional<std::string> save(db::Connection& conn, const Form& form);

// The addresses typed in the settings, or when there are none the sending
// address alone (none without one). Reads the settings when not given.
std::vector<std::string> recipients(db::Connection& conn, const std::optional<Settings>& s = std::nullopt);

// The seven days before the latest `day` weekday on or before today (today
// itself when it is one): (start, end), both included.
std::pair<clock::Day, clock::Day> period(int day, std::optional<clock::Day> today = std::nullopt);

// True when the switch is on, mail is set up, and the week of the period
// is not the one last sent.
bool due(db::Connection& conn, std::optional<clock::Day> today = std::nullopt);

struct Sent {
  std::vector<std::string> to;       // the recipients the server took
  std::vector<std::string> refused;  // the ones it refused (the rest went)
};

// Works out, builds and sends the summary of the period, logs the attempt
// (kind "summary") and commits. A real send marks its week as sent; a test
// puts "[Test] " before the subject and leaves the mark. Throws
// mailer::EmailError when there is no one to send it to (nothing logged)
// or when it didn't go (the failed row committed first).
Sent send(db::Connection& conn, std::optional<clock::Day> today = std::nullopt, bool test = false);

// One upkeep pass: sends the summary when one is due. Never throws; with
// `write_log` it writes what happened to the program's log.
void upkeep(db::Connection& conn, bool write_log = true);

}  // namespace kr::summary
