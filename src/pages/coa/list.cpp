// The COA list: every lot's COA summary, one lot's edit form, and its save.
#include "core/text.h"
#include "helpers/looking.h"
#include "lots/coa_pages.h"
#include "lots/coa_review.h"
#include "page_context/lists.h"
#include "pages/coa/internal/common.h"
#include "pages/coa/routes.h"
#include "site/viewer.h"

namespace kr::pages::routes_coa {

using web::Request;
using web::Response;

namespace {

// Marks the request as refused as well as showing the message, then sends the person to `to`,
// which lets coa_save choose a different page for each problem.
Response refuse(Request& req, const std::string& message, const std::string& to) {
  req.refused = true;
  web::flash(req, message, "error");
  return Response::redirect(to);
}

// The save is done by lots::save_coa, and this turns its outcome into a message. Each refused
// outcome returns from inside the switch; only `saved` breaks out, so the success messages below
// can't follow a refusal.
Response coa_save(Request& req) {
  const std::string list = req.app().url_for("coa");
  const auto saved = lots::save_coa(req.conn(), req.form().to_map(), site::viewer_of(req));
  using Outcome = lots::CoaSave::Outcome;
  switch (saved.outcome) {
    case Outcome::no_lot:
      return refuse(req, "A lot is required.", list);
    case Outcome::unknown_lot:
      return refuse(req, text::fill("There is no lot {}. Nothing was saved.", {saved.lot_id}), list);
    case Outcome::bad_link:
      // Goes back with the lot in the address, so coa_list opens that lot's edit form again and
      // the link can be corrected. The other refusals return to the plain list.
      return refuse(req,
                    text::fill("The lab verify link needs to be a web address, e.g. {}. Nothing was saved.",
                               {lots::VERIFY_EXAMPLE}),
                    req.app().url_for("coa", Map{{"lot", Value(saved.lot_id)}}));
    case Outcome::bad_net:
      return refuse(req, "Net content is a weight in mg, e.g. 10.2. Nothing was saved.", list);
    case Outcome::saved:
      break;
  }
  web::flash(req, text::fill("COA saved for {}.", {saved.lot_id}), "ok");
  // A second message, added only when the save also released the lot.
  if (saved.released)
    web::flash(req, text::fill("{} is now Available: its COA is complete and clean.", {saved.lot_id}), "ok");
  return Response::redirect(list);
}

}  // namespace

Response coa_list(Request& req) {
  // One handler serves both methods: a POST saves and redirects, and anything else draws the list.
  if (req.method == "POST") return coa_save(req);
  db::Connection& c = req.conn();
  const std::string flag = req.args.value("flag");
  const std::string lot = req.args.value("lot");
  Value edit;
  // A lot that isn't found leaves `edit` as none, and the list is still drawn, without an edit
  // form's values.
  if (!lot.empty())
    if (auto row = lots::coa_edit_row(c, lot)) edit = Value(std::move(*row));
  const auto columns = page_context::_list_columns(req, c, "coa");
  List offered, shown;
  // Two separate lists go to the page: the columns on offer, each as a key and label, and the keys
  // of those now shown.
  for (const auto& [key, label] : columns.offered) offered.push_back(Value::tuple({Value(key), label}));
  for (const auto& key : columns.shown) shown.push_back(Value(key));
  // The missing links are counted only for a viewer who may edit the inventory. Others get 0 and
  // the query isn't run.
  const bool editor = helpers::_can(site::viewer_of(req), "edit_inventory");
  return req.app().render(req, "coa.html",
                          Map{{"rows", Value(lots::coa_list_rows(c, flag))},
                              {"flag", Value(flag)},
                              {"edit", edit},
                              {"link_scan", internal::link_scan(req.app())},
                              {"links_missing", Value(editor ? lots::links_missing_lots(c) : int64_t{0})},
                              {"col_offered", Value(std::move(offered))},
                              {"cols", Value(std::move(shown))},
                              {"lots", Value(lots::coa_lot_picks(c))}});
}

}  // namespace kr::pages::routes_coa
