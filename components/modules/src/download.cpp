#include "wordmere/modules/download.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/net/https_client.hpp"
#include "wordmere/net/trusted_origin.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::modules {

namespace code = model::code;
namespace fs = std::filesystem;
using model::AppError;

namespace {

Result<void> report_download_progress(ModuleManager& manager, std::string_view operation_id,
                                      std::uint64_t base, std::uint64_t written) {
    auto db = manager.lock_module_registry();
    return update_operation_progress(*db, operation_id, base + written);
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(AppError::from_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// The cached archive when it is there with the right size and digest; anything else at its
// name is deleted.
Result<bool> reuse_cached(const fs::path& target, const contracts::CatalogEntry& entry) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) return false;
    auto status = fs::symlink_status(target, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    if (fs::is_regular_file(status)) {
        const auto size = fs::file_size(target, ec);
        if (ec) return std::unexpected(AppError::from_io_error(ec));
        if (size == entry.archive_bytes) {
            auto digest = hash_package_file(target);
            if (!digest) return std::unexpected(std::move(digest.error()));
            if (digest->sha256 == entry.module_ref.archive_sha256) return true;
        }
    }
    fs::remove(target, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    return false;
}

// Takes the answer's head and body: the head is checked before the part file is created, and
// every chunk is held to the catalog's size before a byte of it is written.
class PartFileSink final : public net::Sink {
  public:
    PartFileSink(ModuleManager& manager, const contracts::CatalogEntry& entry, fs::path part,
                 std::string_view operation_id, std::uint64_t base)
        : manager_(manager),
          entry_(entry),
          part_(std::move(part)),
          operation_id_(operation_id),
          base_(base),
          step_(download_progress_step(entry.archive_bytes)) {}

    bool begin(const net::Response& head) override {
        began_ = true;
        if (head.status < 200 || head.status > 299) {
            return stop(
                AppError::make(code::module_download_failed, "Сервер не вернул пакет модуля"));
        }
        if (head.content_length && *head.content_length != entry_.archive_bytes) {
            return stop(AppError::make(code::module_size_mismatch,
                                       "Размер ответа не соответствует каталогу"));
        }
        fd_.reset(
            ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd_) return stop(AppError::from_errno(errno));
        return true;
    }

    bool write(std::span<const std::byte> chunk) override {
        const std::uint64_t n = chunk.size();
        if (n > std::numeric_limits<std::uint64_t>::max() - written_) {
            return stop(AppError::make(code::module_oversize, "Ответ слишком велик"));
        }
        if (written_ + n > entry_.archive_bytes) {
            return stop(
                AppError::make(code::module_oversize, "Ответ превышает объявленный размер"));
        }
        const std::string_view bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        if (auto r = write_all(fd_.get(), bytes); !r) return stop(std::move(r.error()));
        written_ += n;
        if (written_ - last_reported_ >= step_) {
            if (auto r = report_download_progress(manager_, operation_id_, base_, written_); !r) {
                return stop(std::move(r.error()));
            }
            last_reported_ = written_;
        }
        return true;
    }

    bool began() const { return began_; }
    std::uint64_t written() const { return written_; }
    std::optional<AppError>& error() { return error_; }
    base::UniqueFd& fd() { return fd_; }

  private:
    bool stop(AppError error) {
        error_ = std::move(error);
        return false;
    }

    ModuleManager& manager_;
    const contracts::CatalogEntry& entry_;
    fs::path part_;
    std::string_view operation_id_;
    std::uint64_t base_;
    std::uint64_t step_;
    base::UniqueFd fd_;
    std::uint64_t written_ = 0;
    std::uint64_t last_reported_ = 0;
    bool began_ = false;
    std::optional<AppError> error_;
};

// A failure before the head came is a failed request; after it, a broken transfer.
AppError download_failure(const net::Failure& failure, PartFileSink& sink) {
    using net::FailureKind;
    switch (failure.kind) {
        case FailureKind::sink_stopped:
            if (sink.error()) return std::move(*sink.error());
            break;
        case FailureKind::cancelled:
            return AppError::make(code::cancelled, "Загрузка отменена");
        case FailureKind::setup:
            return AppError::make(code::module_download_failed, "Не удалось подготовить загрузку");
        case FailureKind::http_status:
            return AppError::make(code::module_download_failed, "Сервер не вернул пакет модуля");
        // A body that ends before its announced length (the same as the catalog's) is a
        // broken connection, a failed read like any other below.
        default:
            break;
    }
    if (sink.began()) {
        return AppError::make(code::module_download_failed, "Загрузка пакета прервана");
    }
    return AppError::make(code::module_download_failed, "Не удалось скачать пакет модуля");
}

}  // namespace

std::uint64_t download_progress_step(std::uint64_t archive_bytes) {
    return std::clamp<std::uint64_t>(archive_bytes / 100, 1, kMaxProgressStep);
}

Result<fs::path> download_module_package(ModuleManager& manager,
                                         const contracts::CatalogEntry& entry,
                                         std::string_view operation_id, std::uint64_t base,
                                         const model::CancelToken& cancel,
                                         const DownloadOptions& options) {
    if (auto r = cancel.check(); !r) return std::unexpected(std::move(r.error()));
    auto target = manager.store().archive_path(entry.module_ref);
    if (!target) return std::unexpected(std::move(target.error()));
    auto reused = reuse_cached(*target, entry);
    if (!reused) return std::unexpected(std::move(reused.error()));
    if (*reused) return std::move(*target);

    if (entry.archive_bytes < 1 || entry.archive_bytes > kMaxDownloadBytes) {
        return model::fail(code::module_oversize, "Размер скачиваемого пакета недопустим");
    }
    auto url = base::parse_url(entry.url);
    if (!url) return model::fail(code::module_download_url_invalid, "Некорректный адрес пакета");
    if (url->scheme != "https" || !url->username.empty() || !url->password.empty() ||
        url->fragment) {
        return model::fail(code::module_download_url_invalid,
                           "Загрузка требует разрешённый HTTPS-адрес");
    }

    net::GetOptions get;
    get.connect_timeout = options.connect_timeout;
    get.idle_timeout = options.read_timeout;
    get.redirect_rule = net::trusted_origin_rule({*url, {}});
    get.ca_file = options.extra_ca_file.string();
    get.cancel = cancel;
    fs::path part = *target;
    part.replace_extension("part");
    PartFileSink sink(manager, entry, part, operation_id, base);
    auto response = net::get(*url, get, sink);
    if (!response) return std::unexpected(download_failure(response.error(), sink));
    if (!sink.fd()) {
        // An empty body may end the transfer before a head reached the sink.
        return model::fail(code::module_download_failed, "Не удалось скачать пакет модуля");
    }
    if (sink.written() != entry.archive_bytes) {
        return model::fail(code::module_size_mismatch, "Скачан неполный пакет");
    }
    if (::fsync(sink.fd().get()) != 0) return std::unexpected(AppError::from_errno(errno));
    sink.fd().reset();
    auto digest = hash_package_file(part);
    if (!digest) return std::unexpected(std::move(digest.error()));
    if (digest->sha256 != entry.module_ref.archive_sha256) {
        return model::fail(code::module_hash_mismatch,
                           "Хеш скачанного пакета не соответствует каталогу");
    }
    const fs::path folder = target->parent_path();
    if (folder.empty()) return model::fail(code::module_path_invalid, "Нет каталога загрузки");
    if (::rename(part.c_str(), target->c_str()) != 0) {
        return std::unexpected(AppError::from_errno(errno));
    }
    if (auto r = storage::sync_directory(folder); !r) {
        return std::unexpected(AppError::from_io_error(r.error()));
    }
    if (auto r = report_download_progress(manager, operation_id, base, sink.written()); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return std::move(*target);
}

}  // namespace wordmere::modules
