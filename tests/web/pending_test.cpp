// The waiting-upload helpers: the private write, the claim and its check
// per session, clearing the spreadsheet files, and the per-kind locks.
#include "web/pending.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/server.h"
#include "support/testing.h"
#include "web/app.h"

namespace kr::web {
namespace pending_test {

namespace fs = std::filesystem;

// Checks how an uploaded file waits on disk for the session that sent it: the private write, the
// claim a later upload takes over, the clearing, and one lock per kind. The claim test puts small
// routes on a running server and visits them with two browsers, which stand for two sessions; the
// other tests call the helpers directly.
TEST(PendingWrite, ThePrivateWriteIsOwnerOnlyAndLeavesNothingWhenItFails) {
  const kr::testing::TempDir dir;
  const fs::path p = dir.path() / "pending_upload.xlsx";
  // The pieces are joined in order. The middle one needs its length because it begins with a zero
  // byte: 2 + 2 + 4 gives the 8 bytes read back.
  write_private(p, {"PK", std::string("\0\x03", 2), "rest"});
  EXPECT_EQ(kr::testing::read_file(p), std::string("PK\0\x03rest", 8));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder where the file should go: the rename fails, no temporary stays.
  const fs::path taken = dir.path() / "taken";
  fs::create_directories(taken / "inside");
  EXPECT_THROW(write_private(taken, {"x"}), std::system_error);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // The one regular file is pending_upload.xlsx from above; a temporary left by the failed write
  // would make it two.
  EXPECT_EQ(files, 1u);
  EXPECT_THROW(write_private(dir.path() / "no" / "folder", {"x"}), std::system_error);
}

TEST(PendingClaim, OnlyTheLatestClaimingSessionOwnsTheSlot) {
  kr::testing::AppServer s([](App& app) {
    app.route("/claim", "claim", {"GET"}, [](Request& r) {
      std::ofstream(_pending_upload_path(r)) << "book";
      return Response::text(_pending_claim(r, "data"));
    });
    app.route("/mine", "mine", {"GET"},
              [](Request& r) { return Response::text(_pending_mine(r, "data") ? "yes" : "no"); });
    app.route("/clear", "clear", {"GET"}, [](Request& r) {
      _clear_pending(r);
      _clear_pending(r);  // a file already gone is nothing to report
      return Response::text("cleared");
    });
  });
  kr::testing::Browser first(s), second(s);
  EXPECT_EQ(first.get("/mine")->body, "no") << "no claim anywhere yet";
  const std::string t1 = first.get("/claim")->body;
  EXPECT_EQ(t1.size(), 22u);
  EXPECT_EQ(first.get("/mine")->body, "yes");
  EXPECT_EQ(second.get("/mine")->body, "no") << "a session that never uploaded";
  // The second claim takes over the slot with a new token, so the first browser's claim stops
  // matching although its session still holds it.
  EXPECT_NE(second.get("/claim")->body, t1);
  EXPECT_EQ(first.get("/mine")->body, "no");
  EXPECT_EQ(second.get("/mine")->body, "yes");
  second.get("/claim");
  EXPECT_EQ(second.get("/mine")->body, "yes") << "the same browser again";

  // The claim route wrote the .xlsx; this adds the second file, so that clearing has both to
  // remove.
  std::ofstream(s.app().data_dir() / "pending_upload_csv.json") << "[]";
  second.get("/clear");
  EXPECT_FALSE(fs::exists(s.app().data_dir() / "pending_upload.xlsx"));
  EXPECT_FALSE(fs::exists(s.app().data_dir() / "pending_upload_csv.json"));
  EXPECT_EQ(second.get("/mine")->body, "yes") << "clearing leaves the claim";
}

TEST(PendingLock, OneLockPerKind) {
  // Compares addresses, because two requests exclude each other only when they lock the same
  // object. An unknown kind throws instead of getting a lock of its own.
  EXPECT_EQ(&pending_lock("data"), &pending_lock("data"));
  EXPECT_NE(&pending_lock("data"), &pending_lock("forms"));
  EXPECT_NE(&pending_lock("forms"), &pending_lock("tracking"));
  EXPECT_THROW(pending_lock("other"), std::invalid_argument);
}

}  // namespace pending_test
}  // namespace kr::web
