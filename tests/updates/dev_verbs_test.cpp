// `kestrum-dev updates`: the signing tool and the swap verbs on a
// temporary program folder of fake program files.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "support/testing.h"
#include "support/update_signer.h"

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Drives the `kestrum-dev updates` commands as a user would, through the shell, and judges them by
// exit status, printed text and the files they leave. The first test follows a document and then a
// package from key generation through signing to reading back, each step using files the previous
// one wrote. The second walks one program folder through a swap in, several swaps back and the
// final tidy, so every step depends on the folder state left before it. Standard error is merged
// into the output, which is how refusals and warnings can be compared.
kr::testing::RunResult dev(const std::string& args) {
  return kr::testing::run(std::string(KR_BINARY_DIR) + "/kestrum-dev updates " + args + " 2>&1");
}

// Single quotes keep the spaces and parentheses of names like "Kestrum (previous).exe" away from
// the shell. The path itself must not contain a single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(DevUpdates, SignAPackageAndReadItBack) {
  kr::testing::TempDir dir;
  auto r = dev("keygen --out " + q(dir / "key.hex"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string pub = kr::json::parse(r.out)->at("public").get<std::string>();
  write_file(dir / "payload.json", R"({"kind": "feed", "stamp": "12 Oct 2026, 1:55 PM"})");
  r = dev("sign " + q(dir / "key.hex") + " " + q(dir / "payload.json"));
  ASSERT_EQ(r.status, 0) << r.out;
  // What sign prints is already the complete signed document, so it can be saved as the feed
  // unchanged.
  write_file(dir / "feed.json", r.out);
  EXPECT_EQ(dev("open " + q(dir / "feed.json") + " --key " + pub).out,
            "{\"kind\": \"feed\", \"stamp\": \"12 Oct 2026, 1:55 PM\"}\n");
  // Without --key the document made with the fresh key is checked against another key, so it is
  // refused although its signature is valid.
  r = dev("open " + q(dir / "feed.json"));  // the build's own key
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "That update isn't signed by Kestrum, so it won't be installed.\n");
  EXPECT_EQ(dev("stamp '6 Oct 2026, 2:20 PM'").out, "\"2026-10-06T14:20\"\n");
  // The text has the right form but names no real day, so the answer is null.
  EXPECT_EQ(dev("stamp '31 Feb 2026, 1:00 PM'").out, "null\n");

  write_file(dir / "Kestrum.exe", "MZ new program");
  write_file(dir / "notes.json", R"(["Faster lists"])");
  r = dev("package " + q(dir / "key.hex") + " " + q(dir / "Kestrum.exe") + " '12 Oct 2026, 1:55 PM' --notes " +
          q(dir / "notes.json") + " --out " + q(dir / "new.krupdate"));
  ASSERT_EQ(r.status, 0) << r.out;
  r = dev("read-package " + q(dir / "new.krupdate") + " --key " + pub);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto man = kr::json::parse(r.out);
  EXPECT_EQ(man->at("version"), "2026-10-12T13:55");
  // "MZ new program" is 14 bytes long: 2 + 1 + 3 + 1 + 7.
  EXPECT_EQ(man->at("exe_bytes"), 14);
  EXPECT_EQ(man->at("notes"), kr::updates::Json::array({"Faster lists"}));
  write_file(dir / "text.krupdate", "not a zip");
  r = dev("read-package " + q(dir / "text.krupdate"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "That isn't a Kestrum update file.\n");
}

TEST(DevUpdates, SwapVerbsOnAProgramFolder) {
  kr::testing::TempDir dir;
  const fs::path folder = dir / "program";
  fs::create_directories(folder);
  write_file(folder / "Kestrum.exe", "v1");
  write_file(folder / "Kestrum (previous).exe", "v0");
  write_file(dir / "v2.exe", "v2");
  // --stamp belongs to the program being replaced, not to the new one. So v1 moves to the previous
  // slot with "1 Oct 2026, 9:00 AM" beside it, and the older v0 is gone, as only one previous
  // program is kept.
  auto r = dev("swap-in " + q(folder) + " " + q(dir / "v2.exe") + " --stamp '1 Oct 2026, 9:00 AM'");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "v2");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "v1");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), "1 Oct 2026, 9:00 AM");
  r = dev("previous " + q(folder));
  EXPECT_NE(r.out.find("\"stamp\": \"1 Oct 2026, 9:00 AM\""), std::string::npos) << r.out;

  // Back and back again: the folder as it was, each stamp with its program.
  r = dev("swap-back " + q(folder) + " --stamp '6 Oct 2026, 2:20 PM'");
  EXPECT_NE(r.out.find("\"stamp\": \"1 Oct 2026, 9:00 AM\""), std::string::npos) << r.out;
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "v1");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), "6 Oct 2026, 2:20 PM");
  // A second exchange with v1's stamp must restore the state after swap-in exactly, for both
  // programs and the stamp file.
  dev("swap-back " + q(folder) + " --stamp '1 Oct 2026, 9:00 AM'");
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "v2");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe"), "v1");
  EXPECT_EQ(read_file(folder / "Kestrum (previous).exe.txt"), "1 Oct 2026, 9:00 AM");

  // A stamp file that can't be written: a warning, and the exchange done.
  fs::remove(folder / "Kestrum (previous).exe.txt");
  // A folder at the stamp file's path makes writing it fail with "Is a directory". The entry
  // inside it means that a plain remove couldn't clear it out of the way either.
  fs::create_directories(folder / "Kestrum (previous).exe.txt" / "in the way");
  r = dev("swap-back " + q(folder) + " --stamp '6 Oct 2026, 2:20 PM'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("couldn't write Kestrum (previous).exe.txt: Is a directory"), std::string::npos) << r.out;
  // The program must have been exchanged even though the stamp wasn't written, so a stamp failure
  // may not undo or stop the swap.
  EXPECT_EQ(read_file(folder / "Kestrum.exe"), "v1");
  fs::remove_all(folder / "Kestrum (previous).exe.txt");

  // Kept through its kept_until day, gone the day after.
  const std::string until = kr::json::parse(dev("previous " + q(folder)).out)->at("kept_until").get<std::string>();
  EXPECT_EQ(dev("tidy " + q(folder) + " --today " + until).out, "false\n");
  const auto day = *kr::clock::read_iso_date(until);
  EXPECT_EQ(dev("tidy " + q(folder) + " --today " + kr::clock::iso(kr::clock::add_days(day, 1))).out, "true\n");
  EXPECT_FALSE(fs::exists(folder / "Kestrum (previous).exe"));
  // With the previous program tidied away there is nothing to exchange, which is a refusal with
  // status 1.
  r = dev("swap-back " + q(folder));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "There's no previous version kept.\n");
}

}  // namespace
