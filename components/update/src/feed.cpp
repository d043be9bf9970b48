/*
 * Asks the update feed whether a newer Core exists and checks what it answers. check_core_update()
 * builds the client and a time limit, then check_core_feed() reads the latest version, fetches the
 * matching descriptor with its signature, verifies the pair and tests it against the running Core
 * and active modules. Downloads share one path that restricts the URL, size and time and maps
 * network failures to update error codes. check_updater_release() is a separate step that compares
 * an updater endpoint's offer with the signed descriptor.
 */
#include "wordmere/update/feed.hpp"

#include <condition_variable>
#include <mutex>

#include "wordmere/base/thread.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/net/https_client.hpp"
#include "wordmere/update/candidate.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {

model::AppError check_failed(std::string_view message) {
    return model::AppError::make(code::core_check_failed, message);
}

model::AppError unavailable() {
    return check_failed("Файл обновления Основы недоступен");
}

// Timeouts and oversized files keep codes of their own, while the remaining kinds share
// core_check_failed and differ only in the message. A refused redirect is reported like a bad HTTP
// status: the file is unavailable.
model::AppError from_failure(const net::Failure& failure) {
    switch (failure.kind) {
        case net::FailureKind::timeout:
            return model::AppError::make(code::core_download_timeout,
                                         "Истекло время загрузки файла Основы");
        case net::FailureKind::too_large:
            return model::AppError::make(code::core_file_oversize,
                                         "Файл Core превышает разрешённый размер");
        case net::FailureKind::http_status:
        case net::FailureKind::redirect_refused:
            return unavailable();
        case net::FailureKind::setup:
            return check_failed("Не удалось настроить загрузку обновлений Основы");
        default:
            return check_failed("Не удалось загрузить файл обновления Основы");
    }
}

// The body of a 2xx answer, whatever else the client accepts as a final answer.
class StatusSink : public net::StringSink {
  public:
    bool begin(const net::Response& head) override {
        // The status is stored before the verdict, because returning false stops the transfer and
        // download_core_file() then reads the status to explain why.
        status = head.status;
        return head.status >= 200 && head.status <= 299;
    }
    int status = 0;
};

}  // namespace

Result<UpdateClient> build_update_client(const UpdateSettings& settings,
                                         std::chrono::milliseconds total_budget) {
    UpdateClient client;
    client.total_budget = total_budget;
    // The idle limit never exceeds the total. With a budget of 10 s and a request timeout of 30 s,
    // both limits become 10 s.
    client.idle_timeout = std::min(total_budget, settings.request_timeout);
    client.ca_file = settings.extra_ca_file.string();
    return client;
}

Result<std::string> download_core_file(const UpdateClient& client, std::string_view url,
                                       std::uint64_t cap) {
    // The address is checked on each download, so a caller may pass text that has not been through
    // check_update_url().
    auto parsed = check_update_url(url);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    net::GetOptions options;
    // The right-hand side reads the option's own default, so the connect timeout is only ever
    // lowered to fit the total budget.
    options.connect_timeout = std::min(client.total_budget, options.connect_timeout);
    options.idle_timeout = client.idle_timeout;
    options.total_budget = client.total_budget;
    options.max_bytes = cap;
    options.ca_file = client.ca_file;
    options.accept = client.accept;
    options.cancel = client.cancel;
    StatusSink sink;
    auto got = net::get(*parsed, options, sink);
    if (!got) {
        // The sink stopped at a status outside 2xx.
        if (got.error().kind == net::FailureKind::sink_stopped && sink.status != 0) {
            return std::unexpected(unavailable());
        }
        return std::unexpected(from_failure(got.error()));
    }
    if (got->status < 200 || got->status > 299) return std::unexpected(unavailable());
    return std::move(sink.text());
}

// Only kCoreTarget has artifacts, and the layout picks the variant. The "none" layout falls
// through to the error, as does a different target.
Result<std::string> platform_artifact_name(std::string_view target, InstallLayout layout) {
    if (target == contracts::kCoreTarget) {
        if (layout == InstallLayout::single_file) return std::string("linux-x86_64");
        if (layout == InstallLayout::folder) return std::string("linux-x86_64.zip");
    }
    return model::fail(code::core_platform_invalid, "Нет обновления для этой платформы");
}

// The base must already end in "/", since the version is appended directly. For version 1.4.0 in
// the folder layout, the path after the base starts with "1.4.0/" and ends in
// "-1.4.0-linux-x86_64.zip.json". The composed text is checked as a whole, so a base that is not
// https is refused here.
Result<base::Url> core_descriptor_url(std::string_view target, InstallLayout layout,
                                      std::string_view base, const Version& version) {
    auto artifact = platform_artifact_name(target, layout);
    if (!artifact) return std::unexpected(std::move(artifact.error()));
    const auto v = version.to_string();
    std::string text(base);
    text += v + "/Wordmere-Zuno-" + v + "-" + *artifact + ".json";
    return check_update_url(text);
}

// Fetches the descriptor on this thread and its signature on a second one, and returns them only
// if both arrive. Nothing is verified here; the pair is meant for
// CoreReleaseDescriptor::from_signed().
Result<SignedCore> fetch_signed_core(const CoreUpdateRuntime& runtime, const UpdateClient& client,
                                     std::string_view base, const Version& version) {
    auto url =
        core_descriptor_url(runtime.capabilities.target, runtime.settings.layout, base, version);
    if (!url) return std::unexpected(std::move(url.error()));
    const std::string descriptor_url = url->href();
    const std::string signature_url = descriptor_url + ".sig";
    if (auto checked = check_update_url(signature_url); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // Both requests share one token: the first to fail ends the other.
    UpdateClient pair = client;
    // The copied client would otherwise keep the caller's token, and a failed request would then
    // cancel the caller's other work. The callback below links them one way: cancelling the
    // caller's token ends the pair, not the reverse.
    pair.cancel = model::CancelToken();
    const auto outer = client.cancel.on_cancel([token = pair.cancel] { token.cancel(); });
    std::mutex lock;
    std::optional<model::AppError> first_failure;
    // Keeps only the first error. The request that fails first cancels the other, whose
    // cancellation error comes second and must not hide the real cause. The error is stored before
    // cancelling for the same reason.
    const auto failed = [&](model::AppError error) {
        {
            std::lock_guard guard(lock);
            if (!first_failure) first_failure = std::move(error);
        }
        pair.cancel.cancel();
    };
    auto signature_thread = base::spawn("wordmere-cosig", [&]() -> std::optional<std::string> {
        auto got = download_core_file(pair, signature_url, kMaxSignatureBytes);
        if (!got) {
            failed(std::move(got.error()));
            return std::nullopt;
        }
        return std::move(*got);
    });
    if (!signature_thread) return std::unexpected(model::AppError::internal_error());
    auto descriptor = download_core_file(pair, descriptor_url, kMaxDescriptorBytes);
    if (!descriptor) failed(std::move(descriptor.error()));
    // The thread uses this function's locals by reference, so it has to be waited for on success
    // and failure alike before anything returns.
    auto signature = signature_thread->wait();
    std::lock_guard guard(lock);
    if (first_failure) return std::unexpected(std::move(*first_failure));
    if (!signature || !*signature) return std::unexpected(model::AppError::internal_error());
    return SignedCore{std::move(*descriptor), std::move(**signature)};
}

Result<std::optional<FeedCandidate>> check_core_feed(const CoreUpdateRuntime& runtime,
                                                     const UpdateClient& client,
                                                     std::string_view base) {
    const std::string latest_url = std::string(base) + "latest.json";
    auto latest_bytes = download_core_file(client, latest_url, kMaxLatestBytes);
    if (!latest_bytes) return std::unexpected(std::move(latest_bytes.error()));
    auto latest = Latest::from_json(*latest_bytes);
    if (!latest) return std::unexpected(model::AppError::invalid_data());
    // An equal or older version is a normal answer, not an error: the empty optional means there
    // is nothing to install, and no descriptor is fetched.
    if (!(latest->version > runtime.capabilities.core_version)) {
        return std::optional<FeedCandidate>{};
    }
    auto signed_core = fetch_signed_core(runtime, client, base, latest->version);
    if (!signed_core) return std::unexpected(std::move(signed_core.error()));
    auto descriptor = CoreReleaseDescriptor::from_signed(*signed_core, *runtime.manager);
    if (!descriptor) return std::unexpected(std::move(descriptor.error()));
    // The latest-version document is unsigned, so its claim must match the signed one. If it says
    // 2.1.0 but the descriptor at that address is signed for 2.0.0, the check stops here.
    if (descriptor->version != latest->version) {
        return model::fail(code::core_metadata_mismatch,
                           "Версия канала Zuno расходится с подписанным descriptor");
    }
    auto active = runtime.manager->read_active_set();
    if (!active) return std::unexpected(std::move(active.error()));
    if (auto ok = check_core_candidate(*descriptor, runtime, *active); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return std::optional<FeedCandidate>(
        FeedCandidate{std::move(*signed_core), std::move(*descriptor)});
}

// Asks the updater endpoint for its offer and accepts it only if version, download address and
// signature all equal the values in the signed descriptor. The updater and the checked release are
// returned together, so the next step can use the very pair that was compared.
Result<CheckedRelease> check_updater_release(const CoreUpdateRuntime& runtime,
                                             const CoreReleaseDescriptor& descriptor,
                                             const std::optional<model::CancelToken>& cancel) {
    if (!descriptor.updater) return model::fail(code::core_updater_missing, "Нет updater metadata");
    const UpdaterMetadata& meta = *descriptor.updater;
    if (auto url = check_update_url(meta.metadata_url); !url) {
        return std::unexpected(std::move(url.error()));
    }
    auto updater = ApplicationUpdater::make(
        runtime.settings, InstallTarget{runtime.settings.layout, runtime.settings.install_target},
        {meta.metadata_url}, runtime.capabilities.core_version);
    if (!updater) return std::unexpected(std::move(updater.error()));
    // Two layers of result: an error means the check itself failed, while an empty optional means
    // the endpoint answered but offers nothing.
    auto offered = updater->check(cancel);
    if (!offered)
        return model::fail(code::core_check_failed, "Не удалось проверить Core update endpoint");
    if (!*offered)
        return model::fail(code::core_update_not_found, "Endpoint не предлагает этот Core");
    UpdaterRelease release = std::move(**offered);
    const auto mismatch = [] {
        return model::fail(code::core_metadata_mismatch,
                           "Ответ updater расходится с подписанным descriptor");
    };
    if (release.version != meta.version) return mismatch();
    auto url = check_update_url(meta.url);
    if (!url) return std::unexpected(std::move(url.error()));
    const auto offered_url = base::parse_url(release.download_url);
    // Both addresses are compared in parsed form, so the comparison rests on the normalized URL
    // and not on how each side spelled it.
    if (!offered_url || offered_url->href() != url->href()) return mismatch();
    if (release.signature != meta.signature) return mismatch();
    return CheckedRelease{std::move(*updater), std::move(release)};
}

Result<std::optional<Version>> check_core_update(const CoreUpdateRuntime& runtime) {
    if (!updates_itself(runtime.settings)) {
        return model::fail(code::core_updater_unconfigured,
                           "Эта сборка не устанавливает обновления Основы");
    }
    // The request timeout serves as the budget of each single download. The check makes up to
    // three of them, so the separate check_limit is what bounds the whole.
    auto client = build_update_client(runtime.settings, runtime.settings.request_timeout);
    if (!client) return std::unexpected(std::move(client.error()));
    // A watchdog ends every request of the check once the overall limit has passed.
    std::mutex lock;
    std::condition_variable wake;
    bool finished = false;
    bool expired = false;
    auto watchdog = base::spawn("wordmere-cochk", [&] {
        std::unique_lock guard(lock);
        // wait_for() returns the predicate's value, so it is false only if the limit passed with
        // the check unfinished. The predicate also covers a check that ends before this thread
        // starts waiting: it sees finished and returns at once.
        if (!wake.wait_for(guard, runtime.settings.check_limit, [&] { return finished; })) {
            expired = true;
            client->cancel.cancel();
        }
    });
    if (!watchdog) return std::unexpected(model::AppError::internal_error());
    auto checked = check_core_feed(runtime, *client, runtime.settings.feed_base);
    {
        // The flag is set under the lock so that the watchdog cannot miss the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard guard(lock);
        finished = true;
    }
    wake.notify_all();
    (void)watchdog->wait();
    // The watchdog has ended, so expired can be read without the lock. It is tested before the
    // result because cancellation surfaces there as a download error; a check that succeeds just
    // as the limit passes is also reported as timed out.
    if (expired)
        return model::fail(code::core_check_failed, "Истекло время проверки обновлений Основы");
    if (!checked) return std::unexpected(std::move(checked.error()));
    if (!*checked) return std::optional<Version>{};
    return std::optional<Version>((*checked)->descriptor.version);
}

}  // namespace wordmere::update
