/*
 * Builds the module host's configuration in a fixed order: the profile path is resolved, the trust
 * texts are decoded and verified, then the module folder is created and a manager opened on it.
 * Each step returns its error at once, so no manager is opened before the trust document has
 * passed and the module folder is known to lie apart from the profile. Folders created before a
 * later failure stay on disk.
 */
#include "wordmere/shell/module_host_config.hpp"

#include <algorithm>
#include <system_error>

#include "wordmere/base/base64.hpp"
#include "wordmere/model/codes/startup.hpp"

namespace wordmere::shell {

namespace {

namespace fs = std::filesystem;

model::Result<fs::path> create_canonical(const fs::path& folder) {
    std::error_code ec;
    // Creation comes first because canonical() fails on a path that does not exist. A folder that
    // is already there is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    auto canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    return canonical;
}

// Component-wise: `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // When inner runs out first it is an ancestor, not a descendant: "/a" against "/a/b" stops
        // at "b" and gives false. Comparing whole components also keeps "/a/bc" from counting as
        // inside "/a/b".
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

auto invalid_profile() {
    return model::fail(model::code::invalid_profile, "Некорректный профиль");
}

auto trust_invalid() {
    return model::fail(model::code::module_trust_invalid, "Некорректная конфигурация доверия");
}

}  // namespace

model::Result<ModuleHostConfig> module_host_config(const fs::path& app_data,
                                                   const fs::path& profile,
                                                   const TrustRootTexts& trust_root) {
    // "/srv/p/" names the folder "p"; a bare root, a relative name alone, "." or ".." name none.
    fs::path named = profile;
    if (named.has_relative_path() && !named.has_filename()) named = named.parent_path();
    const auto name = named.filename();
    const auto parent = named.parent_path();
    if (!named.has_relative_path() || name.empty() || name == "." || name == ".." ||
        parent.empty()) {
        return invalid_profile();
    }
    // Only the parent is created and resolved here; the profile folder itself need not exist yet.
    auto canonical_parent = create_canonical(parent);
    if (!canonical_parent) return std::unexpected(std::move(canonical_parent.error()));
    const auto canonical_profile = *canonical_parent / name;

    auto capabilities = contracts::CoreCapabilities::make(kCoreVersion, contracts::kCoreTarget);
    if (!capabilities) return std::unexpected(std::move(capabilities.error()));

    const auto root_key = base::base64_decode(trust_root.root_key);
    if (!root_key) return trust_invalid();
    if (root_key->size() != 32) {
        return model::fail(model::code::module_trust_invalid, "Root key должен иметь 32 bytes");
    }
    auto trust = modules::TrustState::from_root_key(*root_key);
    if (!trust) return std::unexpected(std::move(trust.error()));
    const auto document = base::base64_decode_to_string(trust_root.document);
    if (!document) return trust_invalid();
    const auto signature = base::base64_decode_to_string(trust_root.signature);
    if (!signature) return trust_invalid();
    if (auto verified = modules::verify_trust_document(*trust, *document, *signature); !verified) {
        return std::unexpected(std::move(verified.error()));
    }

    auto module_root = create_canonical(app_data / "modules");
    if (!module_root) return std::unexpected(std::move(module_root.error()));
    // Tested both ways, since neither folder may contain the other; equal paths fail as well.
    if (within(*module_root, canonical_profile) || within(canonical_profile, *module_root)) {
        return model::fail(model::code::module_root_invalid,
                           "Module root должен быть отдельно от профиля");
    }

    // The capabilities are passed without a move because the returned configuration still needs
    // them.
    auto manager = modules::ModuleManager::open(*module_root, std::move(*trust), *capabilities);
    if (!manager) return std::unexpected(std::move(manager.error()));
    return ModuleHostConfig{std::move(*capabilities), std::move(*manager)};
}

}  // namespace wordmere::shell
