// Writes the MDX importer's canary into a folder: canary.mdx, canary.mdd and probe.json, the
// description of what importing them must give. Run by the build for the starter package.

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mdict_writer.hpp"
#include "wordmere/base/sha256.hpp"

int main(int argc, char** argv) {
    namespace t = wordmere::mdx::testing;
    if (argc != 2) {
        std::fputs("usage: wordmere-mdx-canary <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so each file is flushed and closed before save returns.
    auto save = [&](const char* name, const t::ByteVec& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    t::WriterOptions mdx;
    mdx.attributes = {{"Title", "Проверка импорта MDX"}};
    // The alias stands before the article it points to, so the redirect has to import without its
    // target having been seen.
    save("canary.mdx",
         t::build_mdict({{"alias", "@@@LINK=проверка"},
                         {"проверка", "<p>Статья <b>проверки</b></p><img src=\"img/dot.png\">"}},
                        mdx)
             .bytes());
    t::WriterOptions mdd;
    mdd.kind = wordmere::mdx::MdictKind::Mdd;
    mdd.encoding_attribute = "UTF-16LE";
    mdd.text_encoding = wordmere::mdx::TextEncoding::Utf16Le;
    // The hex escape ends at 'P', which is no hex digit, so the first byte is 0x89.
    const std::string dot = "\x89PNG canary";
    save("canary.mdd", t::build_mdict({{"\\img\\dot.png", dot}}, mdd).bytes());
    // Taken from the same bytes that went into the volume, so the probe and the MDD agree.
    const std::string digest = *wordmere::base::sha256_hex(dot);
    // The resource is listed as "img/dot.png", the normalised form of the key "\img\dot.png", and
    // the two entries include the alias.
    std::ofstream(folder / "probe.json")
        << "{\"source\":\"payload/probe/canary.mdx\",\"attachments\":[\"payload/probe/"
           "canary.mdd\"],\"headwords\":[\"проверка\",\"alias\"],\"texts\":[\"Статья "
           "проверки\"],\"entries\":2,\"resources\":{\"img/dot.png\":\""
        << digest << "\"}}";
    return 0;
}
