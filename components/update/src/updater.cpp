/*
 * Asks one update endpoint for a newer release, then verifies and installs its installer. make
 * builds an updater only from a valid endpoint, key and install layout. check returns a release
 * only if its version is above the running one; verify tests the installer against the release's
 * minisign signature, and install repeats that test before handing the bytes to install_build.
 */
#include "wordmere/update/updater.hpp"

#include "wordmere/base/base64.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/net/https_client.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/file_checks.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {

class MetadataSink : public net::StringSink {
  public:
    bool begin(const net::Response& head) override {
        status = head.status;
        // Only 200 and 204 are let through; false for any other status refuses the answer before
        // its body is collected.
        return head.status == 200 || head.status == 204;
    }
    int status = 0;
};

model::AppError endpoint_failed() {
    return model::AppError::make(code::core_check_failed,
                                 "Не удалось проверить Core update endpoint");
}

}  // namespace

Result<ApplicationUpdater> ApplicationUpdater::make(const UpdateSettings& settings,
                                                    InstallTarget target,
                                                    std::vector<std::string> endpoints,
                                                    contracts::Version running) {
    // The count is tested first, so front() is not called on an empty list.
    if (endpoints.size() != 1 || !check_update_url(endpoints.front())) {
        return model::fail(code::core_metadata_invalid, "Некорректный endpoint updater");
    }
    auto key = MinisignPublicKey::from_base64_file(settings.updater_public_key);
    // A key that cannot be read and a build without an install layout get the same answer: this
    // updater is not configured.
    if (!key || target.layout == InstallLayout::none) {
        return model::fail(code::core_updater_unconfigured, "Не удалось настроить updater");
    }
    ApplicationUpdater updater;
    updater.key_ = *key;
    updater.endpoint_ = std::move(endpoints.front());
    updater.timeout_ = settings.request_timeout;
    updater.ca_file_ = settings.extra_ca_file.string();
    updater.running_ = std::move(running);
    updater.target_ = std::move(target);
    return updater;
}

Result<std::optional<UpdaterRelease>> ApplicationUpdater::check(
    const std::optional<model::CancelToken>& cancel) const {
    auto url = base::parse_url(endpoint_);
    if (!url) return std::unexpected(endpoint_failed());
    net::GetOptions options;
    // The configured timeout can only shorten the default connect limit, not extend it. The total
    // budget below bounds the whole request by the same timeout.
    options.connect_timeout = std::min(timeout_, options.connect_timeout);
    options.idle_timeout = timeout_;
    options.total_budget = timeout_;
    options.max_bytes = kMaxUpdaterMetadataBytes;
    options.ca_file = ca_file_;
    options.cancel = cancel;
    MetadataSink sink;
    auto got = net::get(*url, options, sink);
    // 204 means that there is no update and gives an empty optional, while a failed request is an
    // error. They must stay apart, or an outage would look like being up to date.
    if (!got || got->status == 204) {
        if (got) return std::optional<UpdaterRelease>{};
        return std::unexpected(endpoint_failed());
    }
    if (got->status != 200) return std::unexpected(endpoint_failed());
    auto value = json::parse_strict(sink.text());
    if (!value || !value->is_object()) return std::unexpected(endpoint_failed());
    const auto text = [&](const char* name) -> std::optional<std::string> {
        const auto it = value->find(name);
        // A missing field and one that is not a string are treated alike, and either makes the
        // whole answer a failure.
        if (it == value->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text("version");
    auto download = text("url");
    auto signature = text("signature");
    if (!version || !download || !signature) return std::unexpected(endpoint_failed());
    // The updater's own notion of "newer": a leading "v" is allowed in what the endpoint says.
    const std::string_view bare =
        version->starts_with('v') ? std::string_view(*version).substr(1) : *version;
    // "v1.4.0" is parsed as "1.4.0". The prefix is dropped only for the comparison; the returned
    // release keeps the text as the endpoint sent it.
    auto offered = contracts::Version::parse(bare);
    if (!offered) return std::unexpected(endpoint_failed());
    // An equal or older version gives an empty result, so the endpoint cannot cause a downgrade or
    // a reinstall through this check.
    if (!(*offered > running_)) return std::optional<UpdaterRelease>{};
    return std::optional<UpdaterRelease>(
        UpdaterRelease{std::move(*version), std::move(*download), std::move(*signature)});
}

Result<void> ApplicationUpdater::verify(const UpdaterRelease& release,
                                        std::span<const std::byte> installer) const {
    // The signature field is a whole minisign file wrapped in base64. Bad wrapping and each
    // verification failure end in the same mapped error.
    const auto file = base::base64_decode_to_string(release.signature);
    if (!file || !verify_minisign(key_, *file, installer)) {
        return std::unexpected(map_signature_error());
    }
    return {};
}

Result<void> ApplicationUpdater::install(const UpdaterRelease& release,
                                         std::span<const std::byte> installer) const {
    // Verified here again even if the caller has done so, which ties the check to the very bytes
    // passed to install_build.
    if (auto ok = verify(release, installer); !ok) return ok;
    return install_build(target_, installer);
}

}  // namespace wordmere::update
