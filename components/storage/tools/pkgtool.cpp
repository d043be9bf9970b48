// Developer tool for sample packages: build one from a JSON-lines file of imported entries,
// verify one, or dump one.
//
//   wordmere-pkgtool build <entries.jsonl> <package-folder> [--id ID] [--version V]
//                          [--resources FOLDER] [--previous PACKAGE-FOLDER]
//   wordmere-pkgtool verify <package-folder>
//   wordmere-pkgtool dump <package-folder>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/json/codec.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_verify.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;

int usage() {
    std::cerr << "usage: wordmere-pkgtool build <entries.jsonl> <folder> [--id ID] [--version V]"
                 " [--resources FOLDER] [--previous FOLDER]\n"
                 "       wordmere-pkgtool verify <folder>\n"
                 "       wordmere-pkgtool dump <folder>\n";
    return 2;
}

int failed(const model::AppError& e) {
    std::cerr << e.to_text() << "\n";
    return 1;
}

int build(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage();
    std::string id = "sample";
    std::string version = "v1";
    std::optional<fs::path> resources;
    std::optional<fs::path> previous_folder;
    for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        if (args[i] == "--id") {
            id = args[i + 1];
        } else if (args[i] == "--version") {
            version = args[i + 1];
        } else if (args[i] == "--resources") {
            resources = args[i + 1];
        } else if (args[i] == "--previous") {
            previous_folder = args[i + 1];
        } else {
            return usage();
        }
    }
    std::optional<storage::PackageReader> previous;
    if (previous_folder) {
        auto r = storage::PackageReader::open(*previous_folder);
        if (!r) return failed(r.error());
        previous.emplace(std::move(*r));
    }
    auto writer = storage::PackageWriter::create(args[1], model::PackageMetadata::make(id, version),
                                                 previous ? &*previous : nullptr);
    if (!writer) return failed(writer.error());
    std::ifstream in(args[0]);
    if (!in) {
        std::cerr << "cannot read " << args[0] << "\n";
        return 1;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto entry = json::from_text<model::ImportedEntry>(line);
        if (!entry) {
            std::cerr << args[0] << ":" << number << ": " << entry.error().text() << "\n";
            return 1;
        }
        if (auto r = writer->entry(std::move(*entry)); !r) return failed(r.error());
    }
    if (resources) {
        for (const auto& e : fs::recursive_directory_iterator(*resources)) {
            if (!e.is_regular_file()) continue;
            const std::string key = fs::relative(e.path(), *resources).generic_string();
            if (auto r = writer->resource(key, e.path()); !r) return failed(r.error());
        }
    }
    auto finished = std::move(*writer).finish();
    if (!finished) return failed(finished.error());
    std::cout << json::to_text_pretty(finished->manifest) << "\n";
    return 0;
}

int verify(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    auto reader = storage::PackageReader::open(args[0]);
    if (!reader) return failed(reader.error());
    if (auto r = storage::verify_package(*reader); !r) return failed(r.error());
    std::cout << "ok\n";
    return 0;
}

int dump(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    auto reader = storage::PackageReader::open(args[0]);
    if (!reader) return failed(reader.error());
    std::cout << json::to_text_pretty(reader->manifest()) << "\n";
    std::optional<std::int64_t> after;
    for (;;) {
        auto page = reader->entries_page(after, 256);
        if (!page) return failed(page.error());
        if (page->empty()) break;
        for (const auto& e : *page) {
            std::cout << e.source_order << "\t" << e.entry_id << "\t" << e.parent_id.value_or("-")
                      << "\t" << json::to_text(e.entry) << "\n";
        }
        after = page->back().source_order;
    }
    auto resources = reader->all_resources();
    if (!resources) return failed(resources.error());
    for (const auto& r : *resources) {
        std::cout << "resource\t" << r.key << "\t" << r.mime << "\t" << r.bytes << "\t"
                  << r.resource_id << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "build") return build(args);
    if (command == "verify") return verify(args);
    if (command == "dump") return dump(args);
    return usage();
}
