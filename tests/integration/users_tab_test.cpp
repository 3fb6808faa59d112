// The Users tab's account actions through the real server with sign-in on:
// what each answers, what it leaves in the users table, whose sign-ins end,
// and that every refusal leaves the database as it was.
#include <gtest/gtest.h>

#include "as_person.h"

namespace kr::integration {
// Named, so these helpers stand beside the other files' in one build.
namespace users_tab_test {

using ordered_json = nlohmann::ordered_json;

// Fourteen characters, so it passes the 8-character rule and the cases that use it fail for some
// other reason, or not at all.
constexpr const char* GOOD = "river-stone-42";

// The users table as "username:role:money:active:sales", by id.
std::string accounts() {
  // A sixth part, the display name, follows the five named above. "-" stands for NULL in the last
  // two parts, so a new account reads "kim:manager:0:1:-:-". A name stored as empty text would
  // show as nothing instead, which lets the tests tell the two apart.
  auto c = db::connect();
  std::string out;
  for (const auto& r : c->execute("SELECT username, role, can_see_money, active, sales_person_id, "
                                  "COALESCE(display_name, '-') AS shown FROM users ORDER BY id")
                           .fetchall()) {
    if (!out.empty()) out += " ";
    out += r["username"].str() + ":" + r["role"].str() + ":" + r["can_see_money"].str() + ":" + r["active"].str() +
           ":" + (r["sales_person_id"].is_none() ? "-" : r["sales_person_id"].str()) + ":" + r["shown"].str();
  }
  return out;
}

// Each test starts with its own server and one Owner, boss, signed in through the browser ob.
class UsersTab : public ::testing::Test {
 protected:
  // Posts as `b`; answers the status and the one message it flashed, read
  // through the next page of the same browser (which also shows it is
  // still signed in).
  std::pair<int, ordered_json> post(Browser& b, const std::string& path, httplib::Params fields = {}) {
    // A refusal and a success both answer with a redirect to the tab, so callers tell them apart
    // by the flashed message and not by the status.
    auto r = send(b, path, std::move(fields));
    EXPECT_TRUE(r);
    // ASSERT can't be used in a function that returns a value, so a lost answer is recorded above
    // and this return keeps the null result from being read.
    if (!r) return {0, {}};
    if (r->status == 302) {
      EXPECT_EQ(r->get_header_value("Location"), "/settings?tab=users");
    }
    // Messages are fetched only after a redirect. Any other status gives an empty array, which is
    // what the 403 case compares with.
    return {r->status, r->status == 302 ? flashes(b) : ordered_json::array()};
  }
  // A page every role may open (not built yet, so it answers 501): only a
  // browser whose sign-in ended is sent to the sign-in page.
  bool signed_in(Browser& b) { return b.get("/account/password")->status != 302; }
  int64_t id_of(const std::string& username) {
    return scalar("SELECT id FROM users WHERE username = ?", {Value(username)}).as_int();
  }

  // Members are built from top to bottom, and browser() needs both the server and the id of boss,
  // so this order must stay.
  AppServer s{every_page};
  int64_t boss = make_user("boss", "owner");
  Browser ob = browser(s, boss);
};

// The exact list of one message: comparing with it also fails when a second message was flashed.
ordered_json one(const std::string& category, const std::string& message) {
  return ordered_json::array({flash(category, message)});
}

TEST_F(UsersTab, AddingPeopleJudgesThePasswordFirstAndWritesNothingWhenRefused) {
  struct Case {
    httplib::Params fields;
    std::string said;
  };
  // The first case has a bad username, a short password and an unknown role at once, and only the
  // password may be named. The others have one fault each, so each message is tied to its own
  // rule.
  const std::vector<Case> refused{
      {{{"username", "has space"}, {"password", "short"}, {"password2", "short"}, {"role", "nope"}},
       "User not added: A password needs at least 8 characters."},
      {{{"username", "kim"}, {"password", GOOD}, {"password2", "other-stone-42"}, {"role", "manager"}},
       "User not added: The two passwords don't match."},
      {{{"username", "has space"}, {"password", GOOD}, {"password2", GOOD}, {"role", "manager"}},
       "User not added: A username needs 1-40 characters and no spaces."},
      {{{"username", "kim"}, {"password", GOOD}, {"password2", GOOD}, {"role", "nope"}},
       "User not added: Pick one of the roles."},
      {{{"username", "kim"}, {"password", GOOD}, {"password2", GOOD}, {"role", "sales"}},
       "User not added: Choose which sales person this sign-in is for (Catalog \u2192 Sales people)."},
      {{{"username", "boss"}, {"password", GOOD}, {"password2", GOOD}, {"role", "manager"}},
       "User not added: There's already a user called boss."},
  };
  // Compared after every refusal, so a row written before a later check fails would be caught.
  const std::string before = accounts();
  for (const auto& c : refused) {
    auto [status, said] = post(ob, "/settings/users/new", c.fields);
    EXPECT_EQ(status, 302);
    EXPECT_EQ(said, one("error", c.said));
    EXPECT_EQ(accounts(), before);
  }
  // The money switch counts only for the roles it is offered for.
  auto [st, said] = post(ob, "/settings/users/new",
                         {{"username", "  kim "},
                          {"password", GOOD},
                          {"password2", GOOD},
                          {"role", "read_only"},
                          {"can_see_money", "1"},
                          {"display_name", " Kim Lee "}});
  EXPECT_EQ(said, one("ok", "Added kim as Read-only."));
  // The same switch sent for a manager is dropped without an error, so max is stored with 0 in the
  // money place.
  post(ob, "/settings/users/new",
       {{"username", "max"}, {"password", GOOD}, {"password2", GOOD}, {"role", "manager"}, {"can_see_money", "1"}});
  EXPECT_EQ(accounts(), before + " kim:read_only:1:1:-:Kim Lee max:manager:0:1:-:-");
  const auto log = log_rows();
  // Refused attempts are logged too: six refusals and two additions make eight rows. The middle
  // part stays "-" even for an account that was added.
  ASSERT_EQ(log.size(), refused.size() + 2);
  EXPECT_EQ(log.front(), "Added a user|-|refused");
  EXPECT_EQ(log.back(), "Added a user|-|ok");
}

// With can_remove_users at 0, cat may still rename an Owner, move others between roles below Owner
// and set a password of cat's own. Adding an Owner, switching someone off, giving or taking the
// Owner role, resetting another's password and removing an account are all stopped.
TEST_F(UsersTab, AnOwnerWithoutRemoveUsersIsStoppedExactlyAtOthersAndOwners) {
  const int64_t cat = make_user("cat", "owner");
  const int64_t kim = make_user("kim", "manager");
  run("UPDATE users SET can_remove_users = 0 WHERE id = ?", {Value(cat)});
  Browser cb = browser(s, cat);
  const std::string cant =
      "This sign-in can add people, but can't switch others off, change an Owner's role, or reset their password "
      "or 2-step sign-in.";
  struct Case {
    std::string path;
    httplib::Params fields;
    int status;
    ordered_json said;
  };
  const std::string k = "/settings/users/" + std::to_string(kim);
  const std::string b = "/settings/users/" + std::to_string(boss);
  const std::string me = "/settings/users/" + std::to_string(cat);
  // The cases run in order on one database. The refusals for kim come before the save that turns
  // kim into shipping, and the final accounts check counts on that order.
  const std::vector<Case> cases{
      {"/settings/users/new",
       {{"username", "ann"}, {"password", GOOD}, {"password2", GOOD}, {"role", "owner"}},
       302,
       one("error", "This sign-in can add people, but not another Owner.")},
      {k + "/save", {{"role", "manager"}}, 302, one("error", cant)},  // no `active`: a switch-off
      {k + "/save", {{"role", "owner"}, {"active", "1"}}, 302, one("error", cant)},
      {b + "/save", {{"role", "manager"}, {"active", "1"}}, 302, one("error", cant)},
      {k + "/password", {{"password", GOOD}, {"password2", GOOD}}, 302, one("error", cant)},
      {b + "/save", {{"role", "owner"}, {"active", "1"}, {"display_name", "The Boss"}}, 302, one("ok", "Saved boss.")},
      {k + "/save", {{"role", "shipping"}, {"active", "1"}}, 302, one("ok", "Saved kim.")},
      {me + "/password",
       {{"password", GOOD}, {"password2", GOOD}},
       302,
       one("ok", "New password set for cat. They'll need it next time they sign in.")},
      {k + "/delete", {}, 403, ordered_json::array()},
  };
  // Removal answers 403 without a redirect or a message, unlike the other refusals, which go back
  // to the tab and say why.
  for (const auto& c : cases) {
    auto [status, said] = post(cb, c.path, c.fields);
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(said, c.said) << c.path;
  }
  // Only the two permitted saves show: the new display name of boss and the new role of kim.
  EXPECT_EQ(accounts(), "boss:owner:0:1:-:The Boss cat:owner:0:1:-:- kim:shipping:0:1:-:-");
  EXPECT_TRUE(signed_in(cb)) << "a new password of one's own keeps this browser";
  const auto log = log_rows();
  // A request turned away with 403 is logged as "denied", one turned down with a message as
  // "refused".
  EXPECT_EQ(log.back(), "Removed a user|" + std::to_string(kim) + "|denied");
  // Row 0 is the attempt to add an Owner, so row 1 is the first save for kim, the one without the
  // active field.
  EXPECT_EQ(log[1], "Changed a user|" + std::to_string(kim) + "|refused");
}

TEST_F(UsersTab, OneActiveOwnerAlwaysStaysAndNobodyUnmakesThemselves) {
  const int64_t ann = make_user("ann", "owner");
  const std::string a = "/settings/users/" + std::to_string(ann);
  const std::string me = "/settings/users/" + std::to_string(boss);
  const std::string own = "You can't change your own role or switch yourself off. Ask another owner.";
  EXPECT_EQ(post(ob, me + "/save", {{"role", "manager"}, {"active", "1"}}).second, one("error", own));
  // A browser doesn't send an unticked checkbox, so a save without the active field means
  // switching the account off.
  EXPECT_EQ(post(ob, me + "/save", {{"role", "owner"}}).second, one("error", own));
  EXPECT_EQ(post(ob, me + "/delete").second, one("error", "You can't remove yourself."));
  // A role that isn't one of the six keeps the stored one.
  EXPECT_EQ(post(ob, me + "/save", {{"role", "emperor"}, {"active", "1"}}).second, one("ok", "Saved boss."));
  // Ann goes off here, which leaves boss as the one active Owner. The last-Owner checks below
  // depend on this.
  EXPECT_EQ(post(ob, a + "/save", {{"role", "owner"}}).second, one("ok", "Saved ann."));  // switched off
  EXPECT_EQ(accounts(), "boss:owner:0:1:-:- ann:owner:0:0:-:-");

  // With sign-in off the owner at this computer is nobody's account: only
  // the last-Owner rule holds it back.
  run("UPDATE meta SET v = '0' WHERE k = 'require_login'");
  Browser pc = browser(s);
  // The rule about changing yourself can't apply, as this browser has no account. Demoting,
  // switching off and removing boss must each be stopped by the count of active Owners.
  EXPECT_EQ(post(pc, me + "/save", {{"role", "manager"}, {"active", "1"}}).second,
            one("error", "There must always be at least one active Owner, so boss stays an active Owner."));
  EXPECT_EQ(post(pc, me + "/save", {{"role", "owner"}}).second,
            one("error", "There must always be at least one active Owner, so boss stays an active Owner."));
  EXPECT_EQ(post(pc, me + "/delete").second, one("error", "There must always be at least one active Owner."));
  // An Owner already switched off may be demoted or removed.
  EXPECT_EQ(post(pc, a + "/save", {{"role", "manager"}}).second, one("ok", "Saved ann."));
  EXPECT_EQ(post(pc, a + "/delete").second, one("ok", "Removed ann. Their past activity stays in the log."));
  EXPECT_EQ(accounts(), "boss:owner:0:1:-:-");
  // The first three posts were two saves and a removal aimed at boss, so they are rows 0, 1 and 2.
  const auto log = log_rows();
  EXPECT_EQ(log[0], "Changed a user|" + std::to_string(boss) + "|refused") << "refused after the write lock";
  EXPECT_EQ(log[2], "Removed a user|" + std::to_string(boss) + "|refused");

  // Unknown, non-numeric and negative ids all answer 404. %EF%BC%91 is a full-width digit one:
  // only plain ASCII digits may count as an id, or it could be taken for account 1. The password
  // fields are good, so the 404 can come only from the id.
  for (const char* path :
       {"/settings/users/999/save", "/settings/users/abc/save", "/settings/users/-1/save",
        "/settings/users/%EF%BC%91/password", "/settings/users/999/delete", "/settings/users/999/password"})
    EXPECT_EQ(send(pc, path, {{"password", GOOD}, {"password2", GOOD}})->status, 404) << path;
}

// Sign-ins end when an account becomes or stops being a sales account, changes its sales person,
// or is switched off. A new display name, the money switch or a move from manager to read-only
// leaves them alone.
TEST_F(UsersTab, SignInsEndOnlyWhereTheChangeCallsForIt) {
  // Old is inactive and serves the check after the steps, where a stored link no longer names an
  // active sales person.
  run("INSERT INTO sales_people (id, name, active) VALUES (1, 'Sam', 1), (2, 'Sue', 1), (3, 'Old', 0)");
  const int64_t kim = make_user("kim", "manager");
  const std::string k = "/settings/users/" + std::to_string(kim);
  struct Step {
    httplib::Params fields;
    ordered_json said;
    bool still_in;
    std::string row;
  };
  // Each step starts from the row the one before it left. A missing display name clears the stored
  // one, so "Kim" turns into "-" in the second step, while a missing sales person keeps the link,
  // as the fifth step shows. Switching off comes last because an inactive account couldn't be
  // signed in for a further step.
  const std::vector<Step> steps{
      {{{"role", "manager"}, {"active", "1"}, {"display_name", "Kim"}},
       one("ok", "Saved kim."),
       true,
       "kim:manager:0:1:-:Kim"},
      {{{"role", "read_only"}, {"active", "1"}, {"can_see_money", "1"}},
       one("ok", "Saved kim."),
       true,
       "kim:read_only:1:1:-:-"},
      {{{"role", "sales"}, {"active", "1"}},
       one("error", "Not saved: choose which sales person this sign-in is for (Catalog \u2192 Sales people)."),
       true,
       "kim:read_only:1:1:-:-"},
      {{{"role", "sales"}, {"active", "1"}, {"sales_person_id", "1"}},
       one("ok", "Saved kim."),
       false,
       "kim:sales:0:1:1:-"},
      {{{"role", "sales"}, {"active", "1"}, {"display_name", "K"}}, one("ok", "Saved kim."), true, "kim:sales:0:1:1:K"},
      {{{"role", "sales"}, {"active", "1"}, {"sales_person_id", "2"}},
       one("ok", "Saved kim."),
       false,
       "kim:sales:0:1:2:-"},
      {{{"role", "manager"}, {"active", "1"}}, one("ok", "Saved kim."), false, "kim:manager:0:1:-:-"},
      {{{"role", "manager"}}, one("ok", "Saved kim."), false, "kim:manager:0:0:-:-"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Browser kb = browser(s, kim);
    // Earlier steps may have ended the account's sign-ins, so each round makes a fresh cookie from
    // the session_ver and the epoch stored now.
    const Value ver = scalar("SELECT session_ver FROM users WHERE id = ?", {Value(kim)});
    kb.set_cookie(web::encode_session(s.app().signer(), Map{{"csrf", CODE},
                                                            {"uid", Value(kim)},
                                                            {"ver", ver},
                                                            {"sid", Value(access::new_sid())},
                                                            {"ep", Value(access::session_epoch(*db::connect()))}}));
    // Without this, a browser that was never signed in would pass every step that expects the
    // sign-in to end.
    ASSERT_TRUE(signed_in(kb)) << i;
    EXPECT_EQ(post(ob, k + "/save", steps[i].fields).second, steps[i].said) << i;
    EXPECT_EQ(signed_in(kb), steps[i].still_in) << i;
    EXPECT_EQ(accounts(), "boss:owner:0:1:-:- " + steps[i].row) << i;
  }
  // A sales account saved with an empty link keeps it, but only while it
  // names an active sales person.
  run("UPDATE users SET role = 'sales', active = 1, sales_person_id = 3 WHERE id = ?", {Value(kim)});
  // The message is the same as when no sales person was ever chosen: a link to an inactive one
  // counts as no link.
  EXPECT_EQ(post(ob, k + "/save", {{"role", "sales"}, {"active", "1"}}).second,
            one("error", "Not saved: choose which sales person this sign-in is for (Catalog \u2192 Sales people)."));

  // A new password from an Owner ends their sign-ins; one's own keeps this browser only.
  Browser kb = browser(s, kim);
  // The steps left the account switched off and its session version moved on. This makes it an
  // active manager again, with the version the cookie of kb is expected to carry.
  run("UPDATE users SET active = 1, role = 'manager', sales_person_id = NULL, session_ver = 1 WHERE id = ?",
      {Value(kim)});
  ASSERT_TRUE(signed_in(kb));
  EXPECT_EQ(post(ob, k + "/password", {{"password", GOOD}, {"password2", "nope"}}).second,
            one("error", "Password not changed: The two passwords don't match."));
  // A refused password change must not end sign-ins: the two passwords differ, so nothing about
  // the account may change.
  EXPECT_TRUE(signed_in(kb));
  // Locks the account far into the future, to show that a new password from an Owner also clears
  // the failed attempts and the lock.
  run("UPDATE users SET failed_logins = 4, locked_until = '2999-01-01T00:00:00' WHERE id = ?", {Value(kim)});
  EXPECT_EQ(post(ob, k + "/password", {{"password", GOOD}, {"password2", GOOD}}).second,
            one("ok", "New password set for kim. They'll need it next time they sign in."));
  EXPECT_FALSE(signed_in(kb));
  // In SQL, joining text with NULL gives NULL, so COALESCE turns a cleared lock into "-" and both
  // columns can be checked in one value.
  EXPECT_EQ(scalar("SELECT failed_logins || '|' || COALESCE(locked_until, '-') FROM users WHERE id = ?", {Value(kim)}),
            Value("0|-"));
  EXPECT_TRUE(
      access::check_password_hash(scalar("SELECT password_hash FROM users WHERE id = ?", {Value(kim)}).str(), GOOD));
  // A second browser of the same Owner: the change is posted from ob, so ob stays signed in and
  // this one doesn't.
  Browser other = browser(s, boss);
  post(ob, "/settings/users/" + std::to_string(boss) + "/password", {{"password", GOOD}, {"password2", GOOD}});
  EXPECT_TRUE(signed_in(ob));
  EXPECT_FALSE(signed_in(other));
}

TEST_F(UsersTab, RemovingAnAccountTakesItsBrowsersAndSetUpAndKeepsItsLog) {
  const int64_t kim = make_user("kim", "manager");
  // Two remembered browsers, so the check below shows that all of them go and not just one.
  run("INSERT INTO mfa_devices (token_hash, user_id, created_at) VALUES ('t1', ?, '2026-01-01'), ('t2', ?, "
      "'2026-01-01')",
      {Value(kim), Value(kim)});
  // The account's id is only part of the key's text here, so no foreign key can reach this row and
  // the removal has to delete it itself.
  run("INSERT INTO meta (k, v) VALUES (?, 'secret')", {Value("two_step_setup:" + std::to_string(kim))});
  run("INSERT INTO activity_log (at, user_id, username, action, outcome) VALUES ('2026-01-01', ?, 'kim', 'Saved', "
      "'ok')",
      {Value(kim)});
  EXPECT_EQ(post(ob, "/settings/users/" + std::to_string(kim) + "/delete").second,
            one("ok", "Removed kim. Their past activity stays in the log."));
  EXPECT_EQ(accounts(), "boss:owner:0:1:-:-");
  // SQLite applies a cascade only on connections where foreign keys are switched on, so this tests
  // the connection the server used as well as the table's definition.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mfa_devices"), Value(int64_t{0}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM meta WHERE k LIKE 'two_step_setup:%'"), Value(int64_t{0}));
  // The log row carries its own copy of the username, so it can still be found and read once the
  // account is gone.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity_log WHERE username = 'kim'"), Value(int64_t{1}));
  // The cascade is what takes the browsers: keep it declared.
  EXPECT_NE(scalar("SELECT sql FROM sqlite_master WHERE name = 'mfa_devices'").str().find("ON DELETE CASCADE"),
            std::string::npos);
}

TEST_F(UsersTab, TheTabDrawsEveryAccountsFormsWithLabelledFields) {
  // A second account, so the tab has to draw forms for someone other than the person looking at
  // it.
  make_user("kim", "shipping");
  auto page = ob.get("/settings?tab=users");
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  // These check that each piece is there, not how often. The endings "/save", "/password" and
  // "/delete" include the closing quote and leave out the id, so they match a form address for any
  // account. The "for" piece ties a label to the second password field.
  for (const char* piece : {"action=\"/settings/users/new\"", "name=\"username\"", "name=\"password2\"",
                            "name=\"can_see_money\"", "At least 8 characters.", "/save\"", "/password\"", "/delete\"",
                            "name=\"active\"", "<option value=\"sales\"", "for=\"new-pw2\""})
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
}

}  // namespace users_tab_test
}  // namespace kr::integration
