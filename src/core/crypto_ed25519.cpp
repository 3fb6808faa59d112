// Ed25519 written out step by step on exact integers (OpenSSL's BIGNUM
// carries them, its EVP gives SHA-512). Speed is not the aim: a signature
// is checked only when update information is read, and the plain
// double-and-add takes a few milliseconds.
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "core/crypto.h"

namespace kr::crypto {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

// Gives a new BIGNUM holding 0, owned by the returned pointer. The arithmetic helpers start from
// one of these, so a result never overwrites an operand.
Bn fresh() {
  Bn b(BN_new());
  if (!b) throw std::bad_alloc();
  return b;
}

Bn copy(const BIGNUM* a) {
  Bn b(BN_dup(a));
  if (!b) throw std::bad_alloc();
  return b;
}

Bn word(unsigned long w) {
  Bn b = fresh();
  BN_set_word(b.get(), w);
  return b;
}

// Reads the first byte as the lowest, the order Ed25519 uses for keys, points and scalars: the
// bytes 01 02 become 0x0201, which is 513.
Bn little_endian(std::string_view bytes) {
  Bn b(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
  if (!b) throw std::bad_alloc();
  return b;
}

// Fills the high end with zeros so the width stays fixed: the number 1 becomes the byte 01
// followed by 31 zero bytes.
std::string to_32(const BIGNUM* a) {
  std::string out(32, '\0');
  BN_bn2lebinpad(a, reinterpret_cast<unsigned char*>(out.data()), 32);
  return out;
}

// Turns a 0 returned by a BIGNUM call into an exception, which ed25519_verify answers with false
// and the other public functions let through.
void check(int ok) {
  if (!ok) throw std::bad_alloc();
}

// Hashes a, b and c as one concatenated message, without separators; an argument left out adds no
// bytes.
std::string sha512(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string out(64, '\0');
  unsigned int len = 0;
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), a.data(), a.size()) != 1 || EVP_DigestUpdate(md.get(), b.data(), b.size()) != 1 ||
      EVP_DigestUpdate(md.get(), c.data(), c.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 64)
    throw std::runtime_error("SHA-512 is not available");
  return out;
}

// A point in extended coordinates: the affine x is x/z, the affine y is y/z, and t is x*y/z. z is
// never 0. Carrying t and z lets point_add work without a costly inversion.
struct Point {
  Bn x, y, z, t;
};

struct Curve {
  Bn p, l, d, i, p_minus_2, sqrt_exp;
  Point g;
};

// Field arithmetic modulo p; every result is reduced into [0, p).
struct Field {
  // Held by reference, so the curve must outlive the Field, and make_curve can fill in constants
  // that its own Field then sees.
  const Curve& k;
  // Scratch space for OpenSSL that two threads must not use at once, which is why each public call
  // builds its own Field over the shared curve.
  Ctx ctx;
  explicit Field(const Curve& curve) : k(curve), ctx(BN_CTX_new()) {
    if (!ctx) throw std::bad_alloc();
  }
  Bn mul(const BIGNUM* a, const BIGNUM* b) {
    Bn r = fresh();
    check(BN_mod_mul(r.get(), a, b, k.p.get(), ctx.get()));
    return r;
  }
  Bn add(const BIGNUM* a, const BIGNUM* b) {
    Bn r = fresh();
    check(BN_mod_add(r.get(), a, b, k.p.get(), ctx.get()));
    return r;
  }
  // The result wraps instead of going negative: 3 - 5 gives p - 2.
  Bn sub(const BIGNUM* a, const BIGNUM* b) {
    Bn r = fresh();
    check(BN_mod_sub(r.get(), a, b, k.p.get(), ctx.get()));
    return r;
  }
  Bn pow(const BIGNUM* a, const BIGNUM* e) {
    Bn r = fresh();
    check(BN_mod_exp(r.get(), a, e, k.p.get(), ctx.get()));
    return r;
  }
  // Fermat's little theorem: a^(p-2) is 1/a because p is prime. An input of 0 gives 0, not an
  // error.
  Bn inv(const BIGNUM* a) { return pow(a, k.p_minus_2.get()); }

  Point neutral() { return Point{word(0), word(1), word(1), word(0)}; }

  // One formula covers every pair of curve points, including equal points and the neutral, so
  // scalar_mul needs no special cases and doubles with it too. Neutral plus neutral: a = b = 1, c
  // = 0, d = 2, hence e = 0 and f = g = h = 2, giving (0, 4, 4, 0), which is again x = 0, y = 1.
  Point point_add(const Point& p1, const Point& p2) {
    Bn a = mul(sub(p1.y.get(), p1.x.get()).get(), sub(p2.y.get(), p2.x.get()).get());
    Bn b = mul(add(p1.y.get(), p1.x.get()).get(), add(p2.y.get(), p2.x.get()).get());
    Bn two = word(2);
    Bn c = mul(mul(mul(two.get(), p1.t.get()).get(), p2.t.get()).get(), k.d.get());
    Bn d = mul(mul(two.get(), p1.z.get()).get(), p2.z.get());
    Bn e = sub(b.get(), a.get());
    Bn f = sub(d.get(), c.get());
    Bn g = add(d.get(), c.get());
    Bn h = add(b.get(), a.get());
    return Point{mul(e.get(), f.get()), mul(g.get(), h.get()), mul(f.get(), g.get()), mul(e.get(), h.get())};
  }

  Point copy_point(const Point& p) { return Point{copy(p.x.get()), copy(p.y.get()), copy(p.z.get()), copy(p.t.get())}; }

  // Double-and-add from the lowest bit up; a scalar of 0 gives the neutral.
  Point scalar_mul(const BIGNUM* s, const Point& base) {
    Point q = neutral();
    Point p = copy_point(base);
    const int bits = BN_num_bits(s);
    for (int i = 0; i < bits; ++i) {
      // p holds 2^i times the base here. For s = 5 (binary 101), q becomes 1B at bit 0, stays at
      // bit 1 while p goes on to 4B, and ends as 5B at bit 2.
      if (BN_is_bit_set(s, i)) q = point_add(q, p);
      if (i + 1 < bits) p = point_add(p, p);
    }
    return q;
  }

  // The same point can have many z values, so coordinates can't be compared directly.
  // Cross-multiplying tests x1/z1 = x2/z2, and the same for y, without inverting.
  bool equal(const Point& p1, const Point& p2) {
    return BN_is_zero(sub(mul(p1.x.get(), p2.z.get()).get(), mul(p2.x.get(), p1.z.get()).get()).get()) &&
           BN_is_zero(sub(mul(p1.y.get(), p2.z.get()).get(), mul(p2.y.get(), p1.z.get()).get()).get());
  }

  std::string compress(const Point& pt) {
    Bn zinv = inv(pt.z.get());
    Bn x = mul(pt.x.get(), zinv.get());
    Bn y = mul(pt.y.get(), zinv.get());
    // y is below 2^255, so bit 255 is free to carry the parity of x, which tells x from -x when
    // decompress reads it back.
    if (BN_is_odd(x.get())) check(BN_set_bit(y.get(), 255));
    return to_32(y.get());
  }

  // x for y and the sign bit, or nothing when there is no such point.
  std::optional<Bn> recover_x(const BIGNUM* y, int sign) {
    if (BN_cmp(y, k.p.get()) >= 0) return std::nullopt;
    Bn one = word(1);
    Bn yy = mul(y, y);
    // The curve equation -x^2 + y^2 = 1 + d*x^2*y^2 solved for x^2: (y^2 - 1) / (d*y^2 + 1).
    Bn x2 = mul(sub(yy.get(), one.get()).get(), inv(add(mul(k.d.get(), yy.get()).get(), one.get()).get()).get());
    if (BN_is_zero(x2.get())) {
      if (sign) return std::nullopt;
      return word(0);
    }
    // As p is 5 modulo 8, this power squares to either x2 or -x2 when x2 has a root. In the second
    // case multiplying by I, whose square is -1, corrects it; if the square still differs, x2 has
    // no root.
    Bn x = pow(x2.get(), k.sqrt_exp.get());
    if (!BN_is_zero(sub(mul(x.get(), x.get()).get(), x2.get()).get())) x = mul(x.get(), k.i.get());
    if (!BN_is_zero(sub(mul(x.get(), x.get()).get(), x2.get()).get())) return std::nullopt;
    if ((BN_is_odd(x.get()) ? 1 : 0) != sign) {
      Bn neg = fresh();
      // p is odd, so p - x has the other parity, and x is not 0 here, so the result stays below p.
      check(BN_sub(neg.get(), k.p.get(), x.get()));
      x = std::move(neg);
    }
    return x;
  }

  std::optional<Point> decompress(std::string_view s) {
    if (s.size() != 32) return std::nullopt;
    Bn y = little_endian(s);
    // The sign must be read before the bit is cleared, and the bit cleared before recover_x
    // compares y with p.
    const int sign = BN_is_bit_set(y.get(), 255) ? 1 : 0;
    BN_clear_bit(y.get(), 255);
    auto x = recover_x(y.get(), sign);
    if (!x) return std::nullopt;
    Bn t = mul(x->get(), y.get());
    return Point{std::move(*x), std::move(y), word(1), std::move(t)};
  }
};

Bn from_decimal(const char* text) {
  BIGNUM* b = nullptr;
  // With a null pointer BN_dec2bn allocates the number itself, and the returned Bn takes
  // ownership.
  if (!BN_dec2bn(&b, text)) throw std::bad_alloc();
  return Bn(b);
}

Curve make_curve() {
  Curve k;
  Ctx ctx(BN_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // p = 2^255 - 19.
  k.p = fresh();
  check(BN_set_bit(k.p.get(), 255));
  check(BN_sub_word(k.p.get(), 19));
  // L = 2^252 + 27742317777372353535851937790883648493.
  k.l = from_decimal("27742317777372353535851937790883648493");
  Bn top = fresh();
  check(BN_set_bit(top.get(), 252));
  check(BN_add(k.l.get(), k.l.get(), top.get()));
  k.p_minus_2 = copy(k.p.get());
  check(BN_sub_word(k.p_minus_2.get(), 2));
  // (p + 3) / 8, the exponent of the square root candidate.
  k.sqrt_exp = copy(k.p.get());
  check(BN_add_word(k.sqrt_exp.get(), 3));
  check(BN_rshift(k.sqrt_exp.get(), k.sqrt_exp.get(), 3));
  k.d = word(0);
  k.i = word(0);
  k.g = Point{word(0), word(0), word(1), word(0)};
  // From here the order matters: inv needs p_minus_2, and recover_x needs d, sqrt_exp and i, so
  // the base point comes last.
  Field f(k);
  // d = -121665 / 121666.
  Bn minus = f.sub(word(0).get(), word(121665).get());
  k.d = f.mul(minus.get(), f.inv(word(121666).get()).get());
  // I = 2^((p - 1) / 4).
  Bn e = copy(k.p.get());
  check(BN_sub_word(e.get(), 1));
  check(BN_rshift(e.get(), e.get(), 2));
  // 2 is not a square modulo p, so 2^((p-1)/2) is -1 and this value is a square root of -1.
  k.i = f.pow(word(2).get(), e.get());
  // The base point: y = 4/5 and its even x.
  Bn gy = f.mul(word(4).get(), f.inv(word(5).get()).get());
  Bn gx = std::move(*f.recover_x(gy.get(), 0));
  Bn gt = f.mul(gx.get(), gy.get());
  k.g = Point{std::move(gx), std::move(gy), word(1), std::move(gt)};
  return k;
}

const Curve& curve() {
  // Built on first use; the language makes concurrent first callers wait for one initialisation,
  // and afterwards the curve is only read.
  static const Curve k = make_curve();
  return k;
}

Bn reduce(const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  Bn r = fresh();
  check(BN_nnmod(r.get(), a, m, ctx));
  return r;
}

struct Expanded {
  Bn a;
  std::string prefix;
};

// Splits the SHA-512 of the private key: the first half becomes the scalar a, the second the
// prefix from which ed25519_sign derives its nonce.
Expanded expand(std::string_view secret) {
  if (secret.size() != 32) throw std::invalid_argument("an Ed25519 private key is 32 bytes");
  std::string h = sha512(secret);
  Bn a = little_endian(std::string_view(h).substr(0, 32));
  // Clearing bits 0 to 2 makes a a multiple of 8, the cofactor; with bit 255 cleared and bit 254
  // set, it lies from 2^254 up to 2^255 - 8.
  for (int bit : {0, 1, 2, 255}) BN_clear_bit(a.get(), bit);
  check(BN_set_bit(a.get(), 254));
  Expanded out{std::move(a), h.substr(32)};
  wipe(h);
  return out;
}

}  // namespace

std::string ed25519_public_key(std::string_view secret) {
  Expanded e = expand(secret);
  Field f(curve());
  return f.compress(f.scalar_mul(e.a.get(), curve().g));
}

std::string ed25519_sign(std::string_view secret, std::string_view message) {
  Expanded e = expand(secret);
  const Curve& k = curve();
  Field f(k);
  const std::string pub = f.compress(f.scalar_mul(e.a.get(), k.g));
  // The nonce depends on the secret prefix and the message, so signing needs no random source. Two
  // different messages signed with one r would reveal a.
  Bn r = reduce(little_endian(sha512(e.prefix, message)).get(), k.l.get(), f.ctx.get());
  const std::string rs = f.compress(f.scalar_mul(r.get(), k.g));
  Bn h = reduce(little_endian(sha512(rs, pub, message)).get(), k.l.get(), f.ctx.get());
  Bn s = fresh();
  // S = r + h*a modulo L. Reducing by L rather than p is right because the base point has order L,
  // so multiples of L vanish in the exponent.
  check(BN_mul(s.get(), h.get(), e.a.get(), f.ctx.get()));
  check(BN_add(s.get(), s.get(), r.get()));
  s = reduce(s.get(), k.l.get(), f.ctx.get());
  wipe(e.prefix);
  return rs + to_32(s.get());
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  try {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    const Curve& k = curve();
    Field f(k);
    auto a = f.decompress(public_key);
    auto r = f.decompress(signature.substr(0, 32));
    if (!a || !r) return false;
    Bn s = little_endian(signature.substr(32));
    // Without this bound S + L would satisfy the same equation, giving a second valid signature
    // for one message.
    if (BN_cmp(s.get(), k.l.get()) >= 0) return false;
    // Hashes the received bytes of R and the key in the order ed25519_sign uses; a different order
    // would give another h.
    Bn h = reduce(little_endian(sha512(signature.substr(0, 32), public_key, message)).get(), k.l.get(), f.ctx.get());
    // Holds for a genuine signature because S*B = (r + h*a)*B = R + h*A.
    return f.equal(f.scalar_mul(s.get(), k.g), f.point_add(*r, f.scalar_mul(h.get(), *a)));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kr::crypto
