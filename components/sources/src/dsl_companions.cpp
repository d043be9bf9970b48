#include "wordmere/sources/dsl_companions.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <memory>

#include "io.hpp"
#include "wordmere/base/ascii.hpp"
#include "wordmere/modules/zip_directory.hpp"
#include "wordmere/sources/names.hpp"
#include "zip_handles.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;

namespace {

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
    return text.size() > suffix.size() &&
           base::equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

enum class Kind { none, file, folder };

Kind kind_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Kind::none;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    return Kind::none;  // a link or anything else is never followed
}

// Whether the archive lists a dictionary of its own (a DSL or MDX file at any depth): such an
// archive is a copy of a dictionary, not the resources of the one beside it. An archive that
// cannot be listed is not judged here; the staging reports what is wrong with it.
bool lists_a_dictionary(const fs::path& archive_path) {
    auto fd = detail::open_regular_file(archive_path);
    if (!fd) return false;
    // One whose end records could give the library another directory than the staging's is not
    // listed either: the staging refuses it.
    if (!modules::find_zip_end(fd->get())) return false;
    int open_error = 0;
    detail::ZipArchive archive(zip_fdopen(fd->get(), ZIP_RDONLY, &open_error));
    if (!archive) return false;
    (void)fd->release();  // the archive owns the descriptor now
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (raw == nullptr) continue;
        const std::string_view name(raw);
        const std::string_view last = name.substr(name.find_last_of("/\\") + 1);
        if (dsl_name_of(last) || ends_with_ascii_ci(last, ".mdx")) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> dsl_name_of(std::string_view file_name) {
    for (const std::string_view suffix : {".dsl.dz", ".dsl"}) {
        if (ends_with_ascii_ci(file_name, suffix))
            return std::string(file_name.substr(0, file_name.size() - suffix.size()));
    }
    return std::nullopt;
}

DslCompanions find_dsl_companions(const fs::path& dictionary) {
    DslCompanions found;
    const auto name = dsl_name_of(dictionary.filename().native());
    if (!name) return found;
    const fs::path folder = dictionary.parent_path();
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return found;

    // In order of preference; each slot keeps the first entry the listing gives for it. A plain
    // "<name>.zip" is as often the dictionary itself zipped: it counts only when picked.
    const std::array<std::string, 2> archives{*name + ".dsl.files.zip", *name + ".files.zip"};
    std::array<std::optional<fs::path>, 2> archive_found;
    const std::string folder_name = *name + ".dsl.files";
    const std::string annotation_name = *name + ".ann";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entry_name = entry->d_name;
        const fs::path path = folder / std::string(entry_name);
        for (std::size_t i = 0; i < archives.size(); ++i) {
            if (!archive_found[i] && base::equals_ascii_ci(entry_name, archives[i]) &&
                kind_of(path) == Kind::file)
                archive_found[i] = path;
        }
        if (!found.resource_folder && base::equals_ascii_ci(entry_name, folder_name) &&
            kind_of(path) == Kind::folder)
            found.resource_folder = path;
        if (!found.annotation && base::equals_ascii_ci(entry_name, annotation_name) &&
            kind_of(path) == Kind::file)
            found.annotation = path;
    }
    for (auto& archive : archive_found) {
        if (archive && !lists_a_dictionary(*archive)) {
            found.resource_archive = std::move(archive);
            break;
        }
    }
    return found;
}

void add_dsl_companions(WorkingSelection& selection,
                        const std::function<bool(std::string_view)>& is_dsl) {
    if (!selection.staged_archives.empty() || selection.staging_folder) return;
    const fs::path* dictionary = nullptr;
    bool has_resources = false, has_annotation = false;
    for (const auto& path : selection.display_paths) {
        const std::string name = path.filename().native();
        if (is_dsl(name)) {
            if (dictionary != nullptr) return;  // not one dictionary: the choice refuses it later
            dictionary = &path;
        }
        has_annotation = has_annotation || has_extension(name, "ann");
        has_resources =
            has_resources || has_extension(name, "zip") || kind_of(path) == Kind::folder;
    }
    if (dictionary == nullptr || !dsl_name_of(dictionary->filename().native())) return;
    const auto found = find_dsl_companions(*dictionary);
    std::vector<fs::path> added;
    if (!has_resources) {
        if (found.resource_archive) {
            added.push_back(*found.resource_archive);
        } else if (found.resource_folder) {
            added.push_back(*found.resource_folder);
        }
    }
    if (!has_annotation && found.annotation) added.push_back(*found.annotation);
    for (auto& path : added) {
        selection.display_paths.push_back(path);
        selection.paths.push_back(std::move(path));
    }
}

}  // namespace wordmere::sources
