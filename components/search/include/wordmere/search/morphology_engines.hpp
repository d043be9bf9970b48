#pragma once

// The state behind the process-wide morphology: two set-once cells and a one-time start. The
// process keeps one instance for its whole life; tests make their own with stand-in loaders.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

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
    struct Loaders {
        // nullptr when the dictionary cannot be loaded.
        std::function<std::unique_ptr<const ru_morphology::RussianDictionary>()> russian;
        std::function<std::unique_ptr<const en_lemmatizer::EnglishLemmatizer>()> english;
        // Runs `body` on a new detached thread; false when no thread could be made.
        std::function<bool(std::function<void()> body)> spawn;
    };

    // The built-in data, loaded on a detached thread named kMorphologyThreadName.
    static Loaders builtin_loaders();
    // The process's instance; never destroyed, so the detached loader may outlive main.
    static MorphologyEngines& process();

    explicit MorphologyEngines(Loaders loaders) : loaders_(std::move(loaders)) {}
    MorphologyEngines(const MorphologyEngines&) = delete;
    MorphologyEngines& operator=(const MorphologyEngines&) = delete;

    // The first call spawns the loader; callers arriving meanwhile wait for that call to return.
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
