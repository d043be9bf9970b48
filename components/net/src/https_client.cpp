/*
 * Runs one HTTP GET through libcurl and streams the final answer's body into the caller's Sink,
 * following redirects itself, one fresh transfer per address. get() drives each transfer with the
 * multi interface so that it can wake up for a cancel, the idle limit or the overall deadline.
 * libcurl hands header lines and body bytes to on_header and on_body, which pass them to the Hop
 * of that request. Hop decides there whether to go on and records its reason in `stop`. Once the
 * transfer ends, get() reads `stop` before libcurl's own result, then returns a Response, a
 * Failure, or starts the next hop.
 */
#include "wordmere/net/https_client.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

#include "wordmere/base/ascii.hpp"

namespace wordmere::net {
namespace {

using Clock = std::chrono::steady_clock;

// A chain ends here even when the caller's rule would follow on.
constexpr std::size_t kMaxHops = 20;

// The back also loses CR and LF because libcurl passes each header line with its line end; an
// empty line therefore trims to nothing, which header_line() takes as the end of the head.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Nothing here means "length unknown", and then neither the early size check nor the final length
// comparison applies.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    // Nineteen digits at most: the largest such number, 10^19 - 1, still fits in 64 bits.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12, 12" stops at the comma, so it gives nothing rather than
    // 12.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Other 3xx codes, such as 304, are not followed; end_of_head() takes them as final answers.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_web_scheme(const base::Url& url) {
    return (url.scheme == "http" || url.scheme == "https") && !url.host.empty();
}

// The address as sent: never with the user name or the password.
std::string request_address(const base::Url& url) {
    base::Url copy = url;
    copy.username.clear();
    copy.password.clear();
    copy.fragment.reset();
    return copy.href();
}

// call_once makes threads that arrive together wait until libcurl's process-wide setup is finished
// before they create handles.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// A Location resolved against the address that sent it.
std::optional<base::Url> resolve_location(const base::Url& from, std::string_view location) {
    // An absolute Location needs no base. Anything else is joined by libcurl's URL API: setting a
    // second URL on a handle that already holds one resolves it as a relative reference, so "z"
    // sent from path /x/y becomes /x/z.
    if (auto absolute = base::parse_url(location); absolute) return absolute;
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string base_text = from.href();
    // The C API needs a terminating NUL, which a string_view does not promise.
    const std::string location_text(location);
    if (curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    // Unsupported schemes pass here so that the redirect rule and get() can refuse them by scheme;
    // a raw space in a Location does not make it invalid.
    if (curl_url_set(handle.get(), CURLUPART_URL, location_text.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return std::nullopt;
    std::optional<base::Url> result = base::parse_url(joined);
    // The joined text belongs to libcurl's allocator, so it is released with curl_free, after
    // parsing.
    curl_free(joined);
    return result;
}

// Why a callback ended the transfer. libcurl sees just a short return count and reports a general
// write error, so the real reason has to be kept here.
enum class Stop { none, redirect, status, too_large, sink, error };

// One request of the chain: the head being read, what the callbacks decided.
struct Hop {
    // The three pointers are borrowed from get() and must stay valid until the transfer is removed
    // from the multi handle.
    const GetOptions* options = nullptr;
    Sink* sink = nullptr;
    const base::Url* url = nullptr;

    int status = 0;
    std::vector<Header> headers;
    std::optional<std::uint64_t> content_length;
    // Set once a final head is accepted. From then on header lines are ignored and body bytes
    // count.
    bool head_done = false;
    std::uint64_t received = 0;
    Stop stop = Stop::none;
    std::string location;
    std::string error_text;  // a callback's exception
    Clock::time_point last_activity;

    // Built twice for a successful hop: for Sink::begin, with `received` still 0, and for the
    // caller, with the full count.
    Response response() const { return Response{status, *url, headers, content_length, received}; }

    // The head is complete: decide whether this answer is the final one.
    bool end_of_head() {
        // An unreadable status line leaves the status at 0, so it lands here too; if nothing
        // better follows, get() reports "no answer".
        if (status < 200) {  // an interim answer; the real one follows
            headers.clear();
            content_length.reset();
            return true;
        }
        // The first Location wins. A redirect status without one falls through and is handed to
        // the sink as a final answer.
        if (is_redirect_status(status)) {
            for (const auto& h : headers) {
                if (base::equals_ascii_ci(h.name, "Location")) {
                    location = h.value;
                    stop = Stop::redirect;
                    return false;
                }
            }
        }
        // Refused before Sink::begin, so an error page never reaches the receiver.
        if (status >= 400) {
            stop = Stop::status;
            return false;
        }
        // An announced length equal to the limit passes. A missing length is not refused here;
        // body() enforces the limit as bytes arrive.
        if (options->max_bytes && content_length && *content_length > *options->max_bytes) {
            stop = Stop::too_large;
            return false;
        }
        head_done = true;
        // Redirects have returned by now, so the sink is begun at most once in a whole chain.
        if (!sink->begin(response())) {
            stop = Stop::sink;
            return false;
        }
        return true;
    }

    bool header_line(std::string_view line) {
        last_activity = Clock::now();
        if (head_done) return true;  // the trailers of a chunked body
        // A status line opens a new head, so whatever an earlier interim answer left is dropped.
        if (line.starts_with("HTTP/")) {
            status = 0;
            headers.clear();
            content_length.reset();
            const auto space = line.find(' ');
            // In "HTTP/1.1 200 OK" the space is at 8, the code takes positions 9 to 11, and at
            // least 12 characters are needed.
            if (space != std::string_view::npos && line.size() >= space + 4) {
                std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
            }
            return true;
        }
        line = trim(line);
        if (line.empty()) return end_of_head();
        const auto colon = line.find(':');
        // A line without a colon is skipped; it does not end the transfer.
        if (colon == std::string_view::npos) return true;
        Header header{std::string(trim(line.substr(0, colon))),
                      std::string(trim(line.substr(colon + 1)))};
        if (base::equals_ascii_ci(header.name, "Content-Length"))
            content_length = parse_length(header.value);
        headers.push_back(std::move(header));
        return true;
    }

    bool body(std::span<const std::byte> chunk) {
        last_activity = Clock::now();
        if (!head_done) return true;  // the body of an interim answer
        received += chunk.size();
        // The chunk is counted before it is written: with a limit of 10 and 8 bytes received, a
        // chunk of 4 makes 12 and is refused whole, so the sink never gets more than the limit.
        if (options->max_bytes && received > *options->max_bytes) {
            stop = Stop::too_large;
            return false;
        }
        if (!sink->write(chunk)) {
            stop = Stop::sink;
            return false;
        }
        if (options->on_progress) options->on_progress(received, content_length);
        return true;
    }
};

// libcurl calls this from C code, which an exception must not cross, so it is turned into
// Stop::error and its text kept. Any count other than size * count makes libcurl abort, hence the
// 0.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    try {
        return hop->header_line(std::string_view(data, size * count)) ? size * count : 0;
    } catch (const std::exception& e) {
        hop->stop = Stop::error;
        hop->error_text = e.what();
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    try {
        const auto bytes = std::as_bytes(std::span(data, size * count));
        return hop->body(bytes) ? size * count : 0;
    } catch (const std::exception& e) {
        hop->stop = Stop::error;
        hop->error_text = e.what();
        return 0;
    }
}

// Write errors caused by the callbacks do not get this far, because get() handles Hop::stop first.
// Codes without a case, such as a failed name lookup or a connection reset midway, count as
// `connect`.
FailureKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::timeout;
        case CURLE_PARTIAL_FILE:
            return FailureKind::length_mismatch;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return FailureKind::tls;
        case CURLE_OUT_OF_MEMORY:
        case CURLE_FAILED_INIT:
        case CURLE_UNKNOWN_OPTION:
        case CURLE_NOT_BUILT_IN:
            return FailureKind::setup;
        default:
            return FailureKind::connect;
    }
}

std::unexpected<Failure> failure(FailureKind kind, std::string text, int status = 0) {
    return std::unexpected(Failure{kind, std::move(text), status});
}

// Redirects stay off in libcurl so that each one comes back to get() and its rule. The header
// list, the error buffer and the Hop are kept by pointer, not copied, so they must outlive the
// transfer; string options are copied by libcurl.
bool configure(CURL* easy, const std::string& address, const GetOptions& options,
               curl_slist* headers, Hop& hop, char* error_buffer) {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        // After the first refused option the rest are skipped and the result is false, so no
        // request goes out with part of its settings, such as certificate checking, left unset.
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, address.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPGET, 1L);
    if (headers != nullptr) set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
    return ok;
}

// libcurl reports 0 until the step is done. For https the end of the TLS handshake counts, not the
// bare TCP connection.
bool connected(CURL* easy, bool tls) {
    curl_off_t at = 0;
    curl_easy_getinfo(easy, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &at);
    return at > 0;
}

}  // namespace

std::string_view describe(FailureKind kind) {
    switch (kind) {
        case FailureKind::bad_url:
            return "not an http or https URL";
        case FailureKind::setup:
            return "the HTTP client could not be set up";
        case FailureKind::connect:
            return "no connection";
        case FailureKind::tls:
            return "TLS failed";
        case FailureKind::timeout:
            return "timed out";
        case FailureKind::http_status:
            return "HTTP error status";
        case FailureKind::too_large:
            return "too large";
        case FailureKind::length_mismatch:
            return "body length differs from Content-Length";
        case FailureKind::cancelled:
            return "cancelled";
        case FailureKind::redirect_refused:
            return "redirect refused";
        case FailureKind::sink_stopped:
            return "stopped by its receiver";
    }
    // Reached only for a value that none of the cases names.
    return "unknown";
}

// The first header of that name wins. The view points into this Response and is valid only as long
// as its headers are unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& h : headers)
        if (base::equals_ascii_ci(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

bool FdSink::write(std::span<const std::byte> chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
        // A signal before any byte was written is no failure, so the write is repeated; any other
        // error is kept in error_ for the owner.
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        // write() may take part of the chunk: 3 of 10 bytes leaves 7 for the next round.
        chunk = chunk.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool StringSink::write(std::span<const std::byte> chunk) {
    text_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
}

std::expected<Response, Failure> get(const base::Url& url, const GetOptions& options, Sink& sink) {
    if (!is_web_scheme(url)) return failure(FailureKind::bad_url, "not an http or https URL");
    global_init();
    const auto start = Clock::now();
    // Counted from the start of the call, so all hops share one budget; a redirect does not renew
    // it.
    const std::optional<Clock::time_point> deadline =
        options.total_budget ? std::optional(start + *options.total_budget) : std::nullopt;

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi) return failure(FailureKind::setup, "no multi handle");
    // Declared after `multi`, so it is destroyed first, while the handle its callback wakes still
    // exists.
    model::CancelToken::Listener listener;
    if (options.cancel) {
        CURLM* raw = multi.get();
        // The one libcurl multi call meant for use from another thread; it makes a running
        // curl_multi_poll return at once.
        listener = options.cancel->on_cancel([raw] { curl_multi_wakeup(raw); });
    }
    auto is_cancelled = [&] { return options.cancel && options.cancel->is_cancelled(); };

    // The caller's own request headers, the same on every hop.
    HeaderList headers;
    if (!options.accept.empty()) {
        // A line break would let the value add header lines of its own to the request.
        if (options.accept.find_first_of("\r\n") != std::string::npos)
            return failure(FailureKind::setup, "the Accept value holds a line break");
        headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));
        if (!headers) return failure(FailureKind::setup, "no memory for the request headers");
    }

    // Every address requested so far, the first included; the redirect rule gets it as its
    // history.
    std::vector<base::Url> chain{url};
    for (;;) {
        if (is_cancelled()) return failure(FailureKind::cancelled, "cancelled");
        const base::Url& current = chain.back();
        // A new Hop for each address, so no status, header or byte count carries over from the
        // last one.
        Hop hop;
        hop.options = &options;
        hop.sink = &sink;
        hop.url = &current;
        hop.last_activity = Clock::now();

        std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
        char error_buffer[CURL_ERROR_SIZE] = {};
        const std::string address = request_address(current);
        if (!easy || !configure(easy.get(), address, options, headers.get(), hop, error_buffer))
            return failure(FailureKind::setup, "a setting was refused");
        if (curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
            return failure(FailureKind::setup, "the transfer could not start");
        // Declared after `easy`, so it runs first on every way out: the handle has to leave the
        // multi handle before it is cleaned up.
        struct Remove {
            CURLM* multi;
            CURL* easy;
            ~Remove() { curl_multi_remove_handle(multi, easy); }
        } remove{multi.get(), easy.get()};

        const bool tls = current.scheme == "https";
        bool is_connected = false;
        std::optional<Failure> ended;
        CURLcode result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                ended = Failure{FailureKind::setup, "the transfer failed to run"};
                break;
            }
            if (running == 0) {
                int left = 0;
                // The transfer's own result comes as a message; curl_multi_perform reports just
                // whether the multi handle worked.
                if (CURLMsg* message = curl_multi_info_read(multi.get(), &left);
                    message && message->msg == CURLMSG_DONE)
                    result = message->data.result;
                break;
            }
            if (is_cancelled()) {
                ended = Failure{FailureKind::cancelled, "cancelled"};
                break;
            }
            const auto now = Clock::now();
            // The idle limit starts here. Before that, the connect time-out and the overall
            // deadline bound the wait, so a slow handshake is not taken for a silent server.
            if (!is_connected && connected(easy.get(), tls)) {
                is_connected = true;
                hop.last_activity = now;
            }
            auto wait = std::chrono::milliseconds(1000);
            if (is_connected) {
                const auto idle_end = hop.last_activity + options.idle_timeout;
                if (now >= idle_end) {
                    ended = Failure{FailureKind::timeout, "no data within the idle time-out"};
                    break;
                }
                // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and a busy
                // loop until the limit.
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(idle_end - now));
            }
            if (deadline) {
                if (now >= *deadline) {
                    ended = Failure{FailureKind::timeout, "the transfer took too long"};
                    break;
                }
                wait =
                    std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
            }
            // Returns early on socket activity or a wakeup; the wait is one second at most.
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        if (ended) return std::unexpected(std::move(*ended));

        switch (hop.stop) {
            case Stop::none:
                break;
            case Stop::error:
                return failure(FailureKind::sink_stopped, hop.error_text);
            case Stop::sink:
                return failure(FailureKind::sink_stopped, "the receiver stopped the transfer");
            case Stop::too_large:
                return failure(FailureKind::too_large, "the answer is larger than allowed");
            case Stop::status:
                return failure(FailureKind::http_status,
                               "HTTP status " + std::to_string(hop.status), hop.status);
            case Stop::redirect: {
                std::optional<base::Url> next = resolve_location(current, hop.location);
                if (!next) return failure(FailureKind::redirect_refused, "Location is no URL");
                // With 20 addresses in the chain the next redirect is refused, so at most 19 are
                // followed whatever the rule says.
                if (chain.size() >= kMaxHops)
                    return failure(FailureKind::redirect_refused, "too many redirects");
                // Without a rule every redirect is refused; a rule allows a hop by returning
                // nothing.
                std::optional<std::string> refusal =
                    options.redirect_rule
                        ? options.redirect_rule(RedirectAttempt{*next, chain})
                        : std::optional<std::string>("redirects are not followed");
                if (refusal) return failure(FailureKind::redirect_refused, std::move(*refusal));
                // Checked even after the rule has agreed, since a rule may not look at the scheme.
                if (!is_web_scheme(*next))
                    return failure(FailureKind::redirect_refused, "not an http or https URL");
                // This may move the chain's elements, which invalidates `current` and hop.url;
                // nothing reads them before `continue` starts the next round of the outer loop.
                chain.push_back(std::move(*next));
                continue;
            }
        }
        // A cancel that arrives as the transfer finishes still wins, even though the sink may hold
        // the whole body.
        if (is_cancelled()) return failure(FailureKind::cancelled, "cancelled");
        if (result != CURLE_OK) {
            // The buffer holds the detailed message when libcurl wrote one; otherwise the general
            // text for the code is used.
            std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
            return failure(kind_of(result), std::move(text));
        }
        if (!hop.head_done) return failure(FailureKind::connect, "no answer");
        if (hop.content_length && *hop.content_length != hop.received)
            return failure(FailureKind::length_mismatch, "the body ended early");
        return hop.response();
    }
}

}  // namespace wordmere::net
