// Plain blocking sockets: the tests want to see exactly what the server sent, byte for byte.

#include "wordmere/article/testing/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace wordmere::article::testing {

std::string HttpReply::header(std::string_view name) const {
    // Names are compared with their case: "content-length" does not find "Content-Length".
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return "";
}

base::UniqueFd connect_loopback(std::uint16_t port) {
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

bool send_all(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process. The kernel may take only a part, hence the loop.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

HttpReply read_reply(int fd, std::string& rest, bool head) {
    HttpReply r;
    // Adds whatever has arrived to `rest`, which may be less than a head or reach into the next
    // answer; false at the end of the stream or on an error.
    auto fill = [&] {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        rest.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // When the connection ends first, the status stays 0 and the partial head stays in `rest`.
    while (rest.find("\r\n\r\n") == std::string::npos)
        if (!fill()) return r;
    const auto end = rest.find("\r\n\r\n");
    const std::string head_text = rest.substr(0, end);
    rest.erase(0, end + 4);
    std::size_t at = head_text.find("\r\n");
    // In "HTTP/1.1 200 OK" the code's three digits start at index 9.
    r.status = std::stoi(head_text.substr(9, 3));
    // `at` stands on the line break before each header. For the last one `next` is npos, the
    // length becomes huge and substr cuts it at the end of the head.
    while (at != std::string::npos && at < head_text.size()) {
        const auto next = head_text.find("\r\n", at + 2);
        const std::string line = head_text.substr(at + 2, next - at - 2);
        const auto colon = line.find(": ");
        r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        at = next;
    }
    // An answer to anything but HEAD is expected to carry a Content-Length.
    const std::size_t length = head ? 0 : std::stoul(r.header("Content-Length"));
    while (rest.size() < length)
        if (!fill()) break;
    // A connection that ended early leaves the body shorter than announced; bytes past the length
    // stay in `rest` for the next call.
    r.body = rest.substr(0, length);
    rest.erase(0, std::min(length, rest.size()));
    return r;
}

bool closed_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout of zero only asks: a connection with nothing to read is still open.
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    // The server owes nothing more on an idle connection: anything readable is its end.
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

std::size_t outlive_idle_connections(std::uint16_t port, std::string_view request, std::size_t idle,
                                     const std::function<void(const HttpReply&)>& check) {
    std::vector<base::UniqueFd> crowd;
    for (std::size_t i = 0; i < idle; ++i) {
        auto fd = connect_loopback(port);
        std::string rest;
        if (!fd || !send_all(fd.get(), request)) {
            // A connection that could not be used is reported as a reply of status 0 and stays out
            // of the crowd.
            check(HttpReply{});
            continue;
        }
        check(read_reply(fd.get(), rest));
        crowd.push_back(std::move(fd));
    }
    std::size_t fresh = 0;
    // Ends only when the server has closed the whole crowd, so the server under test needs an idle
    // timeout. The round that finds the last one closed still sends a fresh request, which shows
    // that the server outlived them.
    while (!crowd.empty()) {
        std::erase_if(crowd, [](const base::UniqueFd& fd) { return closed_by_server(fd.get()); });
        auto fd = connect_loopback(port);
        std::string rest;
        check(fd && send_all(fd.get(), request) ? read_reply(fd.get(), rest) : HttpReply{});
        ++fresh;
    }
    return fresh;
}

}  // namespace wordmere::article::testing
