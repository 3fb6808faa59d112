// An EZFormz order shaped as a submission of its form, with what this
// system remembers of the form (title, kind, the options the checks last
// saw), and the owner's per-order product picks and look-alike approvals
// in the meta store. Nothing here commits.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "exchange/forms/records.h"
#include "ezformz/call.h"

namespace date {
class time_zone;
}

namespace kr::ezformz {

// What is remembered of one form.
struct FormInfo {
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::vector<forms::CatalogRow> catalog;
};
// Bare form id to what is remembered of it, in the order the forms were
// met: the check builds one from the API, _forms_here from the tables.
class Forms {
 public:
  const FormInfo* find(std::string_view form_id) const;
  // The form's entry, made empty at the end when there is none.
  FormInfo& entry(const std::string& form_id);
  const std::vector<std::pair<std::string, FormInfo>>& list() const { return list_; }
  // The forms as export forms holding only their catalogues, for the
  // product picks.
  std::vector<forms::ExportForm> as_export_forms() const;
  // {id: {title, kind, catalog: [rows]}} in order.
  Json to_json() const;

 private:
  std::vector<std::pair<std::string, FormInfo>> list_;
  std::map<std::string, size_t, std::less<>> at_;
};

// Every form of ezformz_forms, then every option of ezformz_option_map in
// the order first seen, each appended to its form's catalogue (a form
// without a row gets an entry with no title and no kind). Options keep
// their label as `name`, their price and stock as seen; `sort` counts each
// form's options from 0.
Forms _forms_here(db::Connection& conn);

// What _form_of reads of the database for every order, read once by a
// caller that shapes many.
struct Here {
  const date::time_zone* tz = nullptr;                      // the account's zone (_tz)
  std::map<std::string, std::optional<std::string>> kinds;  // ezforms::form_kinds
  static Here read(db::Connection& conn);
};

// The order as (export form, submission): its bare form id's entry of
// `forms` (none: no title, no catalogue), the kind stored in ezformz_forms
// winning over the entry's, days in the account's time zone. Throws EzError
// "EZFormz sent an order without an id" for an order without one. `here`
// when given stands for the database's part.
std::pair<forms::ExportForm, forms::Submission> _form_of(db::Connection& conn, const Json& o, const Forms* forms,
                                                         const Here* here = nullptr);

// The per-order picks record: EZFormz order id to {line key: [SKU, kit]}.
// Empty when there is none or it isn't a JSON object.
Json _picks(db::Connection& conn);
// Replaces one order's picks whole, or drops them for null or empty picks;
// the meta row goes when no order is left in it.
void _set_picks(db::Connection& conn, std::string_view ez_id, const Json& picks);

// The EZFormz order ids (as text) whose buyer the owner said is not the
// blocked customer they look like. A stored value that isn't a JSON array,
// valid JSON or not, reads as no approvals.
std::set<std::string> lookalike_ok(db::Connection& conn);

}  // namespace kr::ezformz
