// kr::coa_share: the stored side of custom COAs: filing a custom COA file
// against its line, order or customer, and matching a held file to the
// lines still waiting for one by the words on it. The records themselves
// are kr::custom_coa's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "custom_coa/match.h"
#include "db/connection.h"
#include "files/files.h"

namespace kr::coa_share {

// Files an uploaded custom COA (a PDF or a picture) in its customer's
// folder of the custom COA store and records it against the link
// custom_coa::resolve works out; `notes` trimmed, none when blank. Returns
// the new record's id. Throws custom_coa::LinkError before anything is
// stored, or the store's files::UploadError. Never commits.
int64_t add_custom_coa(db::Connection& conn, const files::Upload& upload, const Value& line_id = Value(),
                       const Value& order_id = Value(), const Value& customer_id = Value(),
                       const std::optional<std::string>& who = std::nullopt,
                       const std::optional<std::string>& notes = std::nullopt);

// Removes a custom COA file custom_coa::remove handed back, once the
// deletion is committed.
void drop_custom_file(const std::string& stored_name);

// The text of the first two pages of the PDF at `path`, joined by one
// space; empty when it can't be read (nothing is raised).
std::string _pdf_text(const std::filesystem::path& path);

// custom_coa::suggest for a file named `filename` whose held copy lies at
// `path` (or none): a copy whose name ends in ".pdf" (any case) adds the
// words of its first two pages; any other kind is matched by its name.
std::vector<custom_coa::Hit> suggest_custom(db::Connection& conn, std::string_view filename,
                                            const std::optional<std::filesystem::path>& path = std::nullopt,
                                            size_t limit = 5);

}  // namespace kr::coa_share
