// X25519, HKDF-SHA256, AES-256-GCM and scrypt against the published
// known-answer vectors, plus the refusals the locked backups lean on.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "core/crypto.h"
#include "core/error.h"

namespace crypto = kr::crypto;

namespace {

// Meant for the literals below, as a string that isn't hex would be dereferenced with no value in
// it.
std::string from_hex(std::string_view s) { return *crypto::unhex(s); }

TEST(CryptoExchange, X25519MatchesRfc7748) {
  // Section 5.2: one scalar multiplication.
  EXPECT_EQ(crypto::hex(*crypto::x25519(from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                                        from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"))),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Section 6.1: both sides of the exchange.
  const auto alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const auto bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // The public keys are computed here and not copied from the vector, so the exchange below runs
  // on this code's own output from end to end.
  const auto alice_pub = *crypto::x25519_public_key(alice);
  const auto bob_pub = *crypto::x25519_public_key(bob);
  EXPECT_EQ(crypto::hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(crypto::hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // One expected value serves both sides: multiplying the base point by one private key and then
  // the other gives the same result in either order.
  const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
  EXPECT_EQ(crypto::hex(*crypto::x25519(alice, bob_pub)), shared);
  EXPECT_EQ(crypto::hex(*crypto::x25519(bob, alice_pub)), shared);
}

TEST(CryptoExchange, X25519RefusesWrongSizesAndSmallOrderPoints) {
  // A private key of the right size, so each refusal of an exchange below is due to the other
  // side's point.
  const auto key = crypto::random_bytes(32);
  EXPECT_FALSE(crypto::x25519_public_key(std::string(31, 'a')));
  EXPECT_FALSE(crypto::x25519(key, std::string(33, 'a')));
  // The all-zero point and the point of order 2 (u = 1) give the all-zero
  // secret for every private key.
  for (std::string pub : {std::string(32, '\0'), from_hex("01" + std::string(62, '0'))}) {
    EXPECT_FALSE(crypto::x25519(key, pub)) << crypto::hex(pub);
    // OpenSSL keeps its errors in a queue for each thread. One left behind here could later be
    // taken for the failure of an unrelated call. Peeking reads the queue without emptying it.
    EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL's error queue was left full";
  }
}

TEST(CryptoExchange, HkdfMatchesRfc5869) {
  const std::string ikm(22, '\x0b');
  // Test case 1 (a salt and info) and test case 3 (neither).
  EXPECT_EQ(crypto::hex(*crypto::hkdf_sha256(ikm, from_hex("000102030405060708090a0b0c"),
                                             from_hex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  EXPECT_EQ(crypto::hex(*crypto::hkdf_sha256(ikm, "", "", 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // HKDF counts its output blocks in a single byte from 1, so SHA-256 can give at most 255 * 32 =
  // 8160 bytes. This asks for 8161.
  EXPECT_FALSE(crypto::hkdf_sha256(ikm, "", "", 255 * 32 + 1));
}

// One known answer, with every field in hex. The sealed bytes are 16 longer than the plain ones,
// and an empty plain text seals to the tag alone.
struct GcmVector {
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plain;
  const char* sealed;  // ciphertext then tag
};

TEST(CryptoExchange, AesGcmMatchesPublishedVectors) {
  // The AES-256 cases of GCM's published test vectors (13, 14, 16).
  const GcmVector cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de"
       "657ba637b39",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7"
       "a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    const auto key = from_hex(c.key), nonce = from_hex(c.nonce), aad = from_hex(c.aad), plain = from_hex(c.plain);
    // Sealing writes through a bare pointer, so the caller must provide room for the text and the
    // tag: 16 bytes of text need 32.
    std::string sealed(plain.size() + crypto::GCM_TAG, '\0');
    crypto::aes256gcm_seal(key, nonce, aad, plain, sealed.data());
    EXPECT_EQ(crypto::hex(sealed), c.sealed);
    // Opening writes the text without its tag, so this buffer is the shorter one.
    std::string back(plain.size(), '\0');
    // Stops the test on a refusal, as the buffer would then hold nothing worth comparing.
    ASSERT_TRUE(crypto::aes256gcm_open(key, nonce, aad, sealed, back.data()));
    EXPECT_EQ(back, plain);
  }
}

TEST(CryptoExchange, AesGcmOpeningRefusesAnyChange) {
  const auto key = crypto::random_bytes(32), nonce = crypto::random_bytes(12);
  const std::string aad = "header", plain = "the plain backup";
  std::string sealed(plain.size() + crypto::GCM_TAG, '\0');
  crypto::aes256gcm_seal(key, nonce, aad, plain, sealed.data());
  std::string out(plain.size(), '\0');
  // Carries the whole set of inputs, so each case can differ from the good one in a single place
  // and its refusal can be laid to that change.
  struct Change {
    const char* what;
    std::string key, nonce, aad, sealed;
  };
  std::string flipped_text = sealed, flipped_tag = sealed, other_key = key, other_nonce = nonce;
  // The plain text is 16 bytes, so index 3 lies in the ciphertext and the last byte of the string
  // belongs to the tag.
  flipped_text[3] ^= 1;
  flipped_tag.back() ^= 0x80;
  other_key[0] ^= 1;
  other_nonce[11] ^= 1;
  const Change changes[] = {
      {"a bit of the ciphertext", key, nonce, aad, flipped_text},
      {"a bit of the tag", key, nonce, aad, flipped_tag},
      {"another key", other_key, nonce, aad, sealed},
      {"another nonce", key, other_nonce, aad, sealed},
      {"other associated data", key, nonce, "headeR", sealed},
      {"a cut tag", key, nonce, aad, sealed.substr(0, sealed.size() - 1)},
      {"less than a tag", key, nonce, aad, sealed.substr(0, 15)},
  };
  // The last case is 15 bytes, one short of a tag. The length has to be checked before the tag's
  // size is taken off, since an unsigned 15 - 16 would wrap to a huge number.
  for (const auto& c : changes) {
    // One output buffer serves all cases, because no sealed input is longer than the original.
    EXPECT_FALSE(crypto::aes256gcm_open(c.key, c.nonce, c.aad, c.sealed, out.data())) << c.what;
    EXPECT_EQ(ERR_peek_error(), 0UL) << c.what;
  }
  // 16 bytes would be a valid AES-128 key, so the size must be refused and not taken as a choice
  // of cipher. Sealing reports this by throwing, where opening returns false.
  EXPECT_THROW(crypto::aes256gcm_seal(key.substr(0, 16), nonce, aad, plain, sealed.data()), kr::Error);
}

TEST(CryptoExchange, ScryptMatchesRfc7914) {
  struct Case {
    const char* password;
    const char* salt;
    uint64_t n, r, p;
    const char* out;
  };
  // The vectors whose memory stays within 256 MiB (the fourth needs 1 GiB).
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d36"
       "28cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83ee"
       "6d8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651e"
       "40dfcf017b45575887"},
  };
  // Each vector is 64 bytes of output. scrypt works in about 128 * N * r bytes, so the last case
  // needs 128 * 16384 * 8, or 16 MiB.
  for (const auto& c : cases) EXPECT_EQ(crypto::hex(*crypto::scrypt(c.password, c.salt, c.n, c.r, c.p, 64)), c.out);
  // A bad cost comes back as an empty result, not an exception, and the check after it shows that
  // this refusal leaves OpenSSL's queue empty as well.
  EXPECT_FALSE(crypto::scrypt("x", "y", 3, 1, 1, 32)) << "N must be a power of two";
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

}  // namespace
