#pragma once

// The state behind the process-wide morphology: two set-once cells and a one-time start. The
// process keeps one instance for its whole life; tests make their own with stand-in loaders.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "wordmere/base/thread.hpp"
#include "wordmere/en_lemmatizer/lemmatizer.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"
#include "wordmere/search/morphology.hpp"

namespace wordmere::search {

enum class CellState { loading, ready, unavailable };

// Written once (ready with a value, or unavailable), then only read; the write is published with
// release ordering and read with acquire ordering, so a reader never waits.
template <typename T>
class EngineCell {
  public:
    // Sets the cell unless it is already set; nullptr makes it unavailable.
    bool set(std::unique_ptr<const T> value) {
        int expected = kLoading;
        if (!state_.compare_exchange_strong(expected, kSetting, std::memory_order_acq_rel)) {
            return false;
        }
        value_ = std::move(value);
        state_.store(value_ ? kReady : kUnavailable, std::memory_order_release);
        return true;
    }
    CellState state() const {
        switch (state_.load(std::memory_order_acquire)) {
            case kReady:
                return CellState::ready;
            case kUnavailable:
                return CellState::unavailable;
            default:
                return CellState::loading;
        }
    }
    // The analyser when ready, else nullptr.
    const T* get() const {
        return state_.load(std::memory_order_acquire) == kReady ? value_.get() : nullptr;
    }

  private:
    static constexpr int kLoading = 0, kSetting = 1, kReady = 2, kUnavailable = 3;
    std::atomic<int> state_{kLoading};
    std::unique_ptr<const T> value_;
};

class MorphologyEngines {
  public:
    // Where the loader went: the thread it runs on, which the engines keep and join when they go
    // (nullopt when it ran elsewhere, as tests have it), or no_thread.
    using LoaderStart = std::expected<std::optional<base::Thread<void>>, base::TaskError>;

    struct Loaders {
        // nullptr when the dictionary cannot be loaded.
        std::function<std::unique_ptr<const ru_morphology::RussianDictionary>()> russian;
        std::function<std::unique_ptr<const en_lemmatizer::EnglishLemmatizer>()> english;
        // Starts `body`, the loader.
        std::function<LoaderStart(std::move_only_function<void()> body)> spawn;
    };

    // The built-in data, loaded on a thread of its own named kMorphologyThreadName.
    static Loaders builtin_loaders();
    // The process's instance; never destroyed, so nothing waits for its loader at exit.
    static MorphologyEngines& process();

    explicit MorphologyEngines(Loaders loaders) : loaders_(std::move(loaders)) {}
    MorphologyEngines(const MorphologyEngines&) = delete;
    MorphologyEngines& operator=(const MorphologyEngines&) = delete;

    // The first call starts the loader; callers arriving meanwhile wait for that call to return.
    // Without a thread for it both analysers are unavailable: a search never waits for the load.
    void start_loading();
    // The loader's body: Russian first, then English.
    void load();

    const EngineCell<ru_morphology::RussianDictionary>& russian() const { return russian_; }
    const EngineCell<en_lemmatizer::EnglishLemmatizer>& english() const { return english_; }

    Result<MorphologyOutcome> expand_query_forms(sqlite3* connection, std::string_view query,
                                                 std::span<const ReadyDictionary> ready,
                                                 const ScopeFilter& scope,
                                                 const CancelToken& cancel);

  private:
    Loaders loaders_;
    std::once_flag started_;
    EngineCell<ru_morphology::RussianDictionary> russian_;
    EngineCell<en_lemmatizer::EnglishLemmatizer> english_;
    std::optional<base::Thread<void>> loader_;  // last: joined before the cells it fills go
};

// The forms of one query, in expansion order: at most kMorphologyMaxForms, none equal to the query,
// none repeated, each of the query's alphabet only. `query_language` is English or Russian; the
// analyser of that language must be given. Fails only with "cancelled".
Result<std::vector<std::string>> collect_query_forms(
    std::string_view query, MorphologyLanguage query_language,
    const en_lemmatizer::EnglishLemmatizer* english,
    const ru_morphology::RussianDictionary* russian, const CancelToken& cancel);

// Creates morphology_forms and morphology_pairs on `connection` and fills them: each form with its
// position as rank, each dictionary's id and version.
Result<void> write_morphology_tables(sqlite3* connection, std::span<const std::string> forms,
                                     std::span<const ReadyDictionary* const> dictionaries,
                                     const CancelToken& cancel);

}  // namespace wordmere::search
