// An uploaded zip held to a full backup's layout, and the Mac's re-zip of
// an unpacked backup put back into it.
#include "restore/zip_checks.h"

#include <gtest/gtest.h>

#include "backups/backups.h"
#include "restore/backup_files.h"
#include "support/testing.h"

namespace fs = std::filesystem;
namespace restore = kr::restore;
namespace backups = kr::backups;
using kr::testing::read_file;
using kr::testing::write_parts;
using kr::testing::ZipPart;

namespace {

const std::string UNSAFE = "That backup holds a file with an unsafe name (";

// What check_entries says of a zip of these entries: "" when it passes.
std::string verdict(const fs::path& zip, const std::vector<ZipPart>& parts) {
  // libzip writes no file for a zip without entries: the bare end record.
  if (parts.empty())
    kr::testing::write_file(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  else
    write_parts(zip, parts);
  kr::archive::Reader r(zip);
  try {
    restore::check_entries(r);
    return "";
  } catch (const backups::BackupFileError& e) {
    return e.what();
  }
}

TEST(ZipChecks, EntriesAreHeldToABackupsLayout) {
  kr::testing::TempDir dir;
  const ZipPart db{"kestrum.db", "db"};
  const std::string long_name = "COAs/../" + std::string(200, 'x');
  struct Case {
    std::vector<ZipPart> parts;
    std::string said;
  } cases[] = {
      {{db, {"BACKUP_INFO.txt", "i"}, {"COAs/"}, {"COAs/LOT 1/deep/a.pdf", "a"}, {"COAs\\LOT 2\\b.pdf", "b"}}, ""},
      {{db, {"branding/logo.png", "l"}, {"Packing photos/p.jpg", "p"}, {"Receipts/r.pdf", "r"}}, ""},
      {{}, backups::NOT_A_BACKUP},
      {{{"F/kestrum.db", "db"}}, backups::NOT_A_BACKUP},
      // The missing database decides before an unsafe name.
      {{{"/etc/passwd", "x"}}, backups::NOT_A_BACKUP},
      {{db, {"notes.txt", "x"}}, backups::NOT_A_BACKUP},
      {{db, {"COAs", "x"}}, backups::NOT_A_BACKUP},
      {{db, {"Other/a.pdf", "x"}}, backups::NOT_A_BACKUP},
      {{db, {"/abs.pdf", "x"}}, UNSAFE + "/abs.pdf), so nothing was changed."},
      {{db, {"\\COAs\\a.pdf", "x"}}, UNSAFE + "\\COAs\\a.pdf), so nothing was changed."},
      {{db, {"C:evil", "x"}}, UNSAFE + "C:evil), so nothing was changed."},
      {{db, {"d:/evil", "x"}}, UNSAFE + "d:/evil), so nothing was changed."},
      {{db, {"COAs/../../evil", "x"}}, UNSAFE + "COAs/../../evil), so nothing was changed."},
      {{db, {"COAs/link", "/etc", 0120777}}, UNSAFE + "COAs/link), so nothing was changed."},
      {{db, {long_name, "x"}}, UNSAFE + long_name.substr(0, 80) + "), so nothing was changed."},
      // The earlier entry decides.
      {{db, {"stray.txt", "x"}, {"/abs", "x"}}, backups::NOT_A_BACKUP},
      {{db, {"/abs", "x"}, {"stray.txt", "x"}}, UNSAFE + "/abs), so nothing was changed."},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path zip = dir / ("case" + std::to_string(n++) + ".zip");
    EXPECT_EQ(verdict(zip, c.parts), c.said) << zip.filename();
  }
}

TEST(ZipChecks, MacExtras) {
  for (const char* yes : {"__MACOSX/F/._a", ".DS_Store", "COAs/x/.DS_Store", "COAs/._coa.pdf", "F\\._a"})
    EXPECT_TRUE(restore::mac_extra(yes)) << yes;
  for (const char* no : {"kestrum.db", "COAs/_a.pdf", "COAs/x.DS_Store", "MACOSX/a", "COAs/"})
    EXPECT_FALSE(restore::mac_extra(no)) << no;
}

TEST(ZipChecks, OnlyAMacReZipIsRewritten) {
  kr::testing::TempDir dir;
  // A backup as the program writes it, and zips the tidy can't make one of:
  // each stays byte for byte as it came.
  const std::vector<std::vector<ZipPart>> untouched = {
      {{"kestrum.db", "db"}, {"COAs/a.pdf", "a"}},
      {{"F/G/kestrum.db", "db"}, {"F/G/COAs/a.pdf", "a"}, {"__MACOSX/F/._x", "m"}},
      {{"F/kestrum.db", "db"}, {"G/COAs/a.pdf", "a"}},
      {{"COAs/a.pdf", "a"}},
  };
  int n = 0;
  for (const auto& parts : untouched) {
    const fs::path zip = dir / ("u" + std::to_string(n++) + ".zip");
    write_parts(zip, parts);
    const std::string before = read_file(zip);
    restore::tidy_mac_zip(zip);
    EXPECT_EQ(read_file(zip), before) << zip.filename();
    EXPECT_FALSE(fs::exists(zip.string() + ".tidy"));
  }

  // The Mac's Compress of an unpacked backup: one wrapping folder, hidden
  // companions, a link kept as a link.
  const fs::path mac = dir / "mac.zip";
  write_parts(mac, {{"F/"},
                    {"F/kestrum.db", "the database"},
                    {"F/BACKUP_INFO.txt", "info"},
                    {"F/COAs/"},
                    {"F\\COAs\\LOT 1\\coa.pdf", "coa"},
                    {"F/COAs/._coa.pdf", "fork"},
                    {"F/.DS_Store", "ds"},
                    {"F/COAs/ln", "target", 0120777},
                    {"__MACOSX/"},
                    {"__MACOSX/F/._kestrum.db", "fork"}});
  restore::tidy_mac_zip(mac);
  EXPECT_FALSE(fs::exists(mac.string() + ".tidy"));
  const auto entries = kr::testing::zip_contents(mac);
  std::vector<std::string> names;
  for (const auto& [name, data] : entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"kestrum.db", "BACKUP_INFO.txt", "COAs/", "COAs/LOT 1/coa.pdf", "COAs/ln"}));
  EXPECT_EQ(entries[0].second, "the database");
  EXPECT_EQ(entries[3].second, "coa");
  kr::archive::Reader r(mac);
  EXPECT_EQ((restore::external_attributes(r, 4) >> 16) & 0xF000, 0xA000u) << "a link stays a link";
  EXPECT_THROW(restore::check_entries(r), backups::BackupFileError);

  // Extras alone make a rewrite, the names left as they were.
  const fs::path extras = dir / "extras.zip";
  write_parts(extras, {{"kestrum.db", "db"}, {".DS_Store", "ds"}, {"Receipts/._r.pdf", "f"}, {"Receipts/r.pdf", "r"}});
  restore::tidy_mac_zip(extras);
  names.clear();
  for (const auto& [name, data] : kr::testing::zip_contents(extras)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kestrum.db", "Receipts/r.pdf"}));
}

}  // namespace
