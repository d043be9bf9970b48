/*
 * Builds the folder record from one path, so its native form and display text describe the same
 * folder.
 */
#include "wordmere/records/working_folder.hpp"

namespace wordmere::records {

WorkingFolderInfo WorkingFolderInfo::from_path(const std::filesystem::path& folder) {
    return WorkingFolderInfo{NativePathV1::from_path(folder),
                             contracts::wire::path_display_text(folder)};
}

}  // namespace wordmere::records
