// Held COAs: a certificate that arrives before its lot exists (or before
// the operator picks its order line) passes the same checks as any upload
// and waits in "COA staging/held" of the data folder, under a held name the
// pages carry from step to step, with a JSON info file beside it for what
// the caller learns about it. Entries untouched for STAGING_HOURS go the
// next time something is held.
//
// A held name comes back from the browser, so every operation that takes
// one first checks its whole form and treats a name that is not one of
// ours like one whose file has gone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"
#include "files/files.h"

namespace kr::files {

inline constexpr const char* STAGING_FOLDER = "COA staging";
inline constexpr const char* HELD_FOLDER = "held";
inline constexpr int STAGING_HOURS = 24;
// The whole held name must match this (a full match).
inline constexpr const char* STAGED_NAME = "held/[0-9a-f]{12}-[A-Za-z0-9._-]+";

// The staging folder of the roots in force.
fs::path staging_dir();

// Removes the entries of the held folder last changed more than
// STAGING_HOURS ago (each by its own time); an entry that can't be read or
// removed is passed over. No held folder: nothing. An error listing the
// folder reaches the caller.
void tidy_staging();

// Tidies, then stores the upload in the held folder with every check of
// store_upload; the record's stored_name is the held name.
Record stage(const Upload& upload);

// The held file's absolute path, or none: a name absent, not of the held
// form, leading out, or whose file has gone. Never throws.
std::optional<fs::path> staged_path(std::optional<std::string_view> held_name);

// Writes `content` as the held file's info file (one line of ASCII JSON),
// whole, through a temporary name. Nothing when there is no such held file;
// write errors reach the caller.
void set_staged_info(std::optional<std::string_view> held_name, const Value& content);

// The info file as read back (NaN and the infinities included), or none
// when there is no such held file or its info file is missing, empty, not
// UTF-8 or not JSON. Never throws.
std::optional<Value> staged_info(std::optional<std::string_view> held_name);

// Removes the held file, then its info file; nothing for a name that gives
// no held file. Never throws.
void discard_staged(std::optional<std::string_view> held_name);

}  // namespace kr::files
