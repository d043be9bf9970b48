#include <pthread.h>

#include <system_error>
#include <thread>

#include "wordmere/ru_morphology/builtin.hpp"
#include "wordmere/search/morphology_engines.hpp"

namespace wordmere::search {

namespace {

std::unique_ptr<const ru_morphology::RussianDictionary> load_builtin_russian() {
    auto loaded = ru_morphology::RussianDictionary::load(ru_morphology::builtin_sections());
    // A failed load leaves the process without Russian forms; the failure itself is dropped.
    if (!loaded) return nullptr;
    return std::make_unique<const ru_morphology::RussianDictionary>(std::move(*loaded));
}

bool spawn_detached(std::function<void()> body) {
    try {
        std::thread thread(std::move(body));
        // Named from here, so the name is there before the thread runs; a failure only loses it.
        pthread_setname_np(thread.native_handle(), kMorphologyThreadName);
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

static_assert(sizeof(kMorphologyThreadName) <= 16, "Linux keeps 15 bytes of a thread's name");

MorphologyEngines::Loaders MorphologyEngines::builtin_loaders() {
    return Loaders{
        .russian = load_builtin_russian,
        .english =
            [] {
                return std::make_unique<const en_lemmatizer::EnglishLemmatizer>(
                    en_lemmatizer::EnglishLemmatizer::load_builtin());
            },
        .spawn = spawn_detached,
    };
}

MorphologyEngines& MorphologyEngines::process() {
    // Never destroyed: the detached loader may still run while the process exits.
    static auto* engines = new MorphologyEngines(builtin_loaders());
    return *engines;
}

void MorphologyEngines::start_loading() {
    std::call_once(started_, [this] {
        bool spawned = false;
        try {
            spawned = loaders_.spawn([this] { load(); });
        } catch (...) {
            spawned = false;
        }
        if (!spawned) {
            russian_.set(nullptr);
            english_.set(nullptr);
        }
    });
}

void MorphologyEngines::load() {
    std::unique_ptr<const ru_morphology::RussianDictionary> russian;
    try {
        russian = loaders_.russian();
    } catch (...) {
        russian = nullptr;  // out of memory: no Russian forms
    }
    russian_.set(std::move(russian));
    std::unique_ptr<const en_lemmatizer::EnglishLemmatizer> english;
    try {
        english = loaders_.english();
    } catch (...) {
        english = nullptr;
    }
    english_.set(std::move(english));
}

void start_morphology_loading() {
    MorphologyEngines::process().start_loading();
}

void load_morphology_engines() {
    MorphologyEngines::process().load();
}

}  // namespace wordmere::search
