// Per-person list layouts: the columns a list page offers and shows for the
// person looking, how they are laid out (values stacked beneath another),
// the column picker's save, the phone cards' fields, and the preference
// object they all live in.
//
// The preference object is one JSON object per person: the account's own
// (users.ui_prefs) for a signed-in person with an id, else the shared one
// (meta ui_prefs) for whoever uses this computer with sign-in off. A writer
// reads the whole object, changes its own key and writes it all back, so
// keys it doesn't know survive. Unreadable or non-object text reads as {}.
//
// Each function given a request works for its person and its switches.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/viewer.h"
#include "core/value.h"

namespace kr::db {
class Connection;
}
namespace kr::web {
class Request;
class Response;
}  // namespace kr::web

namespace kr::page_context {

// Stores `data` as the person's whole preference object and commits.
void _save_prefs(db::Connection& c, const access::Viewer& viewer, const Map& data);

struct ListColumns {
  std::vector<std::pair<std::string, Value>> offered;  // key, label (table order)
  std::vector<std::string> shown;                      // keys, in offered order
};
// The columns of a list page ("inventory", "orders", "catalog", "customers",
// "coa") the picker offers this person, and those shown: the saved ticks
// (page + "_cols", a JSON list) kept in offered order, else the defaults.
// A column needing a capability the person lacks, a switched-off feature,
// or the research-use warnings while they are off, is never offered.
ListColumns _list_columns(web::Request& req, db::Connection& c, std::string_view page);

// The layout a list template draws, as template variables: col_offered,
// col_shown, cols (shown less the values stacked beneath another, in
// display order), beneath (guest -> host, host "_id" for the row's own
// cell), list_view, col_labels, finance_preset, finance_on.
Map _list_layout(web::Request& req, db::Connection& c, std::string_view page);

// The whole body of a column picker's POST: the form's action "reset"
// (back to the standard set), "finance" (the cost-and-profit preset; refused
// without view_money), else the ticked "col_<key>" fields. Flashes what it
// did with `label`, commits, and redirects to the form's local `next`, else
// to `back`. A refused preset sets the request's refusal flag.
web::Response _save_columns(web::Request& req, std::string_view page, const std::string& label,
                            const std::string& back);

// The redirect a preference form ends with: to the form's `next` when it is
// an address inside this application, else to `back`.
web::Response _back_to_next(web::Request& req, const std::string& back);

// The phone cards of a list page for the person looking: offered
// [(key, label)], shown [keys] (the saved choice under card_fields in its
// own order, else the defaults), labels {key: label}, custom (a choice is
// saved, even an empty one). Also the template function card_fields.
Map card_fields(web::Request& req, db::Connection& c, std::string_view page);

}  // namespace kr::page_context
