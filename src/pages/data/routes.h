// kr::pages::routes_data: the data pages. The editable workbook of every
// record and its blank template as downloads.
#pragma once

#include "web/app.h"

namespace kr::pages::routes_data {

// Registers the group's addresses in the order of its table.
void register_routes(web::App& app);

// GET /export/editable.xlsx: the editable workbook of the data, named
// "<company>_editable_<stamp>.xlsx".
web::Response export_editable_xlsx(web::Request& req);
// GET /export/template.xlsx: the blank template, "<company>_blank_template.xlsx".
web::Response export_template_xlsx(web::Request& req);

}  // namespace kr::pages::routes_data
