// The resource server started on a real library: an article's resources over loopback HTTP,
// ranged, and gone once the article is released.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "published_package.hpp"
#include "wordmere/library/resource_service.hpp"

namespace wordmere::library::testing {
namespace {

// Sends one request and reads until the server closes the connection.
std::string fetch(std::uint16_t port, const std::string& request) {
    // The checks below are EXPECTs because a gtest ASSERT returns without a value, which a
    // function returning a string does not allow.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // MSG_NOSIGNAL turns a connection closed by the server into a failed check instead of a
    // SIGPIPE that would end the test program.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string out;
    char buffer[4096];
    // Ends at 0, when the server closes, or at -1 on an error. The request must therefore ask for
    // "Connection: close", or this could wait on a connection kept open.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

TEST_F(LibraryTest, TheResourceServerServesAnOpenArticlesResources) {
    PackageSpec spec;
    spec.entries = {article_entry("s1", "дом", "<p><img src=\"pic.png\"></p>", {}, {"pic.png"})};
    std::string bytes;
    // A repeating alphabet makes a shifted range visible: byte 10 is 'k', so a body starting one
    // byte off would not match.
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>('a' + i % 26);
    spec.resources = {{"pic.png", bytes}};
    const auto p = publish_package(service(), dir_.path(), spec);

    auto started = start_resource_server(service());
    ASSERT_TRUE(started) << started.error().to_text();
    const std::uint16_t port = started->server->port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_EQ(started->access.resource_base, origin);

    auto view = started->access.open_article({"dict", "v1", p.entry_ids.at("s1")});
    ASSERT_TRUE(view) << view.error().to_text();
    const std::string uri = view->resources.at(0).uri;
    ASSERT_TRUE(uri.starts_with(origin)) << uri;
    // Ends after a header line without the closing blank line, so each fetch can add its Range
    // header and finish the request.
    const std::string request = "GET /" + uri.substr(origin.size()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n";
    // The range asks for more than there is. The end is cut to the last byte, 999, which leaves
    // 999 - 10 + 1 = 990 bytes.
    const std::string ranged = fetch(port, request + "Range: bytes=10-5000\r\n\r\n");
    EXPECT_TRUE(ranged.starts_with("HTTP/1.1 206 ")) << ranged.substr(0, 200);
    EXPECT_NE(ranged.find("Content-Range: bytes 10-999/1000\r\n"), std::string::npos);
    EXPECT_NE(ranged.find("Content-Length: 990\r\n"), std::string::npos);
    EXPECT_TRUE(ranged.ends_with("\r\n\r\n" + bytes.substr(10)));
    // The finished request must not leave a lease of its own behind.
    EXPECT_EQ(state().leases->version_count("dict", "v1"), 1u);  // the article's own

    started->access.release_article(view->lease_id);
    // The very same request now gets 410, so a reader can tell an expired lease from a wrong
    // address.
    const std::string gone = fetch(port, request + "Range: bytes=10-5000\r\n\r\n");
    EXPECT_TRUE(gone.starts_with("HTTP/1.1 410 ")) << gone.substr(0, 200);
    EXPECT_TRUE(gone.ends_with("\r\n\r\nlease_expired"));
    EXPECT_TRUE(state().leases->version_is_idle("dict", "v1"));
}

}  // namespace
}  // namespace wordmere::library::testing
