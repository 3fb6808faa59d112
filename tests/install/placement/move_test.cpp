// Moving the program with its records, and the first-start flow around it,
// on real program folders.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/connection.h"
#include "install/placement/placement.h"
#include "support/pretend.h"
#include "support/testing.h"

namespace kr::placement {
namespace {

namespace fs = std::filesystem;
using kr::testing::read_file;
using kr::testing::TempDir;
using kr::testing::write_file;

// A program that writes its working folder and arguments beside itself.
const char* const PROGRAM =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$PWD\" \"$@\" > \"$d/started.tmp\" && mv \"$d/started.tmp\" \"$d/started.txt\"\n";

// The mode is octal and includes the execute bits, without which start would refuse the script.
// The first move test compares the copy's permissions with this same 0755.
void make_program(const fs::path& exe) {
  write_file(exe, PROGRAM);
  fs::permissions(exe, fs::perms(0755));
}

// The recursive query counts from 1 up to the first bound value and inserts one 50-letter name for
// each number: with rows = 20 it stops once i reaches 20. The starting row is there regardless, so
// rows = 0 would still insert one.
void make_database(const fs::path& path, int rows) {
  fs::create_directories(path.parent_path());
  auto db = db::Connection::open(path);
  db->execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)");
  db->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO items (name) SELECT ? FROM n",
      {Value(int64_t{rows}), Value(std::string(50, 'x'))});
  // Without the commit the rows would not be there for the connections that copy or count them
  // later.
  db->commit();
}

int64_t count_rows(const fs::path& path) {
  // Opened for reading alone, a missing database is an error here instead of being created empty,
  // so a copy that wasn't made can't pass for one without rows.
  auto db = db::Connection::open(path, SQLITE_OPEN_READONLY);
  return db->execute("SELECT count(*) FROM items").scalar().as_int();
}

// A program folder as it looks after some use.
fs::path make_folder(const fs::path& dir) {
  make_program(dir / "kestrum");
  make_database(dir / "data" / "kestrum.db", 20);
  write_file(dir / "data" / "kestrum.log", "2026-12-17 INFO started\n");
  write_file(dir / "data" / "backups" / "note.txt", "snapshot\n");
  write_file(dir / "COAs" / "LOT1" / "x.pdf", "%PDF-1.4 certificate");
  write_file(dir / "NOTICE.txt", "notice");
  // A move takes the program and its known parts, not whatever lies beside them; this file stands
  // for the rest and has to stay behind.
  write_file(dir / "junk.txt", "not part of the program");
  // The program's path is handed back because move takes the folder and the program as separate
  // arguments.
  return dir / "kestrum";
}

// The program writes started.tmp and then renames it, so once started.txt exists it is complete
// and can be read at once. After 20 seconds the result is empty, which matches none of the
// expected texts.
std::string wait_for_start(const fs::path& dir) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(dir / "started.txt")) return read_file(dir / "started.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// The answer for tests in which no running copy should stand in the way of a move.
const auto no_other_copy = [] { return false; };

TEST(Move, CopiesTheProgramAndItsPartsAndLeavesANote) {
  TempDir root;
  const fs::path from = root / "Downloads" / "Kestrum";
  const fs::path exe = make_folder(from);
  // The time is set two days back so that a copy stamped with the current time can't match it by
  // chance.
  const auto stamp = fs::last_write_time(from / "NOTICE.txt") - std::chrono::hours(48);
  fs::last_write_time(from / "NOTICE.txt", stamp);
  const fs::path dest = root / "home" / "Kestrum";

  const std::string program = move(from.string(), exe.string(), dest.string(), no_other_copy);

  EXPECT_EQ(program, (dest / "kestrum").string());
  // The database is left out of this byte comparison and judged by its rows instead, since it is
  // copied through a backup and not as a plain file.
  for (const char* rel : {"kestrum", "data/kestrum.log", "data/backups/note.txt", "COAs/LOT1/x.pdf", "NOTICE.txt"})
    EXPECT_EQ(read_file(dest / rel), read_file(from / rel)) << rel;
  EXPECT_FALSE(fs::exists(dest / "junk.txt"));
  EXPECT_EQ(count_rows(dest / "data" / "kestrum.db"), 20);
  EXPECT_EQ(fs::status(dest / "kestrum").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::last_write_time(dest / "NOTICE.txt"), stamp);
  // The copy is built in a work folder beside the destination, named after it with ".moving"
  // added; after a finished move it must be gone.
  EXPECT_FALSE(fs::exists(root / "home" / "Kestrum.moving"));

  // The old folder keeps everything and gains the note, whose last line is followed.
  EXPECT_EQ(count_rows(from / "data" / "kestrum.db"), 20);
  const std::string note = read_file(from / MOVED_NOTE);
  // The search starts at size - 2 to step over the note's closing newline. For "Moved.\n/x\n", ten
  // characters long, it starts at 8, finds the newline at 6 and leaves "/x\n" from 7 on.
  EXPECT_EQ(note.substr(note.rfind('\n', note.size() - 2) + 1), program + "\n");
  EXPECT_EQ(moved_to(from.string()), program);
}

TEST(Move, LiveDatabaseIsCopiedWithEverythingCommitted) {
  TempDir root;
  const fs::path from = root / "prog";
  const fs::path exe = make_folder(from);
  // Keep committed rows in the write-ahead log only, as an open copy would.
  auto live = db::Connection::open(from / "data" / "kestrum.db");
  live->execute("PRAGMA journal_mode=WAL").fetchall();
  // With automatic checkpoints off, the commit stays in the log. The connection also has to stay
  // open during the move, because closing the last one would fold the log into the database and
  // remove it.
  live->execute("PRAGMA wal_autocheckpoint=0").fetchall();
  for (int i = 0; i < 30; ++i) live->execute("INSERT INTO items (name) VALUES ('late')");
  live->commit();
  // If the log weren't there, copying the database file alone would be enough and the test would
  // prove nothing.
  ASSERT_TRUE(fs::exists(from / "data" / "kestrum.db-wal"));

  move(from.string(), exe.string(), (root / "dest").string(), no_other_copy);

  // 20 rows come from make_folder and 30 from the log; a copy that ignored the log would hold 20.
  EXPECT_EQ(count_rows(root / "dest" / "data" / "kestrum.db"), 50);
  // The log itself is not carried over: the backup holds its rows.
  const fs::path wal = root / "dest" / "data" / "kestrum.db-wal";
  // count_rows has just opened the copy, and opening a database in this mode can leave an empty
  // log, so absent and empty are both accepted.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

// Holds a loopback port the way a running copy holds its lock.
class HeldPort {
 public:
  // The address is zeroed and its port stays 0, which asks the system for a free one, so tests
  // running side by side don't collide. getsockname then tells which port was given.
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    // getsockname reads the buffer's size from len and writes the used size back, so it has to be
    // set before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST(Move, RefusalsTouchNothing) {
  TempDir root;
  const fs::path from = root / "prog";
  const fs::path exe = make_folder(from);
  const fs::path dest = root / "dest";
  HeldPort lock;
  // This shows that the probe sees the held port; otherwise the second refusal would rest on
  // nothing.
  ASSERT_TRUE(another_copy_running(lock.port()));

  // Each case has a single cause for refusal: the first has an occupied destination and no other
  // copy, the second a held port and no destination.
  struct Case {
    bool dest_holds_a_file;
    std::function<bool()> other_copy;
    std::string error;
  } cases[] = {
      {true, no_other_copy,
       "There's already a folder at " + dest.string() +
           ".\n\nClose this copy and start the one in that folder, or move this folder somewhere else yourself."},
      {false, [&] { return another_copy_running(lock.port()); },
       "Kestrum is still open. Close it first, then start this copy again to move it with everything in its "
       "folder."},
  };
  for (const auto& c : cases) {
    fs::remove_all(dest);
    if (c.dest_holds_a_file) write_file(dest / "mine.txt", "keep");
    try {
      move(from.string(), exe.string(), dest.string(), c.other_copy);
      // Reached only when move returns, which no case here allows.
      ADD_FAILURE() << "moved";
    } catch (const PlacementError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // A refused move neither creates a destination nor removes one that was there.
    EXPECT_EQ(fs::exists(dest), c.dest_holds_a_file);
    if (c.dest_holds_a_file) {
      EXPECT_EQ(read_file(dest / "mine.txt"), "keep");
    }
    EXPECT_FALSE(fs::exists(root / "dest.moving"));
    EXPECT_FALSE(fs::exists(from / MOVED_NOTE));
  }
}

TEST(Move, UsesAnEmptyDestinationAndClearsALeftoverWorkFolder) {
  TempDir root;
  const fs::path from = root / "prog";
  make_program(from / "kestrum");  // never opened: no database
  // An empty folder is accepted as the destination, unlike one that holds a file.
  fs::create_directories(root / "dest");
  // This is the very name the move uses for its work folder. If the leftover weren't cleared
  // first, stale.txt would travel into the destination.
  write_file(root / "dest.moving" / "stale.txt", "from an interrupted move");

  move(from.string(), (from / "kestrum").string(), (root / "dest").string(), no_other_copy);

  EXPECT_TRUE(fs::exists(root / "dest" / "kestrum"));
  EXPECT_FALSE(fs::exists(root / "dest" / "stale.txt"));
  EXPECT_FALSE(fs::exists(root / "dest.moving"));
}

// Page 3's count of fragmented bytes set impossibly high: the quick check
// reports it, though every page still reads.
void corrupt(const fs::path& db) {
  // Opening for both reading and writing keeps the contents; writing alone would empty the file
  // first.
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  // Pages count from 1 and are taken to be 4096 bytes, so page 3 starts at 8192 and the byte
  // written is at 8199. The database must have at least three pages, which 500 rows provide and a
  // handful would not.
  f.seekp(4096 * 2 + 7);
  f.put(static_cast<char>(0xFF));
}

// Appends to a file for as long as it lives, as a running copy writes its log.
// It has written once before the constructor returns: on a busy machine the
// thread might otherwise not run until the move is over.
class Grower {
 public:
  explicit Grower(fs::path file)
      : file_(std::move(file)), thread_([this] {
          std::ofstream out(file_, std::ios::app | std::ios::binary);
          while (!stop_) {
            // The flush pushes each piece out to the file at once, so its size really changes
            // while the move is reading.
            out.write("grow\n", 5).flush();
            // Set after the first write has been flushed, which is what the waiting constructor
            // relies on.
            growing_ = true;
          }
        }) {
    while (!growing_) std::this_thread::yield();
  }
  // The flag has to be set before the join, or the loop would never end. The join can't be left
  // out either: destroying a thread that is still joinable ends the process.
  ~Grower() {
    stop_ = true;
    thread_.join();
  }

 private:
  fs::path file_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> growing_{false};
  // Declared last on purpose of order: members are built in this sequence, and the thread uses
  // file_, stop_ and growing_ as soon as it starts.
  std::thread thread_;
};

TEST(Move, FailedCopiesLeaveNoWorkFolderAndNoNote) {
  // Damage and a file that outgrows its copy both make the move fail, with one exception: the log
  // may grow while it is copied, so that case must succeed.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    const char* growing;  // a file written to during the move
    std::string error;    // empty: the move succeeds
    int rows = 500;       // a bigger database gives the file more time to grow after its copy
  } cases[] = {
      {"corrupt database", [](const fs::path& d) { corrupt(d / "data" / "kestrum.db"); }, nullptr,
       "The copied database didn't pass its check."},
      {"not a database", [](const fs::path& d) { write_file(d / "data" / "kestrum.db", std::string(5000, 'z')); },
       nullptr, "Copying didn't work: file is not a database"},
      {"file that grows", [](const fs::path&) {}, "COAs/LOT1/growing.pdf",
       "The copy of COAs/LOT1/growing.pdf didn't match.", 200000},
      {"log that grows", [](const fs::path&) {}, "data/kestrum.log", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path from = root / "prog";
    const fs::path exe = make_folder(from);
    // make_folder has already made a database of 20 rows. It has to go first, because creating the
    // items table a second time would fail.
    fs::remove(from / "data" / "kestrum.db");
    make_database(from / "data" / "kestrum.db", c.rows);
    c.spoil(from);
    // Declared after root, so it is destroyed first: the writing stops before the folder is
    // deleted.
    std::optional<Grower> grower;
    if (c.growing) {
      // The file starts at 100000 bytes. For the log case this replaces the short text from
      // make_folder.
      write_file(from / c.growing, std::string(100000, 'a'));
      grower.emplace(from / c.growing);
    }
    const fs::path dest = root / "dest";
    try {
      move(from.string(), exe.string(), dest.string(), no_other_copy);
      // Also catches a move that succeeds where an error was expected, since the expected text is
      // then not empty.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(count_rows(dest / "data" / "kestrum.db"), c.rows);
    } catch (const PlacementError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(from / MOVED_NOTE));
    }
    // The work folder has to be gone whichever way the move ended.
    EXPECT_FALSE(fs::exists(root / "dest.moving"));
  }
}

TEST(Move, DatabaseCheck) {
  TempDir root;
  make_database(root / "good.db", 500);
  make_database(root / "bad.db", 500);
  corrupt(root / "bad.db");
  write_file(root / "text.db", std::string(5000, 'z'));

  EXPECT_TRUE(check_database((root / "good.db").string()));
  EXPECT_FALSE(check_database((root / "bad.db").string()));
  // A missing database passes, which lets a program that was never opened be moved.
  EXPECT_TRUE(check_database((root / "missing.db").string()));
  // A file that isn't a database throws instead of returning false, and move reports that
  // separately: "Copying didn't work" here, "didn't pass its check" for damage.
  EXPECT_THROW(check_database((root / "text.db").string()), db::DbError);
}

TEST(MovedNote, OnlyTheLastLineNamingAnExistingFileCounts) {
  TempDir root;
  make_program(root / "new" / "kestrum");
  // Blanks around the last line are trimmed and its closing newline is optional. There is no
  // search upwards: when "something else" comes last, the valid path above it is ignored.
  struct Case {
    std::string note;
    std::optional<std::string> program;
  } cases[] = {
      {"Moved.\n/somewhere/else\n" + (root / "new" / "kestrum").string() + "\n", (root / "new" / "kestrum").string()},
      {"Moved.\n  " + (root / "new" / "kestrum").string() + "  ", (root / "new" / "kestrum").string()},
      {"Moved.\n" + (root / "new" / "kestrum").string() + "\nsomething else\n", std::nullopt},
      {"Moved.\n" + (root / "gone" / "kestrum").string() + "\n", std::nullopt},
      {"Moved.\n" + (root / "new").string() + "\n", std::nullopt},  // a folder, not a program
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(root / "old" / MOVED_NOTE, c.note);
    EXPECT_EQ(moved_to((root / "old").string()), c.program) << c.note;
  }
  // A folder without a note gives the same answer as a note that names nothing usable.
  EXPECT_EQ(moved_to((root / "nowhere").string()), std::nullopt);
}

TEST(Start, RunsDetachedInTheProgramsFolderWithTheArguments) {
  TempDir root;
  make_program(root / "app" / "kestrum");
  start((root / "app" / "kestrum").string(), {"--port", "9000", "two words"});
  // The first line is the working folder, then come the arguments one to a line. "two words"
  // staying on one line shows that the arguments aren't split at blanks on the way.
  EXPECT_EQ(wait_for_start(root / "app"), (root / "app").string() + "\n--port\n9000\ntwo words\n");

  write_file(root / "app" / "plain", "not a program");
  // The file exists but isn't executable. The failure has to reach the caller, although the
  // program would run detached.
  EXPECT_THROW(start((root / "app" / "plain").string(), {}), PlacementError);
  EXPECT_THROW(start((root / "app" / "missing").string(), {}), PlacementError);
}

// ---- The start-up check ----

struct Owner {
  // Questions take their answers from the front, in order. With none left, asking throws, so an
  // unexpected question can't go by unnoticed.
  std::deque<bool> answers = {};
  bool shortcuts_fail = false;
  std::vector<std::string> asked = {}, told = {}, events = {}, shortcuts_for = {};

  // The callbacks in the returned Check hold a pointer to this Owner, which therefore has to
  // outlive it and stay where it is.
  Check check(const fs::path& folder, const Env& env, bool with_shortcuts) {
    Check c;
    c.ask = [this](const std::string& q) {
      asked.push_back(q);
      if (answers.empty()) throw std::logic_error("unexpected question: " + q);
      bool a = answers.front();
      answers.pop_front();
      return a;
    };
    c.tell = [this](const std::string& t) { told.push_back(t); };
    // Passed on to whichever copy gets started, so "--no-open" turns up in that copy's
    // started.txt.
    c.argv = {"--no-open"};
    c.folder = folder.string();
    c.exe = (folder / "kestrum").string();
    c.env = env;
    c.before_start = [this] { events.push_back("let go of the lock"); };
    // Leaving the callback unset is how a caller says that no shortcuts can be made; the questions
    // are then worded without them.
    if (with_shortcuts) {
      c.shortcuts_fn = [this](const std::string& exe) {
        // Thrown before the program is recorded, so a failed attempt leaves shortcuts_for empty.
        if (shortcuts_fail) throw std::runtime_error("no Start menu");
        shortcuts_for.push_back(exe);
      };
    }
    c.other_copy_running = no_other_copy;
    return c;
  }
};

TEST(Check, AMovedCopyIsStartedWithoutAQuestion) {
  TempDir root;
  const fs::path old_dir = root / "old";
  make_folder(old_dir);
  make_program(root / "new" / "kestrum");
  write_file(old_dir / MOVED_NOTE, "Kestrum was moved.\n" + (root / "new" / "kestrum").string() + "\n");
  Owner owner;

  // True means that this copy has to quit, false that it goes on starting where it is.
  EXPECT_TRUE(check(owner.check(old_dir, {}, true)));
  EXPECT_TRUE(owner.asked.empty());
  // The lock is let go exactly once when the other program is started, so that the new copy can
  // take it.
  EXPECT_EQ(owner.events, std::vector<std::string>{"let go of the lock"});
  EXPECT_EQ(wait_for_start(root / "new"), (root / "new").string() + "\n--no-open\n");

  // Once the new program is gone, the note is ignored: a used, healthy folder asks nothing.
  fs::remove(root / "new" / "kestrum");
  Owner later;
  EXPECT_FALSE(check(later.check(old_dir, {}, true)));
  EXPECT_TRUE(later.asked.empty());

  // A moved copy that can't be started is reported; this copy still quits.
  write_file(root / "new" / "kestrum", "not runnable");
  Owner failed;
  // The note is followed because the named file exists, but it was created anew without execute
  // permission, so starting it fails and the failure is told instead of thrown.
  EXPECT_TRUE(check(failed.check(old_dir, {}, false)));
  EXPECT_EQ(failed.told, std::vector<std::string>{"Kestrum couldn't start from\n" + (root / "new").string() +
                                                  "\n\nOpen that folder and start it from there."});
}

TEST(Check, FirstStartActsAsAnInstaller) {
  TempDir root;
  // USERPROFILE makes home the safe place. TEMP is left out of the map, so the fixture doesn't
  // count as a temporary folder and no problem is found with it.
  const Env env = {{"USERPROFILE", (root / "home").string()}};
  const fs::path home = root / "home" / "Kestrum";
  const std::string setup =
      "Set up Kestrum on this PC?\n\nIt will move to\n" + home.string() +
      "\nand add it to the Start menu and desktop. Your records will be kept there, next to the program. "
      "(Recommended)\n\nChoose No to run it from where it is now.";

  {  // Declined: runs where it is, nothing more asked.
    // The program alone, with no data folder, is what makes this a first start. The blocks build
    // on each other: the next one moves this same folder, and the third starts from the home it
    // was moved to.
    make_program(root / "unzipped" / "kestrum");
    Owner owner{.answers = {false}};
    EXPECT_FALSE(check(owner.check(root / "unzipped", env, true)));
    EXPECT_EQ(owner.asked, std::vector<std::string>{setup});
    EXPECT_FALSE(fs::exists(home));
  }
  {  // Accepted: moved, shortcuts to the new program, the new copy started.
    Owner owner{.answers = {true}};
    EXPECT_TRUE(check(owner.check(root / "unzipped", env, true)));
    // The shortcuts have to lead to the moved program, not to the one that is running.
    EXPECT_EQ(owner.shortcuts_for, std::vector<std::string>{(home / "kestrum").string()});
    EXPECT_EQ(owner.told, std::vector<std::string>{"Kestrum is set up in\n" + home.string() +
                                                   "\n\nOpen it from the Start menu or the desktop from now on. "
                                                   "The folder you opened it from can be deleted."});
    EXPECT_EQ(wait_for_start(home), home.string() + "\n--no-open\n");
  }
  {  // In the safe home itself only the shortcuts are offered; a failure says where to add them later.
    Owner owner{.answers = {true}, .shortcuts_fail = true};
    // Failed shortcuts are told but don't stop the start.
    EXPECT_FALSE(check(owner.check(home, env, true)));
    EXPECT_EQ(owner.asked, std::vector<std::string>{"Add Kestrum to the Start menu and desktop? (Recommended)"});
    EXPECT_EQ(owner.told, std::vector<std::string>{
                              "The Start menu and desktop shortcuts couldn't be added (no Start menu). You can add "
                              "them later: Settings → About → Shortcuts."});
  }
  {  // Without a shortcut maker a healthy first start asks nothing.
    make_program(root / "fresh" / "kestrum");
    // No answers are prepared, so any question would throw.
    Owner owner;
    EXPECT_FALSE(check(owner.check(root / "fresh", env, false)));
    EXPECT_TRUE(owner.asked.empty());
  }
}

TEST(Check, AProblemFolderOffersTheMove) {
  TempDir root;
  const Env env = {{"USERPROFILE", (root / "home").string()}};
  const fs::path home = root / "home" / "Kestrum";
  const fs::path synced = root / "dropbox" / "Kestrum";
  const std::string synced_text = "Kestrum is in a folder that Dropbox keeps in sync:\n" + synced.string() +
                                  "\n\nSyncing the database while the app is open can damage it.";
  auto question = [&](bool shortcuts) {
    return synced_text + "\n\nMove Kestrum (with everything in its folder) to\n" + home.string() +
           "\nand start it from there" + (shortcuts ? ", with Start menu and desktop shortcuts" : "") +
           "? (Recommended)";
  };
  // The two endings differ in how to open the program next time: by its own icon when there are no
  // shortcuts, by the shortcuts when there are.
  auto moved = [&](const char* next) {
    return "Kestrum now lives in\n" + home.string() + "\n\n" + next +
           " The old folder can be deleted once you've checked everything is there.";
  };

  // quits is both the result of the check and whether the program must be in its new home. With
  // another copy open, the question is still asked; the move then refuses and this copy runs on
  // where it is.
  struct Case {
    const char* name;
    bool with_shortcuts, answer, other_copy, quits;
    std::vector<std::string> told;
  } cases[] = {
      {"declined", false, false, false, false, {}},
      {"another copy open",
       true,
       true,
       true,
       false,
       {"Kestrum couldn't be moved:\n\nKestrum is still open. Close it first, then start this copy again to move "
        "it with everything in its folder."}},
      {"moved without shortcuts",
       false,
       true,
       false,
       true,
       {moved("Start it from there from now on (right-click its icon on the taskbar to pin it).")}},
      {"moved with shortcuts",
       true,
       true,
       false,
       true,
       {moved("Open it from the Start menu or the desktop from now on.")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are made afresh for each case. A home left from an earlier move would be
    // refused as occupied, and a note left in the old folder would start the moved copy without a
    // question.
    fs::remove_all(root / "home");
    fs::remove_all(synced);
    make_folder(synced);
    Owner owner{.answers = {c.answer}};
    Check chk = owner.check(synced, env, c.with_shortcuts);
    // Replaces the answer set by Owner, so that the case decides whether another copy is open.
    chk.other_copy_running = [&] { return c.other_copy; };
    EXPECT_EQ(check(chk), c.quits);
    EXPECT_EQ(owner.asked, std::vector<std::string>{question(c.with_shortcuts)});
    EXPECT_EQ(owner.told, c.told);
    EXPECT_EQ(fs::exists(home / "kestrum"), c.quits);
    if (c.quits) {
      // Waiting also lets the started program finish writing before the next case deletes its
      // folder.
      EXPECT_EQ(wait_for_start(home), home.string() + "\n--no-open\n");
    }
  }
}

TEST(Check, AFolderThatCantBeWrittenMakesTheProgramQuitUnlessMoved) {
  TempDir root;
  const Env env = {{"USERPROFILE", (root / "home").string()}};
  const std::string home = (root / "home" / "Kestrum").string();
  const std::string folder = "/proc/self";  // no file can be made there, even by root
  const std::string text = "Kestrum can't save anything in this folder:\n" + folder +
                           "\n\nWindows doesn't let programs write there (Program Files is like that).";
  {  // Declined: told where to move it.
    Owner owner{.answers = {false}};
    // Unlike a synced folder, one that can't be written to leaves nothing to run on, so declining
    // also means quitting.
    EXPECT_TRUE(check(owner.check(folder, env, false)));
    EXPECT_EQ(owner.told,
              std::vector<std::string>{
                  "Kestrum can't run from here. Move its folder to a folder of your own, such as\n" + home});
  }
  {  // Accepted, but the program can't be copied: still quits.
    Owner owner{.answers = {true}};
    EXPECT_TRUE(check(owner.check(folder, env, false)));
    ASSERT_EQ(owner.told.size(), 1u);
    // rfind with position 0 tests whether the text starts with this prefix; the rest of the
    // system's message is left open. The error is number 2, no such file, as there is no program
    // at /proc/self/kestrum to copy.
    EXPECT_EQ(owner.told[0].rfind("Kestrum couldn't be moved:\n\n[Errno 2] ", 0), 0u) << owner.told[0];
    EXPECT_FALSE(fs::exists(home + ".moving"));
  }
  {  // No safe home: told to move it, and quits.
    Owner owner;
    // The empty map offers no base for a safe home, so there is nowhere to move to and no question
    // to ask.
    EXPECT_TRUE(check(owner.check(folder, Env{}, false)));
    EXPECT_EQ(owner.told,
              std::vector<std::string>{text + "\n\nMove the Kestrum folder to a folder of its own on this PC, "
                                              "such as C:\\Kestrum."});
  }
  {  // A temporary folder with no safe home runs where it is.
    Owner owner;
    make_program(root / "Temp" / "k" / "kestrum");
    // The warning is given, but the result is false: this folder can be written to, so the program
    // still runs.
    EXPECT_FALSE(check(owner.check(root / "Temp" / "k", Env{{"TEMP", (root / "Temp").string()}}, false)));
    ASSERT_EQ(owner.told.size(), 1u);
    EXPECT_EQ(owner.told[0].rfind("Kestrum is running from a temporary folder", 0), 0u);
  }
}

TEST(PlacedElsewhere, OnlyTheBuiltProgramWithItsOwnFoldersIsChecked) {
  std::vector<std::string> alerts;
  StartHooks hooks;
  hooks.alert = [&](const std::string& m) { alerts.push_back(m); };
  // None of these starts should lead to a question or a message, so both hooks throw instead of
  // answering.
  hooks.ask = [](const std::string& q) -> bool { throw std::logic_error("asked: " + q); };
  hooks.tell = [](const std::string& t) { throw std::logic_error("told: " + t); };
  // Each case after the first changes one thing in the misplaced start, and that one thing has to
  // be enough to silence the alert.
  struct Case {
    const char* name;
    bool installed;
    StartArgs args;
    std::optional<std::string> data_env;
    bool alerted;
  } cases[] = {
      {"misplaced", true, {}, std::nullopt, true},
      {"started at sign-in", true, {.background = true}, std::nullopt, false},
      {"data folder named", true, {.data_dir_named = true}, std::nullopt, false},
      {"data folder in the environment", true, {}, "/srv/data", false},
      {"after an update", true, {.after_update = true}, std::nullopt, false},
      {"run from source", false, {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alerts.clear();
    // An empty optional removes the variable for the case, so a value set on the machine can't
    // change the outcome.
    testing::EnvVar data("KR_DATA_DIR", c.data_env);
    testing::Pretending mac({.system = platform::System::Mac,
                             .installed = c.installed,
                             .exe = fs::path("/Volumes/Kestrum/Kestrum.app/Contents/MacOS/Kestrum"),
                             .mount_flags = [](const std::string&) { return std::optional<bool>(true); }});
    // Even with an alert the answer is false: a misplaced Mac program is told about it and starts
    // all the same.
    EXPECT_FALSE(placed_elsewhere(c.args, {}, hooks));
    EXPECT_EQ(alerts, c.alerted ? std::vector<std::string>{MAC_MOVE_TEXT} : std::vector<std::string>{});
  }

  testing::EnvVar no_data("KR_DATA_DIR", std::nullopt);
  {  // A failing alert doesn't stop the start.
    testing::Pretending mac({.system = platform::System::Mac,
                             .installed = true,
                             .exe = fs::path("/private/AppTranslocation/x/Kestrum.app/Contents/MacOS/Kestrum")});
    StartHooks failing = hooks;
    // The exception has to be swallowed inside placed_elsewhere, since letting it out would end
    // the start.
    failing.alert = [](const std::string&) { throw std::runtime_error("no display"); };
    EXPECT_FALSE(placed_elsewhere({}, {}, failing));
  }
  {  // This system asks nothing.
    testing::Pretending other({.system = platform::System::Other, .installed = true});
    EXPECT_FALSE(placed_elsewhere({}, {}, hooks));
  }
  {  // Windows follows a moved copy, passing the raw arguments on.
    TempDir root;
    make_folder(root / "old");
    make_program(root / "new" / "kestrum");
    write_file(root / "old" / MOVED_NOTE, "Moved.\n" + (root / "new" / "kestrum").string() + "\n");
    testing::Pretending windows(
        {.system = platform::System::Windows, .installed = true, .exe = root / "old" / "kestrum"});
    bool let_go = false;
    StartHooks win = hooks;
    // Recorded so that the test can tell that the lock was let go on the way to the new copy.
    win.before_start = [&] { let_go = true; };
    // The note is found through the folder of the pretended program, root/old. The arguments given
    // here reach the new copy unchanged, as its started.txt shows.
    EXPECT_TRUE(placed_elsewhere({}, {"--port", "9000"}, win));
    EXPECT_TRUE(let_go);
    EXPECT_EQ(wait_for_start(root / "new"), (root / "new").string() + "\n--port\n9000\n");
  }
}

}  // namespace
}  // namespace kr::placement
