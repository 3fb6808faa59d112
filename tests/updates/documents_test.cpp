// Signed update documents, opened with their checks in order, and build
// stamps read into sortable versions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "core/crypto.h"
#include "core/json.h"
#include "support/update_signer.h"
#include "updates/updates.h"

namespace updates = kr::updates;
namespace crypto = kr::crypto;
using updates::Json;

namespace {

// Checks how signed update documents are made and opened, how build stamps become versions and
// which feed address applies. The refusal tests build documents that are wrong in one respect and
// compare the message, which shows how far open_signed got before it stopped. Helpers turn a
// refusal into text and sign arbitrary bytes, so that bodies the normal signer wouldn't produce
// can still carry a valid signature. The remaining tests are tables and constants that need no
// documents.
const char* DAMAGED = "The update information is damaged.";
const char* NOT_SIGNED = "That update isn't signed by Kestrum, so it won't be installed.";

// Returns "(opened)" on success so that one string comparison covers both outcomes. With no key
// given, documents signed with the test secret open. Exceptions other than UpdateError pass
// through and fail the test.
std::string refusal(const Json& doc, const std::string& key = {}) {
  try {
    updates::open_signed(doc, key);
    return "(opened)";
  } catch (const updates::UpdateError& e) {
    return e.what();
  }
}

// Signs the bytes exactly as given, without parsing or reordering them, so the body may be broken
// JSON. The signature covers LABEL followed by the body, but the label isn't stored in the
// document. Passing label = false leaves it out of the signed bytes and gives a signature that
// must not be accepted.
Json signed_doc(const std::string& body, const std::string& secret = kr::testing::update_test_secret(),
                bool label = true) {
  const std::string sig = crypto::ed25519_sign(secret, (label ? std::string(updates::LABEL) : "") + body);
  return Json{{"payload", crypto::b64url_encode(body)}, {"sig", crypto::b64url_encode(sig)}};
}

TEST(SignedDocuments, CanonicalBodySortsKeysAndEscapesNonAscii) {
  // The parser decodes the escapes, so the payload holds real characters. The canonical form must
  // escape them again in lower-case hex, with the emoji as a surrogate pair, and sort the keys at
  // every depth while array elements keep their order.
  const Json payload =
      Json::parse(R"({"b": 2, "a": "x", "n": {"z": [1, {"y": "caf\u00e9 \ud83d\ude00"}], "c": null}})");
  EXPECT_EQ(updates::canonical_body(payload),
            R"({"a":"x","b":2,"n":{"c":null,"z":[1,{"y":"caf\u00e9 \ud83d\ude00"}]}})");
  const Json doc = updates::sign(kr::testing::update_test_secret(), payload);
  EXPECT_EQ(doc.begin().key(), "payload");
  EXPECT_EQ(refusal(doc), "(opened)");
  // Comparing canonical bodies ignores the key order of the opened document and checks only its
  // content.
  EXPECT_EQ(updates::canonical_body(updates::open_signed(doc)), updates::canonical_body(payload));
}

TEST(SignedDocuments, RefusalsInTheirOrder) {
  const Json good = updates::sign(kr::testing::update_test_secret(), Json{{"kind", "feed"}, {"stamp", "x"}});
  // Copies the good document and replaces one member, so each case differs from an accepted
  // document in a single place.
  auto with = [&](const char* name, const Json& v) {
    Json d = good;
    d[name] = v;
    return d;
  };
  const std::string body = *crypto::b64url_decode(good["payload"].get<std::string>());
  const std::string sig = *crypto::b64url_decode(good["sig"].get<std::string>());
  std::string changed = good["payload"].get<std::string>();
  // The replacement is always a different character and still in the base64url alphabet. Decoding
  // therefore succeeds, and it is the signature that no longer fits.
  changed[3] = changed[3] == 'A' ? 'B' : 'A';
  const Json other_key = signed_doc(body, crypto::random_bytes(32));
  struct Case {
    const char* what;
    Json doc;
    const char* message;
  };
  // The messages show the order of the checks. Shape and base64url come first and give DAMAGED,
  // then the signature gives NOT_SIGNED, a wrong signature length included. Only after that is the
  // body read as UTF-8 and JSON: the last two cases are validly signed, so their DAMAGED can only
  // come from that later step.
  const Case cases[] = {
      {"an array", Json::array({good}), DAMAGED},
      {"no sig", Json{{"payload", good["payload"]}}, DAMAGED},
      {"a number as payload", with("payload", 5), DAMAGED},
      {"a character outside the alphabet", with("sig", good["sig"].get<std::string>() + "*"), DAMAGED},
      {"non-ASCII text", with("payload", "\xc3\xa9" + good["payload"].get<std::string>()), DAMAGED},
      {"one changed character", with("payload", changed), NOT_SIGNED},
      {"63 signature bytes", with("sig", crypto::b64url_encode(sig.substr(0, 63))), NOT_SIGNED},
      {"65 signature bytes", with("sig", crypto::b64url_encode(sig + "x")), NOT_SIGNED},
      {"signed without the label", signed_doc(body, kr::testing::update_test_secret(), false), NOT_SIGNED},
      {"another key", other_key, NOT_SIGNED},
      {"a signed body that isn't UTF-8", signed_doc("{\"a\":\"\xff\"}"), DAMAGED},
      {"a signed body that isn't JSON", signed_doc("{nope"), DAMAGED},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.doc), c.message) << c.what;

  // Padding kept or removed opens alike; a signed array comes back as it is.
  EXPECT_EQ(refusal(with("payload", crypto::b64url_encode(body, true))), "(opened)");
  // Opening doesn't require the body to be an object, so the kind and shape of the content are for
  // the caller to check.
  EXPECT_EQ(updates::open_signed(signed_doc("[1,2]")), Json::array({1, 2}));
  // A caller's key is the only one tried.
  const std::string mine = crypto::random_bytes(32);
  EXPECT_EQ(refusal(other_key, crypto::ed25519_public_key(mine)), NOT_SIGNED);
  EXPECT_EQ(refusal(signed_doc(body, mine), crypto::ed25519_public_key(mine)), "(opened)");
  // The document opens without a key but not with this one, so a given key replaces the default
  // instead of being added to it.
  EXPECT_EQ(refusal(good, crypto::ed25519_public_key(mine)), NOT_SIGNED);
}

TEST(SignedDocuments, FeedSignatureOnAManifestFails) {
  const std::string secret = kr::testing::update_test_secret();
  const Json feed = updates::sign(secret, Json{{"kind", "feed"}});
  const Json manifest = updates::sign(secret, Json{{"kind", "package"}});
  // Both halves come from the same signer and are valid on their own, but a signature counts only
  // for the body it was made for.
  EXPECT_EQ(refusal(Json{{"payload", manifest["payload"]}, {"sig", feed["sig"]}}), NOT_SIGNED);
}

TEST(BuildStamps, SortableVersions) {
  // Hours run from 1 to 12, which is why 0:55 and 13:55 are refused. Twelve is the special case:
  // 12:05 AM becomes 00:05 and 12:05 PM stays 12:05. Case and surrounding blanks don't matter, but
  // the comma, the English month name and a real calendar day do, so 29 Feb passes for the leap
  // year 2028.
  const std::pair<const char*, const char*> cases[] = {
      {"12 Oct 2026, 1:55 PM", "2026-10-12T13:55"},
      {"6 Oct 2026, 2:20 PM", "2026-10-06T14:20"},
      {"12 Oct 2026, 12:05 AM", "2026-10-12T00:05"},
      {"12 Oct 2026, 12:05 PM", "2026-10-12T12:05"},
      {"  12 oct 2026, 1:55 pm \n", "2026-10-12T13:55"},
      {"29 Feb 2028, 9:05 AM", "2028-02-29T09:05"},
      {"", nullptr},
      {"31 Feb 2026, 1:00 PM", nullptr},
      {"12 Oct 2026, 13:55 PM", nullptr},
      {"12 Oct 2026, 0:55 PM", nullptr},
      {"2026-10-12T13:55", nullptr},
      {"12 Oct 2026, 1:55 PM extra", nullptr},
      {"12 Okt 2026, 1:55 PM", nullptr},
      {"12 Oct 2026 1:55 PM", nullptr},
  };
  for (const auto& [stamp, want] : cases) {
    const auto got = updates::version_of(std::string_view(stamp));
    if (want)
      EXPECT_EQ(got.value_or("(nothing)"), want) << stamp;
    else
      EXPECT_FALSE(got) << stamp << " gave " << *got;
  }
  EXPECT_FALSE(updates::version_of(std::nullopt));
  // Versions are compared as plain text, which works because each field has a fixed width and the
  // largest unit comes first. The stamps themselves wouldn't sort: "12 Oct" comes before "6 Oct"
  // as text.
  EXPECT_LT(std::string("2026-10-06T14:20"), std::string("2026-10-12T13:55"));
}

TEST(UpdateConstants, TheFeedAddress) {
  // A missing address and an empty one both mean the built-in feed.
  EXPECT_EQ(updates::feed_url_for(nullptr), updates::BUILTIN_FEED_URL);
  EXPECT_EQ(updates::feed_url_for(""), updates::BUILTIN_FEED_URL);
  EXPECT_EQ(updates::feed_url_for("http://127.0.0.1:9/f.json"), "http://127.0.0.1:9/f.json");
  EXPECT_TRUE(std::string(updates::BUILTIN_FEED_URL).starts_with("https://"));
  EXPECT_TRUE(std::string(updates::BUILTIN_FEED_URL).ends_with("/updates/feed.json"));
  // Errors of decoding and parsing are no UpdateError, nor the reverse.
  static_assert(!std::is_base_of_v<std::invalid_argument, updates::UpdateError>);
  static_assert(std::is_base_of_v<kr::Error, updates::UpdateError>);
}

}  // namespace
