/*
 * Turns a query word into its dictionary forms and leaves them in temporary tables on the caller's
 * connection, where search statements can join them. Control runs from cheap checks on the query
 * and the dictionaries, through the loading state of the engine for the query's language, to
 * collecting the forms and writing the tables. An engine that is still loading is reported as
 * pending and is not waited for.
 */
#include <algorithm>

#include "morphology/internal.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/search/morphology_engines.hpp"
#include "wordmere/storage/database.hpp"

namespace wordmere::search {

namespace {

using en_lemmatizer::PartOfSpeech;
using storage::DatabaseFailure;
using storage::map_database_error;

// Plain CREATE fails if the tables already exist, so a connection takes one expansion until they
// are dropped. The primary keys also refuse a repeated form or a repeated dictionary pair.
constexpr std::string_view kCreateTables =
    "CREATE TEMP TABLE morphology_forms(form TEXT PRIMARY KEY,rank INTEGER NOT NULL);\n"
    "        CREATE TEMP TABLE morphology_pairs(dictionary_id TEXT, dictionary_version TEXT,\n"
    "        PRIMARY KEY(dictionary_id,dictionary_version));";

AppError sqlite_error(int rc, sqlite3* db) {
    return map_database_error(DatabaseFailure::from_sqlite(rc, db));
}

Result<storage::Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The byte count is passed because a string view need not end in a NUL.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    storage::Statement statement(stmt);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(rc, db));
    return statement;
}

}  // namespace

// The order of the result matters: a form's position becomes its rank in morphology_forms. For the
// query "running", the candidates "run", "run", "" and "running" come out as the single form
// "run". A null engine gives an empty list, not an error.
Result<std::vector<std::string>> collect_query_forms(
    std::string_view query, MorphologyLanguage query_language,
    const en_lemmatizer::EnglishLemmatizer* english,
    const ru_morphology::RussianDictionary* russian, const CancelToken& cancel) {
    std::vector<std::string> candidates;
    if (query_language == MorphologyLanguage::english && english != nullptr) {
        for (const auto pos : {PartOfSpeech::noun, PartOfSpeech::verb, PartOfSpeech::adjective,
                               PartOfSpeech::adverb}) {
            auto lemmas = english->lemmatize(query, pos);
            candidates.insert(candidates.end(), std::make_move_iterator(lemmas.begin()),
                              std::make_move_iterator(lemmas.end()));
        }
    } else if (query_language == MorphologyLanguage::russian && russian != nullptr) {
        // A failed analysis is a word without analyses.
        if (auto parses = russian->analyze(query)) {
            for (auto& parse : *parses)
                candidates.push_back(std::move(parse.normal_form));
        }
    }

    std::vector<std::string> forms;
    for (auto& candidate : candidates) {
        if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
        // The query itself adds nothing as a form, and an empty text has to go here because the
        // alphabet test below would accept it.
        if (candidate == query || candidate.empty()) continue;
        if (!is_form_of_alphabet(candidate, query_language)) continue;
        // A linear search is enough for a list capped at kMorphologyMaxForms. A duplicate let
        // through would break the primary key on form.
        if (std::find(forms.begin(), forms.end(), candidate) != forms.end()) continue;
        forms.push_back(std::move(candidate));
        if (forms.size() == kMorphologyMaxForms) break;
    }
    // With no candidates the loop never checks, so this check keeps a cancelled request from
    // passing as a word without forms.
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
    return forms;
}

Result<void> write_morphology_tables(sqlite3* connection, std::span<const std::string> forms,
                                     std::span<const ReadyDictionary* const> dictionaries,
                                     const CancelToken& cancel) {
    // sqlite3_exec needs a NUL-terminated text, hence the copy, and runs both CREATE statements in
    // one call.
    if (const int rc =
            sqlite3_exec(connection, std::string(kCreateTables).c_str(), nullptr, nullptr, nullptr);
        rc != SQLITE_OK) {
        return std::unexpected(sqlite_error(rc, connection));
    }

    auto insert_form = prepare(connection, "INSERT INTO morphology_forms VALUES(?1,?2)");
    if (!insert_form) return std::unexpected(insert_form.error());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (auto r = insert_form->execute(forms[i], static_cast<std::int64_t>(i)); !r) {
            return std::unexpected(map_database_error(std::move(r.error())));
        }
    }

    auto insert_pair = prepare(connection, "INSERT INTO morphology_pairs VALUES(?1,?2)");
    if (!insert_pair) return std::unexpected(insert_pair.error());
    for (const auto* d : dictionaries) {
        // Cancellation is checked here and not in the loop over forms, because the number of
        // dictionaries has no cap in this code.
        if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());
        if (auto r = insert_pair->execute(d->dictionary_id, d->dictionary_version); !r) {
            return std::unexpected(map_database_error(std::move(r.error())));
        }
    }
    return {};
}

Result<MorphologyOutcome> MorphologyEngines::expand_query_forms(
    sqlite3* connection, std::string_view query, std::span<const ReadyDictionary> ready,
    const ScopeFilter& scope, const CancelToken& cancel) {
    const auto language = morphology_query_language(query);
    if (!language) return MorphologyOutcome{};
    const auto chosen = select_morphology_dictionaries(ready, scope, *language);
    if (chosen.empty()) return MorphologyOutcome{};
    // Counts code points, not bytes, so a Russian word at two bytes a letter gets the same limit
    // as an English one.
    if (base::scalar_count(query) > kMorphologyQueryMaxChars) return MorphologyOutcome{};
    if (auto ok = cancel.check(); !ok) return std::unexpected(ok.error());

    // Reached only when an expansion is possible, so other queries do not start the loader.
    // Repeated calls start it once.
    start_loading();
    const en_lemmatizer::EnglishLemmatizer* english = nullptr;
    const ru_morphology::RussianDictionary* russian = nullptr;
    // Only the cell of the query's language counts. The loader fills the Russian cell first, so a
    // Russian query can go ahead while English is still loading.
    const auto state =
        *language == MorphologyLanguage::english ? english_.state() : russian_.state();
    if (state == CellState::loading) return MorphologyOutcome{.pending = true, .applied = false};
    if (state == CellState::unavailable) return MorphologyOutcome{};
    if (*language == MorphologyLanguage::english) {
        english = english_.get();
    } else {
        russian = russian_.get();
    }

    auto forms = collect_query_forms(query, *language, english, russian, cancel);
    if (!forms) return std::unexpected(forms.error());
    // No tables exist on this path, so the outcome must not say applied: SQL built with that flag
    // names both tables.
    if (forms->empty()) return MorphologyOutcome{};
    if (auto written = write_morphology_tables(connection, *forms, chosen, cancel); !written) {
        return std::unexpected(written.error());
    }
    return MorphologyOutcome{.pending = false, .applied = true};
}

Result<MorphologyOutcome> expand_query_forms(sqlite3* connection, std::string_view query,
                                             std::span<const ReadyDictionary> ready,
                                             const ScopeFilter& scope, const CancelToken& cancel) {
    return MorphologyEngines::process().expand_query_forms(connection, query, ready, scope, cancel);
}

}  // namespace wordmere::search
