#pragma once

// The module API's `prepare_import_source`: sources a panel obtained itself (files dropped on
// it, the clipboard, a link the core downloads) and its replies to the core's two questions (an
// archive's password, the choice of one dictionary inside an archive). One preparation per
// session at a time; a second is refused at once. Every success is a prepared selection, a
// password prompt or an archive listing (see importer_choice.hpp). Blocking: the module host runs
// it on the blocking pool.
//
// Limits: a call id of 1 to 128 decimal digits without a leading 0; `args` of at most 1 MiB as
// compact JSON; a password of at most 4,096 bytes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "wordmere/model/error.hpp"
#include "wordmere/sources/import_session.hpp"
#include "wordmere/sources/working_selection.hpp"

namespace wordmere::sources {

inline constexpr std::size_t kMaxCallIdDigits = 128;
inline constexpr std::size_t kMaxModuleArgsBytes = 1'048'576;
inline constexpr std::size_t kMaxArchivePasswordBytes = 4'096;

// 1 to 128 ASCII digits, the first not "0".
bool is_valid_call_id(std::string_view call_id);

model::Result<nlohmann::json> prepare_import_source(ImportSessionHost& host,
                                                    std::string_view call_id,
                                                    const nlohmann::json& args);

// A candidate of an archive listing, staged on its own: the main source, the attachments (copies
// of those in the selection's staging folder), an archive member when the archive holds more
// dictionaries for the same importer, and a fresh staging folder; the selection is not changed.
struct StagedCandidate {
    PreparedSource prepared;
    std::string importer_module_id;
    std::string label;  // the source's display path, " › ", the candidate's name
};
model::Result<StagedCandidate> stage_import_candidate(const WorkingSelection& selection,
                                                      ImportSessionHost& host, std::size_t index);

}  // namespace wordmere::sources
