// kr::lots, a certificate held before its lot exists: holding it from the
// new-lot page's certificate form (a file, or a link fetched under the
// network rules), reading it in the background (reading.h), the page shown
// while the reading goes on, what the new-lot form shows of it, and filing
// it with the lot once the lot is committed.
//
// The held COA info beside the held file is a JSON object with, in order:
// filename, source_url (null for an uploaded file), mime, reading (true
// until the reading's results are in), fields (the reading's COA field
// record when it judged the document a certificate, else {}) and note.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class Request;
class Response;
}  // namespace kr::web

namespace kr::lots {

// The most characters of a fetched document's address kept as its source.
inline constexpr size_t SOURCE_URL_MAX = 1000;

// Holds the certificate of the current request's form (the file field
// `document`, else the link field `url`; a file part without a file name is
// no file), starts its reading, waits up to read_wait() for it, writes its
// info and returns its held name. When nothing could be held it flashes
// why (error) and returns none; nothing is held then and no reading starts.
std::optional<std::string> _stage_coa(web::Request& req);

// The held COA's info once its reading is in: `info` unchanged when it is
// none, empty or not reading; else waits up to read_wait() and, when the
// result is in, writes and returns the completed info. None while the
// reading still runs.
std::optional<Value> _finish_staged(const std::string& held, const Value& info);

// The still-reading page (coa_reading.html): the file name, a way back to
// `back` when given, and a reload of its own address every few seconds.
web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back = "");

// The view of the held certificate `held_name` for the new-lot form, with
// the product `sku` in mind: name, filename, source_url, fields, issues
// (the certificate's problems against the product's strength) and existing
// (the lots whose lab lot number is the same lot as the certificate's
// batch). None when no certificate is held under the name. Reads only.
std::optional<Map> _staged_view(db::Connection& conn, const std::string& held_name, const std::string& sku);

// Files the held certificate with the new lot (already committed): stores
// it in the lot's folder with its coa_files row, makes the lot's COA
// summary, lets the held copy go, records the values read at
// COA_AUTOFILL_CONFIDENCE or more (and the lot's own purity) and flashes
// the outcome and any problem note. A held certificate that has gone, or
// that the document store refuses, is flashed and nothing is written; the
// lot stays either way.
void _file_staged_coa(web::Request& req, db::Connection& conn, const std::string& lot_id, const std::string& held_name);

}  // namespace kr::lots
