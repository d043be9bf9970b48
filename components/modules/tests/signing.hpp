/*
 * Makes Ed25519 keys, signatures and the JSON documents that carry them, all in memory. A
 * signature covers a domain, a zero byte and the document, so the signing and the verifying side
 * must use the same domain and the same bytes. The fixture at the end ties this together: its root
 * key signs a first trust document that names the author key, and the author key then signs module
 * documents.
 */
#pragma once

// Keys generated for one test run, the signatures they make, and trust documents signed with
// them. No key of this file is ever stored.

#include <openssl/evp.h>

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/base/base64.hpp"
#include "wordmere/contracts/trust.hpp"
#include "wordmere/modules/trust.hpp"

namespace wordmere::modules::testing {

// Owns its private key through a unique pointer and so cannot be copied. The public half is taken
// out once, at construction.
class TestKey {
  public:
    TestKey() {
        // Stays null until key generation succeeds, and is handed to key_ only after that check.
        EVP_PKEY* raw = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
            throw std::runtime_error("no Ed25519 key");
        }
        key_.reset(raw);
        // Read by OpenSSL as the size of the buffer and overwritten with the length written; an
        // Ed25519 public key has 32 bytes.
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &n);
    }

    std::vector<std::byte> public_bytes() const {
        auto* p = reinterpret_cast<const std::byte*>(public_.data());
        return {p, p + 32};
    }
    std::string public_base64() const { return base::base64_encode(public_bytes()); }

    // The raw 64-byte signature over domain, zero byte, document.
    std::string sign(std::string_view domain, std::string_view document) const {
        std::string message(domain);
        // Marks where the domain ends. Without it, domain "ab" with document "c" and domain "a"
        // with document "bc" would both sign "abc", and one signature would fit both.
        message.push_back('\0');
        message.append(document);
        return sign_raw(message);
    }
    // Signs the message as given, with no domain in front, so a caller can also produce signatures
    // over another layout.
    std::string sign_raw(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(),
                                                                   &EVP_MD_CTX_free);
        std::string sig(64, '\0');
        std::size_t n = sig.size();
        // Ed25519 does its own hashing, so the digest argument must be null, and the message has
        // to go through the single EVP_DigestSign call instead of update calls.
        EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return sig;
    }

    // The `module.sig` document of a signature by this key under `key_id`.
    std::string detached(std::string_view key_id, std::string_view domain,
                         std::string_view document) const {
        // The key id is put in without JSON escaping, so it must contain no quotes or backslashes.
        return "{\"key_id\":\"" + std::string(key_id) + "\",\"signature\":\"" +
               base::base64_encode(sign(domain, document)) + "\"}";
    }

  private:
    struct Free {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> key_;
    std::array<unsigned char, 32> public_{};
};

struct KeyEntry {
    std::string name;
    std::string public_base64;
    bool validation = false;
};

// Writes what it is given, unescaped and unchecked and in the order of the vector, so tests can
// also build documents that a verifier has to refuse.
inline std::string trust_document(std::uint64_t revision, const std::vector<KeyEntry>& keys,
                                  const std::vector<std::string>& revoked_keys = {},
                                  const std::vector<std::string>& revoked_artifacts = {}) {
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A comma goes before each item but the first: none gives [], and a and b give
            // ["a","b"].
            if (i) out += ',';
            out += '"' + items[i] + '"';
        }
        return out + "]";
    };
    std::string doc = "{\"revision\":" + std::to_string(revision) + ",\"keys\":{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i) doc += ',';
        doc += '"' + keys[i].name + "\":{\"public_key\":\"" + keys[i].public_base64 +
               "\",\"validation\":" + (keys[i].validation ? "true" : "false") + "}";
    }
    doc += "},\"revoked_keys\":" + list(revoked_keys) +
           ",\"revoked_artifacts\":" + list(revoked_artifacts) + "}";
    return doc;
}

// A root and one signing key named "author", with the state that accepts revision 1.
struct TrustFixture {
    TestKey root;
    TestKey author;
    TrustState state;

    TrustFixture() {
        // The state knows only the root key at this point, so the first document has to carry the
        // root's signature. A refusal throws, so no test runs on a half-built fixture.
        state = TrustState::from_root_key(root.public_bytes()).value();
        auto doc = first_document();
        if (!verify_trust_document(state, doc, root.sign(contracts::kTrustDomain, doc))) {
            throw std::runtime_error("fixture trust document refused");
        }
    }
    // Gives the same text on each call, because the author key does not change during the
    // fixture's life.
    std::string first_document() const {
        return trust_document(1, {{"author", author.public_base64()}});
    }
    // Signs any text, valid trust document or not, and returns both parts in the form in which
    // they are stored.
    SignedBytes signed_by_root(const std::string& doc) const {
        return {doc, root.sign(contracts::kTrustDomain, doc)};
    }
    std::string module_sig(std::string_view module_json) const {
        // The key id has to equal the name under which the first document lists this key.
        return author.detached("author", contracts::kModuleDomain, module_json);
    }
};

}  // namespace wordmere::modules::testing
