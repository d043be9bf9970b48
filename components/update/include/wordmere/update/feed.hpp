#pragma once

// Reading the release feed and downloading for an update. The feed is a set of static files
// under one HTTPS base address: "latest.json" names the newest release, each release has a signed
// descriptor per platform with its ".sig" beside it; the installer comes from the address the
// updater offers. Everything is held in memory under a byte cap; nothing is stored. Redirects are
// never followed: a feed moves only by a new build.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/runtime.hpp"
#include "wordmere/update/updater.hpp"

namespace wordmere::update {

inline constexpr std::uint64_t kMaxLatestBytes = 4096;
inline constexpr std::uint64_t kMaxSignatureBytes = 4096;

// The settings of one command's requests.
struct UpdateClient {
    std::chrono::milliseconds total_budget{30000};
    std::chrono::milliseconds idle_timeout{30000};
    std::string ca_file;
    // The media type every request asks for (the Accept header); empty asks for any.
    std::string accept;
    // Set when the command gives up: every request of the client ends at once.
    model::CancelToken cancel;
};

// A client whose every request has the given total time.
Result<UpdateClient> build_update_client(const UpdateSettings& settings,
                                         std::chrono::milliseconds total_budget);

// One GET under `cap` bytes: the whole body, or "core_download_timeout", "core_check_failed"
// (failed, or a status outside 200 to 299, redirects included) or "core_file_oversize" (declared
// or counted). A body of exactly `cap` bytes passes.
Result<std::string> download_core_file(const UpdateClient& client, std::string_view url,
                                       std::uint64_t cap);

// The platform's installer name in the feed: "linux-x86_64" for the single-file layout,
// "linux-x86_64.zip" for the folder layout; "core_platform_invalid" for another target or a build
// that installs nothing.
Result<std::string> platform_artifact_name(std::string_view target, InstallLayout layout);

// base, version, "/Wordmere-Zuno-", version, "-", the artifact name, ".json".
Result<base::Url> core_descriptor_url(std::string_view target, InstallLayout layout,
                                      std::string_view base, const Version& version);

// The descriptor and its signature, fetched together; the first failure ends both.
Result<SignedCore> fetch_signed_core(const CoreUpdateRuntime& runtime, const UpdateClient& client,
                                     std::string_view base, const Version& version);

struct FeedCandidate {
    SignedCore signed_core;
    CoreReleaseDescriptor descriptor;
};

// Nothing when the feed offers no newer release (no descriptor is then requested), else the
// verified candidate that passed the candidate checks.
Result<std::optional<FeedCandidate>> check_core_feed(const CoreUpdateRuntime& runtime,
                                                     const UpdateClient& client,
                                                     std::string_view base);

// The updater set up for this release and its offered release, which must agree with the
// descriptor's `updater` (version text, download address, signature).
struct CheckedRelease {
    ApplicationUpdater updater;
    UpdaterRelease release;
};
Result<CheckedRelease> check_updater_release(const CoreUpdateRuntime& runtime,
                                             const CoreReleaseDescriptor& descriptor,
                                             const std::optional<model::CancelToken>& cancel);

// The command: the candidate's version, or nothing; the whole check under the runtime's limit
// ("core_check_failed" once it has passed). A build that installs nothing refuses at once.
Result<std::optional<Version>> check_core_update(const CoreUpdateRuntime& runtime);

}  // namespace wordmere::update
