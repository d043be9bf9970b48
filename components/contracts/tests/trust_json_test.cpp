/*
 * Checks how trust documents and detached signatures are read from JSON, and how the strict reader
 * limits the syntax. Strict failures fall into two fixed texts, one for input that is not
 * acceptable JSON and one for JSON of the wrong shape, and the tables pin which of them each input
 * gets. The registry reading is tested apart because it treats a repeated key entry differently.
 * Only the shape is examined: key and signature strings that are plainly not encoded data are
 * still accepted.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/strict.hpp"
#include "wordmere/contracts/trust.hpp"

namespace wordmere::contracts {
namespace {

// Covers syntax errors, repeated names, excess nesting and numbers too large for a double.
const char* kMalformed = "module_json_invalid: Некорректный JSON или повторяющийся ключ";
// Covers input that parses but has a missing field, a wrong type, an integer out of range or too
// many array elements.
const char* kContract = "module_json_invalid: JSON не соответствует контракту";

// An unexpected success gives an empty string, so the caller's comparison fails as well and no
// error is read from a result that has none.
std::string strict_failure(model::Result<TrustDocument> r) {
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().to_text();
}

TEST(TrustDocumentJson, ReadsBothForms) {
    // Mixes the object and array forms of a key in one document. The repeated "old" collapses
    // because the revoked keys are held as a set, and the omitted revoked_artifacts reads as
    // empty.
    const auto doc = TrustDocument::from_strict_json(
        R"({"revision":18446744073709551615,"keys":{"release-1":{"public_key":"not base64 yet","validation":false},)"
        R"("val":["k",true]},"revoked_keys":["old","old","a"]})");
    ASSERT_TRUE(doc.has_value()) << doc.error().to_text();
    EXPECT_EQ(doc->revision, UINT64_MAX);
    EXPECT_EQ(doc->keys.at("val"), (ReleaseKey{"k", true}));
    EXPECT_EQ(doc->revoked_keys, (std::set<std::string>{"a", "old"}));
    EXPECT_TRUE(doc->revoked_artifacts.empty());

    // In array form the fourth element may be left out, but a fifth is refused.
    const auto array = TrustDocument::from_strict_json(R"([1,{},[]])");
    ASSERT_TRUE(array.has_value());
    EXPECT_TRUE(array->revoked_artifacts.empty());
    EXPECT_TRUE(TrustDocument::from_strict_json(R"([1,{},[],["x"]])").has_value());
    EXPECT_EQ(strict_failure(TrustDocument::from_strict_json(R"([1,{},[],[],1])")), kContract);
}

TEST(TrustDocumentJson, RefusesWrongShapes) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"revision":1,"keys":{}})", kContract},
        {R"({"revision":1,"keys":[],"revoked_keys":[]})", kContract},
        {R"({"revision":1.0,"keys":{},"revoked_keys":[]})", kContract},
        {R"({"revision":5.0,"keys":{},"revoked_keys":[]})", kContract},
        {R"({"revision":-1,"keys":{},"revoked_keys":[]})", kContract},
        {R"({"revision":18446744073709551616,"keys":{},"revoked_keys":[]})", kContract},
        {R"({"revision":1,"keys":{},"revoked_keys":[1]})", kContract},
        {R"({"revision":1,"keys":{"k":{"public_key":"p"}},"revoked_keys":[]})", kContract},
        {R"({"revision":1,"keys":{"k":{"public_key":"p","validation":null}},"revoked_keys":[]})",
         kContract},
        {R"({"revision":1,"keys":{"k":{"public_key":"p","validation":"no"}},"revoked_keys":[]})",
         kContract},
        {R"("document")", kContract},
        {R"({"revision":1,"keys":{"k":{"public_key":"p","public_key":"q","validation":true}},"revoked_keys":[]})",
         kMalformed},
        {R"({"revision":1,"keys":{"k":{"public_key":"p","validation":true},"k":{"public_key":"q","validation":true}},"revoked_keys":[]})",
         kMalformed},
        {R"({"revision":1,"revision":1,"keys":{},"revoked_keys":[]})", kMalformed},
        {R"({"revision":1,"r\u0065voked_keys":[],"keys":{},"revoked_keys":[]})", kMalformed},
        {"", kMalformed},
        {"\xEF\xBB\xBF{}", kMalformed},
        {R"({"revision":1,"keys":{},"revoked_keys":[],})", kMalformed},
        {R"({"revision":01,"keys":{},"revoked_keys":[]})", kMalformed},
        {R"({"revision":1e400,"keys":{},"revoked_keys":[]})", kMalformed},
        {"{\"revision\":1,\"keys\":{},\"revoked_keys\":[]}\f", kMalformed},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(strict_failure(TrustDocument::from_strict_json(text)), error) << text;
    }
    // The same key in two sibling objects is no repetition.
    EXPECT_TRUE(TrustDocument::from_strict_json(
        R"({"revision":1,"keys":{"a":{"public_key":"p","validation":true},"b":{"public_key":"p","validation":true}},"revoked_keys":[]} )"
        "\t\r\n"));
}

TEST(TrustDocumentJson, RegistryReadingKeepsTheLaterKeyEntry) {
    // Here the repetition is between entries of the keys map, and the second one replaces the
    // first. The strict reading refuses the same kind of input.
    const std::string text =
        R"({"revision":4,"keys":{"k":{"public_key":"p","validation":true},"k":{"public_key":"q","validation":false}},"revoked_keys":[]})";
    const auto doc = TrustDocument::from_registry_json(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().text();
    EXPECT_EQ(doc->keys.at("k").public_key, "q");
    // The leniency ends at the map. Repeating a field of the document, or a field inside one key
    // entry, is still refused, and so is text after the document.
    EXPECT_FALSE(TrustDocument::from_registry_json(
        R"({"revision":4,"revision":5,"keys":{},"revoked_keys":[]})"));
    EXPECT_FALSE(TrustDocument::from_registry_json(
        R"({"revision":4,"keys":{"k":{"public_key":"p","public_key":"q","validation":true}},"revoked_keys":[]})"));
    EXPECT_FALSE(
        TrustDocument::from_registry_json(R"({"revision":4,"keys":{},"revoked_keys":[]} x)"));
}

TEST(DetachedSignatureJson, ShapeOnly) {
    // The unknown algorithm member is ignored in the object form, whereas an extra array element
    // further down is an error.
    const auto sig = DetachedSignature::from_strict_json(
        R"({"key_id":"release-1","signature":"not checked here","algorithm":"ed25519"})");
    ASSERT_TRUE(sig.has_value());
    EXPECT_EQ(sig->key_id, "release-1");
    EXPECT_TRUE(DetachedSignature::from_strict_json(R"(["k","s"])").has_value());
    EXPECT_EQ(
        DetachedSignature::from_strict_json(R"({"key_id":1,"signature":"s"})").error().to_text(),
        kContract);
    EXPECT_EQ(DetachedSignature::from_strict_json(R"(["k","s","x"])").error().to_text(), kContract);
}

TEST(StrictReading, NestingAndNumbers) {
    // Depth counts the opening brackets, so nested(127) is the deepest value accepted and
    // nested(128) is refused as malformed.
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    EXPECT_TRUE(parse_strict_json_value(nested(127)).has_value());
    EXPECT_EQ(parse_strict_json_value(nested(128)).error().to_text(), kMalformed);
    // A number too small for a double becomes zero and is accepted, in contrast to one that is too
    // large.
    EXPECT_EQ(parse_strict_json_value("[1e-400]").value(), json::Value::parse("[0.0]"));
    for (const char* bad : {"[NaN]", "[Infinity]", "[+1]", "[1,]", "[1]//", " "}) {
        EXPECT_EQ(parse_strict_json_value(bad).error().to_text(), kMalformed) << bad;
    }
}

}  // namespace
}  // namespace wordmere::contracts
