#pragma once

// A bare HTTP/1.1 client for tests of the loopback servers: requests go out as the bytes they are
// given (malformed ones included) and answers are read as the server frames them, by their
// Content-Length. It can also hold a crowd of idle keep-alive connections, as the web engine keeps
// its connections open between the resources of a page.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/base/unique_fd.hpp"

namespace wordmere::article::testing {

struct HttpReply {
    int status = 0;  // 0 when the connection ended before a whole head arrived
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name, or "".
    std::string header(std::string_view name) const;
};

// A connection to 127.0.0.1:<port>; an empty descriptor when it cannot be made.
base::UniqueFd connect_loopback(std::uint16_t port);
// False when the connection refused part of it.
bool send_all(int fd, std::string_view text);
// One answer from `fd`; `rest` carries what arrived past it to the next call. A HEAD answer has
// no body whatever its Content-Length says.
HttpReply read_reply(int fd, std::string& rest, bool head = false);
// True once the server has ended the connection (end of stream or reset); never waits.
bool closed_by_server(int fd);

// Opens `idle` connections that each carry `request` once and then stay open without a word, and
// keeps sending `request` on fresh connections until the server has closed every idle one for its
// idleness. Every answer, of the idle connections and of the fresh ones, goes to `check`; the
// number of fresh answers is returned.
std::size_t outlive_idle_connections(std::uint16_t port, std::string_view request, std::size_t idle,
                                     const std::function<void(const HttpReply&)>& check);

}  // namespace wordmere::article::testing
