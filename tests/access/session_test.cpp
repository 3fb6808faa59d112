// Sessions, sign-out, the sign-in generation and 2-step sign-in per person.
#include <gtest/gtest.h>

#include "access/access.h"
#include "accounts_db.h"
#include "core/clock.h"
#include "core/log.h"
#include "mfa/mfa.h"

namespace acc = kr::access;
namespace mfa = kr::mfa;
using kr::Map;
using kr::Value;
using kr::testing::at;

namespace {

class Sessions : public kr::testing::AccessDb {
 protected:
  // The session a sign-in writes.
  Map session_for(int64_t uid) {
    Map m;
    m.set("uid", Value(uid));
    m.set("ver", col(uid, "session_ver"));
    m.set("sid", Value(acc::new_sid()));
    m.set("ep", Value(acc::session_epoch(*conn)));
    return m;
  }
  bool signed_in(const Map& sess) { return acc::session_user(*conn, sess).has_value(); }
};

TEST_F(Sessions, WhoIsSignedIn) {
  int64_t ann = add_user("ann", "manager");
  Map sess = session_for(ann);
  auto who = acc::session_user(*conn, sess);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->username, "ann");
  EXPECT_EQ(sess.get("sid").text().size(), 24u);

  Map no_sid = sess;
  no_sid.set("sid", Value(""));
  Map no_ep = sess;
  no_ep.erase("ep");
  Map float_ids = sess;  // numbers that came back through JSON as floats
  float_ids.set("uid", Value(static_cast<double>(ann)));
  float_ids.set("ver", Value(col(ann, "session_ver").as_real()));
  Map old_ver = sess;
  old_ver.set("ver", Value(col(ann, "session_ver").as_int() - 1));
  Map no_uid = sess;
  no_uid.erase("uid");
  EXPECT_FALSE(signed_in(no_sid));
  EXPECT_FALSE(signed_in(no_uid));
  EXPECT_TRUE(signed_in(no_ep));  // no generation yet: "" either way
  EXPECT_TRUE(signed_in(float_ids));
  EXPECT_FALSE(signed_in(old_ver));

  conn->execute("UPDATE users SET active = 0 WHERE id = ?", {Value(ann)});
  EXPECT_FALSE(signed_in(sess));
  conn->rollback();
  EXPECT_TRUE(signed_in(sess));
  EXPECT_FALSE(conn->in_transaction());  // reads only
}

TEST_F(Sessions, SignOutRecordsTheSid) {
  kr::clock::Pin pin(at(1781000000));
  int64_t ann = add_user("ann");
  Map sess = session_for(ann);
  Map other = session_for(ann);
  const std::string sid = sess.get("sid").text();
  acc::sign_out(*conn, sid);
  conn->commit();
  EXPECT_FALSE(signed_in(sess));
  EXPECT_TRUE(signed_in(other));
  EXPECT_EQ(conn->execute("SELECT until FROM signed_out WHERE sid = ?", {Value(sid)}).scalar(),
            Value(kr::clock::now_iso_plus(31 * 86400)));

  // A row past its time still refuses its sid until the next sign-out clears it.
  kr::clock::Pin later(at(1781000000 + 32 * 86400));
  EXPECT_FALSE(signed_in(sess));
  acc::sign_out(*conn, std::string());  // no sid: nothing written
  EXPECT_FALSE(signed_in(sess));
  acc::sign_out(*conn, other.get("sid").text());
  conn->commit();
  EXPECT_TRUE(signed_in(sess));
  EXPECT_EQ(count("SELECT COUNT(*) FROM signed_out"), 1);
}

TEST_F(Sessions, SignOutListFailures) {
  int64_t ann = add_user("ann");
  Map sess = session_for(ann);
  conn->execute("DROP TABLE signed_out");
  // A database without the list: sign-out logs and raises nothing; the
  // lookup is skipped.
  EXPECT_NO_THROW(acc::sign_out(*conn, sess.get("sid").text()));
  EXPECT_TRUE(signed_in(sess));
  // Any other failure of the lookup must not let the cookie through.
  conn->execute("CREATE VIEW signed_out AS SELECT 1 AS sid, 2 AS until, no_such_column");
  EXPECT_THROW(acc::session_user(*conn, sess), kr::db::DbError);
}

TEST_F(Sessions, GenerationAndEndSessions) {
  int64_t ann = add_user("ann");
  int64_t bob = add_user("bob");
  Map a1 = session_for(ann), a2 = session_for(ann), b = session_for(bob);
  EXPECT_EQ(acc::session_epoch(*conn), "");

  acc::end_sessions(*conn, ann);
  conn->commit();
  EXPECT_FALSE(signed_in(a1));
  EXPECT_FALSE(signed_in(a2));
  EXPECT_TRUE(signed_in(b));
  Map a3 = session_for(ann);  // a page rewrites its own browser's ver
  EXPECT_TRUE(signed_in(a3));

  acc::new_session_epoch(*conn);
  conn->commit();
  std::string ep = acc::session_epoch(*conn);
  EXPECT_EQ(ep.size(), 16u);
  EXPECT_FALSE(signed_in(b));
  EXPECT_FALSE(signed_in(a3));
  EXPECT_TRUE(signed_in(session_for(bob)));
}

class TwoStep : public kr::testing::AccessDb {
 protected:
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  static constexpr int64_t T0 = 1781000000;  // step 59366666, 20 s into the step
  const std::string wrong_code =
      "That code isn't right. Use the newest code in your authenticator app; if codes never work, check that this "
      "computer's and your phone's clocks are right.";

  int64_t step_now() { return mfa::now_step(); }
  std::string code(int64_t step) { return mfa::code_at(secret, step); }
  acc::CodeCheck check(int64_t uid, const std::string& c) {
    auto r = acc::check_two_step(*conn, uid, c);
    EXPECT_FALSE(conn->in_transaction());
    return r;
  }
};

TEST_F(TwoStep, OnOffAndCodesTakenOnce) {
  kr::clock::Pin pin(at(T0));
  int64_t ann = add_user("ann");
  EXPECT_FALSE(acc::two_step_on(*conn, ann));
  EXPECT_EQ(check(ann, code(step_now())).message, "Sign in again.");

  auto [shown, stored] = mfa::new_backup_codes();
  const int64_t now = step_now();
  acc::two_step_set(*conn, ann, secret, stored, now);  // the code that proved the secret
  conn->commit();
  EXPECT_TRUE(acc::two_step_on(*conn, ann));
  EXPECT_EQ(col(ann, "mfa_since").text(), kr::clock::now_iso());

  EXPECT_EQ(check(ann, code(now)).message, wrong_code);  // the proving code can't sign in
  auto r = check(ann, code(now + 1));
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.used_backup);
  EXPECT_EQ(col(ann, "mfa_last_step"), Value(now + 1));
  EXPECT_EQ(col(ann, "mfa_failed"), Value(int64_t{0}));
  // A phone a little behind still works; a code used in this run never again.
  EXPECT_TRUE(check(ann, code(now - 1)).ok);
  EXPECT_FALSE(check(ann, code(now + 1)).ok);
  EXPECT_EQ(col(ann, "mfa_failed"), Value(int64_t{1}));

  // Backup codes: one use each.
  auto b = check(ann, shown[2]);
  EXPECT_TRUE(b.ok);
  EXPECT_TRUE(b.used_backup);
  EXPECT_EQ(mfa::backups_left(col(ann, "mfa_backup").text()), 9);
  EXPECT_EQ(check(ann, shown[2]).message, wrong_code);

  // On with an empty secret: not asked, and no time-based code matches.
  conn->execute("UPDATE users SET mfa_secret = '' WHERE id = ?", {Value(ann)});
  conn->commit();
  EXPECT_FALSE(acc::two_step_on(*conn, ann));
  EXPECT_FALSE(check(ann, code(now + 2)).ok);

  acc::two_step_off(*conn, ann);
  conn->commit();
  auto row = conn->execute(
                     "SELECT mfa_on, mfa_failed, mfa_secret, mfa_backup, mfa_last_step, mfa_locked_until, "
                     "mfa_since FROM users WHERE id = ?",
                     {Value(ann)})
                 .fetchone();
  EXPECT_EQ(row->to_value().repr(),
            "{'mfa_on': 0, 'mfa_failed': 0, 'mfa_secret': None, 'mfa_backup': None, 'mfa_last_step': None, "
            "'mfa_locked_until': None, 'mfa_since': None}");
}

TEST_F(TwoStep, LastStepRefusesTheCodeAfterARestartToo) {
  kr::clock::Pin pin(at(T0));
  int64_t ann = add_user("ann");
  acc::two_step_set(*conn, ann, secret, "", std::nullopt);
  conn->execute("UPDATE users SET mfa_last_step = ? WHERE id = ?", {Value(step_now()), Value(ann)});
  conn->commit();
  // Nothing in this run's memory for the step: the stored last step refuses it.
  EXPECT_EQ(check(ann, code(step_now())).message, wrong_code);
}

TEST_F(TwoStep, PauseAfterFiveWrongCodes) {
  kr::clock::Pin pin(at(T0));
  int64_t ann = add_user("ann");
  auto [shown, stored] = mfa::new_backup_codes();
  acc::two_step_set(*conn, ann, secret, stored);
  conn->execute("UPDATE users SET mfa_locked_until = '2000-01-01T00:00:00' WHERE id = ?", {Value(ann)});
  conn->commit();
  EXPECT_EQ(check(ann, "000000").message, wrong_code);
  EXPECT_TRUE(col(ann, "mfa_locked_until").is_null());  // a past pause end is cleared
  for (int i = 0; i < 3; ++i) check(ann, "000000");
  EXPECT_EQ(check(ann, "000000").message, "Too many wrong codes. Try again in 10 minutes.");
  EXPECT_EQ(col(ann, "mfa_failed"), Value(int64_t{0}));
  EXPECT_EQ(col(ann, "mfa_locked_until").text(), kr::clock::now_iso_plus(600));
  const std::string paused = "Too many wrong codes. Try again in a few minutes.";
  EXPECT_EQ(check(ann, code(step_now())).message, paused);
  EXPECT_EQ(check(ann, shown[0]).message, paused);
  EXPECT_EQ(mfa::backups_left(col(ann, "mfa_backup").text()), 10);
  // The password's own count is untouched.
  EXPECT_EQ(col(ann, "failed_logins"), Value(int64_t{0}));
}

TEST_F(TwoStep, UnreadableSecrets) {
  kr::clock::Pin pin(at(T0));
  int64_t ann = add_user("ann");
  auto [shown, stored] = mfa::new_backup_codes();
  // A damaged secret: no time-based code, no error, backup codes still work.
  acc::two_step_set(*conn, ann, "NOT*BASE32", stored);
  conn->commit();
  EXPECT_EQ(check(ann, code(step_now())).message, wrong_code);
  EXPECT_TRUE(check(ann, shown[0]).ok);
  // A secret locked with a data key this copy doesn't have.
  conn->execute("UPDATE users SET mfa_secret = 'key1:gAAAAABlocked' WHERE id = ?", {Value(ann)});
  conn->commit();
  auto r = check(ann, code(step_now()));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message->substr(0, 40), "Codes from your app can't be checked her");
  EXPECT_EQ(col(ann, "mfa_failed"), Value(int64_t{1}));  // the backup code had cleared the count
  EXPECT_TRUE(check(ann, shown[1]).ok);
}

TEST_F(TwoStep, ServerLocksTheSecretAndStillChecksCodes) {
  kr::clock::Pin pin(at(T0));
  kr::testing::EnvVar key("KR_DATA_KEY", std::string(40, 'k'));
  int64_t ann = add_user("ann");
  acc::two_step_set(*conn, ann, secret, "");
  conn->commit();
  EXPECT_EQ(col(ann, "mfa_secret").text().substr(0, 5), "key1:");
  EXPECT_TRUE(check(ann, code(step_now())).ok);
}

TEST_F(TwoStep, RememberedBrowsers) {
  kr::clock::Pin pin(at(T0));
  int64_t ann = add_user("ann");
  int64_t bob = add_user("bob");
  std::string token = acc::two_step_remember(*conn, ann);
  conn->execute("INSERT INTO mfa_devices VALUES ('old', ?, '2000-01-01T00:00:00', ?)",
                {Value(bob), Value(kr::clock::now_iso())});
  conn->commit();
  EXPECT_TRUE(acc::two_step_trusted(*conn, ann, token));
  EXPECT_FALSE(acc::two_step_trusted(*conn, bob, token));
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, std::nullopt));
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, std::string()));
  EXPECT_EQ(conn->execute("SELECT expires_at FROM mfa_devices WHERE user_id = ?", {Value(ann)}).scalar(),
            Value(mfa::remember_until()));

  // Remembering another browser drops every expired one (bob's expires now).
  acc::two_step_remember(*conn, bob);
  conn->commit();
  EXPECT_EQ(count("SELECT COUNT(*) FROM mfa_devices WHERE token_hash = 'old'"), 0);

  // Expired, and forgotten when the sessions end or 2-step is switched.
  kr::clock::Pin later(at(T0 + 30 * 86400));
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, token));
  kr::clock::Pin back(at(T0));
  EXPECT_TRUE(acc::two_step_trusted(*conn, ann, token));
  acc::end_sessions(*conn, ann);
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, token));
  token = acc::two_step_remember(*conn, ann);
  acc::two_step_set(*conn, ann, secret, "");
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, token));
  token = acc::two_step_remember(*conn, ann);
  acc::two_step_off(*conn, ann);
  EXPECT_FALSE(acc::two_step_trusted(*conn, ann, token));
}

}  // namespace
