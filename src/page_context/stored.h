// Stored documents as pages answer with them: the one answer that sends a
// stored file to the browser, and the clean-up of files a request stored
// but never saved a row for.
#pragma once

#include <filesystem>
#include <string_view>

#include "web/app.h"

namespace kr::page_context {

// The policy a stored document is answered with: shown, never run.
inline constexpr const char* DOCUMENT_CSP = "default-src 'none'; img-src 'self'; object-src 'self'";

// The file at `path` (already resolved inside its store) with the stored
// content type `mime` (never sniffed; "application/octet-stream" when it
// is empty or not a well-formed type), conditional and range requests answered, saved under
// `download_name` as an attachment or shown inline, with nosniff and
// DOCUMENT_CSP. The caller has checked that the file is there.
web::Response send_stored(web::Request& req, const std::filesystem::path& path, std::string_view mime,
                          std::string_view download_name, bool attachment);

// When a request ends, rolls back what it left uncommitted and removes each
// file a store wrote for it (web::Request::created_files) that no row of its
// store's table names by then, so a refused or failed save leaves no file
// behind. Files of a store without such a table are kept.
void remove_unsaved_files(web::App& app);

}  // namespace kr::page_context
