#pragma once

// The signed description of one core release (version, target, build id, installer, capability
// record, profile schemas, the updater's metadata, provenance) and the feed's pointer to the
// newest release. A descriptor is only ever obtained from its signed bytes through
// `CoreReleaseDescriptor::from_signed`, which checks the signature before it reads a member;
// what is kept is the signed pair, verified again with the trust state of each later use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wordmere/base/url.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::modules {
class ModuleManager;
}

namespace wordmere::update {

using contracts::Version;
using model::Result;

inline constexpr std::size_t kMaxDescriptorBytes = 1048576;
inline constexpr std::uint64_t kMaxArtifactBytes = 2147483648ULL;
inline constexpr std::size_t kMaxBuildIdBytes = 256;
inline constexpr std::size_t kMaxUpdaterSignatureBytes = 4096;

// The installer file of a release.
struct CoreArtifact {
    std::string file;
    std::string sha256;
    std::uint64_t bytes = 0;

    // The size first (nothing is hashed when it differs), then the lowercase SHA-256 text.
    bool matches(std::span<const std::byte> data) const;
    friend bool operator==(const CoreArtifact&, const CoreArtifact&) = default;
};

// Profile schema versions a build can open.
struct SchemaRange {
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    friend bool operator==(const SchemaRange&, const SchemaRange&) = default;
};

// The application updater's metadata of one release.
struct UpdaterMetadata {
    std::string version;
    std::string url;
    std::string metadata_url;
    std::string signature;
    friend bool operator==(const UpdaterMetadata&, const UpdaterMetadata&) = default;
};

// The signed pair as delivered: the descriptor's bytes and its ".sig" companion's bytes. Its JSON
// form writes both as arrays of byte values.
struct SignedCore {
    std::string bytes;
    std::string signature;
    friend bool operator==(const SignedCore&, const SignedCore&) = default;
};

struct CoreReleaseDescriptor {
    std::uint32_t descriptor_version = 0;
    std::string kind;
    Version version;
    std::string target;
    std::string build_id;
    bool validation = false;
    CoreArtifact artifact;
    contracts::CoreCapabilities capabilities;
    SchemaRange schemas;
    std::optional<UpdaterMetadata> updater;
    contracts::BuildProvenance provenance;

    // The signature (size, strict JSON, key and signature under the trust state), the typed read
    // ("invalid_data"), `validate`, then the installer digest against the revoked artifacts.
    static Result<CoreReleaseDescriptor> from_signed(const SignedCore& signed_core,
                                                     modules::ModuleManager& manager);
    // The typed read alone, of bytes already proven strict JSON: "invalid_data" on any failure.
    static Result<CoreReleaseDescriptor> read(std::string_view bytes);
    // The member rules, in their fixed order; the first failure decides.
    Result<void> validate() const;
};

// The feed's latest-version record; other members are skipped.
struct Latest {
    Version version;
    static json::Read<Latest> from_json(std::string_view text);
};

// The update address rule: an absolute URL (WHATWG), scheme exactly "https", no user name, no
// password and no fragment (an empty one counts). Host, port, path and query are free.
Result<base::Url> check_update_url(std::string_view text);

// The capability record as JSON, members in their fixed order (for the boot check's comparison).
json::Value capabilities_json(const contracts::CoreCapabilities& capabilities);

}  // namespace wordmere::update

namespace wordmere::json {

// A byte string written as an array of the byte values 0 to 255.
struct ByteArrayCodec {
    template <typename R>
    static bool read(R& r, std::string& out) {
        std::vector<std::uint8_t> bytes;
        if (!Codec<std::vector<std::uint8_t>>::read(r, bytes)) return false;
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    static void write(Writer& w, const std::string& v) {
        w.begin_array();
        for (const char c : v)
            Codec<std::uint8_t>::write(w, static_cast<std::uint8_t>(c));
        w.end_array();
    }
    static Value to_value(const std::string& v) {
        Value out = Value::array();
        for (const char c : v)
            out.push_back(static_cast<std::uint8_t>(c));
        return out;
    }
};

}  // namespace wordmere::json

namespace wordmere::update {

inline auto describe(json::of<SignedCore>) {
    return json::record(
        "SignedCore", json::required("bytes", &SignedCore::bytes).with<json::ByteArrayCodec>(),
        json::required("signature", &SignedCore::signature).with<json::ByteArrayCodec>());
}

}  // namespace wordmere::update
