// The program swap in a folder of fake program files, going back, tidy,
// and the restart of a recording copy of this test program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/clock.h"
#include "core/log.h"
#include "support/testing.h"
#include "updates/seams.h"
#include "updates/updates.h"

namespace updates = kr::updates;
namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

// Started with KR_RECORD_TO set, this program is the recording helper: it
// writes its arguments, working folder, KR_RECORD_MARK and open descriptors
// to that file, one per line, and ends before any test runs.
const bool recorder = [] {
  // This initialises a namespace-scope constant, so it runs before main and sees the arguments
  // exactly as restart passed them.
  const char* out = std::getenv("KR_RECORD_TO");
  if (!out) return false;
  std::string text;
  std::ifstream cmd("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
  // Closed before the descriptors are listed; left open, the stream's own descriptor would show up
  // in the "fds=" line.
  cmd.close();
  // The kernel ends each argument with a NUL, so the last one gets a bar too: "K", "--data-dir",
  // "/d" reads "K|--data-dir|/d|". The restart test searches for that closing bar.
  for (char& c : all)
    if (c == '\0') c = '|';
  text += "args=" + all + "\n";
  char cwd[4096] = {0};
  text += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  const char* mark = std::getenv("KR_RECORD_MARK");
  text += std::string("mark=") + (mark ? mark : "") + "\n";
  text += "fds=";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    // Listing the folder opens a descriptor of its own, which is skipped so that a program holding
    // just the standard three reports "0,1,2,".
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      text += std::string(e->d_name) + ",";
    }
    ::closedir(d);
  }
  text += "\n";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file. The _Exit that follows runs no destructors and would lose buffered text.
  std::ofstream(out, std::ios::binary) << text;
  std::_Exit(0);
}();

// Sets both file times to a whole second given as local time. The text must parse, as the result
// is dereferenced at once. A failed assertion returns from this helper but doesn't stop the
// calling test.
void set_mtime(const fs::path& p, const std::string& local_iso) {
  const auto m = *kr::clock::read_iso_moment(local_iso);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(kr::clock::unix_seconds(m));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct Folder {
  kr::testing::TempDir dir;
  fs::path exe() const { return dir / std::string(updates::EXE_NAME); }
  fs::path prev() const { return dir / std::string(updates::PREVIOUS_NAME); }
  // The ".txt" is added after the full name, giving "(previous).exe.txt"; replacing the extension
  // would drop the ".exe".
  fs::path stamp() const { return fs::path(prev().string() + ".txt"); }
  // Sorted because a directory iterator promises no order, so tests can compare the whole listing
  // and catch leftover files.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ProgramSwap, SwapInKeepsExactlyOnePreviousVersion) {
  Folder f;
  write_file(f.exe(), "old program");
  write_file(f.prev(), "older program");
  write_file(f.stamp(), "1 Sep 2026, 9:00 AM");
  // The stamp passed in belongs to the program being replaced: it ends up beside the kept "old
  // program", and the "older program" with its stamp is gone.
  EXPECT_EQ(updates::swap_in("new program", f.dir.path(), "6 Oct 2026, 2:20 PM"), f.exe());
  EXPECT_EQ(read_file(f.exe()), "new program");
  EXPECT_EQ(read_file(f.prev()), "old program");
  EXPECT_EQ(read_file(f.stamp()), "6 Oct 2026, 2:20 PM");
  EXPECT_EQ(f.names(),
            (std::vector<std::string>{"Kestrum (previous).exe", "Kestrum (previous).exe.txt", "Kestrum.exe"}));
  const auto p = updates::previous(f.dir.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->stamp.value_or(""), "6 Oct 2026, 2:20 PM");
  // The stamp file was written a moment ago, so the 30 days count from today.
  EXPECT_EQ(p->kept_until, kr::clock::iso(kr::clock::add_days(kr::clock::today_day(), 30)));
}

TEST(ProgramSwap, AFailedRenamePutsTheProgramBack) {
  Folder f;
  write_file(f.exe(), "old program");
  {
    // Refuses just the rename of the freshly written file. Moving the old program to its kept name
    // is let through and has to be undone, which the checks on both names show.
    updates::seams::FailRename fail([](const fs::path& from, const fs::path&) { return from.extension() == ".new"; });
    EXPECT_THROW(updates::swap_in("new program", f.dir.path(), "6 Oct 2026, 2:20 PM"), std::system_error);
  }
  EXPECT_EQ(read_file(f.exe()), "old program");
  EXPECT_FALSE(fs::exists(f.prev()));
  EXPECT_FALSE(fs::exists(f.stamp()));  // written only after both renames
  EXPECT_TRUE(fs::exists(f.dir / "Kestrum.exe.new"));

  // Going back whose second rename fails: the running program keeps its name.
  write_file(f.prev(), "kept program");
  {
    // Matching on the kept program as source lets the running program first move to its
    // ".going-back" name, so the undo must bring it back from there.
    updates::seams::FailRename fail([&](const fs::path& from, const fs::path&) { return from == f.prev(); });
    EXPECT_THROW(updates::swap_back(f.dir.path(), "6 Oct 2026, 2:20 PM"), std::system_error);
  }
  EXPECT_EQ(read_file(f.exe()), "old program");
  EXPECT_EQ(read_file(f.prev()), "kept program");
  EXPECT_FALSE(fs::exists(f.dir / "Kestrum.exe.going-back"));
}

TEST(ProgramSwap, GoingBackTwiceGivesTheFolderBack) {
  Folder f;
  write_file(f.exe(), "v2");
  write_file(f.prev(), "v1");
  write_file(f.stamp(), " 1 Sep 2026, 9:00 AM\n");
  // swap_back returns the stamp of the program it brings back and writes the given one beside the
  // program it sets aside. Handing the returned stamp to the second call therefore restores the
  // start: v2 running, v1 kept, 1 Sep. The blank and newline around the first stamp are trimmed on
  // the way.
  auto [path, stamp] = updates::swap_back(f.dir.path(), "6 Oct 2026, 2:20 PM");
  EXPECT_EQ(path, f.exe());
  EXPECT_EQ(stamp, "1 Sep 2026, 9:00 AM");
  EXPECT_EQ(read_file(f.exe()), "v1");
  EXPECT_EQ(read_file(f.prev()), "v2");
  EXPECT_EQ(read_file(f.stamp()), "6 Oct 2026, 2:20 PM");
  auto [path2, stamp2] = updates::swap_back(f.dir.path(), stamp);
  EXPECT_EQ(stamp2, "6 Oct 2026, 2:20 PM");
  EXPECT_EQ(read_file(f.exe()), "v2");
  EXPECT_EQ(read_file(f.prev()), "v1");
  EXPECT_EQ(read_file(f.stamp()), "1 Sep 2026, 9:00 AM");
  EXPECT_EQ(f.names(),
            (std::vector<std::string>{"Kestrum (previous).exe", "Kestrum (previous).exe.txt", "Kestrum.exe"}));
}

TEST(ProgramSwap, NoPreviousVersionTouchesNothing) {
  Folder f;
  write_file(f.exe(), "v2");
  // Caught by hand so that the message can be compared; ADD_FAILURE covers the case where nothing
  // is thrown.
  try {
    updates::swap_back(f.dir.path(), "6 Oct 2026, 2:20 PM");
    ADD_FAILURE();
  } catch (const updates::UpdateError& e) {
    EXPECT_STREQ(e.what(), "There's no previous version kept.");
  }
  EXPECT_EQ(f.names(), std::vector<std::string>{"Kestrum.exe"});
  EXPECT_FALSE(updates::previous(f.dir.path()));
  EXPECT_FALSE(updates::tidy(f.dir.path()));
}

TEST(ProgramSwap, AStampFileThatCantBeWrittenIsAWarningOnly) {
  Folder f;
  write_file(f.exe(), "v2");
  write_file(f.prev(), "v1");
  // A folder (with something in it) where the stamp file goes.
  fs::create_directories(f.stamp() / "in the way");
  // Capturing has to start before the swap, since the warning is read from standard error.
  testing::internal::CaptureStderr();
  auto [path, stamp] = updates::swap_back(f.dir.path(), "6 Oct 2026, 2:20 PM");
  const std::string err = testing::internal::GetCapturedStderr();
  // A folder can't be read as a stamp, so the returned stamp is empty while the programs still
  // change places.
  EXPECT_EQ(stamp, "");
  EXPECT_EQ(read_file(f.exe()), "v1");
  EXPECT_EQ(read_file(f.prev()), "v2");
  EXPECT_NE(err.find("WARNING"), std::string::npos) << err;
  EXPECT_NE(err.find("couldn't write Kestrum (previous).exe.txt: Is a directory"), std::string::npos) << err;
}

TEST(ProgramSwap, KeptUntilAndTidyByTheLocalDay) {
  Folder f;
  write_file(f.exe(), "v2");
  write_file(f.prev(), "v1");
  set_mtime(f.prev(), "2026-03-01T23:30:00");
  // No stamp file: counted from the kept program's own date.
  auto p = updates::previous(f.dir.path());
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->stamp);
  // 1 March plus 30 calendar days is 31 March. Adding 30 times 24 hours to 23:30 would give 1
  // April 00:30 where the clock goes forward on 8 March.
  EXPECT_EQ(p->kept_until, "2026-03-31");
  write_file(f.stamp(), "   ");
  set_mtime(f.stamp(), "2026-03-08T00:10:00");  // the night daylight saving starts
  p = updates::previous(f.dir.path());
  EXPECT_FALSE(p->stamp);
  // A blank stamp file yields no stamp text, but its own date now counts instead of the program's:
  // 8 March plus 30 days is 7 April.
  EXPECT_EQ(p->kept_until, "2026-04-07");
  // The kept-until day is still included, so tidy removes nothing on the 7th and both the program
  // and its stamp file on the 8th.
  EXPECT_FALSE(updates::tidy(f.dir.path(), "2026-04-07"));
  EXPECT_TRUE(fs::exists(f.prev()));
  EXPECT_TRUE(updates::tidy(f.dir.path(), "2026-04-08"));
  EXPECT_EQ(f.names(), std::vector<std::string>{"Kestrum.exe"});
}

TEST(ProgramRestart, ArgumentsInTheirOrder) {
  using V = std::vector<std::string>;
  struct Case {
    V own;
    std::optional<std::string> data_dir;
    V want;
  };
  // Any earlier --after-update is dropped in both spellings, the new one goes right after the
  // program, and --data-dir is added unless the program's own arguments carry one. In the first
  // case "--after-update 77" goes and "--after-update 9" takes the front.
  const Case cases[] = {
      {{"--port", "5100", "--after-update", "77"}, std::nullopt, {"/p/K", "--after-update", "9", "--port", "5100"}},
      {{"--after-update=77", "--background"}, std::nullopt, {"/p/K", "--after-update", "9", "--background"}},
      {{"--port", "5100"}, "/d", {"/p/K", "--after-update", "9", "--port", "5100", "--data-dir", "/d"}},
      {{"--data-dir", "/e"}, "/d", {"/p/K", "--after-update", "9", "--data-dir", "/e"}},
      {{}, std::nullopt, {"/p/K", "--after-update", "9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::restart_arguments("/p/K", c.own, 9, c.data_dir), c.want);
}

TEST(ProgramRestart, TheNewProgramStartsInItsFolderWithNothingInherited) {
  Folder f;
  // The link makes the fake program start this test binary, whose recorder then writes the record
  // and exits.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), f.exe());
  const fs::path record = f.dir / "record.txt";
  ::setenv("KR_RECORD_TO", record.c_str(), 1);
  ::setenv("KR_RECORD_MARK", "carried", 1);
  const int stray = ::open("/dev/null", O_RDONLY);  // inheritable
  const pid_t pid = updates::restart(f.exe().string(), "/some/data");
  ::unsetenv("KR_RECORD_TO");
  ::unsetenv("KR_RECORD_MARK");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // reaped, so no zombie answers the probe
  ::close(stray);
  const std::string got = read_file(record);
  const std::string args = "args=" + f.exe().string() + "|--after-update|" + std::to_string(::getpid()) + "|";
  // Matches at the very start of the text. This run's own arguments may follow, so the middle of
  // the line isn't compared.
  EXPECT_EQ(got.rfind(args, 0), 0u) << got;
  EXPECT_NE(got.find("|--data-dir|/some/data|\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\ncwd=" + f.dir.path().string() + "\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\nmark=carried\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\nfds=0,1,2,\n"), std::string::npos) << got;
  EXPECT_TRUE(updates::wait_for(pid, 1));
}

TEST(ProgramRestart, WaitForARunningProcess) {
  const pid_t child = ::fork();
  // The child sleeps until it is killed, and _Exit keeps it from going on into the rest of the
  // tests.
  if (child == 0) {
    ::pause();
    std::_Exit(0);
  }
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(updates::wait_for(child, 0.6));
  // A little under the 0.6 seconds asked for, to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(550));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(updates::wait_for(child, 5));
  // To kill(), -1 means all processes the caller may signal, so it has to be taken as nothing to
  // wait for.
  EXPECT_TRUE(updates::wait_for(-1, 5));
}

}  // namespace
