#pragma once

// The generated DSL dictionary the worker benchmarks import, in a folder of its own beside the
// DSL worker's module folder. Each card has two headwords and two meanings, and links the next
// card, as a large real dictionary does. Whoever includes this links the storage and worker-kit
// test libraries.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_module.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::bench {

// WORDMERE_BENCH_CARDS, else a million.
inline std::size_t dsl_card_count() {
    if (const char* v = std::getenv("WORDMERE_BENCH_CARDS")) return std::stoul(v);
    return 1000000;
}

// One folder for the whole run: the dictionary, and the module folder of the worker program.
struct DslDictionary {
    storage::testing::TempFolder dir;
    std::filesystem::path dsl;
    std::size_t cards = 0;
    worker::WorkerLaunch launch;

    explicit DslDictionary(const std::filesystem::path& worker_program,
                           std::size_t count = dsl_card_count()) {
        cards = count;
        dsl = dir / "bench.dsl";
        std::ofstream out(dsl, std::ios::binary);
        out << "\xEF\xBB\xBF#NAME \"Bench\"\n#INDEX_LANGUAGE \"English\"\n"
               "#CONTENTS_LANGUAGE \"Russian\"\n\n";
        for (std::size_t i = 0; i < count; ++i) {
            const std::string w = "word" + std::to_string(i);
            out << w << "\n"
                << w << "s\n\t[m1][b]" << w << "[/b] [p]n.[/p] [trn]перевод " << i
                << "[/trn][/m]\n\t[m2][ex]an example of " << w
                << " in a sentence[/ex] [com](see <<word" << (i + 1) << ">>)[/com][/m]\n";
        }
        launch = worker_kit::testing::write_test_module(
            dir / "module",
            {"xq.fenowl.import.dsl", "import_contract", {"import.dsl"}, worker_program});
    }
};

}  // namespace wordmere::bench
