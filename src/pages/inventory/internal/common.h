// What the inventory area's files share: the refusal of a request, and the
// answers and messages built from what the lots library gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "db/connection.h"
#include "web/app.h"

namespace kr::pages::internal {

// A refusal of this request: the message flashed as "error", nothing the
// request wrote stays, and a redirect to `to`.
web::Response refuse(web::Request& req, const std::string& message, const std::string& to);

// The inventory tab strip as the templates read it: (key, label, endpoint).
Value inventory_tabs_value();

// The lot form page (lot_form.html) of lots::lot_form_facts.
web::Response _lot_form(web::Request& req, db::Connection& conn, const std::optional<Map>& lot,
                        const std::optional<Map>& pre = std::nullopt, const Value& staged = Value());

// The still-reading page (coa_reading.html): the file name, a way back to
// `back` when given, and a reload of its own address every few seconds.
web::Response _reading_page(web::Request& req, const std::string& filename, const std::string& back = "");

// lots::propose_from_coa, flashing its warning (category "warn"); returns
// (pre, filled).
std::pair<Map, std::vector<std::string>> _prefill_from_coa(web::Request& req, db::Connection& conn,
                                                           const Value& fields);

// When the certificate's fields show a problem, flashes one safe-HTML note
// linking to the document's review page: red ("error") when a result
// failed, else amber ("warn"). Nothing when all is well.
void _flash_coa_problems(web::Request& req, const Value& fields, std::optional<double> labeled_mg, int64_t doc_id);

// Files the staged certificate `held_name` with the new lot (already
// committed: lots::_file_staged_coa) and flashes the outcome and any
// problem note.
void _file_staged_coa(web::Request& req, db::Connection& conn, const std::string& lot_id, const std::string& held_name);

// For each lot id (as passed in) that open orders wait for and that orders
// may take from, flashes one warning of safe HTML linking to its lot
// page's waiting section; values filled in are escaped. Unknown ids are
// skipped. Reads only.
void _waiting_flash(web::Request& req, db::Connection& conn, const std::vector<std::string>& lot_ids);

}  // namespace kr::pages::internal
