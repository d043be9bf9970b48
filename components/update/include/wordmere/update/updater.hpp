#pragma once

// The application updater: set up per release with this build's minisign public key and one
// metadata endpoint, it answers whether the endpoint offers a release (its version text, download
// address and minisign signature), checks an installer against that signature, and installs it
// by this build's layout.
//
// The endpoint answers 204 for no release, or 200 with a JSON object {"version", "url",
// "signature"} (other members skipped): `signature` is the base64 of the minisign signature file
// of the installer. A release whose version (a leading "v" allowed) is not above the running
// one counts as no release.

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "wordmere/contracts/semver.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/update/install.hpp"
#include "wordmere/update/minisign.hpp"
#include "wordmere/update/runtime.hpp"

namespace wordmere::update {

inline constexpr std::uint64_t kMaxUpdaterMetadataBytes = 65536;

struct UpdaterRelease {
    std::string version;
    std::string download_url;
    std::string signature;
};

class ApplicationUpdater {
  public:
    // One endpoint that passes the update address rule ("core_metadata_invalid" otherwise); a
    // key that does not read, or a build without an install layout, "core_updater_unconfigured".
    static Result<ApplicationUpdater> make(const UpdateSettings& settings, InstallTarget target,
                                           std::vector<std::string> endpoints,
                                           contracts::Version running);

    // The endpoint's release, or nothing; a failed request is a failure whose text the caller
    // drops.
    Result<std::optional<UpdaterRelease>> check(
        const std::optional<model::CancelToken>& cancel) const;
    // The minisign check of the installer; any failure is "core_signature_invalid".
    Result<void> verify(const UpdaterRelease& release, std::span<const std::byte> installer) const;
    // Checks the signature again, then installs by the layout.
    Result<void> install(const UpdaterRelease& release, std::span<const std::byte> installer) const;

    const InstallTarget& target() const { return target_; }

  private:
    ApplicationUpdater() = default;
    MinisignPublicKey key_;
    std::string endpoint_;
    std::chrono::milliseconds timeout_{30000};
    std::string ca_file_;
    contracts::Version running_;
    InstallTarget target_;
};

}  // namespace wordmere::update
