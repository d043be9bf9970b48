#pragma once

// The command records of the working folder: the chosen folder, exactly and as text to show.

#include <filesystem>
#include <string>

#include "wordmere/records/codec.hpp"

namespace wordmere::records {

// The answer of `working_folder` and `choose_working_folder`: the folder exactly, and as text to
// show.
struct WorkingFolderInfo {
    NativePathV1 path;
    std::string display;  // always valid UTF-8

    // `display` is the lossy UTF-8 text of the path, so a name that is no valid UTF-8 can still
    // be written into the answer.
    static WorkingFolderInfo from_path(const std::filesystem::path& folder);
    friend bool operator==(const WorkingFolderInfo&, const WorkingFolderInfo&) = default;
};
inline auto describe(json::of<WorkingFolderInfo>) {
    return json::record("WorkingFolderInfo", json::required("path", &WorkingFolderInfo::path),
                        json::required("display", &WorkingFolderInfo::display));
}

}  // namespace wordmere::records
