/*
 * Downloads a dictionary over HTTP or HTTPS into a staging folder. The link is checked before
 * anything is created; then the network layer drives a sink, which opens a part file when the
 * response head arrives, appends each chunk and publishes the progress to the session. Redirects
 * pass through a rule that can refuse the next address. Only after the transfer has succeeded is
 * the part file flushed, closed and renamed to the name chosen from the response head. The sink
 * keeps its own error, since its callbacks can only answer true or false.
 */
#include "wordmere/sources/download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "io.hpp"
#include "messages.hpp"
#include "wordmere/base/ascii.hpp"
#include "wordmere/base/percent.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/sources/zip_sources.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
namespace code = model::code;
using model::AppError;
using model::Result;

namespace {

constexpr std::string_view kDownloadFailed = "Не удалось скачать словарь";
constexpr std::string_view kBadRedirect = "Недопустимая переадресация";
// The body arrives under this name and is renamed once complete.
constexpr std::string_view kPartName = ".download.part";

std::string_view trim_space(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool all_digits_and_dots(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Hosts that reach this machine whatever the network: loopback, the unspecified address (which
// Linux connects to the loopback) and the names reserved for the loopback.
bool is_this_machine(const base::Url& url) {
    const std::string_view host = url.host;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    // The digits are tested first because a name such as "127.example" also begins with "127." but
    // is no numeric address.
    if (all_digits_and_dots(host)) return host.starts_with("127.") || host == "0.0.0.0";
    if (host == "[::1]" || host == "[::]") return true;
    constexpr std::string_view mapped = "[::ffff:";
    if (host.starts_with(mapped)) {
        const std::string_view rest = host.substr(mapped.size());
        const auto colon = rest.find(':');
        const std::string_view high = rest.substr(0, colon);
        // An IPv4 address mapped into IPv6 carries its first two bytes in the first group. For
        // "[::ffff:7f00:1]" the rest is "7f00:1]" and the group is "7f00", so the first byte is
        // 127. Four digits are required because a bare "7f" means 007f, whose first byte is 0.
        return (high.size() == 4 && high.starts_with("7f")) || rest == "0:0]";
    }
    return false;
}

// Content-Disposition's file name; nothing lets the address decide.
std::optional<std::string> name_from_disposition(std::string_view value) {
    // One control or non-ASCII byte discards the whole header, and the name then has to come from
    // the address.
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
    }
    struct Part {
        std::string_view name;
        std::string_view value;
    };
    std::vector<Part> parts;
    std::size_t start = 0;
    // The bound includes the size itself, so an empty tail is handled as an empty part; the last
    // step moves start past the size and ends the loop. In "attachment; filename=a.dsl" the first
    // part has no equals sign and is dropped, and the second gives the pair filename and a.dsl.
    while (start <= value.size()) {
        auto end = value.find(';', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view part = trim_space(value.substr(start, end - start));
        if (const auto eq = part.find('='); eq != std::string_view::npos)
            parts.push_back({part.substr(0, eq), part.substr(eq + 1)});
        start = end + 1;
    }
    // The extended form is searched through all parts first, so it wins even when the plain one
    // stands earlier. A part in another charset, or one that decodes to invalid UTF-8, is passed
    // over and the plain form still gets its chance.
    for (const auto& part : parts) {
        if (!base::equals_ascii_ci(part.name, "filename*")) continue;
        if (!part.value.starts_with("UTF-8''") && !part.value.starts_with("utf-8''")) continue;
        // Seven is the length of the UTF-8'' prefix in either case.
        std::string decoded = base::percent_decode_lenient(part.value.substr(7));
        if (!base::is_valid_utf8(decoded)) continue;
        // The first usable form decides; a bad name abandons the whole header.
        if (is_plain_file_name(decoded)) return decoded;
        return std::nullopt;
    }
    for (const auto& part : parts) {
        if (!is_filename_parameter(part.name)) continue;
        std::string_view text = part.value;
        while (!text.empty() && text.front() == '"')
            text.remove_prefix(1);
        while (!text.empty() && text.back() == '"')
            text.remove_suffix(1);
        if (is_plain_file_name(text)) return std::string(text);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> name_from_address(const base::Url& url) {
    if (url.path.empty()) return std::nullopt;
    // The name is checked after decoding, so the check sees the same bytes that will form the
    // path.
    std::string decoded = base::percent_decode_lenient(url.path.back());
    if (!base::is_valid_utf8(decoded) || !is_plain_file_name(decoded)) return std::nullopt;
    return decoded;
}

// Streams the body into the part file of the download folder and keeps the session's progress.
class DownloadSink final : public net::Sink {
  public:
    DownloadSink(fs::path folder, SessionImportState& session)
        : folder_(std::move(folder)), session_(session) {}

    bool begin(const net::Response& head) override {
        name_ = download_file_name(head);
        total_ = head.content_length;
        fd_.reset(::open((folder_ / kPartName).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd_) return stop(AppError::from_errno(errno));
        session_.set_download_progress(SourceDownloadProgress{name_, total_, 0});
        return true;
    }

    bool write(std::span<const std::byte> chunk) override {
        if (auto open = check_session_open(session_.closed_flag()); !open)
            return stop(std::move(open.error()));
        // The count rises before the write but is published only after it, so reported progress
        // never includes a chunk that failed to be written.
        completed_ += chunk.size();
        if (auto written = detail::write_all(fd_.get(), chunk); !written)
            return stop(std::move(written.error()));
        session_.set_download_progress(SourceDownloadProgress{name_, total_, completed_});
        return true;
    }

    // Flushes the part file to the disk and gives it its name.
    Result<fs::path> finish() {
        // Call this only after a completed transfer. The data is flushed before the rename, so the
        // final name never stands for contents that are not yet on the disk.
        if (auto flushed = detail::flush_file(fd_.get()); !flushed)
            return std::unexpected(std::move(flushed.error()));
        if (const int err = fd_.close(); err != 0)
            return std::unexpected(AppError::from_errno(err));
        const fs::path target = folder_ / name_;
        // A name equal to the part name needs no rename, and one would fail here because
        // RENAME_NOREPLACE refuses an existing target.
        if (name_ != kPartName && ::renameat2(AT_FDCWD, (folder_ / kPartName).c_str(), AT_FDCWD,
                                              target.c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(AppError::from_errno(errno));
        // The new name is an entry in the folder, so the folder is flushed as well to make the
        // rename last through a crash.
        base::UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return std::unexpected(AppError::from_errno(errno));
        if (auto flushed = detail::flush_file(folder.get()); !flushed)
            return std::unexpected(std::move(flushed.error()));
        return target;
    }

    std::optional<AppError>& error() { return error_; }

  private:
    bool stop(AppError error) {
        error_ = std::move(error);
        return false;
    }

    fs::path folder_;
    SessionImportState& session_;
    std::string name_;
    std::optional<std::uint64_t> total_;
    std::uint64_t completed_ = 0;
    base::UniqueFd fd_;
    std::optional<AppError> error_;
};

}  // namespace

// The whole word must match, so "filename*" is not accepted here and stays with the extended form.
bool is_filename_parameter(std::string_view text) {
    return base::equals_ascii_ci(text, "filename");
}

std::string download_file_name(const net::Response& head) {
    if (const auto disposition = head.header("Content-Disposition"))
        if (auto name = name_from_disposition(*disposition)) return std::move(*name);
    if (auto name = name_from_address(head.url)) return std::move(*name);
    return std::string(kFallbackDownloadName);
}

std::optional<std::string> dictionary_redirect_rule(const net::RedirectAttempt& attempt) {
    const base::Url& next = attempt.next;
    const bool web = next.scheme == "http" || next.scheme == "https";
    // Five earlier addresses are too many, while four still pass.
    if (attempt.previous.size() > 4 || !web || next.host.empty() || !next.username.empty() ||
        !next.password.empty())
        return std::string(kBadRedirect);
    if (!attempt.previous.empty()) {
        // A step down to plain HTTP would let anyone on the path swap the file.
        if (attempt.previous.back().scheme == "https" && next.scheme == "http")
            return std::string(kBadRedirect);
        // Compared with the first address and not the latest one: a chain that began on this
        // machine may stay on it, while one that began elsewhere may not enter it at any hop.
        if (is_this_machine(next) && !is_this_machine(attempt.previous.front()))
            return std::string(kBadRedirect);
    }
    return std::nullopt;
}

Result<DownloadedSource> download_import_source(
    std::string_view link, const std::function<Result<storage::TempDir>()>& create_staging_dir,
    SessionImportState& session, const DownloadSettings& settings) {
    const auto url = base::parse_url(link);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
        return model::fail(code::download_failed, kDownloadFailed);
    auto staging = create_staging_dir();
    if (!staging) return std::unexpected(std::move(staging.error()));
    const fs::path folder = staging->path() / "download";
    if (auto made = create_folder(folder); !made) return std::unexpected(std::move(made.error()));

    // Whatever the outcome, no progress stays behind.
    struct ClearProgress {
        SessionImportState& session;
        ~ClearProgress() { session.set_download_progress(std::nullopt); }
    } clear{session};

    net::GetOptions options;
    options.connect_timeout = settings.connect_timeout;
    options.idle_timeout = settings.idle_timeout;
    options.redirect_rule = dictionary_redirect_rule;
    options.max_bytes = kMaxSourceBytes;
    options.ca_file = settings.ca_file;
    DownloadSink sink(folder, session);
    const auto response = net::get(*url, options, sink);
    if (!response) {
        if (response.error().kind == net::FailureKind::too_large)
            return model::fail(code::archive_limit, detail::kArchiveLimit);
        // The sink's own error is more exact than the general failure, so a closed session or a
        // full disk reaches the caller as such.
        if (response.error().kind == net::FailureKind::sink_stopped && sink.error())
            return std::unexpected(std::move(*sink.error()));
        return model::fail(code::download_failed, kDownloadFailed);
    }
    auto path = sink.finish();
    if (!path) return std::unexpected(std::move(path.error()));
    // The file lies inside the staging folder, so the folder's owner travels with the path.
    return DownloadedSource{std::move(*path), std::move(*staging)};
}

}  // namespace wordmere::sources
