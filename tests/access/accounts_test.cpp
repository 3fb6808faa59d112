// Password hashes, password rules, accounts, the server owner and the activity log.
#include <gtest/gtest.h>

#include "access/access.h"
#include "accounts_db.h"
#include "core/clock.h"
#include "core/text.h"

namespace acc = kr::access;
using kr::Value;
using kr::testing::at;

namespace {

// Checks password hashing and the password rules on plain values, then account creation, listing,
// the sales gate, the first owner account and the activity log on a fresh database. The database
// tests call the access functions on the shared connection and read the result back with plain SQL
// through col and count, so they see what was stored as well as what was returned. Refusals are
// followed by row counts, which would show a refused call that still left something behind.
// Several tests build on rows written earlier in the same test, so their steps can't be reordered
// freely.
class Accounts : public kr::testing::AccessDb {};

TEST(Passwords, HashesMadeByPythonVerify) {
  // Made by Python's werkzeug.security.generate_password_hash.
  struct Case {
    // Method, salt and hex digest, split by dollar signs. The cost numbers sit in the method part
    // and differ between cases, so a check with fixed costs would fail here.
    const char* hash;
    const char* password;
  };
  // The bare "scrypt" case carries the same salt and digest as the first case, so it verifies only
  // if the default costs equal the ones written out there.
  const Case made[] = {
      {"scrypt:32768:8:1$klAWZmSI7uGQYCy1$66adf3e2f9c158db8e63b271ff9c71721a4227b6a2803b9f75f25e947d19dd9e250160dce47f"
       "e709fbb6f1f7eea1b034eed2876a94add0a000d492c18d7d1d87",
       "correct horse"},
      {"scrypt:32768:8:1$HuTol2uoMvncSFxm$d9e6cf2f4ab264359acf2f319679ce9c7bf241c6446d3cd9bbf7dd124460ad96cfd9e0f3d480"
       "51ccf5f80a8a9e84d07275cb57e51ede3b3be0e3b7228385d863",
       "p\xC3\xA4ssw\xC3\xB6rd 42"},
      {"scrypt:16384:8:1$Z4mL9oDrOdI7vp5L$a7f02e7d630985449a179396b2bf8c0e7a754ee1615b78be3165cf1d17aa365ea1925ca54b1c"
       "d2f7f46b5e7d6a4afb851cb96fcdbfd998310de0371c633e1cae",
       "correct horse"},
      {"scrypt:32768:8:1$OYLlOpIWoyENUCdm$241620ec94bea8e33fe5f4a0ae39c23442ccad5f6935fb1ce4acb16ca7dad8203fcccddca22f"
       "c2f6b21d53d2bbd067a32c6cbc5f6a06c7f3b99d02dc5bd3b721",
       ""},
      // "scrypt" with no parameters means 32768/8/1.
      {"scrypt$klAWZmSI7uGQYCy1$66adf3e2f9c158db8e63b271ff9c71721a4227b6a2803b9f75f25e947d19dd9e250160dce47fe709fbb6f1f"
       "7eea1b034eed2876a94add0a000d492c18d7d1d87",
       "correct horse"},
      {"pbkdf2:sha256:260000$mGuFQRUks2EBvlrC$8d4c9224c1ba46337b698ea4f3d651ac29036ef8fff09e64c92346000b0275fc",
       "correct horse"},
      {"pbkdf2:sha1:1000$Ft8RHJCUwAe8HcZx$66fd771ac4cd2cf88eed488e6bd747056ea4950c", "correct horse"},
  };
  for (const auto& c : made) {
    // Thirty characters cover the method and the start of the salt, enough to tell the cases apart
    // in a failure message.
    SCOPED_TRACE(std::string(c.hash).substr(0, 30));
    EXPECT_TRUE(acc::check_password_hash(c.hash, c.password));
    // One added letter has to fail, which catches a check that says yes to everything or looks at
    // only the first part of the password.
    EXPECT_FALSE(acc::check_password_hash(c.hash, std::string(c.password) + "x"));
  }
  // Unreadable hashes and other methods answer false, never an error.
  for (const char* bad :
       {"", "nodollar", "scrypt$only-one", "md5$salt$abc", "argon2$salt$abc", "scrypt:1:2$klAWZmSI7uGQYCy1$66",
        "scrypt:x:8:1$s$h", "pbkdf2:nohash:10$s$h", "pbkdf2:sha256:0$s$h"})
    EXPECT_FALSE(acc::check_password_hash(bad, "correct horse")) << bad;
}

TEST(Passwords, NewHashesHaveWerkzeugsScryptFormAndPythonChecksThem) {
  std::string h = acc::hash_password("tr\xC3\xA8s secret");
  auto parts = kr::text::split(h, "$");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "scrypt:32768:8:1");
  EXPECT_EQ(parts[1].size(), 16u);
  // Letters and digits only: a dollar sign in the salt would break the split into three parts, and
  // the salt is also pasted unescaped into the Python literal below.
  EXPECT_EQ(parts[1].find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
            std::string::npos);
  // A 64-byte digest written as two hex digits per byte.
  EXPECT_EQ(parts[2].size(), 128u);
  EXPECT_NE(acc::hash_password("tr\xC3\xA8s secret"), h);  // a fresh salt each time
  // The other direction: Python's own hashlib recomputes the digest.
  std::string py = "import hashlib\nprint(hashlib.scrypt('tr\\u00e8s secret'.encode(), salt=b'" + parts[1] +
                   "', n=32768, r=8, p=1, maxmem=132*32768*8).hex())\n";
  // The "-" makes Python read its program from standard input. With n=32768 and r=8 scrypt needs
  // about 128*32768*8 = 33,554,432 bytes, so maxmem is set just above that, at 34,603,008.
  auto out = kr::testing::run(std::string(KR_TEST_PYTHON) + " -", py);
  // Python's print ends the digest with a newline, which has to go before the comparison.
  EXPECT_EQ(kr::text::strip(out.out), parts[2]);
}

TEST(Passwords, Rules) {
  const std::string too_easy = "That password is too easy to guess. Use a few words, or mix letters and numbers.";
  const std::string too_short = "A password needs at least 8 characters.";
  struct Case {
    // No pw2 means there is no second entry to compare; an empty one is compared and doesn't
    // match. Likewise no user name, or an empty one, switches off the comparison with the name.
    std::optional<std::string> pw, pw2, user;
    // No value means the password is accepted.
    std::optional<std::string> expected;
  };
  // Length is tested first, in characters: "abc" with the differing "xyz" reports the length, not
  // the mismatch. The user name is compared without regard to case or outer blanks, so "
  // Margaret99 " is refused for " margaret99".
  const Case cases[] = {
      {"abcdefg", {}, {}, too_short},
      {std::nullopt, {}, {}, too_short},
      {"\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4", {}, {}, too_short},  // 7 characters, 14 bytes
      {"abcdefgh", {}, {}, std::nullopt},
      {"        ", {}, {}, too_easy},
      {"abababababab", {}, {}, too_easy},
      {"Password123", {}, {}, too_easy},
      {"PASSWORD", {}, {}, too_easy},
      {"password ", {}, {}, std::nullopt},  // the list comparison does not trim
      {"  Margaret99 ", {}, std::string(" margaret99"), too_easy},
      {"margaret99", {}, std::string(), std::nullopt},
      {"margaret99", {}, {}, std::nullopt},
      {"good pass 1", std::string(), {}, "The two passwords don't match."},
      {"good pass 1", std::string("good pass 1"), {}, std::nullopt},
      {"abc", std::string("xyz"), {}, too_short},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pw.value_or("(none)"));
    EXPECT_EQ(acc::password_problem(c.pw, c.pw2, c.user), c.expected);
  }
}

TEST_F(Accounts, CreateUserChecksInOrderAndStores) {
  struct Case {
    // No value stands for a name that wasn't sent; it gets the same message as a blank one.
    std::optional<std::string> name;
    const char* password;
    const char* role;
    const char* expected;
  };
  // The longest name allowed. One more letter makes 41 and is refused, while blanks around it are
  // trimmed before counting, as the accepted call further down shows.
  const std::string forty(40, 'a');
  // Each row breaks one rule and is otherwise acceptable, so the message can come only from that
  // rule. Role names are matched exactly: "Owner" is refused although "owner" is a role. A tab and
  // a no-break space count as spaces inside a name.
  const Case refused[] = {
      {std::nullopt, "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {std::string("   "), "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {forty + "b", "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {std::string("ann smith"), "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {std::string("ann\tsmith"), "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {std::string("ann\xC2\xA0smith"), "good pass 1", "owner", "A username needs 1-40 characters and no spaces."},
      {std::string("ann"), "good pass 1", "Owner", "Pick one of the roles."},
      {std::string("ann"), "good pass 1", "sales",
       "Choose which sales person this sign-in is for (Catalog \xE2\x86\x92 Sales people)."},
      {std::string("ann"), "short", "owner", "A password needs at least 8 characters."},
  };
  for (const auto& c : refused) {
    auto r = acc::create_user(*conn, c.name, c.password, c.role);
    EXPECT_FALSE(r.id);
    EXPECT_EQ(r.problem, std::string(c.expected)) << c.name.value_or("(none)");
  }
  // Counted on the same connection, so even a row inserted but not yet committed would show up.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);

  // The name is 43 characters with its blanks and is stored as 40. A display name of blanks
  // becomes null, and the money switch passed as true is stored as 0 for an owner.
  auto made = acc::create_user(*conn, "  " + forty + " ", "good pass 1", "owner", std::string("   "), true);
  ASSERT_TRUE(made.id) << made.problem.value_or("");
  conn->commit();
  EXPECT_EQ(col(*made.id, "username"), Value(forty));
  EXPECT_TRUE(col(*made.id, "display_name").is_null());
  EXPECT_EQ(col(*made.id, "can_see_money"), Value(int64_t{0}));  // an Owner sees money by role
  EXPECT_EQ(col(*made.id, "active"), Value(int64_t{1}));
  EXPECT_TRUE(acc::check_password_hash(col(*made.id, "password_hash").text(), "good pass 1"));

  // A weak password for a taken name reports the password; a good one the name.
  EXPECT_EQ(acc::create_user(*conn, forty, "short", "manager").problem,
            std::string("A password needs at least 8 characters."));
  EXPECT_EQ(acc::create_user(*conn, forty, "good pass 2", "manager").problem,
            "There's already a user called " + forty + ".");

  // For read_only the money switch is kept as given, unlike for the owner above, and the display
  // name loses its outer blanks.
  auto ro = acc::create_user(*conn, "rita", "good pass 1", "read_only", std::string(" Rita R "), true);
  ASSERT_TRUE(ro.id);
  EXPECT_EQ(col(*ro.id, "can_see_money"), Value(int64_t{1}));
  EXPECT_EQ(col(*ro.id, "display_name"), Value("Rita R"));

  conn->execute("INSERT INTO sales_people (id, name, active) VALUES (7, 'Sam', 1)");
  // The sales person arrives as the text " 7 " and is stored as the integer 7, which must match
  // the row inserted just before. The money switch is dropped for this role too.
  auto sales = acc::create_user(*conn, "sam", "good pass 1", "sales", std::nullopt, true, Value(" 7 "));
  ASSERT_TRUE(sales.id) << sales.problem.value_or("");
  EXPECT_EQ(col(*sales.id, "sales_person_id"), Value(int64_t{7}));
  EXPECT_EQ(col(*sales.id, "can_see_money"), Value(int64_t{0}));
}

TEST_F(Accounts, PersonFromRowListAndOwnerCount) {
  // Added out of name order, so the sorted list below can't come from the order of insertion. The
  // switched-off bob is still listed.
  int64_t zed = add_user("zed", "manager");
  int64_t ann = add_user("Ann", "owner");
  int64_t bob = add_user("bob", "owner", 0);
  conn->execute("UPDATE users SET display_name = 'Bob B', can_remove_users = 0 WHERE id = ?", {Value(bob)});
  std::vector<std::string> order;
  for (const auto& r : acc::list_users(*conn)) order.push_back(r["username"].text());
  EXPECT_EQ(order, (std::vector<std::string>{"Ann", "bob", "zed"}));
  EXPECT_EQ(acc::active_owner_count(*conn), 1);
  // The second argument leaves one account out of the count, which answers whether an active owner
  // would remain without it. Leaving out ann gives 0 because bob is switched off; leaving out zed,
  // a manager, changes nothing.
  EXPECT_EQ(acc::active_owner_count(*conn, ann), 0);
  EXPECT_EQ(acc::active_owner_count(*conn, zed), 1);

  auto b = acc::user_from_row(*conn->execute("SELECT * FROM users WHERE id = ?", {Value(bob)}).fetchone());
  EXPECT_EQ(b.name, "Bob B");
  EXPECT_EQ(b.id, bob);
  EXPECT_FALSE(b.can("remove_users"));
  auto z = acc::user_from_row(*conn->execute("SELECT * FROM users WHERE id = ?", {Value(zed)}).fetchone());
  // With no display name stored, the user name is shown instead.
  EXPECT_EQ(z.name, "zed");
  // A row from before the later columns still reads.
  auto old = acc::user_from_row(
      *conn->execute("SELECT id, username, display_name, role, can_see_money FROM users WHERE id = ?", {Value(bob)})
           .fetchone());
  // The table holds can_remove_users = 0 for bob, but this query doesn't select that column. The
  // reader then takes the switch as on, so the same account counts as full here and not in the
  // record read above.
  EXPECT_TRUE(old.is_full());
  EXPECT_TRUE(old.sales_person_id.is_null());
}

TEST_F(Accounts, SalesGate) {
  // Id 1 is active, id 2 is switched off and id 3 doesn't exist; the checks below rely on all
  // three.
  conn->execute("INSERT INTO sales_people (id, name, active) VALUES (1, 'On', 1), (2, 'Off', 0)");
  conn->commit();
  EXPECT_TRUE(acc::sales_person_ok(*conn, Value(int64_t{1})));
  EXPECT_TRUE(acc::sales_person_ok(*conn, Value("1")));
  // Refused in turn: null, a word, a decimal, a switched-off person and an unknown id. Text passes
  // only as a whole number, so "1" is fine and "1.0" is not.
  for (const Value& bad : {Value(), Value("one"), Value("1.0"), Value(int64_t{2}), Value(int64_t{3})})
    EXPECT_FALSE(acc::sales_person_ok(*conn, bad)) << bad.repr();

  const std::string gone = "This sign-in isn't linked to an active sales person. Ask the owner.";
  acc::User on(5, "s", "S", "sales", false, false, true, Value(int64_t{1}));
  acc::User off(6, "t", "T", "sales", false, false, true, Value(int64_t{2}));
  // Linked to the switched-off person on purpose: the gate lets this one through because the role
  // isn't sales, so the link doesn't matter.
  acc::User owner(7, "o", "O", "owner", false, false, true, Value(int64_t{2}));
  // The gate answers with nothing to let the request go on, with "home" when an active sales
  // person asks for a page such as the dashboard, or with a message when the link is no good.
  EXPECT_EQ(acc::sales_gate(*conn, on, std::string("dashboard")), std::string("home"));
  EXPECT_EQ(acc::sales_gate(*conn, on, std::string("my_stock")), std::nullopt);
  EXPECT_EQ(acc::sales_gate(*conn, off, std::string("my_stock")), gone);
  EXPECT_EQ(acc::sales_gate(*conn, owner, std::string("dashboard")), std::nullopt);
}

TEST_F(Accounts, ServerOwnerIsMadeOnceAndLogged) {
  EXPECT_EQ(acc::ensure_server_owner(*conn, "short"), std::nullopt);  // refused: nothing written
  // Refused for the space in the name. The table is still empty here, so neither refusal can come
  // from an existing account.
  EXPECT_EQ(acc::ensure_server_owner(*conn, "good pass 1", std::string("the owner")), std::nullopt);
  // Counts can't be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM users") + count("SELECT COUNT(*) FROM activity_log"), 0);

  auto id = acc::ensure_server_owner(*conn, "good pass 1", std::string("  boss "));
  ASSERT_TRUE(id);
  EXPECT_EQ(col(*id, "username"), Value("boss"));
  EXPECT_EQ(col(*id, "display_name"), Value("Owner"));
  EXPECT_EQ(col(*id, "role"), Value("owner"));
  auto entry = conn->execute("SELECT user_id, username, action, target, outcome FROM activity_log").fetchall();
  ASSERT_EQ(entry.size(), 1u);
  // The text follows the column order of the SELECT. The user id is None because nobody is signed
  // in when this account is made.
  EXPECT_EQ(entry[0].to_value().repr(),
            "{'user_id': None, 'username': '(server setup)', 'action': 'Created the owner account', "
            "'target': 'boss', 'outcome': 'ok'}");
  // The call has to finish its own transaction; no commit is made here.
  EXPECT_FALSE(conn->in_transaction());
  // An account exists now, so the same call makes nothing and reports it by an empty result, not
  // an error.
  EXPECT_EQ(acc::ensure_server_owner(*conn, "good pass 1"), std::nullopt);
}

TEST_F(Accounts, ServerOwnerRaceEndsInOneAccount) {
  // A second request that passed the empty-table test before the first one
  // inserted: the unique name refuses it and nothing is logged twice.
  auto other = kr::db::Connection::open(data.data() / "kestrum.db");
  ASSERT_TRUE(acc::ensure_server_owner(*other, "good pass 1"));
  // Calls create_user directly, because ensure_server_owner would stop at its empty-table test and
  // never reach the unique name. "owner" is the name the first call used by default.
  auto late = acc::create_user(*conn, "owner", "good pass 1", "owner");
  EXPECT_FALSE(late.id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(Accounts, ActivityLogWhoPruneAndRead) {
  acc::User ann(3, "ann", "Ann A", "owner");
  acc::log(*conn, &ann, std::nullopt, "Saved order details", std::string("12"));
  acc::log(*conn, &acc::NO_SIGN_IN(), std::nullopt, "Recorded a payment");
  acc::log(*conn, nullptr, std::nullopt, "Nobody");
  // The name passed in wins over ann's own and is cut from 100 to 80 characters.
  acc::log(*conn, &ann, std::string(100, 'x'), "Sign-in failed", std::nullopt, "denied");
  conn->commit();
  auto rows = acc::recent_activity(*conn);
  ASSERT_EQ(rows.size(), 4u);
  // Entries come newest first, so index 3 is the first one written and index 0 the last.
  EXPECT_EQ(rows[3]["username"], Value("ann"));
  EXPECT_EQ(rows[3]["user_id"], Value(int64_t{3}));
  EXPECT_EQ(rows[2]["username"], Value("Owner"));
  EXPECT_TRUE(rows[2]["user_id"].is_null());
  EXPECT_TRUE(rows[1]["username"].is_null());
  EXPECT_EQ(rows[0]["username"], Value(std::string(80, 'x')));
  // One, not two: the failed sign-in was logged for ann but carries the other name, and the filter
  // goes by the stored name.
  EXPECT_EQ(acc::recent_activity(*conn, std::string("ann")).size(), 1u);
  // An empty filter counts as no filter.
  EXPECT_EQ(acc::recent_activity(*conn, std::string()).size(), 4u);
  EXPECT_EQ(acc::recent_activity(*conn, std::nullopt, 2).size(), 2u);

  // Pruning: only failed sign-ins strictly older than the cutoff go.
  conn->execute("DELETE FROM activity_log");
  // Holds the clock still to the end of the test. The cutoff worked out here and the one used by
  // the pruning must agree to the second, or the row exactly on the edge could go.
  kr::clock::Pin pin(at(1781000000));  // 2026-06-09 06:13:20 in New York
  // 90 days are 90 * 86400 = 7,776,000 seconds; the next value lies one second further back.
  const std::string cutoff = kr::clock::now_iso_plus(-90 * 86400);
  const std::string older = kr::clock::now_iso_plus(-90 * 86400 - 1);
  struct Row {
    std::string at, action, outcome;
    bool kept;
  };
  // The pairs of time and action are all different, so the count below finds one seeded row at
  // most. The denied "Saved order details" row shows that the outcome alone doesn't get an entry
  // pruned.
  const Row seeded[] = {
      {cutoff, "Sign-in failed", "denied", true},
      {older, "Sign-in failed", "denied", false},
      {older, "Sign-in code wrong", "denied", false},
      {older, "Saved order details", "denied", true},
      {older, "Signed in", "ok", true},
  };
  for (const auto& r : seeded)
    conn->execute("INSERT INTO activity_log (at, action, outcome) VALUES (?, ?, ?)",
                  {Value(r.at), Value(r.action), Value(r.outcome)});
  acc::prune_failed_sign_ins(*conn);
  conn->commit();
  for (const auto& r : seeded)
    EXPECT_EQ(
        conn->execute("SELECT COUNT(*) FROM activity_log WHERE at = ? AND action = ?", {Value(r.at), Value(r.action)})
            .scalar()
            .as_int(),
        r.kept ? 1 : 0)
        << r.action << " " << r.at;
}

}  // namespace
