#pragma once

// The companion files of a DSL dictionary that the user picked alone, found where DSL
// dictionaries keep them: beside `<name>.dsl` (or `<name>.dsl.dz`) lie its resources as one
// archive (`<name>.dsl.files.zip`, else `<name>.files.zip`) or the folder `<name>.dsl.files`, and
// its annotation `<name>.ann`. An archive that lists a dictionary (a DSL or MDX file) is a copy
// of one, never resources; a plain `<name>.zip` is taken only when the user picks it. Names
// match in any ASCII letter case; only regular files and real folders count, never a link.
// Blocking: one listing of the dictionary's folder and of each archive's directory.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/sources/working_selection.hpp"

namespace wordmere::sources {

struct DslCompanions {
    std::optional<std::filesystem::path> resource_archive;
    std::optional<std::filesystem::path> resource_folder;
    std::optional<std::filesystem::path> annotation;
    friend bool operator==(const DslCompanions&, const DslCompanions&) = default;
};

// `<name>` of a DSL file name: "en-ru" for "en-ru.dsl" and "en-ru.dsl.dz" (any ASCII case);
// nothing for any other name.
std::optional<std::string> dsl_name_of(std::string_view file_name);

// The companions beside `dictionary` (a DSL file on disk). A folder that cannot be listed finds
// nothing rather than failing: the dictionary still imports without them.
DslCompanions find_dsl_companions(const std::filesystem::path& dictionary);

// Appends to the selection the companions of its one DSL dictionary that the user did not pick:
// the resource archive or folder unless an archive or a folder is among the picked paths, the
// annotation unless an ".ann" is. `is_dsl` tells a DSL dictionary's name. A selection without
// exactly one such dictionary is left as it is; so is one whose archives are already staged.
void add_dsl_companions(WorkingSelection& selection,
                        const std::function<bool(std::string_view)>& is_dsl);

}  // namespace wordmere::sources
