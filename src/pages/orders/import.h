// The shipments import page: a label service's shipments file uploaded,
// previewed row by row and applied, so tracking numbers, carriers, dates
// sent and postage fill themselves in.
#pragma once

#include "web/app.h"

namespace kr::pages::routes_orders {

// GET and POST /shipping/import. GET: the upload form. POST: a new upload
// (at most 10 MiB; it becomes the pending file, claimed for the uploader)
// or the pending file, read, mapped (guessed, or the posted col_ fields
// with `remap`), matched (`overwrite`) and shown as a preview; with `apply`
// and a tracking column, the uploader's own file is written in one commit,
// the pending file removed, and the answer goes to the Shipping page's
// recent list. Every refusal flashes its message and returns to the upload
// form, writing nothing.
web::Response shipping_import(web::Request& req);

}  // namespace kr::pages::routes_orders
