// kr::pages::routes_data: the data pages. The editable workbook of every
// record and its blank template as downloads.
#pragma once

#include <filesystem>
#include <optional>

#include "web/app.h"

namespace kr::pages::routes_data {

// Registers the group's addresses in the order of its table.
void register_routes(web::App& app);

// GET /export/editable.xlsx: the editable workbook of the data, named
// "<company>_editable_<stamp>.xlsx".
web::Response export_editable_xlsx(web::Request& req);
// GET /export/template.xlsx: the blank template, "<company>_blank_template.xlsx".
web::Response export_template_xlsx(web::Request& req);

// GET and POST /data/jotform: the form-order import (upload, the products
// on the forms to match, ship dates per form, saving the matches).
web::Response jotform_import(web::Request& req);
// The waiting form export (the JotForm zip first), if any.
std::optional<std::filesystem::path> _pending_jotform(const web::Request& req);
// Deletes the waiting form export, whichever kind it is.
void _clear_pending_forms(const web::Request& req);

}  // namespace kr::pages::routes_data
