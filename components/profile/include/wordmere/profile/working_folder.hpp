#pragma once

// Where the library lives. By default the profile folder is "profile" in the application data
// folder; after a change of working folder it is a folder the user chose, and the location record
// "profile.location.json" beside the default profile folder names it: the compact NativePathV1
// of the profile folder, no newline. The working folder is the profile folder's parent. The
// state read at start-up never changes while the core runs.

#include <filesystem>

#include "wordmere/model/error.hpp"

namespace wordmere::profile {

using model::Result;

struct WorkingFolderState {
    std::filesystem::path location_file;
    std::filesystem::path profile_dir;  // the profile folder in use
    std::filesystem::path app_data_dir;
    bool relocated = false;  // profile_dir came from the location record
};

// The message of "working_folder_unavailable".
inline constexpr std::string_view kWorkingFolderUnavailable =
    "Рабочая папка Wordmere недоступна. Подключите диск или восстановите доступ к папке и "
    "откройте Wordmere снова.";

// <default profile folder>.location.json
std::filesystem::path location_file_for(const std::filesystem::path& default_profile);

// First at start-up: the record, or the default profile folder when there is none. The profile
// folder itself is not looked at here.
Result<WorkingFolderState> read_working_folder_location(
    const std::filesystem::path& default_profile, const std::filesystem::path& app_data);

// After the opening: a relocated profile folder must hold library.sqlite as a regular file.
Result<void> check_working_folder_library(const WorkingFolderState& state);

// The working folder of a state, or "invalid_working_folder" when the profile has no parent.
Result<std::filesystem::path> working_folder_of(const WorkingFolderState& state);

}  // namespace wordmere::profile
