// The Custom COAs tab: the custom COA files with the lines still waiting
// for theirs, taking in a file (filed at once when its line, order or
// customer is picked, else held and offered to the likeliest lines),
// serving a stored file and linking it anew.
#include "coa_share/custom.h"

#include <fstream>
#include <sstream>

#include "core/num.h"
#include "core/text.h"
#include "custom_coa/custom_coa.h"
#include "custom_coa/records.h"
#include "custom_coa/states.h"
#include "db/db.h"
#include "files/access.h"
#include "files/staging.h"
#include "page_context/stored.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace internal {

// Custom files are kept apart from the lot documents, so this has its own lookup beside
// _stored_file. Both failures give none, which coa_custom_file turns into a 404.
std::optional<files::fs::path> _custom_coa_path(const Map& row) {
  files::fs::path path;
  try {
    // The second argument names the custom COA folder. _stored_file calls path_of without it and
    // so looks elsewhere: a custom file's stored name must not be sent that way.
    path = files::path_of(row.get("stored_name").text_or_empty(), files::roots()->custom_coa);
  } catch (const files::UploadError&) {
    return std::nullopt;
  }
  // With an error code the check reports trouble as false instead of throwing, so an unreadable
  // path counts as no file.
  std::error_code ec;
  if (!files::fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace internal

namespace {

// The files a filter key lists: each key stands for one fixed condition, and
// a key outside the table lists them all.
List filtered_files(db::Connection& c, const std::string& show) {
  using custom_coa::Where;
  // No file rows are needed here: tab_values adds the waiting lines to the page whatever the
  // filter.
  if (show == "waiting") return {};
  if (show == "on_file") return custom_coa::files_where(c, Where::not_sent);
  if (show == "sent") return custom_coa::files_where(c, Where::sent);
  if (show == "unlinked") return custom_coa::files_where(c, Where::not_linked);
  return custom_coa::files_where(c, Where::all);
}

// Takes the rows by value because each one is moved from while it is turned into a page value. A
// caller that still needs its rows must pass a copy.
List line_values(std::vector<db::Row> rows) {
  List out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r).to_value());
  return out;
}

// What the tab and the page offering a held file both show.
Map tab_values(db::Connection& c, List rows, const std::string& show, List handled, Value held) {
  List filters;
  for (const auto& [key, label] : CUSTOM_COA_FILTERS()) filters.push_back(Value(List{Value(key), Value(label)}));
  List late;
  // The same call as in coa_custom_handled_missing, so the ids listed as late follow the same rule
  // as the lines that action marks.
  for (const auto& r : custom_coa::waiting_lines(c, custom_coa::WAIT_DAYS)) late.push_back(r["line_id"]);
  return Map{{"rows", Value(std::move(rows))},
             {"waiting", Value(line_values(custom_coa::waiting_lines(c)))},
             {"show", Value(show)},
             {"handled", Value(std::move(handled))},
             {"filters", Value(std::move(filters))},
             {"wait_days", Value(custom_coa::WAIT_DAYS)},
             {"late_ids", Value(std::move(late))},
             {"customers", Value(custom_coa::customer_choices(c))},
             {"held", std::move(held)}};
}

// A picked order line: a whole number, else not picked.
Value picked_line(const web::MultiDict& form) {
  // A parsed 0 still counts as picked, because the upload tests for none and not for zero.
  if (auto n = num::parse_int(form.value("line_id"))) return Value(*n);
  return Value();
}

// A picked order or customer: trimmed, empty for not picked.
Value picked_text(const web::MultiDict& form, const char* field) {
  // A field of blanks alone becomes none after the trim. coa_custom_upload depends on that: it
  // holds a file only when all three picks are none.
  const std::string v = text::strip(form.value(field));
  return v.empty() ? Value() : Value(v);
}

std::string custom_tab(Request& req) { return req.app().url_for("coa_custom"); }

// Sets the request's refused mark along with the message. It undoes nothing itself, so callers
// return it before they reach their commit.
Response custom_refusal(Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return Response::redirect(to);
}

// Binary mode keeps the bytes exactly as stored. Text mode on Windows would change line endings
// and could end early, which would damage a PDF.
std::string held_bytes(const files::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The file a held name stands for, under the name it was uploaded with.
std::optional<files::Upload> from_held(const std::string& held) {
  const auto path = files::staged_path(held);
  if (!path) return std::nullopt;
  std::string name;
  // The uploaded name was saved beside the file by coa_custom_upload when it was staged. The
  // staged file's own name serves only when that note is absent or has no filename.
  if (auto info = files::staged_info(held); info && info->is_map())
    name = info->as_map().get("filename").text_or_empty();
  if (name.empty()) {
    const std::string own = path->filename().string();
    // Only the first dash cuts, so dashes in the uploaded name survive: "ab12-lot-7.pdf" gives
    // "lot-7.pdf". A name without a dash is used whole.
    const size_t dash = own.find('-');
    name = dash == std::string::npos ? own : own.substr(dash + 1);
  }
  return files::in_memory(name, held_bytes(*path));
}

}  // namespace

// Without a `show` argument the key is empty, which filtered_files answers with all the files. The
// last value passed is none because no held file is being offered here.
Response coa_custom(Request& req) {
  db::Connection& c = req.conn();
  const std::string show = req.args.value("show");
  return req.app().render(
      req, "coa_custom.html",
      tab_values(c, filtered_files(c, show), show, line_values(custom_coa::handled_lines(c)), Value()));
}

// Works in one or two posts. A file posted with a pick is filed at once. A file posted without one
// is staged and the page comes back with suggested lines; the next post then sends the staged name
// as `held` together with a pick, and the file is read back from staging and filed.
Response coa_custom_upload(Request& req) {
  db::Connection& c = req.conn();
  const web::MultiDict& form = req.form();
  const auto who = site::viewer_of(req).recorded_name();
  const std::string held = form.value("held");
  const Value line = picked_line(form), order = picked_text(form, "order_id"),
              customer = picked_text(form, "customer_id");

  std::optional<files::Upload> upload;
  // A held name wins over a posted file: when both arrive, the posted one is not looked at.
  if (!held.empty()) {
    upload = from_held(held);
    if (!upload) return custom_refusal(req, "That file is no longer waiting. Choose it again.", custom_tab(req));
  } else {
    const auto named = internal::_named_files(req, "file");
    if (named.empty()) return custom_refusal(req, "Choose the custom COA file first.", custom_tab(req));
    // Only the first named file is taken, even if several were posted.
    upload = files::posted(*named.front());
  }

  // All three picks must be none for the file to be held. A single one, such as a customer without
  // an order, is enough to go on to filing.
  if (line.is_none() && order.is_none() && customer.is_none()) {
    files::Record rec;
    try {
      rec = files::stage(*upload);
    } catch (const files::UploadError& e) {
      return custom_refusal(req, e.what(), custom_tab(req));
    }
    // from_held reads this note on the next post. Without it the name would have to be cut out of
    // the staged file's name.
    files::set_staged_info(rec.stored_name, Value(Map{{"filename", Value(rec.filename)}}));
    List hits;
    // Each hit goes to the page as a pair, the score first and then the order line.
    for (auto& h : coa_share::suggest_custom(c, rec.filename, files::staged_path(rec.stored_name)))
      hits.push_back(Value(List{Value(h.score), std::move(h.line).to_value()}));
    Value offered(Map{
        {"stored_name", Value(rec.stored_name)}, {"filename", Value(rec.filename)}, {"hits", Value(std::move(hits))}});
    // The offer is rendered directly and not after a redirect, since the hits exist only in this
    // answer. File rows and handled lines are left empty, while the waiting lines and customers
    // are still supplied for picking by hand.
    return req.app().render(req, "coa_custom.html", tab_values(c, {}, "", {}, std::move(offered)));
  }

  int64_t fid = 0;
  try {
    // Each of the three failures caught below returns before the commit and before the held copy
    // is discarded, so a held file can be tried again with another pick.
    fid = coa_share::add_custom_coa(c, *upload, line, order, customer, who, form.value("notes"));
  } catch (const custom_coa::LinkError& e) {
    return custom_refusal(req, e.what(), custom_tab(req));
  } catch (const files::UploadError& e) {
    return custom_refusal(req, e.what(), custom_tab(req));
  } catch (const db::BadValue& e) {
    return custom_refusal(req, e.what(), custom_tab(req));
  }
  // The commit comes before the held copy is discarded. In the other order, a failing commit would
  // lose both the record and the file waiting to be filed.
  c.commit();
  if (!held.empty()) files::discard_staged(held);
  // The message is built from the stored record and not from the picks, since the person may have
  // given only one of them.
  const Map row = custom_coa::get(c, fid).value_or(Map{});
  const std::string customer_name = row.get("customer_name").text_or_empty();
  const std::string order_id = row.get("order_id").text_or_empty();
  // The customer's id stands in for a missing name. With no name, id C7 and order 1042 it reads
  // "Custom COA filed for C7 on order 1042."; without an order the ending is "(no order linked)".
  web::flash(req,
             text::fill("Custom COA filed for {}{}.",
                        {customer_name.empty() ? row.get("customer_id").text_or_empty() : customer_name,
                         order_id.empty() ? std::string(" (no order linked)") : " on order " + order_id}),
             "ok");
  return Response::redirect(internal::_next_or(req, custom_tab(req)));
}

Response coa_custom_file(Request& req, int64_t fid) {
  const auto row = custom_coa::get(req.conn(), fid);
  if (!row) throw web::HttpError(404);
  const auto path = internal::_custom_coa_path(*row);
  if (!path) throw web::HttpError(404);
  // Rows can come back from a restore or a spreadsheet, so the kind is
  // checked again: only what a browser shows safely is ever shown.
  const std::string name = row->get("filename").text_or_empty();
  // Only the exact value 1 asks for a download. Otherwise the file's name decides whether it opens
  // in the browser.
  const bool attachment = req.args.value("download") == "1" || !files::is_inline_safe(name);
  return page_context::send_stored(req, *path, row->get("mime").text_or_empty(), name, attachment);
}

Response coa_custom_link(Request& req, int64_t fid) {
  db::Connection& c = req.conn();
  if (!custom_coa::get(c, fid)) throw web::HttpError(404);
  const web::MultiDict& form = req.form();
  try {
    // All three picks are passed on each time, blank ones as none. A LinkError returns before the
    // commit below.
    custom_coa::relink(c, fid, picked_line(form), picked_text(form, "order_id"), picked_text(form, "customer_id"));
  } catch (const custom_coa::LinkError& e) {
    return custom_refusal(req, e.what(), custom_tab(req));
  }
  c.commit();
  web::flash(req, "Custom COA linked.", "ok");
  return Response::redirect(internal::_next_or(req, custom_tab(req)));
}

// ---- the ticks, the four-week button, deleting and the line's upload

Response line_custom_coa_handled(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  if (!custom_coa::line_order(c, line_id, true)) throw web::HttpError(404);
  // Only the value 1 ticks the line. Anything else, a missing field included, unticks it, which is
  // how an unticked checkbox arrives.
  custom_coa::set_handled(c, {line_id}, req.form().value("on") == "1", site::viewer_of(req).recorded_name());
  c.commit();
  return Response::redirect(internal::_next_or(req, custom_tab(req)));
}

Response coa_custom_handled_missing(Request& req) {
  db::Connection& c = req.conn();
  std::vector<int64_t> late;
  // The lines are looked up afresh when the button is pressed, so the set marked can differ from
  // the one the person saw on the page.
  for (const auto& r : custom_coa::waiting_lines(c, custom_coa::WAIT_DAYS)) late.push_back(r["line_id"].as_int());
  // With nothing late the marking is skipped, and the message then says that 0 custom COAs were
  // marked.
  if (!late.empty()) custom_coa::set_handled(c, late, true, site::viewer_of(req).recorded_name());
  c.commit();
  const size_t n = late.size();
  web::flash(req,
             text::fill("Marked {} custom COA{} as handled. Untick any under Handled to bring it back.",
                        {std::to_string(n), n == 1 ? "" : "s"}),
             "ok");
  return Response::redirect(custom_tab(req));
}

Response coa_custom_complete(Request& req, int64_t fid) {
  db::Connection& c = req.conn();
  if (!custom_coa::get(c, fid)) throw web::HttpError(404);
  // As with the handled tick, a missing `on` clears the mark.
  custom_coa::set_sent(c, fid, req.form().value("on") == "1", site::viewer_of(req).recorded_name());
  c.commit();
  return Response::redirect(internal::_next_or(req, custom_tab(req)));
}

Response coa_custom_delete(Request& req, int64_t fid) {
  db::Connection& c = req.conn();
  // The row is read before it is removed because the closing message still needs its filename.
  const auto row = custom_coa::get(c, fid);
  if (!row) throw web::HttpError(404);
  // The row goes first and its file only after the commit. If the commit fails, the row still has
  // its file.
  const auto stored = custom_coa::remove(c, fid);
  c.commit();
  // A file that can't be removed stays with no row naming it: the deletion
  // the person asked for stands.
  if (stored) coa_share::drop_custom_file(*stored);
  web::flash(req, text::fill("Deleted the custom COA {}.", {row->get("filename").text_or_empty()}), "ok");
  return Response::redirect(internal::_next_or(req, custom_tab(req)));
}

Response line_custom_coa_upload(Request& req, int64_t line_id) {
  db::Connection& c = req.conn();
  // The order found here serves twice: it gives the page to return to and the name in the closing
  // message.
  const auto order = custom_coa::line_order(c, line_id, false);
  if (!order) throw web::HttpError(404);
  const std::string to = req.app().url_for("order_detail", Map{{"order_id", *order}, {"_anchor", Value("lines")}});
  const auto named = internal::_named_files(req, "file");
  if (named.empty()) return custom_refusal(req, "Choose the custom COA file first.", to);
  try {
    // Order and customer are passed as none, so the line from the address is the only link given.
    coa_share::add_custom_coa(c, files::posted(*named.front()), Value(line_id), Value(), Value(),
                              site::viewer_of(req).recorded_name());
  } catch (const custom_coa::LinkError& e) {
    return custom_refusal(req, e.what(), to);
  } catch (const files::UploadError& e) {
    return custom_refusal(req, e.what(), to);
  } catch (const db::BadValue& e) {
    return custom_refusal(req, e.what(), to);
  }
  c.commit();
  web::flash(req, text::fill("Custom COA filed on {}.", {order->text_or_empty()}), "ok");
  return Response::redirect(to);
}

}  // namespace kr::pages::routes_coa
