// Uploads that wait in the data folder between a preview and its apply
// (one file per kind, the latest upload winning), and the claim that ties
// the waiting file to the person who uploaded it.
//
// A pending file is one ASCII JSON header line ({"name": ..., "token": ...},
// non-ASCII as \u escapes), a line feed, then the uploaded bytes unchanged.
// It is written under a temporary name with mode 0600 and renamed into
// place, so a request reading it never sees half of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace kr::web {

// The data folder's pending shipments file, pending_tracking.bin.
std::filesystem::path _pending_tracking(const Request& req);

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
// The pending file at `path`; none when there is none or its header can't
// be read (no line feed, not a JSON object with a text "name").
std::optional<PendingFile> read_pending(const std::filesystem::path& path);

}  // namespace kr::web
