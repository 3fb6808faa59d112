// Start-menu and desktop shortcuts: refused off Windows; on Windows one link
// per folder, made again when the program changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/shortcuts/shortcuts.h"
#include "support/pretend.h"
#include "support/testing.h"

namespace kr::shortcuts {
namespace {

namespace fs = std::filesystem;
using kr::testing::Pretending;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;
using platform::System;

// Links as two-line text files: the target, then the start-in folder.
class TextLinks : public platform::Links {
 public:
  explicit TextLinks(std::vector<std::string> places) : places_(std::move(places)) {}
  std::vector<std::string> places() override { return places_; }
  void make(const std::string& link, const std::string& exe, const std::string& start_in) override {
    // A missing folder is an error here and isn't created, so a link under "gone" in the last test
    // can't be made.
    if (!fs::is_directory(fs::path(link).parent_path()))
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), link);
    write_file(link, exe + "\n" + start_in);
  }
  std::string target(const std::string& link) override { return line(link, 0); }
  std::string start_in(const std::string& link) override { return line(link, 1); }

 private:
  // Splits at the first newline: for "/apps/two/Kestrum.exe\n/apps/two", n 0 gives the program and
  // n 1 the folder. Text with no newline comes back whole for both, because npos + 1 wraps round
  // to 0.
  static std::string line(const std::string& link, int n) {
    std::string text = read_file(link);
    size_t nl = text.find('\n');
    return n == 0 ? text.substr(0, nl) : text.substr(nl + 1);
  }
  std::vector<std::string> places_;
};

class Shortcuts : public ::testing::Test {
 protected:
  // Runs after a failed test too, so the links given to use_links don't carry over to the next
  // one.
  void TearDown() override {
    use_links(nullptr);
    platform::stop_pretending();
  }
};

TEST_F(Shortcuts, NoneOffWindows) {
  for (auto system : {System::Other, System::Mac}) {
    // Installed is true in both rounds, which leaves the system as the only reason for a refusal.
    Pretending p({.system = system, .installed = true});
    EXPECT_EQ(app_exe(), std::nullopt);
    EXPECT_TRUE(places().empty());
    // Caught by hand because the message is compared too; ADD_FAILURE covers an add that returns
    // without throwing.
    try {
      add("/opt/kestrum", std::vector<std::string>{"/tmp"});
      ADD_FAILURE() << "made a shortcut";
    } catch (const ShortcutError& e) {
      EXPECT_STREQ(e.what(), "Shortcuts are made on Windows only.");
    }
  }
}

TEST_F(Shortcuts, WindowsMakesOneLinkPerFolderPointingAtTheLatestProgram) {
  TempDir root;
  // Both folders must exist before add, since TextLinks::make throws when a link's parent isn't a
  // directory.
  fs::create_directories(root / "Programs");
  fs::create_directories(root / "Desktop");
  use_links(
      std::make_shared<TextLinks>(std::vector<std::string>{(root / "Programs").string(), (root / "Desktop").string()}));
  Pretending windows({.system = System::Windows, .installed = true, .exe = fs::path("/apps/one/Kestrum.exe")});

  EXPECT_EQ(app_exe(), "/apps/one/Kestrum.exe");
  add("/apps/one/Kestrum.exe");
  const auto made = add("/apps/two/Kestrum.exe");
  // Vector equality also fixes the order: the links come back in the order of places().
  EXPECT_EQ(made, (std::vector<std::string>{(root / "Programs" / NAME).string(), (root / "Desktop" / NAME).string()}));
  for (const auto& link : made) {
    EXPECT_EQ(target(link), "/apps/two/Kestrum.exe");
    EXPECT_EQ(start_in(link), "/apps/two");
  }
  // Counts the folder's entries: one after two adds means the second link took the place of the
  // first.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Desktop"), fs::directory_iterator()), 1);

  EXPECT_THROW(add("/apps/two/Kestrum.exe", std::vector<std::string>{(root / "gone").string()}), ShortcutError);

  // Still Windows, but no longer installed, so app_exe goes from a path to nothing.
  Pretending source({.system = System::Windows, .installed = false});
  EXPECT_EQ(app_exe(), std::nullopt);
}

}  // namespace
}  // namespace kr::shortcuts
