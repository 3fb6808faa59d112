// kr::lots, reading certificates in the background: a reading can take long
// (a scan goes through the recognition helper), so it never runs on a
// request's thread. Each file gets one reading job, keyed by its absolute
// path; at most two readings run at once and later ones wait for a slot; a
// caller waits a bounded time and asks again later. A finished result stays
// an hour after its reading ended, so asking again never reads the same
// file twice; old results go only when a reading is next asked for.
//
// The pool lives for the whole process and is never destroyed: a reading
// still running when the program exits touches nothing that has gone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "coa/reader.h"

namespace kr::lots {

// The seconds a caller waits for a reading by default (20), read at every
// call so that a change takes effect at the next one.
double read_wait();
void set_read_wait(double seconds);

// A finished result is kept this many seconds after its reading ended
// (exactly this long still counts as kept).
inline constexpr double READ_KEEP_SECONDS = 3600;
// Readings that may run at once.
inline constexpr int READ_SLOTS = 2;

// What reads one document: coa::read unless another is put in.
using CoaReader = std::function<coa::ReadResult(const std::string& path, const std::string& mime)>;

// Puts `reader` in for the readings started from now on (an empty one puts
// coa::read back); returns the one it replaces (empty for coa::read).
// Readings already started keep the reader they began with.
CoaReader use_coa_reader(CoaReader reader);

// The clock the pool keeps time by, in seconds (a steady clock unless
// another is put in; an empty one puts it back).
void use_read_clock(std::function<double()> now);

// The fixed result of a reading that failed: no fields, not a certificate,
// method "none", no note.
coa::ReadResult failed_reading();

// The file's reading result: at once when it is in, else after waiting up
// to `wait` seconds (none: read_wait()), or none when it isn't in by then
// (the reading goes on). The first call for a file starts its reading. A
// reading that throws is logged as "reading <path>" and gives
// failed_reading(); nothing is thrown to the caller.
std::optional<coa::ReadResult> _read_coa(const std::string& path, const std::string& mime,
                                         std::optional<double> wait = std::nullopt);

// The most readings that ran at the same moment since the last call (for
// the tests and the benchmark), and the jobs held now.
int _most_reading_at_once(bool reset = true);
size_t _reading_jobs();

}  // namespace kr::lots
