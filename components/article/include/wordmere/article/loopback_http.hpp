#pragma once

// The loopback HTTP core that the resource server and the module asset server stand on: an
// HTTP/1.1 listener on 127.0.0.1 at a port the system chooses, served by a few threads of its
// own. It answers only GET and HEAD whose Host header is exactly "127.0.0.1:<port>" (403
// otherwise, before anything else is looked at; the first Host header counts unless the server
// was started to refuse a second one), frames every body by its length, leaves the
// body out for HEAD, and adds "X-Content-Type-Options: nosniff" to every response. Every other
// status and header is the handler's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/base/thread.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::article {

// A body streamed to the client after the headers, yielding exactly the response's length.
class HttpBody {
  public:
    virtual ~HttpBody() = default;
    // Up to `out.size()` bytes; 0 (or a failure) before the length is reached drops the
    // connection, since the headers promised more.
    virtual model::Result<std::size_t> read(std::span<std::byte> out) = 0;
};

struct HttpRequest {
    std::string_view method;  // GET or HEAD
    std::string_view target;  // as it arrived
    // The first header named Range, when there is one.
    std::optional<std::string_view> range;
};

struct HttpResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order written
    std::string text;                                          // a short body, if any
    std::unique_ptr<HttpBody> body;                            // else a streamed one
    std::uint64_t length = 0;                                  // the streamed body's length
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Parses a Range value against a resource of `total` bytes into the first and last byte
// (inclusive): "bytes=" then one range "S-", "S-E" or "-N", numbers decimal with an optional "+".
// Anything else, and any range of an empty resource, is "range_not_satisfiable".
model::Result<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view value,
                                                                        std::uint64_t total);

// How many Host headers a request may carry: any, the first one counting, or exactly one (a
// second one is refused with 403 whatever it says).
enum class HostHeaders { first_counts, exactly_one };

// How long a connection may wait for its next request (or for a write to progress) before the
// server closes it; the web engine keeps idle connections open for as long as it is let.
inline constexpr std::chrono::milliseconds kLoopbackIdleTimeout = std::chrono::seconds(30);

class LoopbackHttpServer {
  public:
    // Listens and starts `threads` threads named `thread_name`; "resource_transport_failed" when
    // the socket cannot be opened or no thread starts. Requests of different connections are
    // answered on the threads at once; everything one connection does, its idle timer included,
    // happens one step at a time.
    static model::Result<std::unique_ptr<LoopbackHttpServer>> start(
        HttpHandler handler, base::ThreadName thread_name, std::size_t threads = 4,
        HostHeaders host_headers = HostHeaders::first_counts,
        std::chrono::milliseconds idle_timeout = kLoopbackIdleTimeout);
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
    // Stops serving and joins every thread; open connections are dropped.
    ~LoopbackHttpServer();

    // "127.0.0.1:<port>", the only Host value served.
    const std::string& host() const;
    std::uint16_t port() const;

    struct Impl;

  private:
    explicit LoopbackHttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace wordmere::article
