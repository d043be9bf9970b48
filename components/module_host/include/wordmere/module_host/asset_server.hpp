#pragma once

// The loopback server of module panel files: one registration per panel session under the
// session's id (a random UUID, the token of its URLs), the UI profile every panel package must
// keep (one script, at most one stylesheet, nothing executable), at most 16 registrations, and
// the panel's script and stylesheet, which are delivered as text and never over HTTP. Every file
// is checked against the signed manifest (size and SHA-256) each time it is read, on the one
// descriptor it is then sent from; a file that differs, or that leaves the package through a
// link, is never served.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/article/loopback_http.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/model/error.hpp"

namespace wordmere::module_host {

inline constexpr std::size_t kMaxUiRegistrations = 16;
inline constexpr std::uint64_t kMaxScriptBytes = 33'554'432;     // 32 MiB
inline constexpr std::uint64_t kMaxStylesheetBytes = 8'388'608;  // 8 MiB

struct UiAssetRegistration {
    std::string token;
    std::filesystem::path package_root;  // canonical
    contracts::ModuleManifestV1 manifest;
    contracts::ModuleRef module_ref;
    std::atomic<bool> closed{false};
};

struct ModuleUiPayload {
    std::string javascript;
    std::optional<std::string> css;
};

struct AssetGrant {
    std::string token;
    std::string asset_base;  // "http://127.0.0.1:<port>/<token>/"
};

// The content type of a file path, by the text after its last ".", compared with case.
std::string_view asset_content_type(std::string_view path);

// The resource base of the article server as panels may see it: "http", host "127.0.0.1", an
// explicit port, path "/", nothing else. Gives its origin without the trailing slash.
model::Result<std::string> loopback_origin(std::string_view resource_base);

class ModuleAssetServer {
  public:
    // Listens on 127.0.0.1 at a port the system picks; "module_asset_server_failed".
    static model::Result<std::unique_ptr<ModuleAssetServer>> start(
        std::chrono::milliseconds idle_timeout = article::kLoopbackIdleTimeout);
    ModuleAssetServer(const ModuleAssetServer&) = delete;
    ModuleAssetServer& operator=(const ModuleAssetServer&) = delete;
    // Closes every registration, then stops the serving threads.
    ~ModuleAssetServer();

    // "127.0.0.1:<port>".
    const std::string& address() const;

    // A panel of an installed version: the manifest's own reference must be `installed`'s.
    model::Result<AssetGrant> register_module_ui_assets(const contracts::ModuleRef& installed,
                                                        const std::filesystem::path& folder,
                                                        const contracts::ModuleManifestV1& manifest,
                                                        std::string_view resource_base);
    // A panel under probe: the same without comparing references.
    model::Result<AssetGrant> register_probe_ui_assets(const contracts::ModuleRef& ref,
                                                       const std::filesystem::path& folder,
                                                       const contracts::ModuleManifestV1& manifest,
                                                       std::string_view resource_base);
    // Removes the token and closes its registration; an unknown token is ignored.
    void unregister_ui_assets(std::string_view token);
    std::size_t registration_count() const;

    // The entry script and the first stylesheet as text, each checked against the manifest.
    model::Result<ModuleUiPayload> load_ui_asset(std::string_view token) const;

    // One request, after the core's Host and method checks.
    article::HttpResponse handle_asset_request(const article::HttpRequest& request) const;

  private:
    ModuleAssetServer() = default;
    model::Result<AssetGrant> add(const contracts::ModuleRef& ref,
                                  const std::filesystem::path& folder,
                                  const contracts::ModuleManifestV1& manifest,
                                  std::string_view resource_base);
    std::shared_ptr<UiAssetRegistration> find(std::string_view token) const;
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    mutable std::mutex registry_lock_;
    std::map<std::string, std::shared_ptr<UiAssetRegistration>, std::less<>> registry_;
    std::atomic<bool> stop_{false};
    std::string address_;
    // Last: its threads stop before the registry they read goes.
    std::unique_ptr<article::LoopbackHttpServer> http_;
};

}  // namespace wordmere::module_host
