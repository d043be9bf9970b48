#include "wordmere/net/https_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "wordmere/base/ascii.hpp"
#include "wordmere/base/thread.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/net_testing/https_server.hpp"

namespace wordmere::net {
namespace {

using namespace std::chrono_literals;
using net_testing::HttpsServer;
using net_testing::Reply;

base::Url url_of(const std::string& text) {
    auto url = base::parse_url(text);
    EXPECT_TRUE(url) << text;
    return url.value_or(base::Url{});
}

class HttpsClient : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = HttpsServer::start();
        ASSERT_TRUE(server_);
        options_.ca_file = server_->ca_file();
    }

    std::expected<Response, Failure> fetch(const std::string& target, Sink& sink) {
        return get(url_of(server_->url(target)), options_, sink);
    }

    std::unique_ptr<HttpsServer> server_;
    GetOptions options_;
};

TEST_F(HttpsClient, StreamsTheBodyWithItsHeadAndProgress) {
    Reply reply;
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"a.zip\"");
    reply.body = std::string(100'000, 'x');
    server_->route("/file?x=1", reply);
    std::vector<std::uint64_t> seen;
    options_.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        EXPECT_EQ(total, 100'000u);
        seen.push_back(received);
    };
    StringSink sink;
    // The user name and password of the address are never sent.
    auto url =
        url_of("https://me:secret@127.0.0.1:" + std::to_string(server_->port()) + "/file?x=1#part");
    const auto response = get(url, options_, sink);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->received, 100'000u);
    EXPECT_EQ(response->content_length, 100'000u);
    EXPECT_EQ(response->header("content-disposition"), "attachment; filename=\"a.zip\"");
    EXPECT_EQ(sink.text(), reply.body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100'000u);

    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/file?x=1");
    for (const auto& [name, value] : requests[0].headers) {
        EXPECT_NE(name, "Authorization");
        EXPECT_NE(name, "Cookie");
    }
}

TEST_F(HttpsClient, RefusesAPeerItDoesNotTrust) {
    server_->route("/", Reply{});
    options_.ca_file.clear();  // the system's certificates do not hold the test's
    StringSink sink;
    const auto response = fetch("/", sink);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::tls);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsClient, AsksTheRuleBeforeEveryRedirect) {
    server_->route("/a", Reply::redirect("/b", 301));
    server_->route("/b", Reply::redirect("c?q=2", 307));
    server_->route("/c?q=2", Reply::redirect(server_->url("/d"), 308));
    Reply last;
    last.body = "end";
    server_->route("/d", last);
    std::vector<std::pair<std::string, std::size_t>> asked;
    options_.redirect_rule = [&](const RedirectAttempt& attempt) -> std::optional<std::string> {
        asked.emplace_back(attempt.next.href(), attempt.previous.size());
        EXPECT_EQ(attempt.previous.front().href(), server_->url("/a"));
        return std::nullopt;
    };
    StringSink sink;
    const auto response = fetch("/a", sink);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(sink.text(), "end");
    EXPECT_EQ(response->url.href(), server_->url("/d"));
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {server_->url("/b"), 1}, {server_->url("/c?q=2"), 2}, {server_->url("/d"), 3}};
    EXPECT_EQ(asked, expected);
}

// The caller's Accept goes with every hop of the chain, alone in its header; without one the
// client's default asks for anything. A value that would start another header line is refused.
TEST_F(HttpsClient, SendsTheAcceptItIsGivenOnEveryHop) {
    server_->route("/a", Reply::redirect("/b", 302));
    Reply last;
    last.body = "end";
    server_->route("/b", last);
    options_.redirect_rule = [](const RedirectAttempt&) { return std::optional<std::string>(); };
    const auto accepts = [&] {
        std::vector<std::string> out;
        for (const auto& request : server_->requests()) {
            for (const auto& [name, value] : request.headers) {
                if (base::equals_ascii_ci(name, "Accept"))
                    out.push_back(request.target + " " + value);
            }
        }
        return out;
    };
    StringSink plain;
    ASSERT_TRUE(fetch("/b", plain));
    options_.accept = "application/octet-stream";
    StringSink bytes;
    ASSERT_TRUE(fetch("/a", bytes));
    EXPECT_EQ(bytes.text(), "end");
    EXPECT_EQ(accepts(), (std::vector<std::string>{"/b */*", "/a application/octet-stream",
                                                   "/b application/octet-stream"}));

    options_.accept = "text/plain\r\nX-Other: 1";
    StringSink refused;
    const auto failed = fetch("/b", refused);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, FailureKind::setup);
    EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(HttpsClient, ARefusedRedirectEndsTheRequestWithTheRulesText) {
    server_->route("/a", Reply::redirect("ftp://example.com/x"));
    StringSink sink;
    auto response = fetch("/a", sink);  // no rule: nothing is followed
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::redirect_refused);

    options_.redirect_rule = [](const RedirectAttempt& attempt) -> std::optional<std::string> {
        if (attempt.next.scheme == "ftp") return "no ftp";
        return std::nullopt;
    };
    response = fetch("/a", sink);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::redirect_refused);
    EXPECT_EQ(response.error().text, "no ftp");

    // A rule that follows anything still never leaves http and https.
    options_.redirect_rule = [](const RedirectAttempt&) { return std::optional<std::string>(); };
    response = fetch("/a", sink);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::redirect_refused);
    EXPECT_EQ(server_->requests().size(), 3u);
}

TEST_F(HttpsClient, EndsAtTheStatusTheLengthOrTheSize) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::uint64_t> max_bytes;
        std::optional<FailureKind> kind;  // nothing: succeeds
        int status = 0;
    };
    Reply not_found;
    not_found.status = 404;
    not_found.body = "missing";
    Reply broken;
    broken.status = 500;
    Reply no_location;  // a redirect status without a Location is an answer like any other
    no_location.status = 302;
    no_location.body = "here";
    Reply huge;
    huge.content_length = 34'359'738'369u;
    Reply exact;
    exact.body = "12345";
    Reply unannounced;
    unannounced.announce_length = false;
    unannounced.body = std::string(5000, 'u');
    Reply short_body;
    short_body.content_length = 100;
    short_body.body = "ten bytes!";
    const Case cases[] = {
        {"404", not_found, std::nullopt, FailureKind::http_status, 404},
        {"500", broken, std::nullopt, FailureKind::http_status, 500},
        {"302 without Location", no_location, std::nullopt, std::nullopt},
        {"announced too large", huge, 34'359'738'368u, FailureKind::too_large},
        {"exactly the cap", exact, 5u, std::nullopt},
        {"unannounced too large", unannounced, 4096u, FailureKind::too_large},
        {"unannounced", unannounced, std::nullopt, std::nullopt},
        {"body shorter than announced", short_body, std::nullopt, FailureKind::length_mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->route("/x", c.reply);
        options_.max_bytes = c.max_bytes;
        struct Counting : StringSink {
            bool begin(const Response&) override {
                ++begun;
                return true;
            }
            int begun = 0;
        } sink;
        const auto response = fetch("/x", sink);
        if (!c.kind) {
            ASSERT_TRUE(response) << response.error().text;
            EXPECT_EQ(sink.text(), c.reply.body);
            EXPECT_EQ(response->status, c.reply.status);
            continue;
        }
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, *c.kind) << response.error().text;
        EXPECT_EQ(response.error().status, c.status);
        // A refused head reaches no sink.
        if (c.kind != FailureKind::length_mismatch && c.reply.announce_length) {
            EXPECT_EQ(sink.begun, 0);
        }
    }
}

TEST_F(HttpsClient, TimesOutWhenTheAnswerStalls) {
    Reply slow_head;
    slow_head.stall_before_head = 5s;
    Reply slow_body;
    slow_body.body = "0123456789";
    slow_body.stall_after = 4;
    slow_body.stall = 5s;
    server_->route("/head", slow_head);
    server_->route("/body", slow_body);
    options_.idle_timeout = 200ms;
    for (const char* target : {"/head", "/body"}) {
        SCOPED_TRACE(target);
        StringSink sink;
        const auto response = fetch(target, sink);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, FailureKind::timeout);
    }
}

TEST_F(HttpsClient, TheTotalBudgetEndsATransferThatKeepsTrickling) {
    Reply slow;
    slow.body = "0123456789";
    slow.stall_after = 4;
    slow.stall = 5s;
    server_->route("/slow", slow);
    options_.total_budget = 300ms;
    StringSink sink;
    const auto response = fetch("/slow", sink);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::timeout);
}

TEST_F(HttpsClient, CancellingEndsAStalledTransfer) {
    Reply slow;
    slow.body = "0123456789";
    slow.stall_after = 4;
    slow.stall = 30s;
    server_->route("/slow", slow);
    model::CancelToken token;
    options_.cancel = token;
    // The first chunk arrives, then the server stalls: cancel from the progress callback's
    // signal on another thread, as a closing window would.
    std::mutex lock;
    std::condition_variable arrived;
    bool got_bytes = false;
    options_.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
        std::lock_guard guard(lock);
        got_bytes = true;
        arrived.notify_all();
    };
    auto canceller = base::spawn("test-cancel", [&] {
        std::unique_lock guard(lock);
        arrived.wait(guard, [&] { return got_bytes; });
        token.cancel();
    });
    ASSERT_TRUE(canceller);
    StringSink sink;
    const auto response = fetch("/slow", sink);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::cancelled);
    EXPECT_EQ(sink.text(), "0123");
    (void)canceller->wait();

    // A token cancelled before the start sends nothing.
    const auto before = server_->requests().size();
    EXPECT_EQ(fetch("/slow", sink).error().kind, FailureKind::cancelled);
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(HttpsClient, WritesToADescriptorAndStopsWhenTheSinkSaysSo) {
    Reply reply;
    reply.body = "payload";
    server_->route("/f", reply);
    char path[] = "/tmp/wordmere-net-XXXXXX";
    base::UniqueFd fd(::mkstemp(path));
    ASSERT_TRUE(fd);
    ::unlink(path);
    FdSink to_file(fd.get());
    ASSERT_TRUE(fetch("/f", to_file));
    char back[16] = {};
    EXPECT_EQ(::pread(fd.get(), back, sizeof back, 0), 7);
    EXPECT_STREQ(back, "payload");

    struct Refusing : Sink {
        bool begin(const Response& head) override { return head.status != 200; }
        bool write(std::span<const std::byte>) override { return true; }
    } refusing;
    const auto response = fetch("/f", refusing);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, FailureKind::sink_stopped);
}

TEST(HttpClient, ReportsBadAddressesAndClosedPorts) {
    StringSink sink;
    EXPECT_EQ(get(url_of("ftp://127.0.0.1/x"), {}, sink).error().kind, FailureKind::bad_url);
    EXPECT_EQ(get(url_of("file:///etc/passwd"), {}, sink).error().kind, FailureKind::bad_url);

    // A port nobody listens on, held by a socket bound but not listening, so that no other
    // process can open a server on it while the request runs.
    base::UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(held);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held.get(), reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
    socklen_t length = sizeof bound;
    ASSERT_EQ(::getsockname(held.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/";
    EXPECT_EQ(get(url_of(address), {}, sink).error().kind, FailureKind::connect);
}

TEST(HttpClient, SpeaksPlainHttpToo) {
    auto server = HttpsServer::start({.tls = false});
    ASSERT_TRUE(server);
    Reply reply;
    reply.body = "plain";
    server->route("/p", reply);
    StringSink sink;
    const auto response = get(url_of(server->url("/p")), {}, sink);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(sink.text(), "plain");
}

TEST(HttpClient, WaitsAsLongAsTheDefaultsSay) {
    const GetOptions defaults;
    EXPECT_EQ(defaults.connect_timeout, 15s);
    EXPECT_EQ(defaults.idle_timeout, 30s);
    EXPECT_FALSE(defaults.total_budget);
    EXPECT_FALSE(defaults.redirect_rule);
}

}  // namespace
}  // namespace wordmere::net
