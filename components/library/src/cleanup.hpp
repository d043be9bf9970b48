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
    // Jobs that ended "ready", by id: their staging folders can go.
    std::vector<std::string> finished_jobs;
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
