#pragma once

// search-assist.sqlite, the typo-suggestion index beside search.sqlite: for every dictionary
// version whose headwords are indexed in the active generation, the distinct headword forms that
// follow the letter rule and their deletion signatures, so that a misspelt one-word query finds
// the forms one edit away. All of it is derived from search.sqlite: a damaged or outdated file is
// moved aside and rebuilt, never repaired.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/records/search.hpp"
#include "wordmere/search/index.hpp"

namespace wordmere::search {

inline constexpr std::string_view kTypoIndexFile = "search-assist.sqlite";
inline constexpr std::uint32_t kTypoSchemaVersion = 2;
inline constexpr std::int64_t kTypoBatchDocuments = 1024;

// Limits of one lookup.
inline constexpr std::uint32_t kTypoProbeLimit = 65;  // rows asked per probe; 64 are used
inline constexpr std::size_t kTypoMaxProbes = 1024;
inline constexpr std::size_t kTypoMaxRows = 512;
inline constexpr std::size_t kTypoMaxForms = 256;
inline constexpr std::size_t kTypoMaxSuggestions = 3;

// Only lower-case a to z, or only lower-case а to я and ё.
bool follows_letter_rule(std::string_view text);
// An indexed form: the letter rule and 3 to 33 characters.
bool typo_form_eligible(std::string_view form);
// A query looked up: the letter rule and 4 to 32 characters.
bool typo_query_eligible(std::string_view query);

// The word, then the word without each character that differs from the one before it.
std::vector<std::string> typo_signatures(std::string_view word);
// Optimal string alignment distance, counted in characters.
std::size_t osa_distance(std::string_view a, std::string_view b);
std::size_t common_prefix_length(std::string_view a, std::string_view b);

class TypoIndex {
  public:
    // Brings search-assist.sqlite in line with the active generation and `versions` (the ready
    // versions of the library): drops stale segments, builds missing ones in resumable batches,
    // and rebuilds a damaged or outdated file. Sets the index's typo_sync_failed on every way out.
    static Result<void> sync(SearchIndex& index,
                             std::span<const storage::DictionaryVersionKey> versions,
                             const CancelToken& cancel);

    // Up to three forms one edit away from `query` in the ready typo segments of `pairs` (the
    // selected versions whose headwords are ready in `generation`, by dictionary id), with the
    // state of the typo index for the `selected` versions. Never fails.
    static records::SearchAssistResult suggest(SearchIndex& index, std::string_view generation,
                                               std::span<const storage::DictionaryVersionKey> pairs,
                                               std::uint32_t selected, std::string_view query,
                                               const CancelToken& cancel);

    // ---- the steps behind the two, reachable for tests

    static std::filesystem::path database_path(const SearchIndex& index);
    // The writing connection, the file created at version 2 when new.
    static Result<DatabaseConnection> open(const std::filesystem::path& path);
    static Result<std::uint32_t> schema_version(DatabaseConnection& conn);
    static bool is_damaged(const std::filesystem::path& path);
    static Result<void> move_aside(const std::filesystem::path& path);
    static Result<records::SearchAssistResult> lookup(
        const std::filesystem::path& path, std::string_view generation,
        std::span<const storage::DictionaryVersionKey> pairs, std::uint32_t selected,
        std::string_view query, const CancelToken& cancel);

  private:
    static Result<void> sync_pass(SearchIndex& index, const std::filesystem::path& path,
                                  std::span<const storage::DictionaryVersionKey> versions,
                                  const CancelToken& cancel);
};

}  // namespace wordmere::search
