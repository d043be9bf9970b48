/*
 * Works out where a profile really lives, since a small JSON file beside the default profile can
 * redirect it to another folder. The state that the reader returns feeds the other two functions:
 * one confirms that a relocated folder holds a library file, the other derives the folder around
 * the profile.
 */
#include "wordmere/profile/working_folder.hpp"

#include <sys/stat.h>

#include "fs_detail.hpp"
#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/profile/records.hpp"

namespace wordmere::profile {

namespace fs = std::filesystem;
using contracts::wire::NativePathV1;

namespace {

std::unexpected<model::AppError> unavailable() {
    return model::fail(model::code::working_folder_unavailable, kWorkingFolderUnavailable);
}

}  // namespace

fs::path location_file_for(const fs::path& default_profile) {
    fs::path file = default_profile;
    // An extension already in the name is replaced, not kept: "/d/profile" gives
    // "/d/profile.location.json", but "/d/p.v1" gives "/d/p.location.json".
    file.replace_extension("location.json");
    return file;
}

Result<WorkingFolderState> read_working_folder_location(const fs::path& default_profile,
                                                        const fs::path& app_data) {
    WorkingFolderState state{location_file_for(default_profile), default_profile, app_data, false};
    auto text = read_whole_file(state.location_file);
    if (!text) {
        // Having no location file is the ordinary state and means the default profile. Other read
        // errors are passed on, so an unreadable redirect does not silently open the default one.
        if (text.error().code == model::code::file_not_found) return state;
        return std::unexpected(std::move(text.error()));
    }
    auto native = json::from_text<NativePathV1>(*text);
    if (!native) return std::unexpected(model::AppError::invalid_data(native.error()));
    auto path = NativePathV1::to_path(*native);
    if (!path) return std::unexpected(std::move(path.error()));
    const auto parent = detail::parent_of(*path);
    // Only the parent has to exist as a directory. The profile folder itself is not looked at
    // until check_working_folder_library.
    if (!path->is_absolute() || !parent || parent->empty()) return unavailable();
    const auto st = detail::stat_entry(*parent);
    if (!st || !S_ISDIR(st->st_mode)) return unavailable();
    state.profile_dir = *path;
    state.relocated = true;
    return state;
}

Result<void> check_working_folder_library(const WorkingFolderState& state) {
    // A default profile may not have a library yet, so it passes unchecked.
    if (!state.relocated) return {};
    const auto st = detail::stat_entry(state.profile_dir / "library.sqlite");
    if (!st || !S_ISREG(st->st_mode)) return unavailable();
    return {};
}

Result<fs::path> working_folder_of(const WorkingFolderState& state) {
    const auto parent = detail::parent_of(state.profile_dir);
    if (!parent || parent->empty()) {
        return model::fail(model::code::invalid_working_folder, "У профиля нет рабочей папки");
    }
    return *parent;
}

}  // namespace wordmere::profile
