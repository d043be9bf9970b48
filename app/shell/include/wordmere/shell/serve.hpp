#pragma once

// Serving the embedded page: request paths to files, media types, the security policy with
// fresh nonces on every document, and the response headers every server of the page sends.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/shell/page_files.hpp"

namespace wordmere::shell {

// Marker texts a document carries where the shell writes a fresh nonce on every serve.
inline constexpr std::string_view kScriptNoncePlaceholder = "__WORDMERE_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__WORDMERE_STYLE_NONCE__";

// What the shell applies to every document it serves.
struct ServeRules {
    std::string policy;                      // the configured content-security policy
    std::vector<std::string> script_hashes;  // hash sources added to script-src
    std::vector<std::string> style_hashes;   // hash sources added to style-src
};

struct ServedFile {
    std::string key;                    // the table key that answered
    std::string body;                   // uncompressed bytes
    std::string media_type;             // Content-Type value
    std::optional<std::string> policy;  // only for documents
    std::vector<std::uint64_t> script_nonces;
};

using NonceSource = std::function<model::Result<std::uint64_t>()>;

// 8 bytes of the system's cryptographic random source read as one number.
model::Result<std::uint64_t> random_nonce();

// Drops one trailing "/", percent-decodes, and drops the leading "/" so that request paths and
// table keys are compared in one form; the empty path names the document.
std::string normalise_request_path(std::string_view path);

// The table key a request path is answered from, after the fallback chain (the path, + ".html",
// + "/index.html", then "index.html"); nothing when even the document is missing.
const PageFile* resolve_page_file(const PageFiles& files, std::string_view path);

std::string_view media_type_for(std::string_view key);

// Adds "'self'" when missing, then one "'nonce-N'" per nonce and every hash source, to the named
// directive; a policy without that directive gets one.
std::string extend_policy(std::string_view policy, std::string_view directive,
                          std::span<const std::uint64_t> nonces,
                          std::span<const std::string> hashes);

model::Result<std::string> inflate_page_file(const PageFile& file);

// Answers one request of the web view for the shell's own scheme.
model::Result<ServedFile> serve_page_file(const PageFiles& files, const ServeRules& rules,
                                          std::string_view path,
                                          const NonceSource& nonce = random_nonce);

// The response headers of a served file, in the order they are sent: its media type, no
// sniffing, and the policy for a document. Every other file is the page's own static bytes
// (fonts, icons, scripts) and may be read in CORS mode, which module panels need: they run in
// sandboxed frames on opaque origins and use the page's fonts and icon masks.
std::vector<std::pair<std::string_view, std::string_view>> page_file_headers(
    const ServedFile& served);

}  // namespace wordmere::shell
