// The Users tab's account actions: adding a person, saving their role and
// switches, giving them a new password, and removing them.
#include "pages/settings/users.h"

#include "access/access.h"
#include "access/people.h"
#include "core/num.h"
#include "core/text.h"
#include "db/db.h"
#include "helpers/looking.h"
#include "pages/settings/routes.h"
#include "pages/settings/tabs.h"
#include "site/viewer.h"

namespace kr::pages::routes_settings {

using web::Request;
using web::Response;

namespace {

// May be null, so callers test it before use.
const access::User* acting(const Request& req) { return helpers::_me(site::viewer_of(req)); }

// Whether the person behind the request is signed in as this account: never
// the implicit owner of a computer with sign-in off.
bool signed_in_as(const Request& req, int64_t uid) {
  // The implicit owner is ruled out before the ids are compared, so with sign-in off no account
  // counts as one's own and the rules about oneself don't apply.
  const access::User* me = acting(req);
  return me && !me->implicit && me->id && *me->id == uid;
}

// The same refusal as _refuse, but going back to the Users tab. Setting req.refused is what keeps
// earlier writes of the request from staying.
Response refuse_change(Request& req, const std::string& message) {
  req.refused = true;
  web::flash(req, message, "error");
  return _users_tab(req);
}

// Throws on an unknown id, so callers use the row without a check. The row is a copy from before
// the change, and user_save compares the posted values with it.
db::Row account_or_404(db::Connection& c, int64_t uid) {
  auto row = access::find_user(c, uid);
  if (!row) throw web::HttpError(404);
  return *row;
}

// Unlike form.value, this keeps a field that wasn't sent apart from one sent empty.
std::optional<std::string> posted(const web::MultiDict& form, std::string_view name) { return form.get(name); }

// A sales link as a whole number: stored as an integer, or posted as text.
std::optional<int64_t> link_number(const Value& v) {
  // Brings both forms to one number so they can be compared: the integer 12 and the text " 12 "
  // both give 12. Null or any other type gives nothing.
  if (v.is_int()) return v.as_int();
  if (v.is_text()) return num::parse_int(text::strip(v.text()));
  return std::nullopt;
}

}  // namespace

// An empty result means go ahead. A filled one is already flashed and marked, so the caller
// returns it without adding a message of its own.
std::optional<Response> _cant_touch_others(Request& req, int64_t uid) {
  if (helpers::_can(site::viewer_of(req), "remove_users") || signed_in_as(req, uid)) return std::nullopt;
  return refuse_change(
      req,
      "This sign-in can add people, but can't switch others off, change an Owner's role, or reset their "
      "password or 2-step sign-in.");
}

Response user_new(Request& req) {
  const web::MultiDict& form = req.form();
  db::Connection& c = req.conn();
  // Making an Owner takes the remove_users right, in line with _cant_touch_others, which guards
  // moving an existing account to Owner.
  const std::string role = form.value("role");
  if (role == "owner" && !helpers::_can(site::viewer_of(req), "remove_users"))
    return refuse_change(req, "This sign-in can add people, but not another Owner.");
  const std::optional<std::string> username = posted(form, "username");
  if (auto problem = access::password_problem(posted(form, "password"), posted(form, "password2"), username)) {
    c.rollback();
    return refuse_change(req, "User not added: " + *problem);
  }
  // The money switch and the sales link are passed as posted; create_user reports what it won't
  // accept through `problem`.
  const auto made = access::create_user(c, username, form.value("password"), role, posted(form, "display_name"),
                                        form.value("can_see_money") == "1", Value(form.value("sales_person_id")));
  if (made.problem) {
    c.rollback();
    return refuse_change(req, "User not added: " + *made.problem);
  }
  c.commit();
  // at() throws on an unknown role, so this line relies on create_user having turned such a role
  // away.
  web::flash(req, "Added " + text::strip(username.value_or("")) + " as " + access::ROLE_NAMES().at(role) + ".", "ok");
  return _users_tab(req);
}

Response user_save(Request& req, int64_t uid) {
  db::Connection& c = req.conn();
  // One writer at a time counts the other Owners and makes the change.
  db::_write_lock(c);
  // Read after the lock is taken, so the role and the active state judged below can't be changed
  // by another writer before the save.
  const db::Row row = account_or_404(c, uid);
  const web::MultiDict& form = req.form();
  const std::string stored_role = row["role"].text_or_empty();
  const std::string posted_role = form.value("role");
  // A missing or unknown role keeps the stored one, so a malformed form can't change it.
  const std::string role = access::is_role(posted_role) ? posted_role : stored_role;
  const bool was_active = row["active"].truthy();
  const bool active = form.value("active") == "1";
  // The switch is dropped for a role where money isn't optional, even if the box was ticked.
  const bool money = form.value("can_see_money") == "1" && access::money_optional(role);
  const std::string name = row["username"].text_or_empty();

  const bool switching_off = was_active && !active;
  // True in both directions, to Owner and from Owner, but not when an Owner is saved as Owner
  // again.
  const bool owner_move = role != stored_role && (role == "owner" || stored_role == "owner");
  if (switching_off || owner_move)
    if (auto refused = _cant_touch_others(req, uid)) return std::move(*refused);
  if (signed_in_as(req, uid) && (role != stored_role || !active))
    return refuse_change(req, "You can't change your own role or switch yourself off. Ask another owner.");
  // The count leaves this account out. With one active Owner, demoting them finds 0 others and is
  // refused; with two it finds 1 and passes. An Owner who is already off isn't what keeps the
  // rule, so was_active is asked first.
  if (was_active && stored_role == "owner" && (role != "owner" || !active) && access::active_owner_count(c, uid) == 0)
    return refuse_change(req, "There must always be at least one active Owner, so " + name + " stays an active Owner.");

  // Starts from the stored link, so a sales account saved with no choice keeps the one it has;
  // that link is checked again all the same.
  Value link = row["sales_person_id"];
  if (role == "sales") {
    const std::string chosen = text::strip(form.value("sales_person_id"));
    if (!chosen.empty()) link = Value(chosen);
    if (!access::sales_person_ok(c, link))
      return refuse_change(req,
                           "Not saved: choose which sales person this sign-in is for (Catalog \u2192 Sales people).");
  }
  // Stays empty for a role other than sales, so moving somebody out of sales also clears their
  // link.
  std::optional<int64_t> new_link;
  if (role == "sales") new_link = link_number(link);
  const std::string shown = text::strip(form.value("display_name"));
  // An empty display name is saved as none, not as empty text.
  access::save_account(c, uid,
                       {shown.empty() ? std::nullopt : std::optional<std::string>(shown), role, money, active,
                        new_link ? Value(*new_link) : Value()});
  // Compared as numbers, so a stored 4 and a posted "4" count as unchanged. Leaving sales with
  // link 4 compares 4 with nothing and counts as changed.
  const bool link_changed = link_number(row["sales_person_id"]) != new_link;
  if (switching_off || link_changed || (role != stored_role && (role == "sales" || stored_role == "sales")))
    access::end_sessions(c, uid);
  // The account change and the ended sign-ins are committed together, so neither takes effect
  // without the other.
  c.commit();
  web::flash(req, "Saved " + name + ".", "ok");
  return _users_tab(req);
}

Response user_password(Request& req, int64_t uid) {
  db::Connection& c = req.conn();
  const db::Row row = account_or_404(c, uid);
  if (auto refused = _cant_touch_others(req, uid)) return std::move(*refused);
  const web::MultiDict& form = req.form();
  const std::string name = row["username"].text_or_empty();
  // Judged before anything is written; the username is passed along so the password can be judged
  // against it.
  if (auto problem = access::password_problem(posted(form, "password"), posted(form, "password2"), name))
    return refuse_change(req, "Password not changed: " + *problem);
  access::set_password(c, uid, form.value("password"));
  // Also ends the sign-in of this very browser when the account is one's own. The session is given
  // the new version number after the commit, which is what keeps it signed in.
  access::end_sessions(c, uid);
  c.commit();
  // This browser stays signed in; every other sign-in of theirs ends.
  if (signed_in_as(req, uid)) req.session.set("ver", Value(access::session_version(c, uid)));
  web::flash(req, "New password set for " + name + ". They'll need it next time they sign in.", "ok");
  return _users_tab(req);
}

Response user_delete(Request& req, int64_t uid) {
  db::Connection& c = req.conn();
  // Held from the count of other Owners to the removal, so two Owners removed at the same moment
  // can't both pass the check.
  db::_write_lock(c);
  const db::Row row = account_or_404(c, uid);
  if (signed_in_as(req, uid)) return refuse_change(req, "You can't remove yourself.");
  // An Owner who is switched off may be removed even when no other is active, as that doesn't
  // lower the number of active ones.
  if (row["role"].text_or_empty() == "owner" && row["active"].truthy() && access::active_owner_count(c, uid) == 0)
    return refuse_change(req, "There must always be at least one active Owner.");
  access::remove_user(c, uid);
  c.commit();
  web::flash(req, "Removed " + row["username"].text_or_empty() + ". Their past activity stays in the log.", "ok");
  return _users_tab(req);
}

}  // namespace kr::pages::routes_settings
