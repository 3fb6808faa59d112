// The customers' lab-results page of one order, opened by its key with
// nobody signed in, and the certificate files it lists. The template is
// given only the values below: nothing about the customer or the order.
#include "coa_share/public_page.h"

#include "files/files.h"
#include "page_context/context.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

constexpr const char* PUBLIC_NO_INDEX = "noindex, nofollow";

}  // namespace

Response coa_public(Request& req, const std::string& token) {
  db::Connection& c = req.conn();
  auto page = coa_share::public_page(c, token);
  if (!page) throw web::HttpError(404);
  const auto ruo = page_context::_ruo_line(c);
  Map ctx{
      {"groups", Value(std::move(page->groups))}, {"token", Value(token)}, {"ruo_line", ruo ? Value(*ruo) : Value()}};
  if (page->store_name) {
    ctx.set("company_name", Value(*page->store_name));
    ctx.set("company_initials", Value(page_context::_initials(Value(*page->store_name))));
  }
  Response r = req.app().render(req, "coa_public.html", std::move(ctx));
  r.set_header("X-Robots-Tag", PUBLIC_NO_INDEX);
  r.set_header("Cache-Control", "private, max-age=300");
  return r;
}

Response coa_public_file(Request& req, const std::string& token, int64_t doc_id) {
  const auto file = coa_share::public_file(req.conn(), token, doc_id);
  if (!file) throw web::HttpError(404);
  const std::string name = file->get("filename").text_or_empty();
  const bool attachment = req.args.value("download") == "1" || !files::is_inline_safe(name);
  // A file gone from disk is simply not there for a visitor: the message
  // for the business and its lot page are not theirs to see.
  auto sent = internal::_stored_file(req, *file, attachment);
  if (!sent) throw web::HttpError(404);
  sent->set_header("X-Robots-Tag", PUBLIC_NO_INDEX);
  return std::move(*sent);
}

}  // namespace kr::pages::routes_coa
