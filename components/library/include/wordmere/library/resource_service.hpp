#pragma once

// The library's side of the loopback resource server: it checks the lease and reads the resource
// for each request, and keeps the handle re-based to the server's origin, which is the one the
// command layer and the module API hand resource addresses out with.

#include <memory>
#include <mutex>

#include "wordmere/article/resource_server.hpp"
#include "wordmere/library/resource_access.hpp"

namespace wordmere::library {

class LibraryService;

class LibraryResourceSource final : public article::ResourceSource {
  public:
    explicit LibraryResourceSource(ResourceAccess access)
        : reads_{std::string(), access.state}, access_(std::move(access)) {}

    Result<void> use_origin(std::string origin) override;
    Result<article::ServedResource> read_resource(
        std::string lease_id, std::string resource_id,
        std::optional<article::ResourceRange> range) override;
    ResourceAccess access() const;

  private:
    const ResourceAccess reads_;  // never changed: reads need only the shared state
    mutable std::mutex mutex_;    // only around copies of the handle
    ResourceAccess access_;
};

struct LibraryResourceServer {
    std::shared_ptr<LibraryResourceSource> source;
    std::unique_ptr<article::ResourceServer> server;
    // Resource addresses under "http://127.0.0.1:<port>/".
    ResourceAccess access;
};

// Started once after the library opens; "resource_transport_failed" when it cannot listen.
Result<LibraryResourceServer> start_resource_server(const LibraryService& service);

}  // namespace wordmere::library
