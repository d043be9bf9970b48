#pragma once

// What the clean-up works from: the plan made from the catalog and the stored jobs, and the path
// checks that keep every deletion and measurement inside its root.

#include <filesystem>
#include <string>
#include <vector>

#include "state.hpp"

namespace wordmere::library {

struct CleanupPlan {
    struct KeyLess {
        bool operator()(const storage::DictionaryVersionKey& a,
                        const storage::DictionaryVersionKey& b) const;
    };
    // Versions no dictionary refers to and no unfinished job builds, by id then version.
    std::vector<storage::DictionaryVersionKey> versions;
    // Jobs that ended, by id: their staging folders can go. One that ended without its
    // dictionary keeps what a new attempt would start from until a clean-up: the staged copy of
    // its sources and a part-built package (an import stopped by the closing window among them).
    std::vector<std::string> finished_jobs;
    // Imports among them that ended other than "ready", and whose version the catalog does not
    // hold: a package folder of theirs (published, never registered) goes too.
    struct Leftover {
        std::string job_id;
        storage::DictionaryVersionKey version;
        bool registered = false;
    };
    std::vector<Leftover> ended_imports;
};

Result<CleanupPlan> cleanup_plan(detail::LibraryState& state);

// Whether `path` (under `root`, compared by components) exists; "unsafe_cleanup_path" when it
// lies outside, holds a component that is no plain name, or passes a link on the way.
Result<bool> check_cleanup_path(const std::filesystem::path& root,
                                const std::filesystem::path& path);

// The bytes of the files under `path`, links neither counted nor followed; saturating.
Result<std::uint64_t> tree_size(const std::filesystem::path& root,
                                const std::filesystem::path& path);

}  // namespace wordmere::library
