// The made-up importer and the imports that fill the profile, one dictionary at a time, each in
// a library service of its own as one start of the window after another would.
#include "generated_library.hpp"

#include "bench_backend.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "wordmere/library/library_service.hpp"
#include "wordmere/profile/open.hpp"
#include "wordmere/shell/module_host_config.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::bench {

namespace {

namespace fs = std::filesystem;

// Ends through std::exit, which still destroys static objects, such as the global setup of the
// idle benchmark that owns the folder of its profiles.
[[noreturn]] void die(const char* what, const model::AppError& e) {
    std::fprintf(stderr, "bench setup failed: %s: %s\n", what, e.to_text().c_str());
    std::exit(1);
}

// Delivers entries first .. first + count - 1, each with one headword, a short article and one
// definition zone, as fast as the job's sink takes them.
class GeneratedBackend final : public BenchBackend {
  public:
    GeneratedBackend(std::size_t first, std::size_t count, std::string title)
        : BenchBackend(made_up_binding("xq.bench.import.generated")),
          first_(first),
          count_(count),
          title_(std::move(title)) {}

    model::Result<library::ImportSummary> run_import(const library::ImportBinding&,
                                                     const library::StoredSource&,
                                                     const library::ImportOptions&,
                                                     model::ImportSink& sink,
                                                     const model::CancelToken&) override {
        model::DictionaryMetadata meta;
        meta.title = title_;
        if (auto r = sink.metadata(meta); !r) return std::unexpected(r.error());
        // The range is half open: with first_ 50000 and count_ 50000 the entries are 50000 to
        // 99999. The number goes into the ids and texts, so dictionaries given ranges that do not
        // overlap share no source id or fingerprint.
        for (std::size_t i = first_; i < first_ + count_; ++i) {
            model::ImportedEntry e;
            const std::string w = generated_headword(i);
            e.source_id = "s" + std::to_string(i);
            e.source_name = "generated.dsl";
            e.source_line = i;
            e.raw_headwords = {w};
            e.headwords = {{w, w, model::HeadwordKind::primary}};
            e.display_headword = w;
            e.html = "<p>meaning of " + w + " number " + std::to_string(i) + "</p>";
            e.zones = {{model::ZoneKind::definition, "meaning of " + w, std::nullopt}};
            e.source_fingerprint = "f" + std::to_string(i);
            // A sink error ends the import at once and becomes its result.
            if (auto r = sink.entry(std::move(e)); !r) return std::unexpected(r.error());
        }
        // Reached only when the sink has taken every entry, so count_ is the number delivered.
        return library::ImportSummary{count_, 0, 0};
    }

  private:
    std::size_t first_;
    std::size_t count_;
    std::string title_;
};

}  // namespace

// Writes `i` as five base-16 digits, one syllable each, the last digit found first and put at the
// end. For 18 the digits are 2, then 1, then three zeros, which gives "kakakalomi". Higher digits
// are dropped, so 16^5 gives the same word as 0.
std::string generated_headword(std::size_t i) {
    static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi",
                                             "be", "do", "fu", "ga", "hi", "jo", "pe", "za"};
    std::string w;
    for (int p = 0; p < 5; ++p, i /= 16)
        w = kSyllables[i % 16] + w;
    return w;
}

// Dictionary d takes the entries from d * headwords_each on, so no headword repeats across
// dictionaries while the total stays within 16^5 = 1,048,576; 20 dictionaries of 50,000 use
// 1,000,000 of them.
void fill_generated_library(const fs::path& profile, std::size_t dictionaries,
                            std::size_t headwords_each) {
    for (std::size_t d = 0; d < dictionaries; ++d) {
        // Opened anew for each dictionary: the service that takes over the opened profile is
        // destroyed at the end of the turn, before the next turn opens the same folder.
        auto opened = profile::open_and_upgrade_profile(profile, shell::kCoreVersion);
        if (!opened) die("open profile", opened.error());
        const std::string title = "Generated " + std::to_string(d + 1);
        auto backend =
            std::make_shared<GeneratedBackend>(d * headwords_each, headwords_each, title);
        auto service =
            library::LibraryService::open(std::move(*opened).into_library(), true, backend);
        if (!service) die("open library", service.error());
        storage::testing::TempFolder dir;
        const fs::path source = dir / "generated.dsl";
        // The import needs a source to select, but GeneratedBackend does not read it, so the
        // content does not matter. The folder lives until the end of the turn, after the job has
        // reached its final stage.
        storage::testing::write_file(source, "generated");
        library::StoredSource s;
        s.main = source;
        auto selection = service->register_import_selection_default(s);
        if (!selection) die("select", selection.error());
        // Subscribed before the job starts, so that a quick import cannot reach its final stage
        // before anyone listens.
        auto events = service->subscribe_events();
        const auto start = std::chrono::steady_clock::now();
        // The binding passed here is the one the back-end also answers from resolve_importer.
        auto job = service->start_import({1, *selection, std::nullopt, {}}, backend->binding());
        if (!job) die("start import", job.error());
        for (;;) {
            // The ten minutes start again with each event, so they limit the silence between two
            // events and not the whole import.
            auto e = events.recv_for(std::chrono::minutes(10));
            if (!e) {
                std::fprintf(stderr, "bench setup failed: %s not ready in 10 minutes\n",
                             title.c_str());
                std::exit(1);
            }
            if (records::is_final_stage(e->stage)) {
                // The error is read only for a final stage other than ready; events of earlier
                // stages just lead to the next wait.
                if (e->stage != records::JobStage::ready) die("import", *e->error);
                break;
            }
        }
        // The time runs from just before start_import to the final event, without opening the
        // profile or the service.
        std::printf(
            "%s: %zu headwords ready in %.1f s\n", title.c_str(), headwords_each,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Flushed so that each line shows as its dictionary is done, even when the output goes to
        // a pipe or file.
        std::fflush(stdout);
    }
}

}  // namespace wordmere::bench
