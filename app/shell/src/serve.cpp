/*
 * Answers a page request: the path becomes a key, the key selects a packed file, and the file is
 * inflated. In HTML the nonce markers are then replaced by drawn numbers, and the same numbers are
 * added to the content security policy. Body and policy therefore belong together and must come
 * from the same serve_page_file() call. Other files go out unchanged and without a policy, and
 * page_file_headers() picks its headers by that difference.
 */
#include <brotli/decode.h>

#include <array>
#include <cstring>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/shell/serve.hpp"

namespace wordmere::shell {

namespace {

// Runs of blanks give no empty tokens. The tokens are views into `text`, which must outlive them.
std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t')
            ++j;
        if (j > i) tokens.push_back(text.substr(i, j - i));
        i = j;
    }
    return tokens;
}

// Writes every occurrence of `marker` over with a fresh nonce.
model::Result<std::string> fill_nonces(std::string body, std::string_view marker,
                                       const NonceSource& nonce,
                                       std::vector<std::uint64_t>& drawn) {
    std::size_t at = 0;
    while ((at = body.find(marker, at)) != std::string::npos) {
        auto value = nonce();
        if (!value) return std::unexpected(value.error());
        const std::string text = std::to_string(*value);
        body.replace(at, marker.size(), text);
        // Resumes behind the inserted digits, so they are not searched again. Each occurrence gets
        // a nonce of its own, recorded in `drawn` for the policy.
        at += text.size();
        drawn.push_back(*value);
    }
    return body;
}

}  // namespace

model::Result<std::uint64_t> random_nonce() {
    std::array<std::byte, 8> bytes;
    if (!base::random_bytes(bytes)) {
        return model::fail(model::code::random_unavailable,
                           "Системный источник случайных чисел недоступен");
    }
    std::uint64_t value;
    // Byte order does not matter here, as the bytes are random and the number is only written out
    // as decimal text.
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

std::string normalise_request_path(std::string_view path) {
    // The trailing slash goes before decoding, so an encoded one at the end survives. "/a%20b/"
    // becomes "a b", and "/" becomes "index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = base::percent_decode_lenient(path);
    if (decoded.empty()) return "index.html";
    if (decoded.front() == '/') decoded.erase(0, 1);
    return decoded;
}

// For "docs" this tries "docs", "docs.html" and "docs/index.html", then falls back to the start
// page. The result is null only when "index.html" is missing too.
const PageFile* resolve_page_file(const PageFiles& files, std::string_view path) {
    const std::string key = normalise_request_path(path);
    if (const auto* f = files.find(key)) return f;
    if (const auto* f = files.find(key + ".html")) return f;
    if (const auto* f = files.find(key + "/index.html")) return f;
    return files.find("index.html");
}

std::string_view media_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
    };
    for (const auto& k : kinds) {
        // The dot keeps similar endings apart: "a.mjs" does not end in ".js", so the order of the
        // table has no effect. The comparison is case-sensitive.
        if (key.ends_with(k.extension)) return k.type;
    }
    return "application/octet-stream";
}

// With the directive "script-src" and the nonce 7, "img-src *; script-src 'self'" becomes "img-src
// *; script-src 'self' 'nonce-7'". Other directives keep their tokens and order, with blanks
// reduced to single spaces and empty parts dropped.
std::string extend_policy(std::string_view policy, std::string_view directive,
                          std::span<const std::uint64_t> nonces,
                          std::span<const std::string> hashes) {
    std::vector<std::string> directives;
    bool found = false;
    std::size_t start = 0;
    // After the last part `start` is policy.size() + 1, which ends the loop. An empty policy
    // passes through once without tokens and gets its directive below.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const auto tokens = split_tokens(policy.substr(start, end - start));
        start = end + 1;
        if (tokens.empty()) continue;
        std::string text;
        for (const auto t : tokens) {
            if (!text.empty()) text += ' ';
            text += t;
        }
        if (tokens.front() == directive) {
            found = true;
            bool has_self = false;
            // Starts at 1 because token 0 is the directive's name.
            for (std::size_t i = 1; i < tokens.size(); ++i)
                has_self |= tokens[i] == "'self'";
            if (!has_self) text += " 'self'";
            for (const auto n : nonces)
                text += " 'nonce-" + std::to_string(n) + "'";
            for (const auto& h : hashes)
                text += " " + h;
        }
        directives.push_back(std::move(text));
    }
    if (!found) {
        std::string text(directive);
        // Once this directive exists, browsers no longer fall back to default-src for it, so
        // 'self' has to be named here.
        text += " 'self'";
        for (const auto n : nonces)
            text += " 'nonce-" + std::to_string(n) + "'";
        for (const auto& h : hashes)
            text += " " + h;
        directives.push_back(std::move(text));
    }
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

model::Result<std::string> inflate_page_file(const PageFile& file) {
    std::string out(file.size, '\0');
    std::size_t size = file.size;
    // `size` goes in as the buffer's capacity and comes back as the bytes written. A stream that
    // is too long fails in the decoder, and one that is too short is caught by the size
    // comparison.
    const auto status = BrotliDecoderDecompress(file.packed_size, file.data, &size,
                                                reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
        return model::fail(model::code::page_file_corrupt, "Файл страницы повреждён");
    }
    return out;
}

model::Result<ServedFile> serve_page_file(const PageFiles& files, const ServeRules& rules,
                                          std::string_view path, const NonceSource& nonce) {
    const PageFile* file = resolve_page_file(files, path);
    if (file == nullptr)
        return model::fail(model::code::page_file_not_found, "Файл страницы не найден");
    auto body = inflate_page_file(*file);
    if (!body) return std::unexpected(body.error());
    ServedFile served;
    served.key = std::string(file->key);
    served.media_type = std::string(media_type_for(file->key));
    // Returning here leaves the policy unset and the body unsearched, so a marker inside a script
    // or style file stays as it is.
    if (!file->key.ends_with(".html")) {
        served.body = std::move(*body);
        return served;
    }
    auto filled =
        fill_nonces(std::move(*body), kScriptNoncePlaceholder, nonce, served.script_nonces);
    if (!filled) return std::unexpected(filled.error());
    std::vector<std::uint64_t> style_nonces;
    filled = fill_nonces(std::move(*filled), kStyleNoncePlaceholder, nonce, style_nonces);
    if (!filled) return std::unexpected(filled.error());
    std::string policy = rules.policy;
    // With neither nonces nor hashes the configured policy goes out as it stands; extending it
    // anyway could add a directive it does not have.
    if (!served.script_nonces.empty() || !rules.script_hashes.empty()) {
        policy = extend_policy(policy, "script-src", served.script_nonces, rules.script_hashes);
    }
    if (!style_nonces.empty() || !rules.style_hashes.empty()) {
        policy = extend_policy(policy, "style-src", style_nonces, rules.style_hashes);
    }
    served.body = std::move(*filled);
    served.policy = std::move(policy);
    return served;
}

// The header values are views into `served`, which must outlive the list and stay unchanged while
// it is used.
std::vector<std::pair<std::string_view, std::string_view>> page_file_headers(
    const ServedFile& served) {
    std::vector<std::pair<std::string_view, std::string_view>> headers{
        {"Content-Type", served.media_type}, {"X-Content-Type-Options", "nosniff"}};
    if (served.policy) {
        headers.emplace_back("Content-Security-Policy", *served.policy);
    } else {
        headers.emplace_back("Access-Control-Allow-Origin", "*");
    }
    return headers;
}

}  // namespace wordmere::shell
