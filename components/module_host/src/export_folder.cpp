#include "wordmere/module_host/export_folder.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "wordmere/modules/host_checks.hpp"

namespace wordmere::module_host {

namespace fs = std::filesystem;

namespace {

// The desktop's own file is a few lines; anything larger is not one.
constexpr std::size_t kUserDirsLimit = 65'536;

bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A quoted value with its escapes undone; none when the quotes do not close it exactly.
std::optional<std::string> unquote(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (++i == text.size()) return std::nullopt;
        } else if (text[i] == '"') {
            return std::nullopt;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::optional<fs::path> documents_folder_in(std::string_view user_dirs, const fs::path& home) {
    static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
    std::optional<fs::path> found;
    while (!user_dirs.empty()) {
        const auto end = user_dirs.find('\n');
        const std::string_view line = trim(user_dirs.substr(0, end));
        user_dirs = end == std::string_view::npos ? std::string_view{} : user_dirs.substr(end + 1);
        if (!line.starts_with(kKey)) continue;
        const std::string_view rest = trim(line.substr(kKey.size()));
        if (!rest.starts_with('=')) continue;
        auto value = unquote(trim(rest.substr(1)));
        if (!value || value->find('\0') != std::string::npos) continue;
        // As the desktop reads it, the last assignment counts.
        if (value->starts_with("$HOME")) {
            const std::string tail = value->substr(5);
            if (!tail.empty() && tail.front() != '/') continue;
            found = tail.empty() ? home : home / fs::path(tail).relative_path();
        } else if (value->starts_with('/')) {
            found = fs::path(*value);
        }
    }
    return found;
}

fs::path default_export_folder(const ExportFolderPlaces& places, const fs::path& last_resort) {
    if (places.home) {
        const fs::path config = places.config_home.value_or(*places.home / ".config");
        auto text = modules::read_module_file_limited(config / "user-dirs.dirs", kUserDirsLimit);
        if (text) {
            auto documents = documents_folder_in(*text, *places.home);
            if (documents && is_folder(*documents)) return *documents;
        }
        if (is_folder(*places.home)) return *places.home;
    }
    return last_resort;
}

fs::path default_export_folder(const fs::path& last_resort) {
    return default_export_folder({absolute_env("HOME"), absolute_env("XDG_CONFIG_HOME")},
                                 last_resort);
}

}  // namespace wordmere::module_host
