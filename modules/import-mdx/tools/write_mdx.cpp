// Writes an .mdx for the window's journeys: a title and the records of its keys, read from a JSON
// file {"title": text, "entries": [[key, record], ...]}, with the project's own MDict writer.
// With "kind": "mdd" it writes the resource file beside it instead: keys such as "\main.css",
// records the files' bytes as text.

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mdict_writer.hpp"

int main(int argc, char** argv) {
    namespace t = wordmere::mdx::testing;
    if (argc != 3) {
        std::fputs("usage: wordmere-mdx-writer <entries.json> <out.mdx|out.mdd>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const nlohmann::json spec = nlohmann::json::parse(in, nullptr, false);
    if (spec.is_discarded() || !spec.contains("title") || !spec.contains("entries")) {
        std::fputs("wordmere-mdx-writer: not a title and entries\n", stderr);
        return 2;
    }
    std::vector<t::WriterEntry> entries;
    for (const auto& pair : spec["entries"])
        entries.push_back({pair.at(0).get<std::string>(), pair.at(1).get<std::string>()});
    t::WriterOptions options;
    if (spec.value("kind", "mdx") == "mdd") options.kind = wordmere::mdx::MdictKind::Mdd;
    options.attributes = {{"Title", spec["title"].get<std::string>()}};
    options.keys_per_block = 64;
    options.record_block_bytes = 64 * 1024;
    const t::ByteVec bytes = t::build_mdict(entries, options).bytes();
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return 0;
}
