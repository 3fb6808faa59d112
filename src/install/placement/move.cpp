// The first-start flow and moving the program with its records.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/text.h"
#include "db/connection.h"
#include "install/placement/placement.h"
#include "platform/placement_host.h"
#include "platform/placement_spawn.h"
#include "platform/process.h"

namespace kr::placement {

namespace fs = std::filesystem;

// Decides at start-up whether this copy runs where it is, hands over to one moved earlier, or gets
// moved first. check drives the flow: it follows a moved note if there is one, then consults the
// folder checks and the owner, and calls move, add_shortcuts and start in that order. move builds
// the copy in a side folder, verifies it and renames it into place, so the destination never
// appears half filled. The note that write_note leaves in the old folder is how later starts there
// find the new program, through moved_to. Failures while copying come out as PlacementError, whose
// text check shows.
const std::vector<std::string> PARTS = {
    "data",      "COAs",       "Receipts",          "Packing photos",     "OCR",
    "_internal", "NOTICE.txt", "Read me first.txt", "License (EULA).txt", "THIRD-PARTY-NOTICES.txt"};

const char* const SETUP_TEXT =
    "Set up Kestrum on this PC?\n\nIt will move to\n{}\nand add it to the Start menu and desktop. Your records "
    "will be kept there, next to the program. (Recommended)\n\nChoose No to run it from where it is now.";
const char* const SHORTCUTS_TEXT = "Add Kestrum to the Start menu and desktop? (Recommended)";
// The Shortcuts button sits on the Settings tab with the version and updates.
const char* const SHORTCUTS_LATER =
    "The Start menu and desktop shortcuts couldn't be added ({}). You can add them later: Settings → About → "
    "Shortcuts.";

namespace {

// This text can change or take more lines freely: moved_to reads only the last line of the note,
// which write_note puts after it.
const char* const NOTE_TEXT =
    "Kestrum was moved to a safe folder on this PC. Starting the program in this folder opens the new one; "
    "once you've checked it, you can delete this folder.";
const char* const ALREADY_THERE =
    "There's already a folder at {}.\n\nClose this copy and start the one in that folder, or move this folder "
    "somewhere else yourself.";
const char* const STILL_RUNNING =
    "Kestrum is still open. Close it first, then start this copy again to move it with everything in its "
    "folder.";
const char* const NO_MATCH = "The copy of {} didn't match.";
const char* const BAD_DATABASE = "The copied database didn't pass its check.";
const char* const COPY_FAILED = "Copying didn't work: {}";

const char* const NO_HOME_ADVICE =
    "\n\nMove the Kestrum folder to a folder of its own on this PC, such as C:\\Kestrum.";
// Appended to a problem's text, hence the blank line at its start. The first {} takes the safe
// home, the second WITH_SHORTCUTS or nothing.
const char* const MOVE_QUESTION =
    "\n\nMove Kestrum (with everything in its folder) to\n{}\nand start it from there{}? (Recommended)";
const char* const WITH_SHORTCUTS = ", with Start menu and desktop shortcuts";
const char* const CANT_RUN_HERE = "Kestrum can't run from here. Move its folder to a folder of your own, such as\n";
const char* const MOVE_FAILED = "Kestrum couldn't be moved:\n\n{}";
const char* const MOVED =
    "Kestrum now lives in\n{}\n\n{} The old folder can be deleted once you've checked "
    "everything is there.";
const char* const NEXT_WITH_SHORTCUTS = "Open it from the Start menu or the desktop from now on.";
const char* const NEXT_WITHOUT = "Start it from there from now on (right-click its icon on the taskbar to pin it).";
const char* const SETUP_FAILED = "Kestrum couldn't be moved, so it will run from where it is:\n\n{}";
// The second {} takes SET_UP_SHORTCUTS, which brings its own trailing space, or nothing, so the
// last sentence joins on neatly either way.
const char* const SET_UP = "Kestrum is set up in\n{}\n\n{}The folder you opened it from can be deleted.";
const char* const SET_UP_SHORTCUTS = "Open it from the Start menu or the desktop from now on. ";
const char* const START_FAILED = "Kestrum couldn't start from\n{}\n\nOpen that folder and start it from there.";

// The live database is copied through SQLite's online backup, so these are
// never copied as files: the backup holds everything they hold.
const char* const DB_FILES[] = {"kestrum.db", "kestrum.db-wal", "kestrum.db-shm", "kestrum.db-journal"};

// `rel` must be relative to the program's folder. Only files directly in "data" match:
// "data/kestrum.db" does, while "data/old/kestrum.db" is copied and verified like an ordinary
// file.
bool is_db_file(const fs::path& rel) {
  if (rel.parent_path() != "data") return false;
  for (const char* name : DB_FILES)
    if (rel.filename() == name) return true;
  return false;
}

// An operating-system error as the owner reads it: "[Errno 2] No such file
// or directory: '/path'".
std::string os_text(const std::system_error& e) {
  std::string out = "[Errno " + std::to_string(e.code().value()) + "] " + e.code().message();
  if (auto* fe = dynamic_cast<const fs::filesystem_error*>(&e); fe && !fe->path1().empty())
    out += ": '" + fe->path1().string() + "'";
  return out;
}

[[noreturn]] void throw_errno(const fs::path& p) {
  // Saved first, because the calls that build the exception may change errno.
  const int err = errno;
  throw fs::filesystem_error(std::strerror(err), p, std::error_code(err, std::generic_category()));
}

// Carries the permission bits and the access and modification times over.
void copy_stat(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) throw_errno(from);
  // The mask drops the file-type bits that st_mode also holds: 0100644 becomes 0644.
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) throw_errno(to);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw_errno(to);
}

void copy_one(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  copy_stat(from, to);
}

// Opens the old database read-only and lets SQLite write the new one, so changes still sitting in
// the write-ahead log come along. Both connections are closed before copy_stat, since a later
// write would replace the copied times.
void copy_database(const fs::path& from, const fs::path& to) {
  auto src = db::Connection::open(from, SQLITE_OPEN_READONLY);
  auto dst = db::Connection::open(to);
  src->backup(*dst);
  dst->close();
  src->close();
  copy_stat(from, to);
}

// Copies a folder with everything in it, following symbolic links as the
// owner sees them; `rel` is its place relative to the program's folder.
void copy_tree(const fs::path& from, const fs::path& to, const fs::path& rel) {
  fs::create_directory(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path name = entry.path().filename();
    // `rel` grows with each level, so the test sees the place within the program's folder, not the
    // full path.
    if (is_db_file(rel / name)) continue;
    if (fs::is_directory(entry.path()))
      copy_tree(entry.path(), to / name, rel / name);
    else
      copy_one(entry.path(), to / name);
  }
  // Comes after the entries: adding them would change the folder's modification time again, and a
  // folder without write permission couldn't take them.
  copy_stat(from, to);
}

// Every file under `name` except logs, which may grow while they are copied,
// must have a regular file of the same size at the same place in `work`.
void verify(const fs::path& folder, const fs::path& work, const std::string& name) {
  auto same = [&](const fs::path& rel) {
    if (text::ends_with(rel.filename().string(), ".log") || is_db_file(rel)) return;
    std::error_code ec;
    const fs::path copy = work / rel;
    // Compares sizes, not contents. A missing copy fails the first test; a source that can't be
    // measured throws a filesystem_error, which move turns into the owner's message.
    if (!fs::is_regular_file(copy, ec) || fs::file_size(copy, ec) != fs::file_size(folder / rel))
      throw PlacementError(text::fill(NO_MATCH, {rel.string()}));
  };
  const fs::path top = folder / name;
  // A plain file, such as the program itself, needs just the one comparison.
  if (!fs::is_directory(top)) return same(name);
  for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (!fs::is_directory(it->path())) same(fs::relative(it->path(), folder));
  }
}

// Writes to a ".part" file and renames it, so moved_to can't pick up a half-written note. Failures
// aren't reported, because the move itself has already succeeded by then.
void write_note(const fs::path& folder, const std::string& program) {
  const fs::path note = folder / MOVED_NOTE;
  const fs::path part = folder / (std::string(MOVED_NOTE) + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    // The program's path has to stay the last line, where moved_to looks for it.
    out << NOTE_TEXT << "\n" << program << "\n";
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(part, note, ec);
  if (ec) fs::remove(part, ec);
}

std::string absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

}  // namespace

// A note that can't be read counts as no note. So does one whose program is gone: if the owner
// deletes the new folder, the old copy stops forwarding and goes through the usual checks again.
std::optional<std::string> moved_to(const std::string& folder) {
  std::ifstream in(fs::path(folder) / MOVED_NOTE, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto lines = text::splitlines(content);
  if (lines.empty()) return std::nullopt;
  std::string program = text::strip(lines.back());
  std::error_code ec;
  if (program.empty() || !fs::is_regular_file(program, ec)) return std::nullopt;
  return program;
}

bool check_database(const std::string& path) {
  std::error_code ec;
  // No database is a pass, so that move also works for a copy without records.
  if (!fs::exists(path, ec)) return true;
  fs::path real = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) real = fs::absolute(path);
  auto conn = db::Connection::open(real, SQLITE_OPEN_READONLY);
  // SQLite answers a single row "ok" for a sound database and descriptions of the damage
  // otherwise, so the first row settles it.
  auto row = conn->execute("PRAGMA quick_check").fetchone();
  bool ok = row && (*row)[0].str() == "ok";
  conn->close();
  return ok;
}

bool first_start(const std::string& folder) {
  std::error_code ec;
  // Only the database file counts; a "data" folder without it is still a first start.
  return !fs::exists(fs::path(folder) / "data" / "kestrum.db", ec);
}

bool another_copy_running(int lock_port) {
  int fd = platform::bind_loopback(lock_port);
  // Other reasons for a failed bind don't count as a running copy, so they don't block a move.
  if (fd < 0) return errno == EADDRINUSE;
  ::close(fd);
  return false;
}

// `exe` must lie directly in `folder`, because only its file name is used to find it there. The
// old files stay as they are; the note is the one thing added.
std::string move(const std::string& folder, const std::string& exe, const std::string& dest,
                 const std::function<bool()>& other_copy_running) {
  std::error_code ec;
  // An empty folder at `dest` is accepted and replaced later. A file, a folder with anything in
  // it, or one that can't be listed is refused before any copying.
  if (fs::exists(dest, ec) && (!fs::is_directory(dest, ec) || !fs::is_empty(dest, ec)))
    throw PlacementError(text::fill(ALREADY_THERE, {dest}));
  // A copy still running from the old folder would go on writing records
  // there after the move, where nobody looks for them.
  if (other_copy_running ? other_copy_running() : another_copy_running()) throw PlacementError(STILL_RUNNING);

  const fs::path from(folder);
  // Sits beside `dest`, so the final rename normally stays on one disk. `dest` must not end in a
  // separator: "/home/me/Kestrum" gives "/home/me/Kestrum.moving", but "/home/me/Kestrum/" would
  // give a folder inside it.
  const fs::path work(dest + ".moving");
  fs::remove_all(work, ec);
  const std::string program_name = fs::path(exe).filename().string();
  try {
    fs::create_directories(work);
    // The program is listed without a test, so its absence fails the copy, while absent PARTS are
    // skipped. Anything else in the folder stays behind.
    std::vector<std::string> names = {program_name};
    for (const auto& part : PARTS)
      if (fs::exists(from / part, ec)) names.push_back(part);
    for (const auto& name : names) {
      if (fs::is_directory(from / name))
        copy_tree(from / name, work / name, name);
      else
        copy_one(from / name, work / name);
    }
    // Has to follow the loop, which creates "data" in the work folder and leaves the database
    // files out.
    if (fs::exists(from / "data" / "kestrum.db"))
      copy_database(from / "data" / "kestrum.db", work / "data" / "kestrum.db");
    for (const auto& name : names) verify(from, work, name);
    // verify skips the database files, so this is the check that covers them.
    if (!check_database((work / "data" / "kestrum.db").string())) throw PlacementError(BAD_DATABASE);
    // Removes only an empty folder. If something was put there meanwhile, this throws and the move
    // is given up with that content intact.
    if (fs::exists(dest)) fs::remove(dest);
    fs::rename(work, dest);
  } catch (const std::exception& e) {
    fs::remove_all(work, ec);
    // Messages already meant for the owner pass unchanged; system errors go through os_text, and
    // the rest are wrapped in COPY_FAILED.
    if (auto* pe = dynamic_cast<const PlacementError*>(&e); pe && *e.what()) throw PlacementError(e.what());
    if (auto* se = dynamic_cast<const std::system_error*>(&e)) throw PlacementError(os_text(*se));
    throw PlacementError(text::fill(COPY_FAILED, {e.what()}));
  }
  const std::string program = (fs::path(dest) / program_name).string();
  // Written only after the rename, so the note never names a program that isn't in place yet.
  write_note(from, program);
  return program;
}

void start(const std::string& exe, const std::vector<std::string>& argv) {
  try {
    platform::spawn(exe, argv, {.cwd = fs::path(exe).parent_path().string(), .new_session = true, .quiet = false});
  } catch (const std::system_error& e) {
    throw PlacementError(os_text(e));
  }
}

bool add_shortcuts(const std::function<void(const std::string&)>& shortcuts_fn, const std::string& exe,
                   const std::function<void(const std::string&)>& tell) {
  try {
    shortcuts_fn(exe);
    return true;
  } catch (const std::exception& e) {
    tell(text::fill(SHORTCUTS_LATER, {e.what()}));
    return false;
  }
}

bool check(const Check& c) {
  const std::string folder = c.folder.empty() ? absolute(platform::running_exe().parent_path().string()) : c.folder;
  const std::string exe = c.exe.empty() ? absolute(platform::running_exe().string()) : c.exe;

  auto open_it = [&](const std::string& program) {
    // The lock has to be free before the other copy starts, or that copy would find it taken.
    if (c.before_start) c.before_start();
    try {
      start(program, c.argv);
    } catch (const std::exception&) {
      c.tell(text::fill(START_FAILED, {fs::path(program).parent_path().string()}));
    }
    // True even when the start failed: the owner has been told where to start it by hand, and this
    // copy quits.
    return true;
  };

  // Comes before the folder checks, so an old copy forwards at once without asking anything.
  if (auto program = moved_to(folder)) return open_it(*program);

  const auto found = problem(folder, c.env);
  const auto home = safe_home(c.env);

  if (!found) {
    // Without a shortcut maker, or once records exist, a sound folder raises no questions.
    if (!c.shortcuts_fn || !first_start(folder)) return false;
    // Compared in norm form, so on Windows "C:\Users\me\Kestrum\" and "c:/users/me/kestrum" count
    // as the same folder.
    if (home && norm(*home) != norm(folder)) {
      if (!c.ask(text::fill(SETUP_TEXT, {*home}))) return false;
      std::string program;
      try {
        program = move(folder, exe, *home, c.other_copy_running);
      } catch (const PlacementError& e) {
        c.tell(text::fill(SETUP_FAILED, {e.what()}));
        return false;
      }
      bool made = add_shortcuts(c.shortcuts_fn, program, c.tell);
      c.tell(text::fill(SET_UP, {*home, made ? SET_UP_SHORTCUTS : ""}));
      return open_it(program);
    }
    // Reached when the program is already in the safe home or no safe home was found.
    if (c.ask(SHORTCUTS_TEXT)) add_shortcuts(c.shortcuts_fn, exe, c.tell);
    return false;
  }

  // Only a folder that can't be written to forces a quit; in a temporary or synced one the owner
  // may decline the move and carry on.
  const bool must_quit = found->kind == "read-only";
  if (!home) {
    c.tell(found->text + NO_HOME_ADVICE);
    return must_quit;
  }
  if (!c.ask(found->text + text::fill(MOVE_QUESTION, {*home, c.shortcuts_fn ? WITH_SHORTCUTS : ""}))) {
    if (must_quit) c.tell(CANT_RUN_HERE + *home);
    return must_quit;
  }
  std::string program;
  try {
    program = move(folder, exe, *home, c.other_copy_running);
  } catch (const PlacementError& e) {
    c.tell(text::fill(MOVE_FAILED, {e.what()}));
    return must_quit;
  }
  // The shortcut maker may be empty here, unlike in the branch above, so it is tested first.
  bool made = c.shortcuts_fn && add_shortcuts(c.shortcuts_fn, program, c.tell);
  c.tell(text::fill(MOVED, {*home, made ? NEXT_WITH_SHORTCUTS : NEXT_WITHOUT}));
  return open_it(program);
}

}  // namespace kr::placement
