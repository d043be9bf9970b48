#pragma once

// Where exports go until the user chooses a folder: the desktop's documents folder as the
// user's `user-dirs.dirs` names it (what `xdg-user-dir DOCUMENTS` answers), else the home
// folder. Never the application's own data folder, which a user does not look in.

#include <filesystem>
#include <optional>
#include <string_view>

namespace wordmere::module_host {

// The documents folder named in the text of a `user-dirs.dirs` file: the value of
// XDG_DOCUMENTS_DIR, "$HOME/…" or an absolute path between double quotes, backslash escapes
// undone. None when the line is missing or malformed.
std::optional<std::filesystem::path> documents_folder_in(std::string_view user_dirs,
                                                         const std::filesystem::path& home);

struct ExportFolderPlaces {
    std::optional<std::filesystem::path> home;         // $HOME
    std::optional<std::filesystem::path> config_home;  // $XDG_CONFIG_HOME, else home/.config
};

// The documents folder when it exists, else the home folder when it exists, else `last_resort`.
std::filesystem::path default_export_folder(const ExportFolderPlaces& places,
                                            const std::filesystem::path& last_resort);
// The same with the places read from this process's environment.
std::filesystem::path default_export_folder(const std::filesystem::path& last_resort);

}  // namespace wordmere::module_host
