/*
 * Checks how signed trust documents build up a trust state and how that state then judges detached
 * signatures and public keys. Each signature test starts from its own TrustFixture, whose state
 * already holds revision 1 with the "author" key, so new documents carry revision 2 or more unless
 * staleness is the point. The tables of refusals change one thing per case and compare the error
 * code, and mostly the message too, because several causes share one code. Later tests cover
 * merging stored documents into a state and parsing raw key bytes.
 */
#include "wordmere/modules/trust.hpp"

#include <gtest/gtest.h>

#include "signing.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using contracts::kCatalogDomain;
using contracts::kModuleDomain;
using contracts::kTrustDomain;
using testing::TestKey;
using testing::trust_document;
using testing::TrustFixture;

TEST(TrustDocuments, TheFirstDocumentIsAppliedWhole) {
    TrustFixture f;
    EXPECT_EQ(f.state.revision, 1u);
    ASSERT_EQ(f.state.accepted.size(), 1u);
    EXPECT_EQ(f.state.accepted[0], f.signed_by_root(f.first_document()));
    EXPECT_TRUE(f.state.keys.contains("author"));
}

TEST(TrustDocuments, RefusedDocumentsLeaveTheStateAsItWas) {
    TrustFixture f;
    TestKey other;
    const std::string k = f.author.public_base64();
    // Signs with the root key, so a case built with this gets past the signature check and is
    // refused for what the document itself says.
    auto signed_doc = [&](const std::string& doc) { return f.signed_by_root(doc); };
    struct Case {
        const char* name;
        SignedBytes doc;
        std::string_view code;
        // Null means the message is not compared, only the code.
        const char* message;
    };
    std::string big = trust_document(2, {{"author", k}});
    // Spaces go in before the last character, where JSON allows them, so size is the one fault.
    // The length ends at exactly kMaxTrustDocumentBytes + 1. The subtraction is unsigned, so the
    // document must not start out longer than that.
    big.insert(big.size() - 1, std::string(kMaxTrustDocumentBytes + 1 - big.size(), ' '));
    // Apart from the two stale cases, the revision is above the fixture's 1, so staleness cannot
    // be what refuses them. The small-order key has the full 44 base64 characters of a 32-byte
    // key, so it is refused for the point it names and not for its length.
    const Case cases[] = {
        {"over 1 MiB", signed_doc(big), code::trust_document_oversize,
         "Документ доверия слишком велик"},
        {"signature of 63 bytes",
         {trust_document(2, {}), std::string(63, 'x')},
         code::trust_signature_invalid,
         "Повреждена подпись доверия"},
        {"signed by another key",
         {trust_document(2, {}), other.sign(kTrustDomain, trust_document(2, {}))},
         code::trust_signature_invalid,
         "Подпись доверия не подтверждена"},
        {"signed without the zero byte",
         {trust_document(2, {}),
          f.root.sign_raw(std::string(kTrustDomain) + trust_document(2, {}))},
         code::trust_signature_invalid,
         "Подпись доверия не подтверждена"},
        {"upper-case revoked artifact",
         signed_doc(trust_document(2, {}, {}, {std::string(64, 'A')})),
         code::trust_document_invalid, "Некорректный хеш отозванного пакета"},
        {"revoked artifact of 63 digits",
         signed_doc(trust_document(2, {}, {}, {std::string(63, 'a')})),
         code::trust_document_invalid, "Некорректный хеш отозванного пакета"},
        {"the current revision", signed_doc(trust_document(1, {{"author", k}})),
         code::trust_revision_stale, "Документ доверия устарел"},
        {"a lower revision", signed_doc(trust_document(0, {})), code::trust_revision_stale,
         "Документ доверия устарел"},
        {"a key that is not base64", signed_doc(trust_document(2, {{"bad", "***"}})),
         code::invalid_public_key, "Повреждён публичный ключ"},
        {"a key of small order",
         signed_doc(trust_document(2, {{"bad", std::string(43, 'A') + "="}})),
         code::invalid_public_key, "Недопустимый публичный ключ"},
        {"a repeated member",
         signed_doc(R"({"revision":2,"revision":3,"keys":{},"revoked_keys":[]})"),
         code::module_json_invalid, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no case sees what an earlier one did to the state.
        TrustState state = f.state;
        auto r = verify_trust_document(state, c.doc.bytes, c.doc.signature);
        // Must stop the test here: calling error() on a result that holds a value is undefined.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        if (c.message) {
            EXPECT_EQ(r.error().message, c.message);
        }
        EXPECT_EQ(state.revision, 1u);
        EXPECT_EQ(state.accepted.size(), 1u);
    }
}

TEST(TrustDocuments, RevocationsAccumulateAndKeysFollowTheNewestDocument) {
    TrustFixture f;
    TestKey second;
    // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves the
    // lambda only, and the test goes on.
    auto apply = [&](const std::string& doc) {
        auto s = f.signed_by_root(doc);
        ASSERT_TRUE(verify_trust_document(f.state, s.bytes, s.signature));
    };
    apply(
        trust_document(2, {{"author", f.author.public_base64()}}, {"old"}, {std::string(64, 'a')}));
    // Jumps from revision 2 to 5: a revision has to be higher, not the next in line. Its empty
    // revocation lists must not clear "old" or the artifact revoked by revision 2.
    apply(trust_document(5, {{"second", second.public_base64()}}, {}, {}));
    EXPECT_EQ(f.state.revision, 5u);
    EXPECT_EQ(f.state.revoked_keys, (std::set<std::string>{"old"}));
    EXPECT_EQ(f.state.check_artifact(std::string(64, 'a')).error().code,
              code::module_artifact_revoked);
    EXPECT_TRUE(f.state.check_artifact(std::string(64, 'b')));

    const std::string doc = "{}";
    // The author's signature is still correct, but revision 5 lists only "second". The key is
    // therefore unknown, which shows that the key list is replaced while revocations are kept.
    EXPECT_EQ(
        verify_detached_signature(f.state, kModuleDomain, doc, f.module_sig(doc)).error().code,
        code::module_key_unknown);
    EXPECT_EQ(verify_detached_signature(f.state, kModuleDomain, doc,
                                        second.detached("second", kModuleDomain, doc))
                  .value(),
              "second");
}

TEST(DetachedSignatures, EachRefusalHasItsCode) {
    TrustFixture f;
    TestKey other, validation;
    const std::string doc = R"({"module":"x"})";
    // A state whose newest document lists a revoked key, a validation key and a broken key.
    auto latest = f.signed_by_root(trust_document(2,
                                                  {{"author", f.author.public_base64()},
                                                   {"gone", other.public_base64()},
                                                   {"check", validation.public_base64(), true}},
                                                  {"gone"}));
    ASSERT_TRUE(verify_trust_document(f.state, latest.bytes, latest.signature));
    TrustState broken = f.state;
    // Written straight into the map of a copy, because a document listing a bad key is itself
    // refused. Four base64 characters hold three bytes, too few for a 32-byte key.
    broken.keys["author"].public_key = "AAAA";

    // Wraps any signature text in a well-formed envelope naming the listed "author" key, so that
    // only the signature bytes can be at fault.
    auto sig = [&](const std::string& s) {
        return "{\"key_id\":\"author\",\"signature\":\"" + s + "\"}";
    };
    const std::string good = f.module_sig(doc);
    struct Case {
        const char* name;
        const TrustState* state;
        std::string_view domain;
        std::string signature;
        std::string_view code;
        const char* message;
    };
    std::string padded = good;
    // Pads to 4097 bytes, one over the limit, again with spaces before the last character so that
    // the JSON stays valid.
    padded.insert(padded.size() - 1, std::string(4097 - padded.size(), ' '));
    // The revoked and validation keys sign correctly here, so their refusals come from the key's
    // standing and not from a failed check. The lengths 63 and 65 lie on either side of the 64
    // bytes a signature has.
    const Case cases[] = {
        {"over 4096 bytes", &f.state, kModuleDomain, padded, code::module_signature_invalid,
         "Подпись слишком велика"},
        {"not strict JSON", &f.state, kModuleDomain, good + good, code::module_json_invalid,
         nullptr},
        {"a revoked key still listed", &f.state, kModuleDomain,
         other.detached("gone", kModuleDomain, doc), code::module_key_revoked,
         "Ключ подписи отозван"},
        {"an unknown key", &f.state, kModuleDomain, other.detached("nobody", kModuleDomain, doc),
         code::module_key_unknown, "Ключ подписи неизвестен"},
        {"a validation key", &f.state, kModuleDomain,
         validation.detached("check", kModuleDomain, doc), code::validation_key_forbidden,
         "Проверочный ключ не разрешён в обычной сборке"},
        {"a damaged listed key", &broken, kModuleDomain, good, code::invalid_public_key,
         "Некорректный публичный ключ"},
        {"63 signature bytes", &f.state, kModuleDomain,
         sig(base::base64_encode(std::string(63, 'x'))), code::module_signature_invalid,
         "Повреждена подпись модуля"},
        {"65 signature bytes", &f.state, kModuleDomain,
         sig(base::base64_encode(std::string(65, 'x'))), code::module_signature_invalid,
         "Повреждена подпись модуля"},
        {"another domain", &f.state, kCatalogDomain, good, code::module_signature_invalid,
         "Подпись модуля не подтверждена"},
        {"no zero byte after the domain", &f.state, kModuleDomain,
         sig(base::base64_encode(f.author.sign_raw(std::string(kModuleDomain) + doc))),
         code::module_signature_invalid, "Подпись модуля не подтверждена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_detached_signature(*c.state, c.domain, doc, c.signature);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        if (c.message) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // The unaltered signature passes and yields its key id, so the refusals above come from what
    // each case changed.
    EXPECT_EQ(verify_detached_signature(f.state, kModuleDomain, doc, good).value(), "author");
    TrustState allowing = f.state;
    // With the flag set on a copy, the same "check" signature that the table saw refused is
    // accepted.
    allowing.allow_validation_keys = true;
    EXPECT_TRUE(verify_detached_signature(allowing, kModuleDomain, doc,
                                          validation.detached("check", kModuleDomain, doc)));
}

TEST(DetachedSignatures, ANonCanonicalScalarIsRefused) {
    TrustFixture f;
    const std::string doc = "{}";
    auto raw = f.author.sign(kModuleDomain, doc);
    // s + l, the other encoding a lenient check would take.
    static const unsigned char l[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                        0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                        0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0x10};
    // The second half of the 64-byte signature is the scalar s, low byte first, so the addition
    // starts at raw[32] and carries upwards. For example, 0xff + 0xed gives 0x1ec: 0xec is stored
    // and 1 is carried. As s is below l, and l is just over 2^252, the sum fits in 32 bytes and no
    // carry is lost at the end.
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // The cast stops a byte above 0x7f from being taken as negative where char is signed.
        unsigned sum = static_cast<unsigned char>(raw[32 + i]) + l[i] + carry;
        raw[32 + i] = static_cast<char>(sum & 0xff);
        carry = sum >> 8;
    }
    auto r = verify_detached_signature(
        f.state, kModuleDomain, doc,
        "{\"key_id\":\"author\",\"signature\":\"" + base::base64_encode(raw) + "\"}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Подпись модуля не подтверждена");
}

TEST(TrustRebuild, StoredAndBuiltInDocumentsAreMergedByRevision) {
    TrustFixture f;
    auto second = f.signed_by_root(trust_document(2, {{"author", f.author.public_base64()}}));
    // Revision 1 both stored and built in: one accepted entry.
    auto first = f.signed_by_root(f.first_document());
    // The fixture's state supplies revision 1 and the list supplies it again with identical bytes,
    // so it counts once and two entries remain.
    auto rebuilt = rebuild_trust_state(f.state, {first, second}).value();
    EXPECT_EQ(rebuilt.revision, 2u);
    ASSERT_EQ(rebuilt.accepted.size(), 2u);
    EXPECT_EQ(rebuilt.accepted[1], second);
    // The rebuild returns a new state and leaves the one passed in alone.
    EXPECT_EQ(f.state.revision, 1u);

    // The trailing space keeps revision 1 and its meaning but changes the signed bytes. Two
    // different documents with one revision are a conflict, even when both are correctly signed.
    auto conflicting = f.signed_by_root(f.first_document() + " ");
    EXPECT_EQ(rebuild_trust_state(f.state, {conflicting}).error().code,
              code::trust_revision_conflict);
    auto forged = second;
    // Flips one bit, so the signature keeps its length and fails only when it is verified.
    forged.signature[0] ^= 1;
    auto r = rebuild_trust_state(f.state, {forged});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Подпись сохранённого доверия не подтверждена");
}

TEST(PublicKeys, OnlyPointsOfTheMainSubgroupAreKeys) {
    TestKey k;
    EXPECT_TRUE(parse_public_key(k.public_bytes()));
    std::vector<std::byte> shorter(31, std::byte{1});
    EXPECT_EQ(parse_public_key(shorter).error().message, "Некорректный публичный ключ");
    // The right length, but these bytes encode no point on the curve, so the message is the same
    // as for a short key.
    std::vector<std::byte> off_curve(32, std::byte{0});
    off_curve[0] = std::byte{2};
    EXPECT_EQ(parse_public_key(off_curve).error().message, "Некорректный публичный ключ");
    // The neutral element does decode to a point, but one outside the keys allowed, hence the
    // other message.
    std::vector<std::byte> neutral(32, std::byte{0});
    neutral[0] = std::byte{1};
    EXPECT_EQ(parse_public_key(neutral).error().message, "Недопустимый публичный ключ");
}

}  // namespace
}  // namespace wordmere::modules
