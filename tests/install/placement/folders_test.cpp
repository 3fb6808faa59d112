// The folder checks: containment, synced, temporary and read-only folders,
// the safe home and the Mac test.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/placement/placement.h"
#include "support/pretend.h"
#include "support/testing.h"

namespace kr::placement {
namespace {

namespace fs = std::filesystem;
using kr::testing::EnvVar;
using kr::testing::Pretending;
using kr::testing::TempDir;
using platform::System;

// Both arguments are normalised before they are compared, and the root has to end at a folder
// boundary: "/data/shop2" starts with "/data/shop" and still isn't inside it. A folder is inside
// itself, with or without a closing slash. The root "/" holds nothing.
TEST(Placement, ContainmentFoldsPathsAndRespectsFolderBoundaries) {
  struct Case {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/data/shop", "/data/shop/", true},  {"/data/shop/", "/data/shop", true},
      {"/data/shop/a", "/data/shop", true}, {"/data/shop2", "/data/shop", false},
      {"/anything/at/all", "/", false},     {"/data/./shop/../shop/a", "/data//shop", true},
      {"/data", "/data/shop", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside(c.path, c.root), c.inside) << c.path << " in " << c.root;

  // Dropping the closing slash leaves nothing of "/", so the empty string stands for it. Letter
  // case is kept on this system, and a relative path is completed from the working folder.
  EXPECT_EQ(norm("/"), "");
  EXPECT_EQ(norm("/Data/Shop/"), "/Data/Shop");
  EXPECT_EQ(norm("rel/x"), (fs::current_path() / "rel/x").string());
}

TEST(Placement, WindowsPathsCompareWithoutCaseOrSlashDifferences) {
  // The pretended system lasts until the end of the test and makes the path rules follow Windows
  // whatever machine runs it: slashes become backslashes, letters become lower case and the
  // closing slash goes.
  Pretending windows({.system = System::Windows});
  EXPECT_EQ(norm("C:/Users/Me/Kestrum/"), "c:\\users\\me\\kestrum");
  EXPECT_TRUE(inside("C:\\Users\\Me\\OneDrive\\Shop", "c:/users/me/onedrive"));
  EXPECT_TRUE(inside("C:\\Data\\Shop\\", "C:\\data\\shop"));
  // Folding doesn't loosen the folder boundary, and the drive letter still counts.
  EXPECT_FALSE(inside("C:\\Data\\Shop2", "C:\\Data\\Shop"));
  EXPECT_FALSE(inside("D:\\Data", "C:\\Data"));
}

TEST(Placement, SyncedFoldersAreNamedByService) {
  // A folder can be synced through a variable or through a name on its path. The empty OneDrive
  // variable has to be ignored: taken as a root, it could claim unrelated folders such as
  // /home/me/Kestrum.
  const Env corp = {{"OneDriveCommercial", "/corp/files"}, {"OneDrive", ""}};
  // Names are compared by whole path components, with blanks around them ignored. "onedrive -
  // personal" passes for OneDrive, while "dropbox (old)" doesn't pass for Dropbox.
  struct Case {
    const char* folder;
    const char* service;  // nullptr: not synced
  } cases[] = {
      {"/corp/files/shop/Kestrum", "OneDrive"},  // by the variable alone
      {"/corp/files2/Kestrum", nullptr},
      {"/home/me/onedrive - personal/K", "OneDrive"},
      {"/home/me/Dropbox/Kestrum", nullptr},  // names match in lower case only here
      {"/home/me/dropbox/Kestrum", "Dropbox"},
      {"/home/me/dropbox (old)/Kestrum", nullptr},
      {"/home/me/my drive/Kestrum", "Google Drive"},
      {"/home/me/ icloud drive /Kestrum", "iCloud"},
      {"/home/me/iclouddrive", "iCloud"},
      {"/home/me/Kestrum", nullptr},
  };
  for (const auto& c : cases) {
    auto got = synced_by(c.folder, corp);
    // A std::string can't be built from a null pointer, so the unsynced cases need a branch of
    // their own.
    if (c.service)
      EXPECT_EQ(got, std::optional<std::string>(c.service)) << c.folder;
    else
      EXPECT_EQ(got, std::nullopt) << c.folder;
  }
}

TEST(Placement, WindowsSyncedFolderNamesMatchInAnyCase) {
  Pretending windows({.system = System::Windows});
  const Env none;
  // The answer carries the service's own spelling, not the folder's: DropBox on the disk comes
  // back as Dropbox.
  EXPECT_EQ(synced_by("C:\\Users\\Me\\OneDrive - Personal\\Kestrum", none), "OneDrive");
  EXPECT_EQ(synced_by("C:\\Users\\Me\\DropBox\\Kestrum", none), "Dropbox");
  EXPECT_EQ(synced_by("C:\\Users\\Me\\Dropbox (old)\\Kestrum", none), std::nullopt);
}

TEST(Placement, TemporaryFoldersFromTheEnvironmentAndThroughLinks) {
  TempDir root;
  const fs::path temp = root / "Temp";
  fs::create_directories(temp / "zip" / "Kestrum");
  fs::create_directories(root / "elsewhere");
  // A path through this link doesn't run through Temp as text, so it counts as temporary only when
  // links are resolved before the comparison.
  fs::create_directory_symlink(temp / "zip", root / "elsewhere" / "link");
  // TMP is set but empty and must not count as a folder, which leaves TEMP to decide.
  const Env env = {{"TEMP", temp.string()}, {"TMP", ""}};

  EXPECT_TRUE(temporary((temp / "zip" / "Kestrum").string(), env));
  EXPECT_TRUE(temporary(temp.string(), env));
  EXPECT_TRUE(temporary((root / "elsewhere" / "link" / "Kestrum").string(), env));
  EXPECT_FALSE(temporary((root / "elsewhere").string(), env));
  // A map leaves the system's temporary folder out, though the fixture lies in it.
  EXPECT_FALSE(temporary((root / "elsewhere").string(), Env{}));

  // Without a map the system's temporary folder counts.
  EnvVar tmpdir("TMPDIR", temp.string());
  // TMPDIR names the fixture's Temp for as long as tmpdir lives, and the call without a map has to
  // find it there.
  EXPECT_TRUE(temporary((temp / "zip").string()));
}

TEST(Placement, WritableProbesWithoutLeavingAFile) {
  TempDir root;
  testing::write_file(root / "a-file", "x");
  EXPECT_TRUE(writable(root.path().string()));
  // a-file is the single entry, so a probe file left behind would make the count two.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
  // Neither a missing folder nor a plain file standing where a folder should be can be written
  // into.
  EXPECT_FALSE(writable((root / "missing").string()));
  EXPECT_FALSE(writable((root / "a-file").string()));
  EXPECT_FALSE(writable("/proc/self"));  // refused even to root
}

TEST(Placement, ProblemKindsAndTextsInOrder) {
  TempDir root;
  const fs::path temp = root / "Temp";
  fs::create_directories(temp / "Dropbox" / "Kestrum");
  // The lower-case name matters: off Windows the service names match in lower case.
  fs::create_directories(root / "dropbox" / "Kestrum");
  fs::create_directories(root / "ok");
  // The fixture lies in the system's temporary folder, so without a map each folder made here
  // would be reported as temporary and the later kinds couldn't be reached.
  const Env env = {{"TEMP", temp.string()}};

  auto temporary_one = problem((temp / "Dropbox" / "Kestrum").string(), env);
  // The checks that follow dereference the result, so a missing problem has to end the test here.
  ASSERT_TRUE(temporary_one);
  EXPECT_EQ(temporary_one->kind, "temporary");  // temporary wins over synced
  EXPECT_EQ(temporary_one->text,
            "Kestrum is running from a temporary folder (or straight from the downloaded zip file). Windows "
            "empties that folder, and everything you enter here would be lost.");

  const std::string synced_folder = (root / "dropbox" / "Kestrum").string();
  auto synced = problem(synced_folder, env);
  ASSERT_TRUE(synced);
  EXPECT_EQ(synced->kind, "synced");
  EXPECT_EQ(synced->text, "Kestrum is in a folder that Dropbox keeps in sync:\n" + synced_folder +
                              "\n\nSyncing the database while the app is open can damage it.");
  // Synced and not writable: synced wins.
  EXPECT_EQ(problem((root / "dropbox" / "missing").string(), env)->kind, "synced");

  auto read_only_one = problem("/proc/self", env);
  ASSERT_TRUE(read_only_one);
  EXPECT_EQ(read_only_one->kind, "read-only");
  EXPECT_EQ(read_only_one->text,
            "Kestrum can't save anything in this folder:\n/proc/self\n\nWindows doesn't let programs write there "
            "(Program Files is like that).");

  EXPECT_EQ(problem((root / "ok").string(), env), std::nullopt);
}

TEST(Placement, SafeHomeSkipsSyncedBases) {
  // USERPROFILE is tried before LOCALAPPDATA, and a base that is synced or empty is passed over.
  // In the third case OneDrive itself names /home/me, so the answer comes from /var/local. With no
  // base left there is no home.
  struct Case {
    Env env;
    std::optional<std::string> home;
  } cases[] = {
      {{{"USERPROFILE", "/home/me"}, {"LOCALAPPDATA", "/home/me/local"}}, "/home/me/Kestrum"},
      {{{"USERPROFILE", "/home/me/onedrive"}, {"LOCALAPPDATA", "/home/me/local"}}, "/home/me/local/Kestrum"},
      {{{"OneDrive", "/home/me"}, {"USERPROFILE", "/home/me"}, {"LOCALAPPDATA", "/var/local"}}, "/var/local/Kestrum"},
      {{{"USERPROFILE", "/home/me/dropbox"}, {"LOCALAPPDATA", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_home(c.env), c.home);

  Pretending windows({.system = System::Windows});
  // Folding serves the comparison alone: the path that comes back keeps its capitals and
  // backslashes.
  EXPECT_EQ(safe_home(Env{{"USERPROFILE", "C:\\Users\\Me"}}), "C:\\Users\\Me\\Kestrum");
}

TEST(Placement, ReadOnlyDiskFromMountFlags) {
  TempDir root;
  EXPECT_FALSE(read_only(root.path().string()));
  EXPECT_TRUE(read_only((root / "gone" / "away").string()));  // can't be checked
}

TEST(Placement, MacProgramMisplacement) {
  std::optional<bool> flags;  // what the disk under /Volumes answers
  // The lambda refers to flags, so a new value there changes the disk's next answer without
  // another Pretending.
  Pretending mac({.system = System::Mac, .mount_flags = [&](const std::string&) { return flags; }});
  const Env env = {{"TEMP", "/private/var/folders/xy/T"}};
  // Under /Volumes the disk's answer decides: false passes as an ordinary disk, while true or no
  // answer means a disk image. The translocated path lies in TEMP as well, so that reason has to
  // be tested before the temporary one. Backslashes are read as slashes.
  struct Case {
    const char* exe;
    std::optional<bool> flags;
    std::optional<std::string> reason;
  } cases[] = {
      {"/Applications/Kestrum.app/Contents/MacOS/Kestrum", false, std::nullopt},
      {"/Volumes/Backup/Kestrum.app/Contents/MacOS/Kestrum", false, std::nullopt},
      {"/Volumes/Kestrum/Kestrum.app/Contents/MacOS/Kestrum", true, "disk image"},
      {"/Volumes/Kestrum/Kestrum.app/Contents/MacOS/Kestrum", std::nullopt, "disk image"},
      {"/private/var/folders/xy/T/AppTranslocation/AB/d/Kestrum.app/Contents/MacOS/Kestrum", false, "translocated"},
      {"/private/var/folders/xy/T/Kestrum.app/Contents/MacOS/Kestrum", false, "temporary"},
      {"\\Volumes\\Kestrum\\Kestrum.app\\Contents\\MacOS\\Kestrum", true, "disk image"},
  };
  for (const auto& c : cases) {
    flags = c.flags;
    EXPECT_EQ(mac_misplaced(c.exe, env), c.reason) << c.exe;
  }
}

}  // namespace
}  // namespace kr::placement
