/*
 * Decides which keys and packages are trusted, starting from a single root key. Trust documents
 * signed by that root bring a rising revision number, a set of module keys and lists of
 * revocations into a TrustState. verify_trust_document applies one document, and
 * rebuild_trust_state replays stored and accepted ones in revision order through the same
 * function. verify_detached_signature then uses the resulting keys to check signatures on other
 * documents. Keys are replaced by each document, while revocations only accumulate.
 */
#include "wordmere/modules/trust.hpp"

#include <algorithm>
#include <cstring>

#include "wordmere/base/base64.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/contracts/strict.hpp"
#include "wordmere/modules/ed25519.hpp"

namespace wordmere::modules {

namespace code = model::code;
using contracts::TrustDocument;

namespace {

std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// Joins domain, one NUL and document, so 10 and 100 bytes give 111. The NUL marks where the domain
// ends: without it "ab" with "c" and "a" with "bc" would be the same signed bytes. Signer and
// verifier must build it identically.
std::string signed_message(std::string_view domain, std::string_view document) {
    std::string message;
    message.reserve(domain.size() + 1 + document.size());
    message.append(domain);
    message.push_back('\0');
    message.append(document);
    return message;
}

// Binds the root signature to the trust domain, so a root signature made for another domain does
// not pass here.
bool root_verifies(const TrustState& state, std::string_view document, std::string_view signature) {
    return ed25519_verify_strict(state.root_key.bytes,
                                 signed_message(contracts::kTrustDomain, document),
                                 bytes_of(signature));
}

Result<PublicKey> decode_key(std::string_view base64) {
    auto bytes = base::base64_decode(base64);
    if (!bytes) return model::fail(code::invalid_public_key, "Повреждён публичный ключ");
    return parse_public_key(*bytes);
}

}  // namespace

// Uppercase digits are refused. Hashes are compared as text and used in file names, so one hash
// must have one spelling.
bool is_sha256_text(std::string_view text) {
    return text.size() == 64 && base::is_lower_hex(text);
}

Result<PublicKey> parse_public_key(std::span<const std::byte> bytes) {
    if (bytes.size() != 32) {
        return model::fail(code::invalid_public_key, "Некорректный публичный ключ");
    }
    // The right length is not enough: the bytes must decode to a curve point, and one of small
    // order is refused because a signature under such a key can hold for more than one message.
    switch (check_ed25519_point(bytes)) {
        case PointCheck::ok:
            break;
        case PointCheck::not_a_point:
            return model::fail(code::invalid_public_key, "Некорректный публичный ключ");
        case PointCheck::small_order:
            return model::fail(code::invalid_public_key, "Недопустимый публичный ключ");
    }
    PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes.begin());
    return key;
}

// The starting state for a root key: no document has been applied to it yet, so module keys come
// in only through verify_trust_document.
Result<TrustState> TrustState::from_root_key(std::span<const std::byte> bytes) {
    auto key = parse_public_key(bytes);
    if (!key) return std::unexpected(std::move(key.error()));
    TrustState state;
    state.root_key = *key;
    return state;
}

Result<void> TrustState::check_artifact(std::string_view archive_sha256) const {
    if (revoked_artifacts.contains(std::string(archive_sha256))) {
        return model::fail(code::module_artifact_revoked, model::message::module_artifact_revoked);
    }
    return {};
}

// Applies one document to the state. All checks come before the first change, so a refused
// document leaves the state as it was.
Result<void> verify_trust_document(TrustState& state, std::string_view document,
                                   std::string_view signature) {
    if (document.size() > kMaxTrustDocumentBytes) {
        return model::fail(code::trust_document_oversize, "Документ доверия слишком велик");
    }
    if (signature.size() != 64) {
        return model::fail(code::trust_signature_invalid, "Повреждена подпись доверия");
    }
    // The signature is checked over the raw bytes before parsing, so the JSON parser sees only
    // content the root has signed.
    if (!root_verifies(state, document, signature)) {
        return model::fail(code::trust_signature_invalid, "Подпись доверия не подтверждена");
    }
    auto doc = TrustDocument::from_strict_json(document);
    if (!doc) return std::unexpected(std::move(doc.error()));
    for (const auto& artifact : doc->revoked_artifacts) {
        // check_artifact looks hashes up by exact text. An entry in another spelling would match
        // no package and the revocation would silently have no effect.
        if (!is_sha256_text(artifact)) {
            return model::fail(code::trust_document_invalid, "Некорректный хеш отозванного пакета");
        }
    }
    // The revision must grow strictly: a state at 5 refuses 4 and 5 and accepts 6. This keeps an
    // old, validly signed document from bringing back keys that were replaced.
    if (doc->revision <= state.revision) {
        return model::fail(code::trust_revision_stale, "Документ доверия устарел");
    }
    // Decodes each key only to test it. One bad key refuses the whole document here, before
    // anything is stored.
    for (const auto& [name, key] : doc->keys) {
        if (auto parsed = decode_key(key.public_key); !parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
    }
    // Revocations are merged, not replaced, so an entry missing from a newer document stays
    // revoked. The key set below is the reverse: a key the new document doesn't list is gone.
    state.revoked_keys.insert(doc->revoked_keys.begin(), doc->revoked_keys.end());
    state.revoked_artifacts.insert(doc->revoked_artifacts.begin(), doc->revoked_artifacts.end());
    state.keys = std::move(doc->keys);
    state.revision = doc->revision;
    // Keeps the exact signed bytes, since the signature covers them and rebuild_trust_state has to
    // verify them again.
    state.accepted.push_back({std::string(document), std::string(signature)});
    return {};
}

// Merges documents from storage with those the base has accepted and replays them on a new state.
// The base is not changed, and one bad document fails the whole rebuild.
Result<TrustState> rebuild_trust_state(const TrustState& base,
                                       const std::vector<SignedBytes>& stored) {
    // Ordered by revision, because the replay must run upwards for verify_trust_document to accept
    // each step. Stored 3 and 1 with accepted 2 and 3 are replayed as 1, 2, 3.
    std::map<std::uint64_t, SignedBytes> by_revision;
    auto collect = [&](const SignedBytes& doc) -> Result<void> {
        if (doc.signature.size() != 64) {
            return model::fail(code::trust_signature_invalid, "Повреждена подпись доверия");
        }
        if (!root_verifies(base, doc.bytes, doc.signature)) {
            return model::fail(code::trust_signature_invalid,
                               "Подпись сохранённого доверия не подтверждена");
        }
        auto parsed = TrustDocument::from_strict_json(doc.bytes);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        auto [it, inserted] = by_revision.try_emplace(parsed->revision, doc);
        if (!inserted) {
            // The same document may come from both sources, but two different texts under one
            // revision are a conflict with no rule for choosing between them.
            if (it->second.bytes != doc.bytes) {
                return model::fail(code::trust_revision_conflict,
                                   "Одна ревизия доверия имеет разное содержимое");
            }
            // The text is equal, so only the signature can differ; the copy seen last stays, which
            // favours the base since its documents are collected second.
            it->second = doc;
        }
        return {};
    };
    for (const auto& doc : stored) {
        if (auto r = collect(doc); !r) return std::unexpected(std::move(r.error()));
    }
    for (const auto& doc : base.accepted) {
        if (auto r = collect(doc); !r) return std::unexpected(std::move(r.error()));
    }
    auto fresh = TrustState::from_root_key(base.root_key.bytes);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    // This setting comes from the base and from no document, so it must be carried over by hand.
    fresh->allow_validation_keys = base.allow_validation_keys;
    for (const auto& [revision, doc] : by_revision) {
        if (auto r = verify_trust_document(*fresh, doc.bytes, doc.signature); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    return std::move(*fresh);
}

Result<std::string> verify_detached_signature(const TrustState& state, std::string_view domain,
                                              std::string_view document,
                                              std::string_view signature_document) {
    if (signature_document.size() > kMaxSignatureDocumentBytes) {
        return model::fail(code::module_signature_invalid, "Подпись слишком велика");
    }
    auto sig = contracts::DetachedSignature::from_strict_json(signature_document);
    if (!sig) return std::unexpected(std::move(sig.error()));
    // Asked before the key lookup, so a key that was revoked and also dropped from the key set is
    // reported as revoked, not unknown. A revoked id stays refused even if a later document lists
    // it again.
    if (state.revoked_keys.contains(sig->key_id)) {
        return model::fail(code::module_key_revoked, "Ключ подписи отозван");
    }
    auto key = state.keys.find(sig->key_id);
    if (key == state.keys.end()) {
        return model::fail(code::module_key_unknown, "Ключ подписи неизвестен");
    }
    // A key marked for validation counts only when the state allows such keys; otherwise it is
    // refused before its signature is even looked at.
    if (key->second.validation && !state.allow_validation_keys) {
        return model::fail(code::validation_key_forbidden,
                           "Проверочный ключ не разрешён в обычной сборке");
    }
    auto public_key = decode_key(key->second.public_key);
    if (!public_key) return std::unexpected(std::move(public_key.error()));
    // Here the signature arrives as base64 text inside JSON, unlike trust documents, whose
    // signature is 64 raw bytes.
    auto raw = base::base64_decode(sig->signature);
    if (!raw || raw->size() != 64) {
        return model::fail(code::module_signature_invalid, "Повреждена подпись модуля");
    }
    if (!ed25519_verify_strict(public_key->bytes, signed_message(domain, document), *raw)) {
        return model::fail(code::module_signature_invalid, "Подпись модуля не подтверждена");
    }
    // The result names the key that signed, so the caller can tell which one vouched for the
    // document.
    return std::move(sig->key_id);
}

}  // namespace wordmere::modules
