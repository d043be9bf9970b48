// Bytes a local client sends to the resource server, as they are: one connection per input to a
// server started once, whose resource source holds a few resources under one lease. The input
// is written whole, the sending side is shut, and the reply is read until the server closes the
// connection. Any input must end in responses or a dropped connection, without a fault, an
// abort, a leak or a thread left waiting. The Host header a seed carries, "127.0.0.1:1", is
// rewritten to the server's port before sending, so that seeds get past the Host rule.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "wordmere/article/resource_server.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/model/error_codes.hpp"

namespace {

using namespace wordmere;
using article::ResourceRange;
using article::ServedResource;
namespace code = model::code;

constexpr std::string_view kLease = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kSeedHost = "127.0.0.1:1";

class StringBody final : public article::HttpBody {
  public:
    explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
    model::Result<std::size_t> read(std::span<std::byte> out) override {
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        std::memcpy(out.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// Resources "a" (100 bytes), "empty" (none) and "big" (200,000 bytes) under one lease; another
// lease has expired.
class Source final : public article::ResourceSource {
  public:
    model::Result<void> use_origin(std::string) override { return {}; }
    model::Result<ServedResource> read_resource(std::string lease, std::string id,
                                                std::optional<ResourceRange> range) override {
        if (lease != kLease) return model::fail(code::lease_expired, "closed");
        std::size_t size = 0;
        if (id == "a")
            size = 100;
        else if (id == "big")
            size = 200'000;
        else if (id != "empty")
            return model::fail(code::resource_not_found, "missing");
        ServedResource r;
        r.mime = id == "a" ? "image/png" : "audio/wav";
        r.total_bytes = size;
        std::uint64_t first = 0, length = size;
        if (range) {
            if (range->start >= size) return model::fail(code::range_not_satisfiable, "range");
            const std::uint64_t last =
                std::min<std::uint64_t>(range->end.value_or(size - 1), size - 1);
            r.status = 206;
            r.range = std::pair{range->start, last};
            first = range->start;
            length = last - first + 1;
        }
        r.length = length;
        r.body =
            std::make_unique<StringBody>(std::string(length, static_cast<char>('a' + first % 26)));
        return r;
    }
};

article::ResourceServer& server() {
    static auto* s = [] {
        auto started = article::ResourceServer::start(std::make_shared<Source>());
        if (!started) std::abort();
        return started->release();  // serves for the whole run
    }();
    return *s;
}

std::string with_host(std::string_view input, std::uint16_t port) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = input.find(kSeedHost, at)) != std::string_view::npos;
         at = found + kSeedHost.size()) {
        out.append(input.substr(at, found - at));
        out += host;
    }
    out.append(input.substr(at));
    return out;
}

// A connect interrupted by libFuzzer's timer goes on in the background: wait for its end.
bool connect_to(int fd, const sockaddr_in& address) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    if (errno != EINTR) return false;
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, 10'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        errno = error;
        return error == 0;
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the server dropped the connection
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& s = server();
    const std::string request =
        with_host(std::string_view(reinterpret_cast<const char*>(data), size), s.port());
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connect_to(fd.get(), address)) {
        std::perror("connect");
        std::abort();
    }
    // Closed with a reset at the end, so that thousands of connections a second leave no port
    // of this side waiting out TIME-WAIT.
    const linger reset{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    (void)send_all(fd.get(), request);
    ::shutdown(fd.get(), SHUT_WR);
    // The server must close the connection once the request stream has ended; 10 seconds (well
    // under its idle time) without doing so is a hang. libFuzzer's own timer interrupts waits.
    char buffer[65536];
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 10'000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1) std::abort();
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    return 0;
}
