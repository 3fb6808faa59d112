// Uploads that wait in the data folder between a preview and its apply
// (one file per kind, the latest upload winning), and the claim that ties
// the waiting file to the person who uploaded it.
//
// A pending file is one ASCII JSON header line ({"name": ..., "token": ...},
// non-ASCII as \u escapes), a line feed, then the uploaded bytes unchanged.
// It is written under a temporary name with mode 0600 and renamed into
// place, so a request reading it never sees half of it. The spreadsheet
// update's waiting files are written the same way.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

namespace kr::web {

// The data folder's pending shipments file, pending_tracking.bin.
std::filesystem::path _pending_tracking(const Request& req);
// The spreadsheet update's waiting files: an uploaded workbook as it came
// (pending_upload.xlsx), or uploaded CSV files as one JSON array of
// {"name", "table", "text"} (pending_upload_csv.json). The data folder is
// looked up at every call.
std::filesystem::path _pending_upload_path(const Request& req);
std::filesystem::path _pending_csv_path(const Request& req);
// Removes both spreadsheet update files; the claim's tokens stay as they are.
void _clear_pending(const Request& req);

// One lock per upload kind ("data", "forms", "tracking"). An import holds
// its kind's lock from clearing the old waiting file through claiming and
// reading the new one, and its apply from reading the file through clearing
// it, so an apply never runs a file its browser did not preview. Throws
// std::invalid_argument for any other kind.
std::mutex& pending_lock(std::string_view kind);

// Claims the latest upload of `kind` for this person: `token` (a new
// 16-byte URL-safe token when empty) goes into the session under
// "pending_<kind>" and into the meta store under "pending_owner_<kind>",
// and the request's connection commits. Answers the token.
std::string _pending_claim(Request& req, std::string_view kind, std::string token = {});
// Whether this person's session holds the token the meta store keeps for
// `kind` (false when the session holds none). Constant-time comparison.
bool _pending_mine(Request& req, std::string_view kind);
// Whether the session's token for `kind` equals `token` (read from a
// pending file's header). Constant-time comparison; false when either is empty.
bool _pending_is(Request& req, std::string_view kind, std::string_view token);
// Removes the file; any error (the file already gone included) is ignored.
void _safe_unlink(const std::filesystem::path& path);

struct PendingFile {
  std::string name;   // the upload's name as the browser sent it
  std::string token;  // the uploader's claim
  std::string bytes;  // the upload
};
// Writes the pending file at `path` (its folder must exist). Throws
// std::system_error when it can't.
void write_pending(const std::filesystem::path& path, const PendingFile& file);
// Writes `chunks` one after the other as the file at `path`, readable by this
// account alone: under a temporary name beside it (mode 0600 from the
// start), synced to disk, then renamed into place, so nobody ever reads half
// of it. The folder must exist. On failure nothing is left behind and
// std::system_error is thrown.
void write_private(const std::filesystem::path& path, const std::vector<std::string_view>& chunks);
// The pending file at `path`; none when there is none or its header can't
// be read (no line feed, not a JSON object with a text "name").
std::optional<PendingFile> read_pending(const std::filesystem::path& path);

}  // namespace kr::web
