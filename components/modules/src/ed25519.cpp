#include "wordmere/modules/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace wordmere::modules {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
    return Bn(BN_new());
}

// A little-endian 32-byte number, optionally without its top bit.
Bn from_le(std::span<const std::byte> bytes, bool clear_top) {
    std::array<unsigned char, 32> le{};
    for (std::size_t i = 0; i < 32; ++i)
        le[i] = static_cast<unsigned char>(bytes[i]);
    if (clear_top) le[31] &= 0x7f;
    return Bn(BN_lebin2bn(le.data(), 32, nullptr));
}

// The field and curve constants of edwards25519, made once.
struct Curve {
    Bn p, d, l;
    Curve() : p(bn()), d(bn()), l(bn()) {
        std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
        BIGNUM* raw = nullptr;
        // p = 2^255 - 19
        BN_set_bit(p.get(), 255);
        BN_sub_word(p.get(), 19);
        // d = -121665 / 121666 mod p
        Bn num = bn(), den = bn();
        BN_set_word(num.get(), 121665);
        BN_sub(num.get(), p.get(), num.get());
        BN_set_word(den.get(), 121666);
        BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get());
        BN_mod_mul(d.get(), num.get(), den.get(), p.get(), ctx.get());
        // l = 2^252 + 27742317777372353535851937790883648493
        BN_dec2bn(&raw, "27742317777372353535851937790883648493");
        Bn tail(raw);
        BN_set_bit(l.get(), 252);
        BN_add(l.get(), l.get(), tail.get());
    }
};

const Curve& curve() {
    static const Curve c;
    return c;
}

struct Point {
    Bn x, y;
};

// Affine addition on -x^2 + y^2 = 1 + d x^2 y^2; complete, as d is not a square.
bool add(const Point& a, const Point& b, Point& out, BN_CTX* ctx) {
    const Curve& c = curve();
    Bn x1y2 = bn(), y1x2 = bn(), y1y2 = bn(), x1x2 = bn(), t = bn(), num = bn(), den = bn();
    Bn x = bn(), y = bn(), one = bn();
    BN_one(one.get());
    bool ok = BN_mod_mul(x1y2.get(), a.x.get(), b.y.get(), c.p.get(), ctx) &&
              BN_mod_mul(y1x2.get(), a.y.get(), b.x.get(), c.p.get(), ctx) &&
              BN_mod_mul(y1y2.get(), a.y.get(), b.y.get(), c.p.get(), ctx) &&
              BN_mod_mul(x1x2.get(), a.x.get(), b.x.get(), c.p.get(), ctx) &&
              BN_mod_mul(t.get(), x1x2.get(), y1y2.get(), c.p.get(), ctx) &&
              BN_mod_mul(t.get(), t.get(), c.d.get(), c.p.get(), ctx) &&
              // x = (x1y2 + y1x2) / (1 + t)
              BN_mod_add(num.get(), x1y2.get(), y1x2.get(), c.p.get(), ctx) &&
              BN_mod_add(den.get(), one.get(), t.get(), c.p.get(), ctx) &&
              BN_mod_inverse(den.get(), den.get(), c.p.get(), ctx) &&
              BN_mod_mul(x.get(), num.get(), den.get(), c.p.get(), ctx) &&
              // y = (y1y2 + x1x2) / (1 - t)
              BN_mod_add(num.get(), y1y2.get(), x1x2.get(), c.p.get(), ctx) &&
              BN_mod_sub(den.get(), one.get(), t.get(), c.p.get(), ctx) &&
              BN_mod_inverse(den.get(), den.get(), c.p.get(), ctx) &&
              BN_mod_mul(y.get(), num.get(), den.get(), c.p.get(), ctx);
    if (!ok) return false;
    out.x = std::move(x);
    out.y = std::move(y);
    return true;
}

}  // namespace

PointCheck check_ed25519_point(std::span<const std::byte> encoding) {
    if (encoding.size() != 32) return PointCheck::not_a_point;
    const Curve& c = curve();
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    if (!ctx) return PointCheck::not_a_point;
    const bool sign = (static_cast<unsigned char>(encoding[31]) & 0x80) != 0;
    Point p{bn(), from_le(encoding, true)};
    if (!p.x || !p.y) return PointCheck::not_a_point;
    // A y of p or more is another encoding of a smaller y: refused, so that every point has one
    // accepted encoding.
    if (BN_cmp(p.y.get(), c.p.get()) >= 0) return PointCheck::not_a_point;

    // x^2 = (y^2 - 1) / (d y^2 + 1)
    Bn y2 = bn(), u = bn(), v = bn(), x2 = bn(), one = bn();
    BN_one(one.get());
    if (!BN_mod_sqr(y2.get(), p.y.get(), c.p.get(), ctx.get()) ||
        !BN_mod_sub(u.get(), y2.get(), one.get(), c.p.get(), ctx.get()) ||
        !BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get()) ||
        !BN_mod_add(v.get(), v.get(), one.get(), c.p.get(), ctx.get()) ||
        !BN_mod_inverse(v.get(), v.get(), c.p.get(), ctx.get()) ||
        !BN_mod_mul(x2.get(), u.get(), v.get(), c.p.get(), ctx.get())) {
        return PointCheck::not_a_point;
    }
    if (BN_is_zero(x2.get())) {
        if (sign) return PointCheck::not_a_point;  // x = 0 has no negative
        BN_zero(p.x.get());
    } else {
        ERR_set_mark();
        BIGNUM* root = BN_mod_sqrt(p.x.get(), x2.get(), c.p.get(), ctx.get());
        ERR_pop_to_mark();
        if (root == nullptr) return PointCheck::not_a_point;
        // BN_mod_sqrt does not prove a square root on every path: square it back.
        Bn check = bn();
        if (!BN_mod_sqr(check.get(), p.x.get(), c.p.get(), ctx.get()) ||
            BN_cmp(check.get(), x2.get()) != 0) {
            return PointCheck::not_a_point;
        }
        if (BN_is_odd(p.x.get()) != sign) BN_sub(p.x.get(), c.p.get(), p.x.get());
    }

    // Small order: 8P is the neutral point (0, 1).
    Point q{Bn(BN_dup(p.x.get())), Bn(BN_dup(p.y.get()))};
    for (int i = 0; i < 3; ++i) {
        Point doubled{bn(), bn()};
        if (!add(q, q, doubled, ctx.get())) return PointCheck::not_a_point;
        q = std::move(doubled);
    }
    if (BN_is_zero(q.x.get()) && BN_is_one(q.y.get())) return PointCheck::small_order;
    return PointCheck::ok;
}

bool ed25519_verify_strict(std::span<const std::byte> public_key, std::string_view message,
                           std::span<const std::byte> signature) {
    if (public_key.size() != 32 || signature.size() != 64) return false;
    Bn s = from_le(signature.subspan(32, 32), false);
    if (!s || BN_cmp(s.get(), curve().l.get()) >= 0) return false;
    if (check_ed25519_point(public_key) != PointCheck::ok) return false;
    if (check_ed25519_point(signature.first(32)) != PointCheck::ok) return false;

    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()),
        public_key.size()));
    std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
    if (!key || !md) return false;
    const bool verified =
        EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                         message.size()) == 1;
    // A refusal leaves its reason on the thread's error queue, where nobody reads it.
    if (!verified) ERR_clear_error();
    return verified;
}

}  // namespace wordmere::modules
