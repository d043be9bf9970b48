#pragma once

// The loopback resource server: the web view fetches an open article's images and sounds from it
// as "http://127.0.0.1:<port>/<lease id>/<resource id>". It knows nothing of leases or packages:
// it asks a ResourceSource, which the library implements, to check the lease and read the
// resource, and turns the answer into a response that nothing may cache, sniff or run.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/article/loopback_http.hpp"

namespace wordmere::article {

struct ResourceRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;  // inclusive
};

struct ServedResource {
    std::uint16_t status = 200;  // 200 whole, 206 a part
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
    std::string mime;
    std::uint64_t length = 0;
    std::uint64_t total_bytes = 0;
    std::unique_ptr<HttpBody> body;
};

// "Check a lease, read a resource": the library's side of the server.
class ResourceSource {
  public:
    virtual ~ResourceSource() = default;
    // Re-bases the resource addresses the source hands out to the server's origin.
    virtual model::Result<void> use_origin(std::string origin) = 0;
    // Called from the server's threads, any number at once.
    virtual model::Result<ServedResource> read_resource(std::string lease_id,
                                                        std::string resource_id,
                                                        std::optional<ResourceRange> range) = 0;
};

// The value sent as Content-Type for a stored MIME type: the type itself when it is a plain
// type/subtype (with parameters), else "application/octet-stream".
std::string resource_content_type(std::string_view mime);

// Answers one request (the core has checked its method and Host).
HttpResponse handle_resource_request(ResourceSource& source, const HttpRequest& request);

class ResourceServer {
  public:
    // Listens on 127.0.0.1, re-bases the source to "http://127.0.0.1:<port>/" and starts four
    // threads; "resource_transport_failed" when it cannot listen.
    static model::Result<std::unique_ptr<ResourceServer>> start(
        std::shared_ptr<ResourceSource> source,
        std::chrono::milliseconds idle_timeout = kLoopbackIdleTimeout);
    const std::string& base_url() const { return base_url_; }
    std::uint16_t port() const { return http_->port(); }

  private:
    ResourceServer() = default;
    std::shared_ptr<ResourceSource> source_;
    std::string base_url_;
    std::unique_ptr<LoopbackHttpServer> http_;  // last, so stopped before the source goes
};

}  // namespace wordmere::article
