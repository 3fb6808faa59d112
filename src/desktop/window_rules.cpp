/*
 * Answers small questions for a browser window with plain functions over strings and lists, which
 * keep no state between calls. Header and menu tests compare text after it is lower-cased, trimmed
 * or stripped of a marker, and the private helpers at the top do that work. The menu trimming
 * returns positions into the caller's list, so they hold only while that list is unchanged.
 */
#include "desktop/window_rules.h"

#include <algorithm>

namespace kr::desktop {

namespace {

constexpr const char* kSpace = " \t\n\v\f\r";

std::string trimmed(const std::string& s) {
  // Once a first non-space character is found, a last one exists too, so the second search needs
  // no check. " a b " has them at 1 and 3, giving length 3.
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string lowered(std::string s) {
  // ASCII only: header names, values and URL schemes are ASCII by rule.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Searching backwards from position 0 can match only there, so the rest of a long string is not
// scanned.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

const std::vector<std::string> CONTEXT_DROP = {
    "Reload",    "GoBack",    "GoForward",          "Stop",          "InspectElement", "OpenLink", "OpenFrame",
    "OpenImage", "OpenMedia", "DownloadLinkedFile", "DownloadImage", "DownloadMedia",  "CopyLink", "CopyImage",
};
const std::vector<std::string> CONTEXT_DROP_ACTIONS = {"reload:", "goBack:", "goForward:", "stopLoading:"};

bool is_attachment(const std::optional<std::vector<std::pair<std::string, std::string>>>& headers) {
  if (!headers) return false;
  for (const auto& [name, value] : *headers) {
    if (lowered(name) != "content-disposition") continue;
    // Returns at the first header of this name, so a later one can't change the answer. The prefix
    // test lets parameters follow, as in "Attachment; filename=a.pdf".
    return starts_with(lowered(trimmed(value)), "attachment");
  }
  return false;
}

// Folder "/d", name "a.pdf", pid 7 and copy 1 give "/d/.a.pdf.7-1.download". A folder that already
// ends in "/" gets no second slash, and an empty one leaves a bare file name.
std::string part_name(const std::string& folder, const std::string& name, long pid, int copy) {
  std::string file = "." + name + "." + std::to_string(pid);
  if (copy > 0) file += "-" + std::to_string(copy);
  file += ".download";
  if (folder.empty()) return file;
  return folder.back() == '/' ? folder + file : folder + "/" + file;
}

bool hand_to_os(const std::string& url) {
  // A scheme is a letter, then letters, digits, "+", "-" or ".", then ":".
  auto colon = url.find(':');
  // Refusing a colon at position 0 also guarantees that scheme[0] below exists.
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = lowered(url.substr(0, colon));
  if (scheme[0] < 'a' || scheme[0] > 'z') return false;
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  return scheme == "mailto" || scheme == "tel" || scheme == "sms" || scheme == "facetime";
}

MenuEntry menu_entry(const std::string& word) {
  MenuEntry e;
  if (word == "-")
    e.separator = true;
  else if (!word.empty() && word.back() == ':')
    e.action = word;
  else
    e.identifier = word;
  return e;
}

std::vector<std::size_t> trim_context_menu(const std::vector<MenuEntry>& entries) {
  // Works on the positions still in the menu, as the menu itself would be
  // trimmed in place: first the browser's items, then the separators.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const MenuEntry& e = entries[i];
    if (!e.separator) {
      std::string id = e.identifier;
      const std::string marker = "WKMenuItemIdentifier";
      // Searches again from the start after each removal, until no marker is left:
      // "WKMenuItemIdentifierReload" becomes "Reload".
      for (auto at = id.find(marker); at != std::string::npos; at = id.find(marker)) id.erase(at, marker.size());
      bool drop =
          std::find(CONTEXT_DROP_ACTIONS.begin(), CONTEXT_DROP_ACTIONS.end(), e.action) != CONTEXT_DROP_ACTIONS.end();
      // Being prefixes, the names also catch longer identifiers: "OpenLink" drops
      // "OpenLinkInNewWindow".
      for (const auto& name : CONTEXT_DROP) drop = drop || starts_with(id, name);
      if (drop) continue;
    }
    kept.push_back(i);
  }
  // From the last to the first, reading the count afresh at every step.
  for (std::size_t i = kept.size(); i-- > 0;) {
    // Walking backwards clears whole runs. In [A, sep, sep] the last goes first, which makes the
    // one before it last, so it goes too; in [sep, sep, A] the second goes as a repeat, then the
    // first.
    if (i >= kept.size() || !entries[kept[i]].separator) continue;
    bool first = i == 0, last = i + 1 == kept.size();
    bool below_separator = !first && entries[kept[i - 1]].separator;
    if (first || last || below_separator) kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return kept;
}

double next_zoom(double current, std::optional<double> step) {
  if (!step) return 1.0;
  // From 2.9, a step of 1.1 gives 3.19, which is held at 3.0.
  return std::max(ZOOM_MIN, std::min(ZOOM_MAX, current * *step));
}

std::optional<std::string> find_words(const std::string& text) {
  std::string words = trimmed(text);
  if (words.empty()) return std::nullopt;
  return words;
}

bool download_failure_is_silent(bool cancelled_at_dialog, bool error_is_cancel) {
  return cancelled_at_dialog || error_is_cancel;
}

std::string download_failed_text(const std::string& name) {
  return (name.empty() ? std::string("The download") : name) +
         " couldn't be saved. Any file you had under that name is unchanged. Try again.";
}

}  // namespace kr::desktop
