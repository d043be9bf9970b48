#pragma once

// The importer choice for a working selection: which file is the dictionary, which importer reads
// it and what the other files are. Archives are staged first (asking for passwords), the DSL
// importer may be asked which dictionaries an archive holds, an MDX set is staged, and the one
// candidate is registered. Every path ends in one answer: a prepared selection, a password prompt
// or a listing of an archive's dictionaries, the last two keeping the selection pending.
//
// Limits: 1 to 256 paths; at most 256 listed dictionaries; a listing answer of at most 1 MiB.
// Blocking: the caller runs it on the blocking pool.

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/modules/registry_operations.hpp"
#include "wordmere/sources/import_session.hpp"
#include "wordmere/sources/working_selection.hpp"

namespace wordmere::sources {

inline constexpr std::size_t kMaxSelectionPaths = 256;
inline constexpr std::size_t kMaxListedDictionaries = 256;
inline constexpr std::size_t kMaxListingAnswerBytes = 1'048'576;
// Between a display path and the name of a dictionary inside it.
inline constexpr std::string_view kDisplaySeparator = " \u203a ";

// Whether the file name, ASCII letters lower-cased, ends with "." and an extension of one of the
// importer's primary filters and is longer than that extension. Extensions are compared without
// regard to ASCII case too, so a filter written "DSL" still takes "words.dsl".
bool matches_importer(std::string_view file_name, const SessionImporter& importer);

// The importers of the active module set: each active module whose manifest provides
// "import.dsl" or "import.mdx", in ascending module id, with its source filters.
std::vector<SessionImporter> active_set_importers(const modules::ActiveSetSnapshot& snapshot);

// Classifies, stages and registers (see above). The session's pending selection is dropped first.
model::Result<nlohmann::json> classify_import_source(ImportSessionHost& host,
                                                     WorkingSelection selection);

}  // namespace wordmere::sources
