// The loopback HTTP core on Boost.Beast over Boost.Asio: Beast reads the requests, every status
// line and header is written here. One coroutine per connection on an io_context that the
// server's threads run. Each connection has a strand of its own, which its socket, its stream's
// idle timer and its coroutine all run on: the timer closes the socket when the client has been
// silent too long, and that must not meet the coroutine resuming from the aborted read (and
// closing the same socket) on another thread.

#include "wordmere/article/loopback_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "wordmere/model/error_codes.hpp"

namespace wordmere::article {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string_view reason(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Error";
    }
}

std::unexpected<model::AppError> transport_failed() {
    return model::fail(model::code::resource_transport_failed,
                       "Не удалось открыть локальные ресурсы");
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

// The status line and headers; framing by length, connection kept unless the client closes.
std::string head_of(const HttpResponse& response, std::uint64_t length, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += reason(response.status);
    out += "\r\n";
    bool nosniff = false;
    for (const auto& [name, value] : response.headers) {
        append_header(out, name, value);
        nosniff = nosniff || beast::iequals(name, "X-Content-Type-Options");
    }
    if (!nosniff) append_header(out, "X-Content-Type-Options", "nosniff");
    append_header(out, "Content-Length", std::to_string(length));
    if (!keep_alive) append_header(out, "Connection", "close");
    out += "\r\n";
    return out;
}

}  // namespace

struct LoopbackHttpServer::Impl {
    HttpHandler handler;
    HostHeaders host_headers = HostHeaders::first_counts;
    std::chrono::milliseconds idle_timeout = kLoopbackIdleTimeout;
    std::string host;
    std::uint16_t port = 0;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<base::Thread<void>> threads;

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    HttpResponse answer(const http::request<http::empty_body>& request);

    void stop() {
        io.stop();
        for (auto& t : threads)
            (void)t.wait();
        threads.clear();
    }
};

HttpResponse LoopbackHttpServer::Impl::answer(const http::request<http::empty_body>& request) {
    std::optional<std::string_view> host_value, range;
    bool second_host = false;
    for (const auto& field : request) {
        if (beast::iequals(field.name_string(), "Host")) {
            if (host_value)
                second_host = true;
            else
                host_value = field.value();
        } else if (!range && beast::iequals(field.name_string(), "Range")) {
            range = field.value();
        }
    }
    const std::string_view method = request.method_string();
    const bool hosts_refused = second_host && host_headers == HostHeaders::exactly_one;
    if (!host_value || *host_value != host || hosts_refused ||
        (method != "GET" && method != "HEAD")) {
        HttpResponse refused;
        refused.status = 403;
        return refused;
    }
    return handler(HttpRequest{method, request.target(), range});
}

asio::awaitable<void> LoopbackHttpServer::Impl::serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    std::vector<std::byte> chunk;
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        stream.expires_after(idle_timeout);
        auto [read_error, read_bytes] = co_await http::async_read(stream, buffer, parser, kTuple);
        // A malformed request, a request with a body, or the client gone: drop the connection.
        if (read_error) co_return;
        const auto& request = parser.get();
        const bool keep_alive = request.keep_alive();
        const bool head = request.method_string() == "HEAD";
        HttpResponse response = answer(request);
        const std::uint64_t length = response.body ? response.length : response.text.size();
        std::string out = head_of(response, length, keep_alive);
        bool streamed_all = true;
        if (!head) {
            if (!response.body) {
                out += response.text;
            } else if (length <= kChunk) {
                // Small bodies go out with their headers in one write.
                const std::size_t at = out.size();
                out.resize(at + length);
                std::size_t done = 0;
                while (done < length) {
                    auto n = response.body->read(
                        std::as_writable_bytes(std::span(out.data() + at + done, length - done)));
                    if (!n || *n == 0) break;
                    done += *n;
                }
                if (done < length) co_return;  // nothing sent yet: the client sees a reset
            }
        }
        stream.expires_after(idle_timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
        if (write_error) co_return;
        if (!head && response.body && length > kChunk) {
            chunk.resize(kChunk);
            std::uint64_t left = length;
            while (left > 0) {
                auto n = response.body->read(std::span(chunk.data(), chunk.size()));
                if (!n || *n == 0) {
                    streamed_all = false;
                    break;
                }
                stream.expires_after(idle_timeout);
                auto [error, sent] =
                    co_await asio::async_write(stream, asio::buffer(chunk.data(), *n), kTuple);
                if (error) co_return;
                left -= *n;
            }
        }
        response.body.reset();  // the body's hold on its data ends with the response
        if (!streamed_all || !keep_alive) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

asio::awaitable<void> LoopbackHttpServer::Impl::accept_loop() {
    for (;;) {
        // The accepted socket is bound to a new strand, and with it the stream built on it.
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), kTuple);
        if (error == asio::error::operation_aborted) co_return;
        // A failed accept (out of descriptors, a connection reset early) leaves the listener
        // serving.
        if (error) continue;
        const auto strand = socket.get_executor();
        asio::co_spawn(strand, serve(std::move(socket)), asio::detached);
    }
}

model::Result<std::unique_ptr<LoopbackHttpServer>> LoopbackHttpServer::start(
    HttpHandler handler, base::ThreadName thread_name, std::size_t threads,
    HostHeaders host_headers, std::chrono::milliseconds idle_timeout) {
    auto impl = std::make_unique<Impl>();
    impl->handler = std::move(handler);
    impl->host_headers = host_headers;
    impl->idle_timeout = idle_timeout;
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return transport_failed();
    const auto bound = impl->acceptor.local_endpoint(ec);
    if (ec) return transport_failed();
    impl->port = bound.port();
    impl->host = "127.0.0.1:" + std::to_string(impl->port);
    asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        auto thread = base::spawn(thread_name, [io = &impl->io] { io->run(); });
        if (!thread) {
            impl->stop();
            return transport_failed();
        }
        impl->threads.push_back(std::move(*thread));
    }
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(impl)));
}

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    impl_->stop();
}

const std::string& LoopbackHttpServer::host() const {
    return impl_->host;
}

std::uint16_t LoopbackHttpServer::port() const {
    return impl_->port;
}

}  // namespace wordmere::article
