// The loopback resource server over a fake resource source, spoken to over raw sockets so that
// malformed requests can be sent as they are.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "wordmere/article/resource_server.hpp"
#include "wordmere/article/testing/http_client.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::article {
namespace {

namespace code = model::code;

// Runs a real `ResourceServer` on a loopback port against an in-memory source and checks the
// bytes, statuses and headers that come back over TCP. The fixture starts a server for each test
// and hands it a shared `FakeSource`; requests written as raw text reach that source through the
// server, and its results or error codes return as HTTP replies. The tests also look into the
// source itself: the recorded calls show which requests got through, and the count of open bodies
// shows whether replies were released. The closing tests call `parse_byte_range` directly, without
// a server.
const std::string kLease = "11111111-1111-4111-8111-111111111111";
// The ids repeat one letter from a to f 64 times, so they pass the fake's check for 64 lower-case
// hex digits and differ only in what is stored under them.
const std::string kPic(64, 'a');
const std::string kEmpty(64, 'b');
const std::string kSvg(64, 'c');
const std::string kOdd(64, 'd');
const std::string kBig(64, 'e');
const std::string kOther(64, 'f');

// A body over its own copy of the bytes that counts itself in `open_` for as long as it lives. The
// counter belongs to the source, so the source has to outlive its bodies.
class StringBody final : public HttpBody {
  public:
    StringBody(std::string bytes, std::atomic<int>& open) : bytes_(std::move(bytes)), open_(open) {
        ++open_;
    }
    ~StringBody() override { --open_; }
    model::Result<std::size_t> read(std::span<std::byte> out) override {
        // `at_` never passes the size, so the subtraction cannot wrap. A 100-byte body read
        // through a 64-byte buffer gives 64, then 36, then 0, which marks the end.
        const std::size_t n = std::min(out.size(), bytes_.size() - at_);
        std::memcpy(out.data(), bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

  private:
    std::string bytes_;
    std::size_t at_ = 0;
    std::atomic<int>& open_;
};

// Resources by id, all under one lease; the library's rules in small.
class FakeSource final : public ResourceSource {
  public:
    FakeSource() {
        std::string hundred;
        // The byte at offset i is the digit i % 10, so a slice shows where it was cut: offsets 5
        // to 9 read "56789".
        for (int i = 0; i < 100; ++i)
            hundred += static_cast<char>('0' + i % 10);
        resources[kPic] = {"image/png", hundred};
        resources[kEmpty] = {"audio/wav", ""};
        resources[kSvg] = {"image/svg+xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"};
        resources[kOdd] = {"text/html\r\nSet-Cookie: x=1", "odd"};
        resources[kBig] = {"audio/mpeg", std::string(300000, 'z')};
    }
    model::Result<void> use_origin(std::string o) override {
        origin = std::move(o);
        return {};
    }
    model::Result<ServedResource> read_resource(std::string lease, std::string id,
                                                std::optional<ResourceRange> range) override {
        {
            // The call is recorded before any check, so a request that ends in an error counts
            // too. The lock covers just the list, which the server's threads fill.
            std::lock_guard lock(mutex);
            calls.push_back({lease, id, range.has_value()});
        }
        // The checks run in a fixed order: form of the id, lease, membership, existence, range. A
        // malformed id under an unknown lease therefore reports the id, not the lease.
        if (id.size() != 64 || id.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return model::fail(code::unsafe_resource_path, "Некорректный идентификатор ресурса");
        }
        if (lease != kLease || released) {
            return model::fail(code::lease_expired, "Статья уже закрыта; откройте её повторно");
        }
        // `kOther` is not in `resources` either, so this has to come before the lookup, or the id
        // would be reported as not found.
        if (id == kOther) {
            return model::fail(code::resource_not_allowed, "Ресурс не относится к открытой статье");
        }
        const auto it = resources.find(id);
        if (it == resources.end()) return model::fail(code::resource_not_found, "Ресурс не найден");
        const auto& [mime, bytes] = it->second;
        ServedResource r;
        r.mime = mime;
        // The whole size, even when a range is served; `length` below is the size of the slice
        // alone.
        r.total_bytes = bytes.size();
        std::uint64_t first = 0, length = bytes.size();
        if (range) {
            const std::uint64_t size = bytes.size();
            // An empty resource stops here for every start, 0 included, so `size - 1` below is
            // never taken of zero.
            if (range->start >= size) return model::fail(code::range_not_satisfiable, "x");
            // Both ends are inclusive and an open or too distant end is cut to the last byte:
            // start 90 and end 200 of 100 bytes give last 99 and length 10. The length relies on
            // an end that is not before the start.
            const std::uint64_t last = std::min(range->end.value_or(size - 1), size - 1);
            r.status = 206;
            r.range = std::pair{range->start, last};
            first = range->start;
            length = last - first + 1;
        }
        r.length = length;
        r.body = std::make_unique<StringBody>(bytes.substr(first, length), open_bodies);
        return r;
    }

    struct Call {
        std::string lease, id;
        bool ranged;
    };
    std::map<std::string, std::pair<std::string, std::string>> resources;
    std::string origin;
    bool released = false;
    std::mutex mutex;
    std::vector<Call> calls;
    // Atomic because bodies are created and destroyed on the server's threads while the test
    // thread reads the count.
    std::atomic<int> open_bodies{0};
};

using testing::HttpReply;
using testing::read_reply;

// A short idle limit, so that the tests see connections time out.
constexpr auto kShortIdle = std::chrono::milliseconds(300);

// The caller owns the returned descriptor and closes it. The check is an EXPECT because gtest's
// ASSERT macros need a function returning void.
int connect_to(std::uint16_t port) {
    auto fd = testing::connect_loopback(port);
    EXPECT_TRUE(fd);
    return fd.release();
}

// A failed ASSERT here leaves this helper only; the calling test goes on.
void send_all(int fd, const std::string& text) {
    ASSERT_TRUE(testing::send_all(fd, text));
}

class ResourceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = ResourceServer::start(source);
        ASSERT_TRUE(started) << started.error().to_text();
        server = std::move(*started);
        host = "127.0.0.1:" + std::to_string(server->port());
    }
    // One request on a connection of its own; `extra` are further header lines.
    HttpReply request(const std::string& target, const std::string& extra = "",
                      const std::string& method = "GET",
                      std::optional<std::string> host_line = {}) {
        const int fd = connect_to(server->port());
        // `host_line` replaces the whole header line, line break included, so an empty string
        // sends no Host at all, while leaving it out sends the right one. `extra` must bring its
        // own line breaks; the last one here ends the header section.
        send_all(fd, method + " " + target + " HTTP/1.1\r\n" +
                         host_line.value_or("Host: " + host + "\r\n") + extra + "\r\n");
        std::string rest;
        // A HEAD reply has the headers of a GET but no body, so the reader must be told not to
        // expect one.
        HttpReply r = read_reply(fd, rest, method == "HEAD");
        ::close(fd);
        return r;
    }
    std::string path(const std::string& id) { return "/" + kLease + "/" + id; }

    // Declared before `server`, so it is destroyed after it: the fixture's source is still there
    // while the server shuts down.
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::unique_ptr<ResourceServer> server;
    std::string host;
};

TEST_F(ResourceServerTest, AWholeResourceComesWithItsSixHeadersInOrder) {
    // `start` must have given the source its origin before returning, since no request has been
    // made yet.
    EXPECT_EQ(source->origin, "http://" + host + "/");
    EXPECT_EQ(server->base_url(), source->origin);
    const HttpReply r = request(path(kPic));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 100u);
    const std::vector<std::pair<std::string, std::string>> six = {
        {"Content-Type", "image/png"},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
        {"Cross-Origin-Resource-Policy", "cross-origin"},
    };
    // An ASSERT, because the next line forms `begin() + 6`, which is undefined for a shorter list.
    ASSERT_GE(r.headers.size(), 6u);
    EXPECT_EQ(std::vector(r.headers.begin(), r.headers.begin() + 6), six);

    const HttpReply head = request(path(kPic), "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, r.headers);
    EXPECT_EQ(head.body, "");

    const HttpReply svg = request(path(kSvg));
    EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml");
    EXPECT_EQ(svg.header("Content-Security-Policy"), "default-src 'none'; sandbox");
    // A stored type that could split the header is not sent as one.
    const HttpReply odd = request(path(kOdd));
    EXPECT_EQ(odd.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(odd.header("Set-Cookie"), "");
}

TEST_F(ResourceServerTest, TheHostAndTheMethodAreCheckedFirst) {
    struct Case {
        const char* name;
        std::string method;
        std::string host_line;
        int status;
    };
    // The path is a valid one throughout, so the status depends on the Host line and the method
    // alone. A second, correct Host line does not rescue a wrong first one.
    const std::vector<Case> cases = {
        {"localhost", "GET", "Host: localhost:" + std::to_string(server->port()) + "\r\n", 403},
        {"no host", "GET", "", 403},
        {"other port", "GET", "Host: 127.0.0.1:1\r\n", 403},
        {"first host wins", "GET", "Host: localhost\r\nHost: " + host + "\r\n", 403},
        {"lower-case name", "GET", "host: " + host + "\r\n", 200},
        {"post", "POST", "Host: " + host + "\r\n", 403},
        {"delete", "DELETE", "Host: " + host + "\r\n", 403},
        {"made-up method", "BREW", "Host: " + host + "\r\n", 403},
    };
    for (const auto& c : cases) {
        const HttpReply r = request(path(kPic), "", c.method, c.host_line);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 403) {
            EXPECT_EQ(r.body, "") << c.name;
            EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << c.name;
        }
    }
    // None of the refused requests reached the source.
    EXPECT_EQ(source->calls.size(), 1u);
}

TEST_F(ResourceServerTest, TargetsAndRefusalsMapToTheirStatuses) {
    struct Case {
        const char* name;
        std::string target;
        int status;
        std::string body;
    };
    // The first two rows have the wrong number of segments, a trailing slash counting as an empty
    // third, and get an empty body. The others carry an error code as text. The query string is
    // not cut off: it stays part of the id, which is then malformed.
    const std::vector<Case> cases = {
        {"one segment", "/" + kLease, 404, ""},
        {"three segments", path(kPic) + "/", 404, ""},
        {"query string", path(kPic) + "?x=1", 404, "unsafe_resource_path"},
        {"upper case", path(std::string(64, 'A')), 404, "unsafe_resource_path"},
        {"other article", path(kOther), 404, "resource_not_allowed"},
        {"no such resource", path(std::string(64, '9')), 404, "resource_not_found"},
        {"unknown lease", "/x/" + kPic, 410, "lease_expired"},
    };
    for (const auto& c : cases) {
        const HttpReply r = request(c.target);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        if (!c.body.empty()) {
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=UTF-8") << c.name;
        }
    }
    source->released = true;
    const HttpReply gone = request(path(kPic));
    EXPECT_EQ(gone.status, 410);
    EXPECT_EQ(gone.body, "lease_expired");
}

TEST_F(ResourceServerTest, OneByteRangeIsServed) {
    struct Case {
        const char* value;
        int status;
        std::string content_range;
    };
    // A suffix longer than the resource means all of it, and a plus sign before digits is
    // accepted. Lists, blanks, another case of the unit, reversed ends and a number beyond 64 bits
    // are answered with 416, not ignored and served whole.
    const std::vector<Case> cases = {
        {"bytes=0-", 206, "bytes 0-99/100"},
        {"bytes=90-200", 206, "bytes 90-99/100"},
        {"bytes=-10", 206, "bytes 90-99/100"},
        {"bytes=-500", 206, "bytes 0-99/100"},
        {"bytes=+5-+9", 206, "bytes 5-9/100"},
        {"bytes=100-", 416, "bytes */100"},
        {"bytes=-0", 416, "bytes */100"},
        {"bytes=0-1,5-6", 416, "bytes */100"},
        {"bytes= 0-1", 416, "bytes */100"},
        {"Bytes=0-1", 416, "bytes */100"},
        {"bytes=5-2", 416, "bytes */100"},
        {"bytes=0", 416, "bytes */100"},
        {"bytes=99999999999999999999-", 416, "bytes */100"},
    };
    for (const auto& c : cases) {
        const HttpReply r = request(path(kPic), std::string("Range: ") + c.value + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.value;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.value;
        if (c.status == 206) {
            const auto dash = c.content_range.find('-');
            // For "bytes 90-99/100" this skips the six characters of "bytes " and reads 90;
            // `stoul` below stops at the slash and reads 99, so ten bytes are expected.
            const std::size_t first = std::stoul(c.content_range.substr(6, dash - 6));
            const std::size_t last = std::stoul(c.content_range.substr(dash + 1));
            EXPECT_EQ(r.body, source->resources[kPic].second.substr(first, last - first + 1));
        } else {
            EXPECT_EQ(r.body, "") << c.value;
        }
    }
    const HttpReply empty = request(path(kEmpty), "Range: bytes=0-\r\n");
    EXPECT_EQ(empty.status, 416);
    EXPECT_EQ(empty.header("Content-Range"), "bytes */0");
    // The first Range line counts: offset 0 holds "0", where the second line would have given "5".
    const HttpReply first_range = request(path(kPic), "Range: bytes=0-0\r\nRange: bytes=5-5\r\n");
    EXPECT_EQ(first_range.body, "0");
    // The value is 129 characters long. Its end is numerically 0, the same range as the
    // "bytes=0-0" served just above, so it is the length that gets it refused.
    const HttpReply long_value =
        request(path(kPic), "Range: bytes=0-" + std::string(121, '0') + "\r\n");
    EXPECT_EQ(long_value.status, 416);
}

TEST_F(ResourceServerTest, AConnectionCarriesSeveralRequestsAndLargeBodies) {
    const int fd = connect_to(server->port());
    const std::string get = "GET " + path(kBig) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    // Both requests go out before any reply is read, so the server must keep the second while it
    // sends 300000 bytes for the first. `rest` is shared by the two reads because one may take in
    // bytes of the next reply.
    send_all(fd, get + get);
    std::string rest;
    for (int i = 0; i < 2; ++i) {
        const HttpReply r = read_reply(fd, rest);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, source->resources[kBig].second);
    }
    // A request with a body is not one this server takes: the connection ends.
    send_all(fd, "GET " + path(kPic) + " HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Length: 3\r\n\r\nabc");
    char c;
    // An orderly close reads 0 and a reset gives -1; either will do, while a positive count would
    // mean that a reply was sent.
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(source->open_bodies.load(), 0);
}

TEST_F(ResourceServerTest, ClosingJoinsTheThreadsPromptly) {
    const int idle = connect_to(server->port());  // a client that never sends anything
    const auto t0 = std::chrono::steady_clock::now();
    // The client's socket stays open until after this, so the server has to end the waiting
    // connection itself.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    ::close(idle);
}

// The web engine keeps its connections open after the resources of a page have arrived. Many of
// them running out of time together, while other requests keep coming, must close only them.
TEST_F(ResourceServerTest, IdleKeepAliveConnectionsTimeOutWhileOthersAreServed) {
    // `SetUp` started a server with the default idle limit; this one replaces it over the same
    // source. `host` must follow the new port before `get` is built, or the requests would be
    // refused with 403.
    server.reset();
    auto started = ResourceServer::start(source, kShortIdle);
    ASSERT_TRUE(started) << started.error().to_text();
    server = std::move(*started);
    host = "127.0.0.1:" + std::to_string(server->port());
    const std::string get = "GET " + path(kPic) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    for (int round = 0; round < 3; ++round) {
        testing::outlive_idle_connections(server->port(), get, 200, [&](const HttpReply& r) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, source->resources[kPic].second);
        });
    }
    EXPECT_EQ(request(path(kSvg)).status, 200);
    // Destroying the server first ends its connections, so a body still counted afterwards would
    // be a leaked one.
    server.reset();
    EXPECT_EQ(source->open_bodies.load(), 0);
}

TEST(ByteRange, TheSuffixAndOpenFormsAreBoundedByTheSize) {
    // The pair holds inclusive offsets, so the only byte of a one-byte resource is {0, 0}.
    EXPECT_EQ(parse_byte_range("bytes=0-", 1).value(),
              (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(parse_byte_range("bytes=-1", 1).value(),
              (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_FALSE(parse_byte_range("bytes=0-0", 0));
    // A sign needs digits after it: "+" alone is neither a start nor the empty end of the open
    // form.
    EXPECT_FALSE(parse_byte_range("bytes=+-1", 10));
    EXPECT_FALSE(parse_byte_range("bytes=1-+", 10));
    // Offsets of ten bytes run from 0 to 9, so a start equal to the size is already outside.
    EXPECT_EQ(parse_byte_range("bytes=10-", 10).error().code, code::range_not_satisfiable);
}

}  // namespace
}  // namespace wordmere::article
