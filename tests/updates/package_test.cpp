// Update packages put together in the test with libzip and read back from
// memory, every refusal in its order.
#include <gtest/gtest.h>
#include <zip.h>

#include "core/crypto.h"
#include "core/text.h"
#include "support/testing.h"
#include "support/update_signer.h"
#include "updates/updates.h"

namespace updates = kr::updates;
namespace crypto = kr::crypto;
using kr::testing::manifest_for;
using kr::testing::signed_text;
using kr::testing::zip_of;
using updates::Json;

namespace {

// Builds update packages as zip archives in memory and checks what read_package accepts and how it
// words each refusal. A package holds a signed manifest and the program, and the manifest's size
// and hash tie the two together. Most cases go through the refusal helper, which turns the outcome
// into text that can be compared. Beyond wrong content, the tests cover a damaged archive entry
// and a manifest that unpacks to far more than its packed size, where memory use is measured as
// well.
const char* NOT_OURS = "That isn't a Kestrum update file.";
const char* CHANGED = "That update file was changed or damaged after it was made, so it won't be installed.";
const std::string EXE(updates::EXE_NAME);
const std::string STAMP = "12 Oct 2026, 1:55 PM";

// Takes the package as raw bytes, so no temporary file is needed, and returns "(read)" when
// nothing was refused. Only UpdateError is caught.
std::string refusal(const std::string& raw, const std::string& key = {}) {
  try {
    updates::read_package(raw, key);
    return "(read)";
  } catch (const updates::UpdateError& e) {
    return e.what();
  }
}

TEST(UpdatePackage, AGoodPackageGivesItsManifestAndProgram) {
  // Random bytes can include zeros, so this also shows that the program is carried by length and
  // isn't cut at the first zero byte.
  const std::string exe = "MZ fake program " + crypto::random_bytes(300);
  const auto pkg = updates::read_package(zip_of({{"manifest.json", signed_text(manifest_for(exe, STAMP, {"Faster"}))},
                                                 {EXE, exe},
                                                 {"README.txt", "extra entries are neither read nor refused"}}));
  EXPECT_EQ(pkg.exe, exe);
  EXPECT_EQ(pkg.manifest["version"], "2026-10-12T13:55");
  EXPECT_EQ(pkg.manifest["notes"], Json::array({"Faster"}));
}

TEST(UpdatePackage, RefusalsInTheirOrder) {
  const std::string exe = "MZ fake program bytes";
  // Each manifest below is wrong in one field but signed afterwards with the accepted key, so it
  // passes the signature and reaches the check meant for that field.
  Json off_by_one = manifest_for(exe, STAMP);
  off_by_one["exe_size"] = exe.size() + 1;
  Json upper = manifest_for(exe, STAMP);
  // The hash still has the right value, but it is compared as text in lower case.
  upper["exe_sha256"] = kr::text::ascii_upper(upper["exe_sha256"].get<std::string>());
  Json no_size = manifest_for(exe, STAMP);
  no_size.erase("exe_size");
  Json bad_stamp = manifest_for(exe, STAMP);
  bad_stamp["stamp"] = "2026-10-12T13:55";
  std::string changed = exe;
  // Turns the 'a' of "fake" into 'X'. The length stays the same, so the size check passes and the
  // hash has to find the change.
  changed[4] = 'X';
  const Json feed = kr::testing::feed_for(STAMP, "https://example.invalid/p");
  struct Case {
    const char* what;
    std::string raw;
    const char* message;
  };
  // The cases follow the order of the checks: the archive and a readable manifest, then its
  // signature, then its kind and stamp, then the presence of the program, and last its size and
  // hash. A missing exe_size gives the same answer as a wrong one, so it can't be used to skip the
  // size check.
  const Case cases[] = {
      {"empty bytes", "", NOT_OURS},
      {"not a zip", "This is plain text, not an archive.", NOT_OURS},
      {"no manifest", zip_of({{EXE, exe}}), NOT_OURS},
      {"a manifest that isn't JSON", zip_of({{"manifest.json", "<html>"}, {EXE, exe}}), NOT_OURS},
      {"a manifest that isn't UTF-8", zip_of({{"manifest.json", "\"\xff\""}, {EXE, exe}}), NOT_OURS},
      {"an unsigned manifest", zip_of({{"manifest.json", "{\"kind\": \"package\"}"}, {EXE, exe}}),
       "The update information is damaged."},
      {"another signer",
       zip_of({{"manifest.json", signed_text(manifest_for(exe, STAMP), crypto::random_bytes(32))}, {EXE, exe}}),
       "That update isn't signed by Kestrum, so it won't be installed."},
      {"a feed as the manifest", zip_of({{"manifest.json", signed_text(feed)}, {EXE, exe}}),
       "That update file is damaged."},
      {"a stamp that doesn't read", zip_of({{"manifest.json", signed_text(bad_stamp)}, {EXE, exe}}),
       "That update file is damaged."},
      {"no program", zip_of({{"manifest.json", signed_text(manifest_for(exe, STAMP))}}),
       "That update file is incomplete."},
      {"exe_size one byte off", zip_of({{"manifest.json", signed_text(off_by_one)}, {EXE, exe}}), CHANGED},
      {"no exe_size", zip_of({{"manifest.json", signed_text(no_size)}, {EXE, exe}}), CHANGED},
      {"one program byte changed", zip_of({{"manifest.json", signed_text(manifest_for(exe, STAMP))}, {EXE, changed}}),
       CHANGED},
      {"an upper-case exe_sha256", zip_of({{"manifest.json", signed_text(upper)}, {EXE, exe}}), CHANGED},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.raw), c.message) << c.what;
}

TEST(UpdatePackage, AProgramEntryTheArchiveRefusesIsAChangedFile) {
  // Incompressible bytes are stored as they are: one flipped byte in the
  // archive breaks the entry's own checksum.
  const std::string exe = crypto::random_bytes(8192);
  std::string raw = zip_of({{"manifest.json", signed_text(manifest_for(exe, STAMP))}, {EXE, exe}});
  // The first 64 random bytes are enough to find where the program's data begins in the archive.
  const size_t at = raw.find(exe.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Offset 4000 lies well inside the 8192 stored bytes, so the damage hits the data and not a zip
  // header. XOR with a value other than zero always changes the byte.
  raw[at + 4000] = static_cast<char>(raw[at + 4000] ^ 0x55);
  // The error comes from the zip library while it reads the entry, before any hash is compared,
  // but it must be reported with the same words.
  EXPECT_EQ(refusal(raw), CHANGED);
}

TEST(UpdatePackage, AManifestBombIsRefusedAtOnce) {
  const std::string bomb = kr::testing::manifest_bomb();
  // The packed file stays under 8 MiB, so its own size isn't what makes it stand out.
  ASSERT_LT(bomb.size(), size_t(8) << 20);
  std::string said;
  // The bomb is built before the measurement starts, so that work isn't part of the measured call.
  // The callback hands its result out through said.
  const long grew = kr::testing::peak_growth_kib([&] { said = refusal(bomb); });
  EXPECT_EQ(said, NOT_OURS);
  // The limit is 16 * 1024 KiB, or 16 MiB. Staying below it means the manifest was refused without
  // being unpacked in full first.
  EXPECT_LT(grew, 16 * 1024);
}

}  // namespace
