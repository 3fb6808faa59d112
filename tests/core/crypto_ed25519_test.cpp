// Ed25519: the published vectors, OpenSSL's own Ed25519 as an oracle on
// random keys and messages, and the acceptance rule's refusals.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "core/crypto.h"

namespace crypto = kr::crypto;

namespace {

// The result of unhex is dereferenced unchecked, so pass only literals known to be valid hex.
std::string ed_bytes(std::string_view s) { return *crypto::unhex(s); }

// OpenSSL's Ed25519, for comparison only.
std::string openssl_sign(const std::string& secret, const std::string& message) {
  // The raw private key is the 32-byte seed; OpenSSL derives the scalar and the public key from
  // it.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(secret.data()), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig(64, '\0');
  // In and out: the room in sig on entry, the bytes written on return.
  size_t len = 64;
  // No digest is named because Ed25519 does its own SHA-512 hashing. It also takes the message in
  // a single call, so there is no update step between this and EVP_DigestSign.
  EXPECT_EQ(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()),
            1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return sig;
}

bool openssl_verify(const std::string& pub, const std::string& message, const std::string& sig) {
  EVP_PKEY* key =
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(pub.data()), 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
  // Only 1 means a good signature. A mismatch gives 0 and other errors may give a negative number,
  // which would read as true without the comparison.
  const bool ok = EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

// A 32-byte little-endian number plus or minus another, as 32 bytes (the
// caller keeps it below 2^256).
std::string le_add(const std::string& a, const char* decimal_b) {
  // Ed25519 stores its scalars with the lowest byte first, hence the little-endian conversions in
  // and out.
  BIGNUM* x = BN_lebin2bn(reinterpret_cast<const unsigned char*>(a.data()), 32, nullptr);
  BIGNUM* y = nullptr;
  // With y null, BN_dec2bn allocates the number itself, so it is freed here along with x.
  BN_dec2bn(&y, decimal_b);
  BN_add(x, x, y);
  std::string out(32, '\0');
  // Pads with zeros up to 32 bytes and returns -1 when the sum needs more, so a caller that breaks
  // the size limit fails the test.
  EXPECT_EQ(BN_bn2lebinpad(x, reinterpret_cast<unsigned char*>(out.data()), 32), 32);
  BN_free(x);
  BN_free(y);
  return out;
}

// The order of the base point B, a little above 2^252: [L]B is the neutral element, so adding L to
// a scalar doesn't change the point it gives. A valid S must be below it.
const char* L_DECIMAL = "7237005577332262213973186563042994240857116359379907606001950938285454250989";

// Each vector is checked from the seed up: the public key, then the signature, then verification
// of the published bytes. The messages are 0, 1, 2 and 64 bytes long.
TEST(Ed25519, Rfc8032VectorsSignAndVerify) {
  struct Case {
    const char* secret;
    const char* pub;
    const char* message;
    const char* sig;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "e"
       "b00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
       "d"
       "c027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17"
       "a"
       "d9bef1177331a704"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret);
    const std::string secret = ed_bytes(c.secret), message = ed_bytes(c.message);
    EXPECT_EQ(crypto::hex(crypto::ed25519_public_key(secret)), c.pub);
    const std::string sig = crypto::ed25519_sign(secret, message);
    EXPECT_EQ(crypto::hex(sig), c.sig);
    EXPECT_EQ(crypto::ed25519_sign(secret, message), sig);  // deterministic
    EXPECT_TRUE(crypto::ed25519_verify(ed_bytes(c.pub), message, ed_bytes(c.sig)));
  }
}

TEST(Ed25519, AgreesWithOpenSslByteForByte) {
  for (int i = 0; i < 12; ++i) {
    const std::string secret = crypto::random_bytes(32);
    // Lengths run from 0 to 11 * 37 = 407 bytes, so the hashed input falls on both sides of
    // SHA-512's 128-byte blocks.
    const std::string message = crypto::random_bytes(static_cast<size_t>(i * 37));
    const std::string pub = crypto::ed25519_public_key(secret);
    const std::string ours = crypto::ed25519_sign(secret, message);
    const std::string theirs = openssl_sign(secret, message);
    // Ed25519 draws no random number when signing, so two correct signers must agree on the bytes,
    // not just accept each other's signatures.
    EXPECT_EQ(crypto::hex(ours), crypto::hex(theirs));
    EXPECT_TRUE(openssl_verify(pub, message, ours));
    EXPECT_TRUE(crypto::ed25519_verify(pub, message, theirs));
  }
}

TEST(Ed25519, AnyChangedBitOrWrongLengthFails) {
  const std::string secret = crypto::random_bytes(32);
  const std::string message = "the update feed";
  const std::string pub = crypto::ed25519_public_key(secret);
  const std::string sig = crypto::ed25519_sign(secret, message);
  // The untouched signature has to pass first, or the refusals below would prove nothing.
  ASSERT_TRUE(crypto::ed25519_verify(pub, message, sig));
  // Takes its string by value, so every case starts from the unchanged original with a single bit
  // flipped.
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 1);
    return s;
  };
  EXPECT_FALSE(crypto::ed25519_verify(pub, flipped(message, 3), sig));
  EXPECT_FALSE(crypto::ed25519_verify(pub, message, flipped(sig, 5)));   // R
  EXPECT_FALSE(crypto::ed25519_verify(pub, message, flipped(sig, 40)));  // S
  EXPECT_FALSE(crypto::ed25519_verify(flipped(pub, 0), message, sig));
  EXPECT_FALSE(crypto::ed25519_verify(pub.substr(0, 31), message, sig));
  EXPECT_FALSE(crypto::ed25519_verify(pub + "x", message, sig));
  EXPECT_FALSE(crypto::ed25519_verify(pub, message, sig.substr(0, 63)));
  EXPECT_FALSE(crypto::ed25519_verify(pub, message, sig + "x"));
  EXPECT_FALSE(crypto::ed25519_verify("", "", ""));
}

TEST(Ed25519, ScalarOfLOrMoreIsRefusedEvenWhereTheEquationHolds) {
  // S + L satisfies the group equation as well as S does.
  for (int i = 0; i < 8; ++i) {
    const std::string secret = crypto::random_bytes(32);
    // The message stays the same and signing is deterministic, so a different S can only come from
    // the fresh key of each round.
    const std::string sig = crypto::ed25519_sign(secret, "m");
    const std::string s = sig.substr(32);
    if (static_cast<unsigned char>(s[31]) >= 0x10) continue;  // S + L would not fit in 32 bytes
    // Since [S + L]B = [S]B, only the range check on S can refuse this signature. Without it, one
    // message would have two accepted signatures under the same key.
    EXPECT_FALSE(
        crypto::ed25519_verify(crypto::ed25519_public_key(secret), "m", sig.substr(0, 32) + le_add(s, L_DECIMAL)));
    return;
  }
  ADD_FAILURE() << "no signature with room for S + L";
}

TEST(Ed25519, PointEncodingsAtTheEdges) {
  // A = the neutral element (y = 1): [S]B = R holds for R = [r]B, S = r,
  // whatever the message, and small-order points are accepted.
  const std::string secret = crypto::random_bytes(32);
  // The public key is [r]B for the scalar r that the seed gives, so it can stand in as the R half
  // of a signature whose r is known.
  const std::string r_point = crypto::ed25519_public_key(secret);
  std::string h(64, '\0');
  unsigned int len = 0;
  // Repeats the key derivation by hand to get that scalar: the first 32 bytes of the seed's
  // SHA-512, then the fixed bits set below.
  EVP_Digest(secret.data(), 32, reinterpret_cast<unsigned char*>(h.data()), &len, EVP_sha512(), nullptr);
  std::string a = h.substr(0, 32);
  // Clears the low three bits, which makes the scalar a multiple of 8.
  a[0] = static_cast<char>(a[0] & 0xf8);
  // Clears bit 255 and sets bit 254, so the scalar is at least 2^254.
  a[31] = static_cast<char>((a[31] & 0x7f) | 0x40);
  BIGNUM* n = BN_lebin2bn(reinterpret_cast<const unsigned char*>(a.data()), 32, nullptr);
  BIGNUM* l = nullptr;
  BN_dec2bn(&l, L_DECIMAL);
  BN_CTX* ctx = BN_CTX_new();
  // That is above L, so the scalar as it stands would be refused as S. Its remainder modulo L
  // gives the same point and is in range.
  BN_nnmod(n, n, l, ctx);
  std::string s(32, '\0');
  BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(s.data()), 32);
  BN_free(n);
  BN_free(l);
  BN_CTX_free(ctx);

  std::string neutral(32, '\0');
  // The lowest byte comes first, so this is y = 1 with the sign bit clear.
  neutral[0] = 1;
  EXPECT_TRUE(crypto::ed25519_verify(neutral, "any message", r_point + s));
  std::string neutral_signed = neutral;
  // The last byte was zero, so only the sign bit changes. Zero has no negative, so this is a
  // second spelling of the same point and must be refused.
  neutral_signed[31] = static_cast<char>(0x80);  // x = 0 with the sign bit set
  EXPECT_FALSE(crypto::ed25519_verify(neutral_signed, "any message", r_point + s));

  // y = p (19 below 2^255), the non-canonical form of y = 0, and y = p + 1.
  const std::string p = ed_bytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // Reduced modulo p this is y = 1, the neutral element accepted above. A decoder that reduced
  // instead of refusing would let the same signature pass.
  const std::string p_plus_1 = ed_bytes("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(crypto::ed25519_verify(p, "any message", r_point + s));
  EXPECT_FALSE(crypto::ed25519_verify(p_plus_1, "any message", r_point + s));
  // The same rule for the R half: p is put in its place, under an ordinary public key.
  EXPECT_FALSE(crypto::ed25519_verify(r_point, "any message", p + s));
}

TEST(Ed25519, PrivateKeyOfTheWrongLengthIsAValueError) {
  for (size_t n : {0, 31, 33}) {
    const std::string key(n, 'k');
    // The plus turns each lambda into a plain function pointer. Every lambda has a type of its
    // own, and a braced list to loop over needs one common type.
    for (auto call : {+[](const std::string& k) { crypto::ed25519_public_key(k); },
                      +[](const std::string& k) { crypto::ed25519_sign(k, "m"); }}) {
      // Caught by hand instead of with EXPECT_THROW so that the message can be compared too; the
      // failure line is reached only when the call returns.
      try {
        call(key);
        ADD_FAILURE() << n;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "an Ed25519 private key is 32 bytes");
      }
    }
  }
}

}  // namespace
