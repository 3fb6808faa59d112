// A store's own details on documents. When the business sells through more
// than one store, each may carry its own business name, address, email,
// phone, website and logo, and for email a sender name and reply-to: a
// document for orders that all came from one such store shows them in
// place of the company's (Settings -> Company). With a single store, for
// orders made here and for orders of several stores, documents keep the
// company's details.
//
// The details live as the "brand" object of the store's settings record
// (stores/settings.h); every value is text and only filled-in keys are
// stored. The logo file itself is the document store's: this module records
// its stored name and media type, never touches the file.
//
// The store's Settings tab saves in this order, in one request under a
// using_store for the store posted, so that a refused save never loses or
// changes the working logo (its file, logo_file, logo_mime, logo_ver):
//   1. brand_problem on the whole form; a problem is shown and nothing
//      else happens;
//   2. only then an uploaded logo is stored ("storelogo<id>") and its name
//      and type given to set_brand_logo;
//   3. save_brand with the whole form (it keeps the logo just recorded);
//   4. commit.
// Removing the logo deletes the stored file, calls set_brand_logo with
// none and commits, saving no other field.
//
// The request's document store (brand_for, brand_meta, brand_sender) is
// remembered in the request's own storage (web::Request::g, key
// "brand_store"), which the caller hands over, never on the thread, so the
// next request served by the same worker starts clean; outside a request
// the caller hands over none. Those three remember no store yet, so the
// documents that go through them carry the company's details; the packing
// slips already ask brand_store and with_brand for each order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "db/connection.h"

namespace kr::stores {

// The details the Settings tab edits, (key, limit in characters), in the
// order save_brand reads them; the form's field names are these keys.
inline constexpr std::array<std::pair<std::string_view, size_t>, 7> BRAND_LIMITS{{
    {"name", 80},
    {"address", 400},
    {"email", 120},
    {"phone", 40},
    {"website", 120},
    {"email_name", 80},
    {"reply_to", 120},
}};
// The details laid over the business settings, (detail key, settings key).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> BRAND_FIELDS{{
    {"name", "company_name"},
    {"address", "company_address"},
    {"email", "company_email"},
    {"phone", "company_phone"},
    {"website", "company_website"},
}};

// What store `store_id` has filled in, in stored order; empty for 0, for a
// store never set up and for one without details. Reads the record as that
// store whatever store the caller works on.
Map store_brand(db::Connection& conn, int64_t store_id);

// Why the current store's details from `form` can't be saved, or none.
// Each field the form carries has CR LF made LF, white space trimmed (and,
// but in the address, inner runs made one space) and is cut to its limit;
// the email, then the reply-to, that would be stored must be addresses:
// "{} doesn't look like an email address." with the cleaned value, only the
// email named when both are bad. Writes nothing.
std::optional<std::string> brand_problem(db::Connection& conn, const Map& form);
// brand_problem, then, when there is none, the details saved: fields the
// form lacks keep their value, fields sent blank go, the logo stays. The
// caller commits, or shows the problem (nothing was written).
std::optional<std::string> save_brand(db::Connection& conn, const Map& form);

// A logo the document store has stored, as plain values.
struct BrandLogo {
  std::string stored_name;
  std::string mime;
};
// Records the current store's logo (logo_ver one more than before), or
// removes logo_file and logo_mime with none (logo_ver stays, so the next
// logo gets the next number). The caller commits.
void set_brand_logo(db::Connection& conn, const std::optional<BrandLogo>& logo);

// The store whose own details go on a document for these orders: every one
// came from it (stores::order_store; a reship counts as its original's) and
// it has details. None with a single store (`several`: whether
// store_choices is non-empty, worked out here when not given), for no
// orders, for orders of several stores or made here.
std::optional<int64_t> brand_store(db::Connection& conn, const std::vector<Value>& order_ids,
                                   std::optional<bool> several = std::nullopt);
// A copy of the business settings `meta` with the store's filled-in name,
// address, email, phone and website in place of the company's, and its logo
// (type "image/png" and version "1" when it lacks them) in place of the
// business logo; `meta` unchanged for 0 or a store without details.
Map with_brand(db::Connection& conn, const Map& meta, int64_t store_id);

// Remembers in `request` (none outside a request: nothing happens) the
// store whose details go on documents for these orders for the rest of the
// request, and returns it (none so far).
Value brand_for(db::Connection& conn, const std::vector<Value>& order_ids, Map* request);

// The settings map with the store remembered in `request` in place of the
// company's details; the map unchanged when none is remembered or outside a
// request. Reads only.
Map brand_meta(db::Connection& conn, Map settings, const Map* request);

// The remembered store's sender name and reply-to address for outgoing
// email; both none when no store is remembered.
struct Sender {
  std::optional<std::string> name;
  std::optional<std::string> reply_to;
};
Sender brand_sender(db::Connection& conn, const Map* request);

}  // namespace kr::stores
