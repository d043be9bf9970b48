/*
 * Serves the resources of open articles over the local article server. LibraryResourceSource turns
 * each server request into a read through ResourceAccess and hands the resulting body back as a
 * stream. The access value is shared between calls and guarded by a mutex, so rebasing it to a new
 * origin and copying it out can happen at any time.
 */
#include "wordmere/library/resource_service.hpp"

#include "wordmere/library/library_service.hpp"

namespace wordmere::library {

namespace {

// Owns the ResourceBody, and with it the open file and the article lease, until the server drops
// the body.
class LeasedBody final : public article::HttpBody {
  public:
    explicit LeasedBody(ResourceBody body) : body_(std::move(body)) {}
    Result<std::size_t> read(std::span<std::byte> out) override { return body_.read(out); }

  private:
    ResourceBody body_;
};

}  // namespace

Result<void> LibraryResourceSource::use_origin(std::string origin) {
    // access() takes the mutex itself, so the check works on a copy before the lock below. A
    // refused origin leaves the current access unchanged.
    auto rebased = check_resource_origin(access(), origin);
    if (!rebased) return std::unexpected(std::move(rebased.error()));
    std::lock_guard lock(mutex_);
    access_ = std::move(*rebased);
    return {};
}

ResourceAccess LibraryResourceSource::access() const {
    std::lock_guard lock(mutex_);
    return access_;
}

Result<article::ServedResource> LibraryResourceSource::read_resource(
    std::string lease_id, std::string resource_id, std::optional<article::ResourceRange> range) {
    std::optional<ByteRange> wanted;
    if (range) wanted = ByteRange{range->start, range->end};
    auto read = reads_.read_resource(std::move(lease_id), std::move(resource_id), wanted);
    if (!read) return std::unexpected(std::move(read.error()));
    article::ServedResource out;
    out.status = read->http_status;
    out.range = read->range;
    out.mime = std::move(read->mime);
    out.length = read->length;
    out.total_bytes = read->total_bytes;
    out.body = std::make_unique<LeasedBody>(std::move(read->body));
    return out;
}

Result<LibraryResourceServer> start_resource_server(const LibraryService& service) {
    auto source = std::make_shared<LibraryResourceSource>(service.resource_access());
    auto server = article::ResourceServer::start(source);
    if (!server) return std::unexpected(std::move(server.error()));
    LibraryResourceServer out{source, std::move(*server), source->access()};
    return out;
}

}  // namespace wordmere::library
