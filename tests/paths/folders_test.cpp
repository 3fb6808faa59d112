/*
 * Checks how folders, platform wording, build stamps and missing packages are worked out from the
 * environment and from small files written by the tests. folder_rules() takes a layout and answers
 * from the variables as they stand at the call, while data_dir() and its relatives give working
 * values that change only when load() runs. A test therefore sets its variables first, calls
 * load() and then reads the folders. Creating folders is a separate step, left to ensure_dirs()
 * and ensure_data_dir().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "paths/paths.h"
#include "support/testing.h"

namespace paths = kr::paths;
namespace fs = std::filesystem;
using kr::testing::EnvVar;
using kr::testing::TempDir;
using kr::testing::write_file;

namespace {

// Declared first in a test so that the folder variables of the machine running it can't leak into
// the expected paths. An EnvVar made later in the test overrides one of these.
struct CleanEnv {
  EnvVar d{"KR_DATA_DIR", std::nullopt}, c{"KR_COA_DIR", std::nullopt}, r{"KR_RECEIPT_DIR", std::nullopt},
      p{"KR_PHOTO_DIR", std::nullopt};
  EnvVar xdg{"XDG_DATA_HOME", std::nullopt}, home{"HOME", "/home/owner"};
};

}  // namespace

// The first two flags choose the base folder: both set means the owner's data folder, only the
// first means beside the program, neither means the resources folder.
TEST(Paths, FolderRulesForEachWayOfRunning) {
  CleanEnv clean;
  const paths::Layout home{true, true, "/opt/kestrum/bin", "/src/res"};
  const paths::Layout portable{true, false, "/apps/Kestrum", "/src/res"};
  const paths::Layout source{false, false, "/src/res", "/src/res"};
  // Follows from HOME in CleanEnv, with XDG_DATA_HOME unset.
  const fs::path h = "/home/owner/.local/share/Kestrum";

  auto f = paths::folder_rules(home);
  EXPECT_EQ(f.data, h / "data");
  EXPECT_EQ(f.coa, h / "COAs");
  EXPECT_EQ(f.receipt, h / "Receipts");
  EXPECT_EQ(f.photo, h / "Packing photos");
  f = paths::folder_rules(portable);
  EXPECT_EQ(f.data, "/apps/Kestrum/data");
  EXPECT_EQ(f.photo, "/apps/Kestrum/Packing photos");
  // Run from source, the data lies directly in the resources folder with no "data" level, and the
  // document folders have other names.
  f = paths::folder_rules(source);
  EXPECT_EQ(f.data, "/src/res");
  EXPECT_EQ(f.coa, "/src/res/coa_store");
  EXPECT_EQ(f.receipt, "/src/res/receipt_store");

  {
    // A built copy: only the data folder follows KR_DATA_DIR.
    EnvVar d("KR_DATA_DIR", "/srv/data/");
    // The trailing slash of the variable must not survive into the path.
    f = paths::folder_rules(portable);
    EXPECT_EQ(f.data, "/srv/data");
    EXPECT_EQ(f.coa, "/apps/Kestrum/COAs");
    EXPECT_EQ(paths::folder_rules(home).receipt, h / "Receipts");
    // From source the document folders live inside it, unless moved themselves.
    f = paths::folder_rules(source);
    EXPECT_EQ(f.coa, "/srv/data/coa_store");
    EnvVar c("KR_COA_DIR", "/srv/coa");
    // A folder's own variable beats the data folder for that folder alone; the photos stay under
    // /srv/data.
    EXPECT_EQ(paths::folder_rules(source).coa, "/srv/coa");
    EXPECT_EQ(paths::folder_rules(source).photo, "/srv/data/photo_store");
  }
  {
    // Empty counts as unset; relative paths and "~" are taken against the working folder.
    EnvVar d("KR_DATA_DIR", "");
    EXPECT_EQ(paths::folder_rules(portable).data, "/apps/Kestrum/data");
    EnvVar d2("KR_DATA_DIR", "rel/./x/../data");
    // "." and "x/.." are resolved by text, so none of these folders has to exist.
    EXPECT_EQ(paths::folder_rules(portable).data, fs::current_path() / "rel/data");
    EnvVar d3("KR_DATA_DIR", "~/kr");
    // "~" isn't expanded to the home folder; it stays an ordinary folder name.
    EXPECT_EQ(paths::folder_rules(portable).data, fs::current_path() / "~" / "kr");
  }
}

TEST(Paths, HomeAndWordsOfThisComputer) {
  CleanEnv clean;
  EXPECT_EQ(paths::mac_home("/h"), fs::path("/h/.local/share/Kestrum"));
  EXPECT_EQ(paths::mac_home(), fs::path("/home/owner/.local/share/Kestrum"));
  {
    EnvVar xdg("XDG_DATA_HOME", "/xdg");
    // XDG_DATA_HOME stands in for the whole ".local/share" part, not just for the home folder.
    EXPECT_EQ(paths::mac_home(), fs::path("/xdg/Kestrum"));
    EnvVar rel("XDG_DATA_HOME", "relative");
    // A relative XDG_DATA_HOME is ignored and HOME decides again.
    EXPECT_EQ(paths::mac_home(), fs::path("/home/owner/.local/share/Kestrum"));
  }
  EXPECT_FALSE(paths::on_mac());
  EXPECT_EQ(paths::os_name(), "this computer");
  EXPECT_EQ(paths::pc(), "PC");
  EXPECT_EQ(paths::other_pcs(), "other PCs");
  EXPECT_EQ(paths::key(), "Ctrl");
  // On this platform the wording already fits, so the text must come back unchanged.
  EXPECT_EQ(paths::pc_words("Open this PC's data on another PC, the PC or other PCs"),
            "Open this PC's data on another PC, the PC or other PCs");
  EXPECT_EQ(paths::pc_words(""), "");
}

TEST(Paths, DescribeAndFolderCreation) {
  kr::testing::DataDir dir;
  kr::Map d = paths::describe();
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k);
  // Comparing whole lists fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"frozen", "app_dir", "resources", "data", "database", "coa_store",
                                            "receipt_store", "photo_store", "certificates"}));
  EXPECT_EQ(d.get("data").str(), dir.data().string());
  EXPECT_EQ(d.get("database").str(), (dir.data() / "kestrum.db").string());
  EXPECT_EQ(d.get("certificates").str(), paths::shipped_certificates().value_or("the system's"));
  EXPECT_EQ(paths::log_path(), dir.data() / "kestrum.log");
  EXPECT_EQ(paths::branding_dir(), dir.data() / "branding");

  // Setting the variable alone moves nothing; the load() after it does.
  EnvVar moved("KR_DATA_DIR", (dir.path() / "elsewhere" / "deep").string());
  paths::load();
  EXPECT_FALSE(fs::exists(paths::data_dir()));  // working values out creates nothing
  paths::ensure_dirs();
  paths::ensure_dirs();  // twice is no error
  EXPECT_TRUE(fs::is_directory(paths::data_dir()));
  EXPECT_TRUE(fs::is_directory(paths::photo_dir()));
  // The branding folder isn't among those ensure_dirs() makes.
  EXPECT_FALSE(fs::exists(paths::branding_dir()));

  // A file where the data folder should be reaches the caller.
  EnvVar blocked("KR_DATA_DIR", (dir.path() / "afile").string());
  write_file(dir.path() / "afile", "x");
  paths::load();
  // load() accepts the path although a file is there; the error comes only when the folder has to
  // be made.
  EXPECT_THROW(paths::ensure_data_dir(), fs::filesystem_error);
}

TEST(BuildStamp, FirstLineOfTheFile) {
  TempDir tmp;
  auto f = tmp / "BUILD.txt";
  EXPECT_EQ(paths::build_stamp(f), std::nullopt);
  // Blank lines at the start are skipped and the stamp is cut at 40 characters. In the last case
  // "é" is one character of two bytes, so 39 "y" fit after it, 41 bytes in all. A file of only
  // white space counts as having no stamp.
  struct Case {
    std::string content;
    std::optional<std::string> stamp;
  } cases[] = {
      {"\n\n6 Oct 2026, 2:20 PM\nmore\n", "6 Oct 2026, 2:20 PM"},
      {std::string(50, 'x') + "\n", std::string(40, 'x')},
      {"  \n\t\n ", std::nullopt},
      {"\xc3\xa9" + std::string(45, 'y'), "\xc3\xa9" + std::string(39, 'y')},  // characters, not bytes
  };
  for (const auto& c : cases) {
    write_file(f, c.content);
    EXPECT_EQ(paths::build_stamp(f), c.stamp) << c.content;
  }
  // A replaced file shows at once.
  write_file(f, "7 Oct 2026, 9:05 AM");
  EXPECT_EQ(paths::build_stamp(f), "7 Oct 2026, 9:05 AM");
}

TEST(BuildStamp, MadeInTwelveHourLocalTime) {
  // Tests run with TZ=America/New_York.
  auto local = [](int y, int mo, int d, int h, int mi) {
    // mktime wants years since 1900 and months from 0. With tm_isdst at -1 it works out daylight
    // saving itself, which matters because the dates fall on both sides of the change.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
  EXPECT_EQ(paths::make_build_stamp(local(2026, 10, 6, 14, 20)), "6 Oct 2026, 2:20 PM");
  EXPECT_EQ(paths::make_build_stamp(local(2026, 3, 1, 9, 5)), "1 Mar 2026, 9:05 AM");
  EXPECT_EQ(paths::make_build_stamp(local(2026, 12, 25, 12, 0)), "25 Dec 2026, 12:00 PM");
  // The hour after midnight is written as 12 AM, not 0, and noon above as 12 PM. Hours and days
  // have no leading zero; minutes do.
  EXPECT_EQ(paths::make_build_stamp(local(2027, 1, 9, 0, 30)), "9 Jan 2027, 12:30 AM");
  EXPECT_EQ(paths::make_build_stamp(local(2026, 7, 4, 23, 59)), "4 Jul 2026, 11:59 PM");
}

// "gone" still has a record with a version, but its status says it was removed, so it counts as
// missing. In libbar's record another field comes before the status, so the fields can't be read
// by position.
TEST(MissingParts, ComparesTheListWithInstalledPackages) {
  TempDir tmp;
  auto status = tmp / "status";
  write_file(status,
             "Package: libfoo\nStatus: install ok installed\nVersion: 1.30.0\nDescription: x\n continued\n\n"
             "Package: gone\nStatus: deinstall ok config-files\nVersion: 2.0\n\n"
             "Package: libbar\nArchitecture: amd64\nStatus: install ok installed\nVersion: 4.1-2\n");
  auto req = tmp / "requirements.txt";
  write_file(req,
             "# what the server needs\n"
             "libfoo==1.30.0   # pinned\n"
             "libbar == 4.2\n"
             "gone==2.0\n"
             "libfoo>=1.0\n"
             "\n"
             "libfoo==1.30\n");
  // Results keep the order of the list. Versions are compared as text, so 1.30 doesn't match
  // 1.30.0. Comments, blank lines and the ">=" line report nothing.
  EXPECT_EQ(paths::missing_parts(req, status),
            (std::vector<std::string>{"libbar 4.2 (has 4.1-2)", "gone 2.0", "libfoo 1.30 (has 1.30.0)"}));
  EXPECT_EQ(paths::installed_version("libbar", status), "4.1-2");
  EXPECT_EQ(paths::installed_version("gone", status), std::nullopt);
  // No list (the desktop app): nothing missing; an unreadable registry is an error.
  EXPECT_TRUE(paths::missing_parts(tmp / "none.txt", status).empty());
  EXPECT_THROW(paths::missing_parts(req, tmp / "no-status"), paths::RegistryError);
}

TEST(Paths, DataDirOverride) {
  TempDir dir;
  EnvVar v("KR_DATA_DIR", (dir.path() / "sub/../d").string());
  paths::load();
  EXPECT_EQ(paths::data_dir(), dir.path() / "d");
  EXPECT_EQ(paths::db_path(), dir.path() / "d" / "kestrum.db");
  EnvVar empty("KR_DATA_DIR", "");
  // An empty variable counts as unset, and the earlier override must not linger after a new load.
  paths::load();
  EXPECT_NE(paths::data_dir(), dir.path() / "d");
}
