// Resource reads of open articles, the end of an article lease, and the origin check of
// resource addresses.

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "state.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/library/resource_access.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace code = model::code;

namespace {

bool is_lower_hex_id(std::string_view id) {
    return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::unexpected<AppError> range_refused() {
    return model::fail(code::range_not_satisfiable, "Запрошенный диапазон ресурса недоступен");
}

}  // namespace

Result<std::size_t> ResourceBody::read(std::span<std::byte> out) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), remaining_));
    if (want == 0) return std::size_t{0};
    for (;;) {
        const ssize_t n = ::pread(file_.fd(), out.data(), want, static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(AppError::from_errno(errno));
        offset_ += static_cast<std::uint64_t>(n);
        // A file cut short under us ends the body early rather than repeat a read forever.
        remaining_ = n == 0 ? 0 : remaining_ - static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
}

void ResourceAccess::release_article(std::string lease_id) const {
    state->leases->release_article_lease(lease_id);
}

Result<ResourceRead> ResourceAccess::read_resource(std::string lease_id, std::string resource_id,
                                                   std::optional<ByteRange> range) const {
    if (!is_lower_hex_id(resource_id)) {
        return model::fail(code::unsafe_resource_path, "Некорректный идентификатор ресурса");
    }
    auto lease = state->leases->check_article_lease(lease_id, resource_id);
    if (!lease) return std::unexpected(std::move(lease.error()));
    // The package reader is used only to find the row and the file, not while the body streams.
    std::optional<storage::ResourceFile> file;
    {
        auto dir = storage::package_version_dir(state->packages, lease->dictionary_id(),
                                                lease->dictionary_version());
        if (!dir) return std::unexpected(std::move(dir.error()));
        detail::PackageReaderPool::Key key{lease->dictionary_id(), lease->dictionary_version()};
        auto reader = state->package_readers.take(key, *dir);
        if (!reader) return std::unexpected(std::move(reader.error()));
        // The descriptor is checked to be the regular file of the row's size once it is open,
        // so a file swapped in after the path checks is never served.
        auto opened = storage::open_package_resource(*reader, resource_id);
        if (!opened) {
            if (opened.error().code == code::file_not_found) {
                return model::fail(code::resource_not_found, "Файл ресурса отсутствует");
            }
            if (opened.error().code == code::checksum_mismatch) {
                return model::fail(code::resource_corrupted, "Размер ресурса изменился");
            }
            return std::unexpected(std::move(opened.error()));
        }
        // Put back while the lease still holds the version.
        state->package_readers.put_back(std::move(key), std::move(*reader));
        file.emplace(std::move(*opened));
    }
    const std::uint64_t size = file->size();
    std::uint64_t first = 0, length = size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> served;
    if (range) {
        if (range->start >= size) return range_refused();
        const std::uint64_t last = range->end && *range->end <= size - 1 ? *range->end : size - 1;
        if (last < range->start) return range_refused();
        first = range->start;
        length = last - first + 1;
        served = std::pair{first, last};
    }
    std::string mime = file->resource().mime;
    ResourceRead out{static_cast<std::uint16_t>(range ? 206 : 200),
                     served,
                     std::move(mime),
                     length,
                     size,
                     ResourceBody(std::move(*file), first, length, std::move(*lease))};
    return out;
}

Result<ResourceAccess> check_resource_origin(ResourceAccess access, std::string_view origin) {
    auto url = base::parse_url(origin);
    if (!url) {
        return model::fail(code::invalid_resource_origin, "Некорректный адрес локальных ресурсов");
    }
    const bool local = origin == kInternalResourceBase ||
                       (url->scheme == "http" && url->host == "127.0.0.1" && url->port &&
                        url->path == std::vector<std::string>{""} && !url->query &&
                        !url->fragment && url->username.empty() && url->password.empty() &&
                        // An empty path is written as "/": the text itself must end in it.
                        origin.ends_with("/"));
    if (!local) {
        return model::fail(code::invalid_resource_origin,
                           "Ресурсы доступны только через локальную службу");
    }
    access.resource_base = std::string(origin);
    return access;
}

}  // namespace wordmere::library
