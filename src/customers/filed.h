// kr::customers, the documents filed on a customer: tax-exempt
// certificates and research-use agreements with their signed copies. A
// stored file is removed only after its row's deletion is committed, and
// only when no row names it any more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "access/viewer.h"
#include "core/value.h"
#include "db/connection.h"

namespace kr::customers {

// Where a filed document's row lives.
enum class Filed { tax_certificate, ruo_copy };

// The document's row when it is the customer's; none otherwise.
std::optional<Map> filed_row(db::Connection& conn, Filed kind, const std::string& customer_id, int64_t fid);
// Removes the stored file once no row of its kind names it any more.
void drop_if_unnamed(db::Connection& conn, Filed kind, const Value& stored_name, const std::filesystem::path& root);
// Deletes the row, commits, then drops its file when no row names it.
void remove_filed(db::Connection& conn, Filed kind, const Map& row, const std::filesystem::path& root);

// The name filed documents record as their uploader: none for nobody and
// for the implicit owner of a computer with sign-in off.
Value uploader(const access::Viewer& viewer);

// Files a stored certificate's row, unless the customer has the same
// content on file already: then its file is dropped and false returned.
// Not committed.
bool add_tax_certificate(db::Connection& conn, const Map& row, const std::filesystem::path& root);

// Records a research-use agreement from cleaned values and commits;
// returns its id.
int64_t add_agreement(db::Connection& conn, const Map& data);
// Files a stored signed copy's row under the agreement. Not committed.
void add_ruo_copy(db::Connection& conn, int64_t agreement_id, Map row);
// Deletes the agreement and its copies, commits, then drops their files;
// returns the customer it was for, or none for an unknown agreement.
std::optional<Value> remove_agreement(db::Connection& conn, int64_t agreement_id, const std::filesystem::path& root);

}  // namespace kr::customers
