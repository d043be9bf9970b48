#include "wordmere/sources/clipboard.hpp"

#include "wordmere/base/percent.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/base/white_space.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
using model::Result;
namespace code = model::code;

namespace {

std::unexpected<model::AppError> unavailable() {
    return model::fail(code::clipboard_unavailable,
                       "Скопируйте путь к файлу или ссылку на словарь");
}
std::unexpected<model::AppError> not_a_source() {
    return model::fail(code::invalid_source, "Нужен абсолютный путь или ссылка HTTP/HTTPS");
}
std::unexpected<model::AppError> not_local() {
    return model::fail(code::invalid_source, "Нужен путь к локальному файлу");
}

// A file URL of this machine as a local path: no host (or "localhost"), the segments
// percent-decoded; a host elsewhere, a malformed escape or a decoded NUL is no local path.
Result<fs::path> local_path_of(const base::Url& url) {
    if (!url.host.empty()) return not_local();
    std::string path;
    for (const auto& segment : url.path) {
        auto decoded = base::percent_decode_strict(segment);
        if (!decoded || decoded->find('\0') != std::string::npos) return not_local();
        path += '/';
        path += *decoded;
    }
    if (path.empty()) path = "/";
    return fs::path(path);
}

}  // namespace

Result<ClipboardSource> clipboard_text_source(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMaxClipboardTextBytes || !base::is_valid_utf8(text)) return unavailable();
    text = base::trim_white_space(text);
    if (text.starts_with('/')) return ClipboardPaths{{fs::path(std::string(text))}};
    const auto url = base::parse_url(text);
    if (!url) return not_a_source();
    if (url->scheme == "file") {
        auto path = local_path_of(*url);
        if (!path) return std::unexpected(std::move(path.error()));
        return ClipboardPaths{{std::move(*path)}};
    }
    if ((url->scheme == "http" || url->scheme == "https") && !url->host.empty() &&
        url->username.empty() && url->password.empty()) {
        return ClipboardLink{url->href()};
    }
    return not_a_source();
}

Result<ClipboardSource> clipboard_import_source(ClipboardReader& clipboard) {
    if (auto files = clipboard.file_list(); files && !files->empty()) {
        return ClipboardPaths{std::move(*files)};
    }
    auto text = clipboard.text();
    if (!text) return unavailable();
    return clipboard_text_source(*text);
}

}  // namespace wordmere::sources
