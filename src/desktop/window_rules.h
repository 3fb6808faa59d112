// The window's decisions that need no display: which answers are downloads,
// where a download is written while it runs, which links go to the
// desktop's own programs, how the right-click menu is trimmed, how far the
// page zooms, what the Find box searches and what a download's end tells
// the person. The window module and the tests share them.
//
// Standard C++ only: the separately loaded window module builds this file
// into itself without the rest of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kr::desktop {

// The file name proposed when the page suggests none.
inline constexpr const char* DEFAULT_DOWNLOAD_NAME = "download";

// Whether an answer with these HTTP headers (name and value, in the order
// received) is a download: its first Content-Disposition header, the name in
// any letter case, with a value that trimmed and lower-cased begins with
// "attachment". No headers at all (not an HTTP answer) is no download.
bool is_attachment(const std::optional<std::vector<std::pair<std::string, std::string>>>& headers);

// The hidden file a download is written to before one rename puts it at
// `folder`/`name`: ".NAME.PID.download" in the same folder. `copy` tells
// apart downloads running at once to the same path: 0 is the first, and
// copy N > 0 is ".NAME.PID-N.download".
std::string part_name(const std::string& folder, const std::string& name, long pid, int copy = 0);

// Whether a link goes to the desktop's own handler rather than the page:
// its scheme, in any letter case, is "mailto", "tel", "sms" or "facetime".
// Nothing else ever does ("file:" and the program's own addresses stay).
bool hand_to_os(const std::string& url);

// One entry of a right-click menu as the trimming sees it.
struct MenuEntry {
  bool separator = false;
  std::string identifier;  // empty when it has none
  std::string action;      // empty when it has none
};

// An entry written as one word, as the developer tool takes them: "-" a
// separator, a name ending in ":" an action, anything else an identifier.
MenuEntry menu_entry(const std::string& word);

// The browser's items a right-click menu loses: prefixes of an entry's
// identifier once "WKMenuItemIdentifier" is taken out of it, and whole
// action names.
extern const std::vector<std::string> CONTEXT_DROP;
extern const std::vector<std::string> CONTEXT_DROP_ACTIONS;

// The positions, in order, of the entries a right-click menu keeps: the
// browser's items go, then every separator left first, last or directly
// below another separator. Only the top level is looked at.
std::vector<std::size_t> trim_context_menu(const std::vector<MenuEntry>& entries);

inline constexpr double ZOOM_IN = 1.1;
inline constexpr double ZOOM_OUT = 0.9090909090909091;  // 1/1.1
inline constexpr double ZOOM_MIN = 0.5, ZOOM_MAX = 3.0;

// The zoom after one step from `current`: 1.0 with no step (actual size);
// otherwise current times step, at most 3.0 and then at least 0.5, unrounded.
double next_zoom(double current, std::optional<double> step);

// The words the Find box searches for: its text with white space trimmed
// from both ends; nothing when that leaves nothing.
std::optional<std::string> find_words(const std::string& text);

// How a download that did not end saved is told: nothing at all for a
// cancel (the Save dialog's, or WebKit's cancel), else the failure.
bool download_failure_is_silent(bool cancelled_at_dialog, bool error_is_cancel);

// The alert of a failed download, naming the chosen file or "The download"
// when no file was chosen.
std::string download_failed_text(const std::string& name);

}  // namespace kr::desktop
