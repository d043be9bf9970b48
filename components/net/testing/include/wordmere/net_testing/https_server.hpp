#pragma once

// A small HTTP(S) server on 127.0.0.1 for tests of downloads: each path answers with a scripted
// reply (status, headers, body, stalls, a wrong or missing length). TLS uses a self-signed P-256
// certificate for 127.0.0.1 and localhost, made when the server starts; `ca_file()` is the PEM
// a client trusts it by (GetOptions::ca_file). Each connection on a thread of its own, one
// request each.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wordmere::net_testing {

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Content-Length sent; by default the body's size. `announce_length = false` sends none
    // and ends the body by closing the connection.
    std::optional<std::uint64_t> content_length;
    bool announce_length = true;
    // Waits before the head, and after `stall_after` bytes of the body (none by default). A stop
    // of the server ends a wait at once.
    std::chrono::milliseconds stall_before_head{0};
    std::optional<std::size_t> stall_after;
    std::chrono::milliseconds stall{0};

    // A redirect to `location` with the given status.
    static Reply redirect(std::string location, int status = 302);
};

// One request as the server read it.
struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsServer {
  public:
    struct Options {
        bool tls = true;
    };

    // Listens on 127.0.0.1 at a free port; nullptr when it cannot (the reason on stderr).
    static std::unique_ptr<HttpsServer> start(Options options);
    static std::unique_ptr<HttpsServer> start() { return start(Options{}); }
    ~HttpsServer();  // stops, ends any stall, joins

    // Answers requests for `target` (path and query, exactly) with `reply`; other targets get 404.
    void route(std::string target, Reply reply);
    // "https://127.0.0.1:<port>" joined with `target` (http:// for a server without TLS).
    std::string url(std::string_view target) const;
    std::uint16_t port() const;
    const std::string& ca_file() const;
    std::vector<Request> requests() const;

    struct State;

  private:
    explicit HttpsServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace wordmere::net_testing
