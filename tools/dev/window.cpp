// kestrum-dev window: the window's decisions that need no display.
//
//   window attachment HEADER...   whether an answer with these header lines
//                                 ("Name: value") is saved as a download
//   window zoom START STEP...     each zoom in turn ("actual" for no step)
//   window trim ITEM...           the trimmed right-click menu: identifier
//                                 names, action names ending in ":", "-"
//   window scheme URL             whether the link goes to the desktop
#include <iostream>

#include "desktop/window_rules.h"
#include "dev.h"

namespace window_verbs {

namespace {

namespace d = kr::desktop;

int attachment_cmd(const std::vector<std::string>& a) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto colon = a[i].find(':');
    if (colon == std::string::npos) return 2;
    headers.emplace_back(a[i].substr(0, colon), a[i].substr(colon + 1));
  }
  std::cout << (d::is_attachment(headers) ? "download" : "page") << "\n";
  return 0;
}

int zoom_cmd(const std::vector<std::string>& a) {
  if (a.size() < 2) return 2;
  try {
    double z = std::stod(a[1]);
    for (std::size_t i = 2; i < a.size(); ++i) {
      z = d::next_zoom(z, a[i] == "actual" ? std::nullopt : std::optional<double>(std::stod(a[i])));
      std::cout.precision(17);
      std::cout << z << "\n";
    }
  } catch (const std::logic_error&) {
    return 2;
  }
  return 0;
}

int trim_cmd(const std::vector<std::string>& a) {
  std::vector<std::string> words(a.begin() + 1, a.end());
  std::vector<d::MenuEntry> entries;
  for (const auto& w : words) entries.push_back(d::menu_entry(w));
  for (std::size_t i : d::trim_context_menu(entries)) std::cout << words[i] << "\n";
  return 0;
}

int window_cmd(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  if (a[0] == "attachment") return attachment_cmd(a);
  if (a[0] == "zoom") return zoom_cmd(a);
  if (a[0] == "trim") return trim_cmd(a);
  if (a[0] == "scheme" && a.size() == 2) {
    std::cout << (d::hand_to_os(a[1]) ? "desktop" : "window") << "\n";
    return 0;
  }
  return 2;
}

KR_DEV_COMMAND("window", "attachment HEADER...\nzoom START STEP...\ntrim ITEM...\nscheme URL", window_cmd, "attachment",
               "zoom", "trim", "scheme");

}  // namespace

}  // namespace window_verbs
