/*
 * Builds the application configuration and finds the per-user data and cache directories.
 * build_config_on_thread runs generated_context on a separate thread, waits for it and turns every
 * kind of failure into one text. generated_context checks the version first, then fills in the
 * page files, script hashes, permissions and build-time values. The directory functions share
 * xdg_dir, which reads the environment and creates nothing on disk.
 */
#include <cstdlib>

#include "wordmere/base/thread.hpp"
#include "wordmere/shell/config.hpp"

#ifndef WORDMERE_UPDATER_PUBKEY
#error "WORDMERE_UPDATER_PUBKEY must be set by the build"
#endif
#ifndef WORDMERE_DONATION_URL_EN
#define WORDMERE_DONATION_URL_EN ""
#endif
#ifndef WORDMERE_DONATION_URL_OTHER
#define WORDMERE_DONATION_URL_OTHER ""
#endif

namespace wordmere::shell {

namespace {

// Checks digits without converting them, so a long number cannot overflow. Without leading zeros
// allowed, "0" and "10" pass but "01" fails.
bool is_numeric_identifier(std::string_view s, bool allow_leading_zero) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return allow_leading_zero || s.size() == 1 || s[0] != '0';
}

// Each part between dots must be non-empty and made of ASCII letters, digits or hyphens. The
// prerelease flag also bars leading zeros in all-digit parts: "rc.01" fails as a prerelease but
// passes as build metadata, and "rc.0a" passes as both.
bool is_dot_separated(std::string_view s, bool prerelease) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto end = s.find('.', start);
        const auto part = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
        if (part.empty()) return false;
        bool numeric = true;
        for (char c : part) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                               (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            numeric &= c >= '0' && c <= '9';
        }
        if (prerelease && numeric && !is_numeric_identifier(part, false)) return false;
        if (end == std::string_view::npos) return true;
        // After a trailing dot, start equals the text's size; substr then gives an empty part and
        // the next round rejects it.
        start = end + 1;
    }
}

// The identifier must be relative, because joining an absolute path would replace the base. With
// the variable unset and HOME=/home/u, the fallback ".cache" gives /home/u/.cache/ plus the
// identifier.
model::Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback,
                                             std::string_view identifier) {
    std::filesystem::path base;
    const char* value = std::getenv(variable);
    // An empty or relative value counts as unset and falls back to HOME, which must itself be
    // absolute.
    if (value != nullptr && value[0] == '/') {
        base = value;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return model::fail(model::code::app_data_unavailable,
                               "Не найдена папка данных пользователя");
        }
        base = std::filesystem::path(home) / fallback;
    }
    return base / identifier;
}

}  // namespace

bool is_semver(std::string_view text) {
    auto core = text;
    // Build metadata is cut off first because it may contain a hyphen: in "1.2.3+a-01" the hyphen
    // starts no prerelease, and 01 is allowed there.
    const auto plus = core.find('+');
    if (plus != std::string_view::npos) {
        if (!is_dot_separated(core.substr(plus + 1), false)) return false;
        core = core.substr(0, plus);
    }
    const auto dash = core.find('-');
    if (dash != std::string_view::npos) {
        if (!is_dot_separated(core.substr(dash + 1), true)) return false;
        core = core.substr(0, dash);
    }
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = core.find('.', start);
        if (!is_numeric_identifier(
                core.substr(start, end == std::string_view::npos ? core.npos : end - start),
                false)) {
            return false;
        }
        ++parts;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts == 3;
}

model::Result<AppConfig> generated_context(const PageFiles& files) {
    AppConfig config;
    if (!is_semver(config.version)) {
        return model::fail(model::code::invalid_version, "Некорректная версия Core");
    }
    config.windows.push_back(WindowConfig{});
    config.updater_pubkey = WORDMERE_UPDATER_PUBKEY;
    // Only the address is stored, so the page files must outlive the configuration.
    config.page_files = &files;
    config.serve.policy = config.csp;
    for (const auto hash : files.script_hashes)
        config.serve.script_hashes.emplace_back(hash);
    auto permissions = command_permission_list();
    if (!permissions) return std::unexpected(permissions.error());
    config.permissions = std::move(*permissions);
    config.donation_url_en = WORDMERE_DONATION_URL_EN;
    config.donation_url_other = WORDMERE_DONATION_URL_OTHER;
    return config;
}

std::expected<AppConfig, std::string> build_config_on_thread(const PageFiles& files) {
    // Building the configuration is kept off the main thread, with a known stack size.
    constexpr std::size_t kStack = 8 * 1024 * 1024;
    // Capturing files by reference works because this function waits for the thread before it
    // returns.
    auto thread = base::spawn("wordmere-config", [&files] { return generated_context(files); },
                              {.stack_bytes = kStack});
    if (!thread) {
        return std::unexpected(std::string("unable to create thread with 8MiB stack: ") +
                               std::string(base::describe(thread.error())));
    }
    auto result = thread->wait();
    if (!result) {
        return std::unexpected("the generated configuration failed while being created: " +
                               std::string(base::describe(result.error())));
    }
    // The outer result tells whether the thread finished, the inner one whether the configuration
    // was built; both must hold before the double dereference below.
    if (!*result) {
        return std::unexpected("the generated configuration failed while being created: " +
                               result->error().to_text());
    }
    return std::move(**result);
}

model::Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

model::Result<std::filesystem::path> resolve_cache_dir(std::string_view identifier) {
    return xdg_dir("XDG_CACHE_HOME", ".cache", identifier);
}

}  // namespace wordmere::shell
