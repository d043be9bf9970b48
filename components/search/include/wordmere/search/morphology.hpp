#pragma once

// Word-form expansion of search queries by the built-in Russian analyser and English lemmatiser.
// The analysers load once per process on their own thread; a search never waits for them.

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/storage/catalog.hpp"

namespace wordmere::search {

using model::AppError;
using model::CancelToken;
using model::Result;
using storage::ReadyDictionary;

enum class MorphologyLanguage { russian, english, other, unrecognised };

// The answer of an expansion that did not fail; never both true.
struct MorphologyOutcome {
    bool pending = false;  // the analyser of the query's language is still loading
    bool applied = false;  // morphology_forms (1 to 8 rows) and morphology_pairs exist
    friend bool operator==(const MorphologyOutcome&, const MorphologyOutcome&) = default;
};

// The dictionaries a search's scope admits: absent admits every one, an empty set none.
using ScopeFilter = std::optional<std::set<std::string, std::less<>>>;

// Limits of one expansion.
inline constexpr std::size_t kMorphologyQueryMaxChars = 64;
inline constexpr std::size_t kMorphologyMaxForms = 8;

// The loader thread's name: "wordmere-morphology" is longer than the 15 bytes Linux keeps.
inline constexpr char kMorphologyThreadName[] = "wordmere-morph";

// The data-version text that search cursors hash: the built-in Russian and English data and the
// versions of their components.
std::string morphology_data_version();

// Language of a dictionary's index language text ("  English-US " is English, "German" other,
// "Esperanto" and "" unrecognised).
MorphologyLanguage morphology_language_of(std::string_view index_language);

// English for a query of only a-z, Russian for one of only а-я and ё; nothing otherwise.
std::optional<MorphologyLanguage> morphology_query_language(std::string_view query);

// The ready dictionaries, in list order, that the scope admits and whose language takes part in
// the expansion of a query in `query_language` (English or Russian).
std::vector<const ReadyDictionary*> select_morphology_dictionaries(
    std::span<const ReadyDictionary> ready, const ScopeFilter& scope,
    MorphologyLanguage query_language);

// Starts the process's loader thread on the first call; later calls return at once.
void start_morphology_loading();

// The loader thread's body: the Russian dictionary, then the English lemmatiser.
void load_morphology_engines();

// Expands `query` (a search form) by the process's analysers into the temporary tables
// morphology_forms(form, rank) and morphology_pairs(dictionary_id, dictionary_version) on
// `connection`, the search's own connection to search.sqlite. Fails with "cancelled", or with
// "disk_full" / "database_error" when the tables cannot be written.
Result<MorphologyOutcome> expand_query_forms(sqlite3* connection, std::string_view query,
                                             std::span<const ReadyDictionary> ready,
                                             const ScopeFilter& scope, const CancelToken& cancel);

}  // namespace wordmere::search
