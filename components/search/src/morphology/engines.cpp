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

MorphologyEngines::LoaderStart spawn_loader(std::move_only_function<void()> body) {
    auto thread = base::spawn(kMorphologyThreadName, std::move(body));
    if (!thread) return std::unexpected(thread.error());
    return std::optional(std::move(*thread));
}

}  // namespace

MorphologyEngines::Loaders MorphologyEngines::builtin_loaders() {
    return Loaders{
        .russian = load_builtin_russian,
        .english =
            [] {
                return std::make_unique<const en_lemmatizer::EnglishLemmatizer>(
                    en_lemmatizer::EnglishLemmatizer::load_builtin());
            },
        .spawn = spawn_loader,
    };
}

MorphologyEngines& MorphologyEngines::process() {
    // Never destroyed: its loader may still run while the process exits, and nothing waits for
    // it. So nothing owns its thread either: it is detached, not left to a join that never comes.
    static auto* engines = [] {
        auto loaders = builtin_loaders();
        loaders.spawn = [](std::move_only_function<void()> body) -> LoaderStart {
            auto thread = spawn_loader(std::move(body));
            if (thread && *thread) (*thread)->detach();
            if (!thread) return thread;
            return std::optional<base::Thread<void>>();
        };
        return new MorphologyEngines(std::move(loaders));
    }();
    return *engines;
}

void MorphologyEngines::start_loading() {
    std::call_once(started_, [this] {
        auto started = loaders_.spawn([this] { load(); });
        if (!started) {
            russian_.set(nullptr);
            english_.set(nullptr);
            return;
        }
        loader_ = std::move(*started);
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
