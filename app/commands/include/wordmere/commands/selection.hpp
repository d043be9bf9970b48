#pragma once

// The page's choice of import sources: which of the files the user picked is the main source,
// and the answer that names the registered selection.

#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/contracts/manifest.hpp"
#include "wordmere/records/common.hpp"
#include "wordmere/records/stored_job.hpp"

namespace wordmere::commands {

// The first picked file whose name, ASCII-lower-cased, ends in "." and an extension of a primary
// filter (also lower-cased), or else the first file; the others, in order, are its attachments.
// `picked` is not empty.
records::StoredSource choose_main_source(std::vector<std::filesystem::path> picked,
                                         const std::vector<contracts::SourceFilter>& filters);

// {"file_names": [main, attachments...], "selection_id": id}; a path without a last component
// names nothing.
records::Json selection_answer(const std::string& selection_id,
                               const records::StoredSource& source);

}  // namespace wordmere::commands
