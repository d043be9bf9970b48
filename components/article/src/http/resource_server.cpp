/*
 * Serves the resources of a ResourceSource over loopback HTTP. Starting brings up the HTTP server,
 * tells the source the address it got and hands out the object only when the source has accepted
 * it. A request's target is split into a lease and a resource, which the source looks up; a
 * request with a range looks them up twice, first for the total size and then for the part. The
 * handler runs on the server's four threads, so the source can be called from several at once.
 */
#include "wordmere/article/resource_server.hpp"

#include "wordmere/model/error_codes.hpp"

namespace wordmere::article {

namespace {

bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a token at the front; false when there is none.
bool take_token(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && is_tchar(text[n]))
        ++n;
    text.remove_prefix(n);
    return n > 0;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// A quoted string of visible ASCII, blanks and escapes.
bool take_quoted(std::string_view& text) {
    // The text is cut only on success, so after a false the caller can still try a token at the
    // same place.
    if (!text.starts_with('"')) return false;
    std::size_t i = 1;
    while (i < text.size() && text[i] != '"') {
        // Steps onto the escaped character, so an escaped quote does not end the string. A
        // backslash at the very end is caught by the next line.
        if (text[i] == '\\') ++i;
        if (i >= text.size()) return false;
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c >= 0x7F) return false;
        ++i;
    }
    if (i >= text.size()) return false;
    text.remove_prefix(i + 1);
    return true;
}

// Accepts type "/" subtype and then parameters, with blanks allowed around ";" but not around "=".
// "text/plain; charset=UTF-8" passes, "text/plain;" does not. Line breaks are refused throughout,
// so an accepted text stays within one header line.
bool is_media_type(std::string_view text) {
    if (!take_token(text) || !text.starts_with('/')) return false;
    text.remove_prefix(1);
    if (!take_token(text)) return false;
    for (;;) {
        skip_blanks(text);
        if (text.empty()) return true;
        if (!text.starts_with(';')) return false;
        text.remove_prefix(1);
        skip_blanks(text);
        if (!take_token(text) || !text.starts_with('=')) return false;
        text.remove_prefix(1);
        // A broken quoted string fails as a token too, because a quote is not a token character.
        if (!take_quoted(text) && !take_token(text)) return false;
    }
}

HttpResponse failure(std::uint16_t status, std::string_view code) {
    HttpResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=UTF-8"}};
    r.text = std::string(code);
    return r;
}

}  // namespace

std::string resource_content_type(std::string_view mime) {
    // The text goes into the header as it was given, neither trimmed nor changed in case.
    if (is_media_type(mime)) return std::string(mime);
    return "application/octet-stream";
}

HttpResponse handle_resource_request(ResourceSource& source, const HttpRequest& request) {
    std::string_view target = request.target;
    if (target.starts_with('/')) target.remove_prefix(1);
    const auto slash = target.find('/');
    // Exactly one slash must be left after the leading one: "/lease/a" is looked up, while
    // "/lease" and "/lease/a/b" get 404.
    if (slash == std::string_view::npos || target.find('/', slash + 1) != std::string_view::npos) {
        HttpResponse r;
        r.status = 404;
        return r;
    }
    const std::string lease(target.substr(0, slash)), resource(target.substr(slash + 1));
    auto read = source.read_resource(lease, resource, std::nullopt);
    if (!read) {
        // 410 sets an expired lease apart from the other failures, which get 404; the error's code
        // is sent as the body either way.
        const bool expired = read.error().code == model::code::lease_expired;
        return failure(expired ? 410 : 404, read.error().code);
    }
    if (request.range) {
        const std::uint64_t total = read->total_bytes;
        // Lets go of the whole resource's body before the part is read, so the request does not
        // hold both at once.
        read->body.reset();
        std::optional<ServedResource> part;
        if (auto range = parse_byte_range(*request.range, total)) {
            auto again =
                source.read_resource(lease, resource, ResourceRange{range->first, range->second});
            if (again) part.emplace(std::move(*again));
        }
        // A range that does not parse and a second read that fails both end here; the header tells
        // the client the total size.
        if (!part) {
            HttpResponse r;
            r.status = 416;
            r.headers = {{"Content-Range", "bytes */" + std::to_string(total)}};
            return r;
        }
        // From here on status, type, range and length are those of the part.
        read = std::move(*part);
    }
    HttpResponse r;
    r.status = read->status;
    // The server adds a nosniff header of its own only when none is given, so naming it here does
    // not double it. The sandbox policy keeps a resource opened as a document from running
    // scripts, and the cross-origin policy lets pages of another origin embed it.
    r.headers = {
        {"Content-Type", resource_content_type(read->mime)},
        {"Accept-Ranges", "bytes"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
        {"Cross-Origin-Resource-Policy", "cross-origin"},
    };
    if (read->range) {
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(read->range->first) +
                                                    "-" + std::to_string(read->range->second) +
                                                    "/" + std::to_string(read->total_bytes));
    }
    r.body = std::move(read->body);
    // Announced as the Content-Length, so it must be the number of bytes the body yields.
    r.length = read->length;
    return r;
}

model::Result<std::unique_ptr<ResourceServer>> ResourceServer::start(
    std::shared_ptr<ResourceSource> source, std::chrono::milliseconds idle_timeout) {
    std::unique_ptr<ResourceServer> server(new ResourceServer());
    server->source_ = source;
    // Requests that arrive before the origin is set find the lease tables as they are; the
    // addresses handed out only change once the origin is accepted.
    auto http = LoopbackHttpServer::start(
        [source](const HttpRequest& request) { return handle_resource_request(*source, request); },
        "wordmere-res", 4, HostHeaders::first_counts, idle_timeout);
    if (!http) return std::unexpected(std::move(http.error()));
    server->base_url_ = "http://" + (*http)->host() + "/";
    // On refusal the local pointer still owns the server, whose destructor stops its threads on
    // the way out.
    if (auto r = source->use_origin(server->base_url_); !r) return std::unexpected(r.error());
    server->http_ = std::move(*http);
    return server;
}

}  // namespace wordmere::article
