#include "wordmere/module_host/asset_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "wordmere/base/percent.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::module_host {

namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using model::AppError;
using model::Result;

constexpr std::string_view kAssetInvalid = "Некорректный UI asset или origin";

std::unexpected<AppError> asset_invalid() {
    return model::fail(code::module_asset_invalid, kAssetInvalid);
}

std::unexpected<AppError> io_failure(int error) {
    return std::unexpected(
        AppError::from_io_error(std::error_code(error, std::generic_category())));
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.ends_with(suffix);
}

// Hyphenated (8-4-4-4-12) or 32 plain hexadecimal digits, in either case.
bool parses_as_uuid(std::string_view text) {
    const auto hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (text.size() == 32) return std::ranges::all_of(text, hex);
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !hex(text[i])) return false;
    }
    return true;
}

Result<void> check_ui_profile(const contracts::ModuleManifestV1& m) {
    const auto profile_invalid = [] {
        return model::fail(code::module_ui_profile_invalid,
                           "UI v1 требует один IIFE JS и не более одного CSS");
    };
    if (m.kind != contracts::ModuleKind::ui || !ends_with(m.entrypoint, ".js")) {
        return profile_invalid();
    }
    std::size_t scripts = 0, sheets = 0;
    bool entry_listed = false;
    for (const auto& f : m.files) {
        if (f.executable || ends_with(f.path, ".mjs")) return profile_invalid();
        scripts += ends_with(f.path, ".js") ? 1 : 0;
        sheets += ends_with(f.path, ".css") ? 1 : 0;
        entry_listed = entry_listed || f.path == m.entrypoint;
    }
    if (scripts != 1 || sheets > 1 || !entry_listed) return profile_invalid();
    return {};
}

// Whether `path` lies inside `root`, both canonical, compared by components.
bool inside(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

const contracts::ModuleFile* manifest_file(const UiAssetRegistration& reg, std::string_view path) {
    for (const auto& f : reg.manifest.files) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

// The file opened for reading once its metadata (taken without following links) shows a plain
// file of the manifest's size that resolves inside the package.
Result<base::UniqueFd> open_checked(const UiAssetRegistration& reg,
                                    const contracts::ModuleFile& file) {
    const fs::path joined = reg.package_root / file.path;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) return io_failure(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.bytes) {
        return asset_invalid();
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(joined, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    if (!inside(reg.package_root, resolved)) return asset_invalid();
    base::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return io_failure(errno);
    // The name may have been swapped since lstat: the descriptor is what counts.
    if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != file.bytes) {
        return asset_invalid();
    }
    return fd;
}

// The whole file as text, verified from the one read that delivers it.
Result<std::string> verified_read(const UiAssetRegistration& reg, std::string_view path,
                                  std::uint64_t limit) {
    const auto* file = manifest_file(reg, path);
    if (file == nullptr || file->bytes > limit) return asset_invalid();
    auto fd = open_checked(reg, *file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    std::string bytes(static_cast<std::size_t>(file->bytes) + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd->get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return io_failure(errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got != file->bytes) return asset_invalid();
    bytes.resize(got);
    auto digest = base::sha256_hex(bytes);
    if (!digest || *digest != file->sha256) return asset_invalid();
    if (!base::is_valid_utf8(bytes)) return asset_invalid();
    return bytes;
}

// The body of a served file: reads stop once the registration closes.
class AssetBody final : public article::HttpBody {
  public:
    AssetBody(base::UniqueFd fd, std::shared_ptr<UiAssetRegistration> reg)
        : fd_(std::move(fd)), reg_(std::move(reg)) {}
    Result<std::size_t> read(std::span<std::byte> out) override {
        if (reg_->closed.load(std::memory_order_acquire)) return asset_invalid();
        for (;;) {
            const ssize_t n = ::read(fd_.get(), out.data(), out.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return io_failure(errno);
            return static_cast<std::size_t>(n);
        }
    }

  private:
    base::UniqueFd fd_;
    std::shared_ptr<UiAssetRegistration> reg_;
};

article::HttpResponse status_only(std::uint16_t status) {
    article::HttpResponse r;
    r.status = status;
    return r;
}

}  // namespace

std::string_view asset_content_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    }};
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = path.substr(dot + 1);
        for (const auto& [e, type] : kTypes) {
            if (e == ext) return type;
        }
    }
    return "application/octet-stream";
}

Result<std::string> loopback_origin(std::string_view base) {
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (!base.starts_with(kPrefix) || !base.ends_with("/")) return asset_invalid();
    const auto port = base.substr(kPrefix.size(), base.size() - kPrefix.size() - 1);
    if (port.empty() || port.size() > 5 || port.front() == '0' ||
        !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) > 65535) {
        return asset_invalid();
    }
    return std::string(base.substr(0, base.size() - 1));
}

Result<std::unique_ptr<ModuleAssetServer>> ModuleAssetServer::start(
    std::chrono::milliseconds idle_timeout) {
    std::unique_ptr<ModuleAssetServer> server(new ModuleAssetServer());
    auto* self = server.get();
    auto http = article::LoopbackHttpServer::start(
        [self](const article::HttpRequest& r) { return self->handle_asset_request(r); },
        "wm-ui-assets", 4, article::HostHeaders::exactly_one, idle_timeout);
    if (!http) return model::fail(code::module_asset_server_failed, "Не удалось открыть UI assets");
    server->address_ = (*http)->host();
    server->http_ = std::move(*http);
    return server;
}

ModuleAssetServer::~ModuleAssetServer() {
    stop_.store(true, std::memory_order_release);
    {
        std::lock_guard lock(registry_lock_);
        for (auto& [token, reg] : registry_)
            reg->closed.store(true, std::memory_order_release);
    }
    http_.reset();
}

const std::string& ModuleAssetServer::address() const {
    return address_;
}

Result<AssetGrant> ModuleAssetServer::register_module_ui_assets(
    const contracts::ModuleRef& installed, const fs::path& folder,
    const contracts::ModuleManifestV1& manifest, std::string_view resource_base) {
    if (manifest.module_ref(installed.archive_sha256) != installed) return asset_invalid();
    return add(installed, folder, manifest, resource_base);
}

Result<AssetGrant> ModuleAssetServer::register_probe_ui_assets(
    const contracts::ModuleRef& ref, const fs::path& folder,
    const contracts::ModuleManifestV1& manifest, std::string_view resource_base) {
    return add(ref, folder, manifest, resource_base);
}

Result<AssetGrant> ModuleAssetServer::add(const contracts::ModuleRef& ref, const fs::path& folder,
                                          const contracts::ModuleManifestV1& manifest,
                                          std::string_view resource_base) {
    if (auto origin = loopback_origin(resource_base); !origin)
        return std::unexpected(origin.error());
    if (auto ok = check_ui_profile(manifest); !ok) return std::unexpected(ok.error());
    std::lock_guard lock(registry_lock_);
    if (registry_.size() >= kMaxUiRegistrations) {
        return model::fail(code::module_session_limit, "Слишком много UI-сессий");
    }
    auto token = base::new_uuid_v4();
    if (!token) return model::fail(code::random_unavailable, model::message::module_ui_failed);
    std::error_code ec;
    auto root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(AppError::from_io_error(ec));
    auto reg = std::make_shared<UiAssetRegistration>();
    reg->token = *token;
    reg->package_root = std::move(root);
    reg->manifest = manifest;
    reg->module_ref = ref;
    registry_.emplace(*token, std::move(reg));
    return AssetGrant{*token, "http://" + address_ + "/" + *token + "/"};
}

void ModuleAssetServer::unregister_ui_assets(std::string_view token) {
    std::shared_ptr<UiAssetRegistration> reg;
    {
        std::lock_guard lock(registry_lock_);
        auto it = registry_.find(token);
        if (it == registry_.end()) return;
        reg = std::move(it->second);
        registry_.erase(it);
    }
    reg->closed.store(true, std::memory_order_release);
}

std::size_t ModuleAssetServer::registration_count() const {
    std::lock_guard lock(registry_lock_);
    return registry_.size();
}

std::shared_ptr<UiAssetRegistration> ModuleAssetServer::find(std::string_view token) const {
    std::lock_guard lock(registry_lock_);
    auto it = registry_.find(token);
    if (it == registry_.end() || it->second->closed.load(std::memory_order_acquire)) return {};
    return it->second;
}

Result<ModuleUiPayload> ModuleAssetServer::load_ui_asset(std::string_view token) const {
    auto reg = find(token);
    if (!reg) return asset_invalid();
    ModuleUiPayload payload;
    auto script = verified_read(*reg, reg->manifest.entrypoint, kMaxScriptBytes);
    if (!script) return std::unexpected(std::move(script.error()));
    payload.javascript = std::move(*script);
    for (const auto& f : reg->manifest.files) {
        if (!ends_with(f.path, ".css")) continue;
        auto css = verified_read(*reg, f.path, kMaxStylesheetBytes);
        if (!css) return std::unexpected(std::move(css.error()));
        payload.css = std::move(*css);
        break;
    }
    return payload;
}

article::HttpResponse ModuleAssetServer::handle_asset_request(
    const article::HttpRequest& request) const {
    const std::string_view target = request.target;
    if (target.empty() || target.front() != '/') return status_only(404);
    const auto slash = target.find('/', 1);
    if (slash == std::string_view::npos) return status_only(404);
    const auto token = target.substr(1, slash - 1);
    if (!parses_as_uuid(token)) return status_only(404);
    const auto rest = target.substr(slash + 1);
    if (rest.find_first_of("?#") != std::string_view::npos) return status_only(404);
    auto reg = find(token);
    if (!reg) return status_only(410);
    // Scripts and stylesheets reach a panel only as text through the payload command.
    if (rest == "frame" || ends_with(target, ".js") || ends_with(target, ".css")) {
        return status_only(404);
    }
    auto decoded = base::percent_decode_strict(rest);
    if (!decoded || !base::is_valid_utf8(*decoded)) return status_only(404);
    const auto* file = manifest_file(*reg, *decoded);
    if (file == nullptr || ends_with(file->path, ".js") || ends_with(file->path, ".css")) {
        return status_only(404);
    }
    auto fd = open_checked(*reg, *file);
    if (!fd) return status_only(409);
    base::FdDigestOptions options;
    options.max_bytes = file->bytes;
    options.stop = [&] { return reg->closed.load(std::memory_order_acquire) || stopping(); };
    auto digest = base::sha256_of_fd(fd->get(), options);
    if (!digest || digest->bytes != file->bytes || digest->hex != file->sha256) {
        return status_only(409);
    }
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return status_only(409);

    article::HttpResponse response;
    response.status = 200;
    response.headers = {
        {"Content-Type", std::string(asset_content_type(file->path))},
        {"Content-Security-Policy", "default-src 'none'; sandbox"},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "cross-origin"},
        {"Access-Control-Allow-Origin", "*"},
        {"Referrer-Policy", "no-referrer"},
    };
    response.length = file->bytes;
    response.body = std::make_unique<AssetBody>(std::move(*fd), std::move(reg));
    return response;
}

}  // namespace wordmere::module_host
