/*
 * Checks how secrets are kept at rest, from the Fernet token format up to the rewriting of a
 * database's stored values. Each test that needs a data key builds a Folder first, which settles
 * the data folder and clears KR_DATA_KEY; setting that variable later in a test plays the part of
 * a server. The key in force decides the stored form: lock() writes "key1:" and a token when there
 * is one, and "b64:" when there is none. Environment and data folder belong to the whole process,
 * so the order in which these helpers are made and destroyed matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/crypto.h"
#include "core/json.h"
#include "core/log.h"
#include "db/connection.h"
#include "paths/paths.h"
#include "secrets/secrets.h"
#include "support/testing.h"

namespace secrets = kr::secrets;
namespace fernet = kr::secrets::fernet;
namespace fs = std::filesystem;
using kr::Value;
using kr::testing::EnvVar;
using kr::testing::read_file;
using kr::testing::write_file;

namespace {

const char* kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
// Belongs with the key above, the text "hello", and the time and IV used in PublishedVectors;
// changing one of them breaks the match.
const char* kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

// Has no spaces at either end, because data_key() trims the variable before using it.
const std::string kServerKey = "a-server-data-key-of-more-than-32-characters";

// A data folder whose own key file is used, or (no_key) one where no key file
// can ever be made, as on a copy without a data key.
struct Folder {
  // With no_key, the data folder is placed beneath a plain file, so creating it must fail and no
  // key file can be written. load() is needed to pick up the changed KR_DATA_DIR.
  explicit Folder(bool no_key = false) {
    if (no_key) {
      write_file(dir.path() / "blocked", "a file, not a folder");
      data.emplace("KR_DATA_DIR", (dir.path() / "blocked" / "data").string());
      kr::paths::load();
    }
  }
  // The variable has to be put back before load() reads it. Left to the ordinary destruction of
  // members, that would happen after this body, and the paths would still point into the blocked
  // folder.
  ~Folder() {
    data.reset();
    kr::paths::load();
  }
  fs::path keyfile() const { return kr::paths::data_dir() / secrets::KEYFILE_NAME; }
  // Unsets the variable, so a key set on the machine running the tests can't take the place of the
  // key file.
  EnvVar env_key{"KR_DATA_KEY", std::nullopt};
  kr::testing::DataDir dir;
  // Empty unless no_key was asked for; optional so that the destructor can end it early.
  std::optional<EnvVar> data;
};

// Makes only the two tables these tests work on. The path follows the current data folder, so a
// Folder must be alive when this is called.
std::unique_ptr<kr::db::Connection> secrets_db() {
  auto c = kr::db::Connection::open(kr::paths::data_dir() / "kestrum.db");
  c->execute("CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT)");
  c->execute("CREATE TABLE IF NOT EXISTS users (id INTEGER PRIMARY KEY, mfa_secret TEXT)");
  return c;
}

std::string meta(kr::db::Connection& c, const std::string& k) {
  return c.execute("SELECT v FROM meta WHERE k = ?", {Value(k)}).scalar().str();
}

}  // namespace

TEST(Fernet, PublishedVectors) {
  std::string iv;
  // The IV is the bytes 0 to 15. Time and IV are passed in because encrypt() picks new ones on
  // each call and its result can't be compared with a fixed token.
  for (int i = 0; i < 16; ++i) iv += static_cast<char>(i);
  // 1985-10-26T01:20:00-07:00
  EXPECT_EQ(fernet::encrypt_at(kVectorKey, "hello", 499162800, iv), kVectorToken);
  // The token is dated 1985 and still opens: decrypt() sets no limit on age.
  EXPECT_EQ(fernet::decrypt(kVectorKey, kVectorToken), "hello");

  // Among these are the good token with text after its padding, with characters outside the
  // alphabet put in, and with "/" and "+" put in. All must fail, whereas "b64:" values skip stray
  // characters.
  const char* invalid[] = {
      "gAAAAAAdwJ6xAAECAwQFBgcICQoLDA0OD3HkMATM5lFqGaerZ-fWPAl1-szkFVzXTuGb4hR8AKtwcaX1YdykQUFBQUFBQUFBQQ==",
      "gAAAAAAdwJ6xAAECAwQFBgcICQoLDA0OD3HkMATM5lFqGaerZ-fWPA==",
      "%%%%%%%%%%%%%AECAwQFBgcICQoLDA0OD3HkMATM5lFqGaerZ-fWPAl1-szkFVzXTuGb4hR8AKtwcaX1YdykRtfsH-p1YsUD2Q==",
      "gAAAAAAdwJ6xAAECAwQFBgcICQoLDA0OD3HkMATM5lFqGaerZ-fWPOm73QeoCk9uGib28Xe5vz6oxq5nmxbx_v7mrfyudzUm",
      "gAAAAAAdwJ6xAAECAwQFBgcICQoLDA0ODz4LEpdELGQAad7aNEHbf-JkLPIpuiYRLQ3RtXatOYREu2FWke6CnJNYIbkuKNqOhw==",
      "gAAAAAAdwJ6xBQECAwQFBgcICQoLDA0OD3HkMATM5lFqGaerZ-fWPAkLhFLHpGtDBRLRTZeUfWgHSv49TF2AUEZ1TIvcZjK1zQ==",
      "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA=="
      "trailingdata",
      "*gAAAAAAdwJ6wAAECAwQFBgcI!CQoLDA0ODy021?cpGVWKZ_eEwC@GM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==",
      "gAAAAAAdwJ6wAAEC/AwQFBgcICQoLDA0ODy+021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==",
      "",
  };
  for (const char* token : invalid) EXPECT_EQ(fernet::decrypt(kVectorKey, token), std::nullopt) << token;
  // The right token under another key fails its check too.
  EXPECT_EQ(fernet::decrypt(kr::crypto::b64url_encode(std::string(32, 'k'), true), kVectorToken), std::nullopt);
  // A malformed key throws, while a bad token only gives nullopt.
  EXPECT_THROW(fernet::decrypt("short", kVectorToken), kr::Error);
}

TEST(Fernet, RoundTripWithFreshTimeAndIv) {
  std::string key = kr::crypto::b64url_encode(kr::crypto::random_bytes(32), true);
  // Covers empty data, a single byte, exactly one 16-byte cipher block, which the padding extends
  // by a whole further block, and text with multi-byte characters.
  for (std::string data :
       {std::string(), std::string("x"), std::string(16, 'a'), std::string("p\xc3\xa4ss \xe2\x82\xac")}) {
    std::string a = fernet::encrypt(key, data), b = fernet::encrypt(key, data);
    // A fresh IV makes two tokens of the same data differ, so tokens can't be compared to see
    // whether two secrets are equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(fernet::decrypt(key, a), data);
    EXPECT_EQ(fernet::decrypt(key, b), data);
  }
}

TEST(DataKey, FromTheEnvironmentWhenLongEnough) {
  Folder f;
  {
    // The white space around the key must be trimmed off. The inner scope ends this setting before
    // the short key is tried.
    EnvVar k("KR_DATA_KEY", "  \n" + kServerKey + "\t\n");
    EXPECT_EQ(secrets::data_key(), kServerKey);
    EXPECT_TRUE(secrets::key_travels());
    EXPECT_FALSE(fs::exists(f.keyfile())) << "a server key means no key file";
  }
  // 31 characters is no key: the desktop's own key file is used instead.
  EnvVar k("KR_DATA_KEY", std::string(31, 'k'));
  EXPECT_FALSE(secrets::key_travels());
  auto key = secrets::data_key();
  ASSERT_TRUE(key);
  // The short value must not be used in spite of its length; the key comes from the file made at
  // this point.
  EXPECT_NE(*key, std::string(31, 'k'));
  EXPECT_TRUE(fs::exists(f.keyfile()));
}

TEST(DataKey, KeyFileMadeOncePrivateAndNeverReplaced) {
  Folder f;
  fs::remove_all(kr::paths::data_dir());  // a missing data folder is made first
  auto key = secrets::data_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // The file ends in a newline that isn't part of the key, so reading has to take it off.
  EXPECT_EQ(read_file(f.keyfile()), *key + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.keyfile().c_str(), &st), 0);
  // Only the owner may read and write the file; the mask leaves out the bits for the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 1u) << "the temporary name is gone";
  for (const auto& e : fs::directory_iterator(kr::paths::data_dir()))
    EXPECT_EQ(e.path().filename(), secrets::KEYFILE_NAME) << "stray file left: " << e.path();
  // A second call reads the file back instead of making another key.
  EXPECT_EQ(secrets::data_key(), key);

  // Replaced by another valid key: the new one is used.
  std::string other(40, 'Q');
  write_file(f.keyfile(), other + "\n");
  EXPECT_EQ(secrets::data_key(), other);

  // Damaged or not UTF-8: no key, a warning naming only the path, and the
  // file is left as it is.
  kr::log::setup(f.dir.path() / "test.log", false);
  // The first is too short; the second is long enough but isn't UTF-8.
  for (std::string bad : {std::string("0123456789"), std::string(40, '\xff')}) {
    write_file(f.keyfile(), bad);
    EXPECT_EQ(secrets::data_key(), std::nullopt);
    // Asked twice because a failed read must not lead the next call to make a new key: that would
    // overwrite the file and leave everything locked under the old key unreadable.
    EXPECT_EQ(secrets::data_key(), std::nullopt);
    EXPECT_EQ(read_file(f.keyfile()), bad);
  }
  // Closed first, so that the log is complete when it is read back.
  kr::log::shutdown();
  std::string logged = read_file(f.dir.path() / "test.log");
  EXPECT_NE(logged.find("WARNING the data key file can't be read or is damaged: " + f.keyfile().string()),
            std::string::npos);
  // The damaged file's content may be part of a real key, so it must not reach the log.
  EXPECT_EQ(logged.find("0123456789"), std::string::npos);
}

TEST(DataKey, ThreadsAndProcessesAgreeOnOneKey) {
  // A race may go well by luck, so it is run five times, each in a new folder without a key file.
  for (int round = 0; round < 5; ++round) {
    Folder f;
    // Two processes race to make the key; each reports what it got.
    int ready[2], out[2][2];
    // The children wait on this pipe until both exist; each sends its key back through its own
    // pipe in out.
    ASSERT_EQ(::pipe(ready), 0);
    pid_t kids[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(::pipe(out[i]), 0);
      kids[i] = ::fork();
      ASSERT_GE(kids[i], 0);
      // The child leaves through _exit on every path, so the test's destructors and the exit
      // handlers don't run a second time in it.
      if (kids[i] == 0) {
        char go;
        ::close(ready[1]);
        // Each child takes one of the two bytes written by the parent. It has closed its own copy
        // of the write end, so if the parent dies the read returns 0 instead of waiting for ever.
        if (::read(ready[0], &go, 1) != 1) ::_exit(3);
        auto key = secrets::data_key();
        // "none" is sent when there is no key, which then fails the check for 64 characters.
        std::string k = key.value_or("none");
        ssize_t w = ::write(out[i][1], k.data(), k.size());
        ::_exit(w == static_cast<ssize_t>(k.size()) ? 0 : 4);
      }
      ::close(out[i][1]);
    }
    ::close(ready[0]);
    ASSERT_EQ(::write(ready[1], "gg", 2), 2);  // both start at once
    ::close(ready[1]);
    std::string got[2];
    for (int i = 0; i < 2; ++i) {
      // Reading ends when the child exits and its write end closes. The parent closed its own copy
      // right after the fork; otherwise this loop would never see the end.
      char buf[128];
      ssize_t n;
      while ((n = ::read(out[i][0], buf, sizeof buf)) > 0) got[i].append(buf, static_cast<size_t>(n));
      ::close(out[i][0]);
      int status = 0;
      ::waitpid(kids[i], &status, 0);
      // 3 means the start byte never came, 4 that the key wasn't written in full.
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(got[0].size(), 64u);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(read_file(f.keyfile()), got[0] + "\n");
    // And threads of this process read the same key.
    std::vector<std::thread> ts;
    // Sized before the threads start, so each writes to its own element and no lock is needed.
    std::vector<std::optional<std::string>> seen(6);
    for (size_t t = 0; t < seen.size(); ++t) ts.emplace_back([&, t] { seen[t] = secrets::data_key(); });
    for (auto& t : ts) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, got[0]);
  }
}

TEST(LockedSecrets, WithAndWithoutADataKey) {
  {
    Folder f;
    // Locking the same text twice gives different values, and both must open.
    std::string a = secrets::lock("p\xc3\xa4ss"), b = secrets::lock("p\xc3\xa4ss");
    EXPECT_TRUE(a.starts_with("key1:"));
    EXPECT_NE(a, b);
    EXPECT_EQ(secrets::unlock(a), "p\xc3\xa4ss");
    EXPECT_EQ(secrets::unlock(b), "p\xc3\xa4ss");
    EXPECT_FALSE(secrets::locked_away(a));
    // An empty secret reads back as nothing usable, the same as an unreadable one.
    std::string empty = secrets::lock("");
    EXPECT_EQ(secrets::unlock(empty), "");
    EXPECT_TRUE(secrets::locked_away(empty));

    // Another data key: unreadable and locked away.
    EnvVar k("KR_DATA_KEY", kServerKey);
    EXPECT_EQ(secrets::unlock(a), "");
    EXPECT_TRUE(secrets::locked_away(a));
  }
  // Made after the first Folder's scope has ended, since both change the same process-wide
  // settings.
  Folder none(true);
  EXPECT_EQ(secrets::data_key(), std::nullopt);
  // Without a key the secret is only encoded: 5 bytes become 8 characters, the last of them
  // padding.
  EXPECT_EQ(secrets::lock("p\xc3\xa4ss"), "b64:cMOkc3M=");
  EXPECT_EQ(secrets::lock(""), "b64:");
  EXPECT_EQ(secrets::unlock("b64:cMOkc3M="), "p\xc3\xa4ss");
  EXPECT_TRUE(secrets::locked_away("key1:gAAAAAAdwJ6w"));  // no key at all
}

TEST(LockedSecrets, UnlockNeverThrowsAndAnswersEmpty) {
  Folder f;
  // away is true only for "key1:" values that don't open. Other damaged or unknown values also
  // unlock to an empty string but don't count as locked away. Prefixes are matched by exact letter
  // case, so "KEY1:" is unknown.
  struct Case {
    std::string stored, want;
    bool away;
  } cases[] = {
      {"b64:aGVsbG8=", "hello", false},
      {"b64:aGVs*bG8=\n", "hello", false},  // characters outside the alphabet are skipped
      {"b64:aGVsbG8", "", false},           // wrong padding
      {"b64:aGVsbA=x", "", false},
      {"b64:/w==", "", false},          // not UTF-8
      {"b64:aGVs\xc3\xa9", "", false},  // not ASCII
      {"dpapi:aGVsbG8=", "", false},
      {"hello", "", false},
      {"rot13:aGVsbG8=", "", false},
      {"KEY1:aGVsbG8=", "", false},
      {"key1:not a token", "", true},
      {"key1:\xc3\xa9", "", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secrets::unlock(c.stored), c.want) << c.stored;
    EXPECT_EQ(secrets::locked_away(c.stored), c.away) << c.stored;
  }
}

TEST(MfaSecrets, LockedOnlyWhereTheKeyTravels) {
  Folder f;  // a desktop with its key file
  std::string desktop_locked = secrets::lock("JBFHX9CSUMMI2IFV");
  // The key file stays on this desktop, so key_travels() is false and the secret is handed back as
  // it is.
  EXPECT_EQ(secrets::lock_mfa("JBFHX9CSUMMI2IFV"), "JBFHX9CSUMMI2IFV");
  // Text without a prefix is taken as the secret itself, where unlock() would answer with an empty
  // string.
  EXPECT_EQ(secrets::mfa_secret("JBFHX9CSUMMI2IFV"), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(secrets::mfa_secret("b64:SkJTV1k="), "JBSWY");
  EXPECT_EQ(secrets::mfa_secret(desktop_locked), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(secrets::mfa_secret(""), "");

  auto c = secrets_db();
  c->execute("INSERT INTO users (id, mfa_secret) VALUES (1, ?), (2, ?), (3, 'PLAIN'), (4, NULL)",
             {Value(desktop_locked), Value("key1:damaged")});
  // Counts only row 1, which opens and is saved as plain text. The damaged row keeps its value,
  // and the plain and null rows need no change.
  EXPECT_EQ(secrets::unlock_mfa_for_moving(*c), 1);
  EXPECT_EQ(c->execute("SELECT mfa_secret FROM users WHERE id = 1").scalar(), Value("JBFHX9CSUMMI2IFV"));
  EXPECT_EQ(c->execute("SELECT mfa_secret FROM users WHERE id = 2").scalar(), Value("key1:damaged"));

  // The variable wins over the key file from here on, so tokens made above no longer open.
  EnvVar k("KR_DATA_KEY", kServerKey);  // a server
  std::string server_locked = secrets::lock_mfa("JBFHX9CSUMMI2IFV");
  EXPECT_TRUE(server_locked.starts_with("key1:"));
  EXPECT_EQ(secrets::mfa_secret(server_locked), "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(secrets::mfa_secret(desktop_locked), "") << "saved under another key";
  EXPECT_EQ(secrets::lock_mfa(""), "");
  c->execute("UPDATE users SET mfa_secret = ? WHERE id = 1", {Value(server_locked)});
  // Where the key travels nothing has to be opened for a move, so the row stays locked.
  EXPECT_EQ(secrets::unlock_mfa_for_moving(*c), 0);
  EXPECT_EQ(c->execute("SELECT mfa_secret FROM users WHERE id = 1").scalar(), Value(server_locked));

  // An older database without the users table.
  auto bare = kr::db::Connection::open_memory();
  // Laid over the server key, under which the answer would be 0 with or without a users table.
  // Locals end in reverse order, so the variable is put back step by step.
  EnvVar desk("KR_DATA_KEY", std::nullopt);
  EXPECT_EQ(secrets::unlock_mfa_for_moving(*bare), 0);
}

TEST(Relock, RewritesExactlyTheLightlyStoredSecrets) {
  Folder f;
  auto c = secrets_db();
  // Already locked, so it has to survive unchanged; locking it again would produce a different
  // token.
  std::string ez_locked = secrets::lock("ez-key");
  c->execute("INSERT INTO meta (k, v) VALUES ('email_password', 'b64:bWFpbA==')");
  c->execute("INSERT INTO meta (k, v) VALUES ('woo_settings', ?)",
             {Value("{\"url\": \"https://shop.example\", \"key\": \"ck_1\", \"secret\": \"b64:Y3NfMQ==\", "
                    "\"name\": \"Caf\\u00e9\", \"n\": 1.0}")});
  // This row and the next two hold a list, text that isn't JSON and a bare string. None is an
  // object with a secret in it, so they are left alone.
  c->execute("INSERT INTO meta (k, v) VALUES ('woo_settings:2', '[\"b64:Y3NfMQ==\"]')");
  c->execute("INSERT INTO meta (k, v) VALUES ('woo_settings:3', 'not json')");
  c->execute("INSERT INTO meta (k, v) VALUES ('woo_settings:4', '\"b64:Y3NfMQ==\"')");
  c->execute("INSERT INTO meta (k, v) VALUES ('ezformz_settings', ?)",
             {Value("{\"key\": \"" + ez_locked + "\", \"on\": true}")});
  // The same light form under a name that relock() doesn't handle.
  c->execute("INSERT INTO meta (k, v) VALUES ('other', 'b64:bWFpbA==')");
  c->execute("INSERT INTO users (id, mfa_secret) VALUES (1, 'b64:SkJTV1k='), (2, 'PLAIN')");
  c->commit();

  // The two are the mail password and the secret inside woo_settings.
  EXPECT_EQ(secrets::relock(*c), 2);  // on a desktop no 2-step secret is touched
  EXPECT_TRUE(c->in_transaction()) << "the caller commits";
  c->commit();
  std::string mail = meta(*c, "email_password");
  EXPECT_TRUE(mail.starts_with("key1:"));
  EXPECT_EQ(secrets::unlock(mail), "mail");
  // The new token can't be known in advance, so it is read out first and then put into the full
  // text expected below.
  auto woo = kr::json::parse(meta(*c, "woo_settings"));
  ASSERT_TRUE(woo);
  std::string secret = (*woo)["secret"].get<std::string>();
  EXPECT_EQ(secrets::unlock(secret), "cs_1");
  // Written back as Python writes JSON: same order, ", " and ": ", non-ASCII escaped.
  EXPECT_EQ(meta(*c, "woo_settings"), "{\"url\": \"https://shop.example\", \"key\": \"ck_1\", \"secret\": \"" + secret +
                                          "\", \"name\": \"Caf\\u00e9\", \"n\": 1.0}");
  EXPECT_EQ(meta(*c, "woo_settings:2"), "[\"b64:Y3NfMQ==\"]");
  EXPECT_EQ(meta(*c, "woo_settings:3"), "not json");
  EXPECT_EQ(meta(*c, "ezformz_settings"), "{\"key\": \"" + ez_locked + "\", \"on\": true}");
  EXPECT_EQ(meta(*c, "other"), "b64:bWFpbA==");
  EXPECT_EQ(c->execute("SELECT mfa_secret FROM users WHERE id = 1").scalar(), Value("b64:SkJTV1k="));
  EXPECT_EQ(secrets::relock(*c), 0) << "a second run finds nothing left";

  // On a server the 2-step secrets not yet locked are locked too.
  EnvVar k("KR_DATA_KEY", kServerKey);
  // Here the two are the users' secrets, one encoded and one plain. The settings already start
  // with "key1:" and are passed over, though this key can't open them.
  EXPECT_EQ(secrets::relock(*c), 2);
  for (int id : {1, 2}) {
    std::string saved = c->execute("SELECT mfa_secret FROM users WHERE id = ?", {Value(id)}).scalar().str();
    EXPECT_TRUE(saved.starts_with("key1:"));
    // The encoded secret is opened before it is locked, so it reads back as "JBSWY" and not as its
    // "b64:" text.
    EXPECT_EQ(secrets::mfa_secret(saved), id == 1 ? "JBSWY" : "PLAIN");
  }
  EXPECT_EQ(secrets::relock(*c), 0);
}

TEST(Relock, NothingWithoutADataKey) {
  Folder none(true);
  auto c = kr::db::Connection::open_memory();
  c->execute("CREATE TABLE meta (k TEXT PRIMARY KEY, v TEXT)");
  c->execute("INSERT INTO meta (k, v) VALUES ('email_password', 'b64:bWFpbA==')");
  // Without a key, locking would only give the "b64:" form again, so nothing is rewritten or
  // counted.
  EXPECT_EQ(secrets::relock(*c), 0);
  EXPECT_EQ(meta(*c, "email_password"), "b64:bWFpbA==");
}
