// The desktop program's own Start-menu and desktop shortcuts, made in the
// signed-in Windows user's folders without administrator rights. Off Windows
// there are none: on a Mac the program is dragged into Applications instead.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/shortcuts_links.h"

namespace kr::shortcuts {

// The file name of the shortcut, the same in every folder.
inline constexpr const char* NAME = "Kestrum.lnk";

// A shortcut that can't be made or read; the text is for the owner.
class ShortcutError : public kr::Error {
 public:
  using kr::Error::Error;
};

// The program the shortcuts point at: the built program on Windows; nothing
// when run from source files, and on any other system.
std::optional<std::string> app_exe();
// This Windows user's Start menu Programs folder and desktop; empty off Windows.
std::vector<std::string> places();
// Makes NAME in each folder (default: places()), pointing at `exe` and
// starting in its folder; one already there is made again. Answers the files
// made, in folder order. Throws ShortcutError: off Windows at once with
// "Shortcuts are made on Windows only.", else when one can't be made.
std::vector<std::string> add(const std::string& exe,
                             const std::optional<std::vector<std::string>>& folders = std::nullopt);
// The program a shortcut opens, and the folder it starts in.
std::string target(const std::string& link);
std::string start_in(const std::string& link);

// Replaces the shell's links (a stand-in for tests); nullptr restores the system's.
void use_links(std::shared_ptr<platform::Links> links);

}  // namespace kr::shortcuts
