#pragma once

// One GET over HTTP or HTTPS, for every download that leaves the machine. libcurl does the wire
// work; redirects are followed here, one hop at a time, and only when the caller's rule allows
// the hop. The answer's body streams into a sink: memory does not grow with its size. Failures are
// a small typed value; each caller maps them to its own codes.
//
// Rules: GET only, no request headers besides libcurl's defaults and an Accept the caller names,
// no cookies, never the URL's
// user name or password; TLS 1.2 or later, the peer and its host name checked against the
// system's certificates (or `ca_file`); proxies from the environment, as libcurl reads them.
// A blocking call: it runs on the caller's thread until the transfer ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/base/url.hpp"
#include "wordmere/model/cancel.hpp"

namespace wordmere::net {

enum class FailureKind {
    bad_url,           // not an http or https URL with a host
    setup,             // the client could not be built (libcurl refused a setting, no memory)
    connect,           // the host was not found or the connection was refused or broken
    tls,               // the TLS handshake or the peer's certificate failed
    timeout,           // the connection, the wait between two reads, or the total budget ran out
    http_status,       // the final answer's status is 400 or above (`status` says which)
    too_large,         // the announced length or the bytes received exceed `max_bytes`
    length_mismatch,   // the body ended before or after its announced Content-Length
    cancelled,         // the cancel token was set
    redirect_refused,  // the redirect rule refused a hop, or its Location was no URL
    sink_stopped,      // the sink returned false (the sink knows why)
};

struct Failure {
    FailureKind kind;
    // For a person or a log: the rule's text for redirect_refused, libcurl's text otherwise.
    std::string text;
    int status = 0;  // the HTTP status for http_status
};

// A short English name of the kind, for logs.
std::string_view describe(FailureKind kind);

// One header line of an answer, its name as sent.
struct Header {
    std::string name;
    std::string value;
};

// The head of the final answer (after the last redirect followed).
struct Response {
    int status = 0;
    base::Url url;  // the address that gave this answer
    std::vector<Header> headers;
    std::optional<std::uint64_t> content_length;  // as announced
    std::uint64_t received = 0;                   // body bytes delivered to the sink

    // The first header of that name (ASCII case ignored), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A redirect the client is about to follow: the next address and the addresses already
// requested in this chain, the first being the address first requested.
struct RedirectAttempt {
    const base::Url& next;
    std::span<const base::Url> previous;
};

// Nothing to follow the hop; a text to refuse it (the failure carries the text).
using RedirectRule = std::function<std::optional<std::string>(const RedirectAttempt&)>;

// Where the body goes. Both calls run on the thread of `get`.
class Sink {
  public:
    virtual ~Sink() = default;
    // The final answer's head, once, before any byte of its body; false stops the transfer.
    virtual bool begin(const Response& head) {
        (void)head;
        return true;
    }
    // The next chunk of the body; false stops the transfer.
    virtual bool write(std::span<const std::byte> chunk) = 0;
};

// Writes the body to a descriptor, whole chunks, retrying short writes and EINTR.
class FdSink : public Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(std::span<const std::byte> chunk) override;
    // The errno of the write that failed, or 0.
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
};

// Keeps the body in memory, for small answers (a feed, a catalog): pair it with `max_bytes`.
class StringSink : public Sink {
  public:
    bool write(std::span<const std::byte> chunk) override;
    std::string& text() { return text_; }

  private:
    std::string text_;
};

struct GetOptions {
    std::chrono::milliseconds connect_timeout{15'000};
    // The longest wait for the next bytes of an answer (head or body), once connected.
    std::chrono::milliseconds idle_timeout{30'000};
    // The whole transfer, all hops; none by default.
    std::optional<std::chrono::milliseconds> total_budget;
    // Asked before every redirect; without one every redirect is refused. Whatever the rule says,
    // a chain ends after 20 hops. Only 301, 302, 303, 307 and 308 with a Location are redirects;
    // any other answer below 400 is the final answer.
    RedirectRule redirect_rule;
    // The largest body accepted, checked against Content-Length before the body and against the
    // bytes received.
    std::optional<std::uint64_t> max_bytes;
    // The Accept header's value, on every hop; empty keeps libcurl's "*/*". A value holding a
    // line break is refused as a setup failure.
    std::string accept;
    // A PEM file of trusted certificates in place of the system's (tests).
    std::string ca_file;
    // Set from another thread to end the transfer at once.
    std::optional<model::CancelToken> cancel;
    // After every chunk the sink took: bytes received so far and the announced length.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

// GETs `url`, following redirects as the rule allows, and streams the final answer's body into
// `sink`. The answer's head on success, with `received` equal to the bytes delivered.
std::expected<Response, Failure> get(const base::Url& url, const GetOptions& options, Sink& sink);

}  // namespace wordmere::net
