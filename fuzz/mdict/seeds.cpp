// Seeds: files of the variants the reader accepts, written by the tests' MDict writer: both
// versions, every block type, compact and scrambled key indexes, UTF-8, UTF-16 and legacy
// encodings, and an .mdd of resources, each with and without checksum verification.

#include <string>
#include <vector>

#include "mdict_writer.hpp"
#include "support/seeds.hpp"

namespace {

using namespace wordmere::mdx;
using namespace wordmere::mdx::testing;

std::vector<WriterEntry> words(int count) {
    std::vector<WriterEntry> entries;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(1000 + i).substr(1);
        entries.push_back({"w" + n, "<b>word " + n + "</b> <a href=\"entry://w000\">see</a>"});
    }
    return entries;
}

std::string as_seed(bool mdd, const MdictImage& image) {
    const ByteVec bytes = image.bytes();
    std::string out(1, mdd ? '\1' : '\0');
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return out;
}

}  // namespace

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    struct Variant {
        const char* name;
        WriterOptions options;
    };
    std::vector<Variant> variants;
    variants.push_back({"v2", {}});
    for (int type : {0, 1, 2}) {
        WriterOptions o;
        o.key_index_type = type;
        o.key_block_type = type;
        o.record_block_type = type;
        variants.push_back({type == 0 ? "v2-stored" : type == 1 ? "v2-lzo" : "v2-zlib", o});
    }
    {
        WriterOptions o;
        o.version = 1;
        variants.push_back({"v1", o});
    }
    {
        WriterOptions o;
        o.compact = true;
        variants.push_back({"v2-compact", o});
    }
    {
        WriterOptions o;
        o.scramble = true;
        variants.push_back({"v2-scrambled", o});
    }
    {
        WriterOptions o;
        o.encoding_attribute = "UTF-16";
        o.text_encoding = TextEncoding::Utf16Le;
        variants.push_back({"v2-utf16", o});
    }
    {
        WriterOptions o;
        o.encoding_attribute = "GBK";
        o.text_encoding = TextEncoding::Gbk;
        variants.push_back({"v2-gbk", o});
    }
    {
        WriterOptions o;
        o.keys_per_block = 1;
        o.record_block_bytes = 16;
        o.attributes = {{"KeyCaseSensitive", "Yes"}, {"StripKey", "No"}};
        variants.push_back({"v2-small-blocks", o});
    }
    for (const auto& v : variants) {
        const MdictImage image = build_mdict(words(9), v.options);
        seeds.add(v.name, as_seed(false, image));
        std::string verified = as_seed(false, image);
        verified[0] = '\2';
        seeds.add(std::string(v.name) + "-verified", verified);
    }
    WriterOptions resources;
    resources.kind = MdictKind::Mdd;
    resources.encoding_attribute = std::nullopt;
    const std::vector<WriterEntry> files = {{"\\a.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                                            {"\\css\\main.css", "p { color: red }"},
                                            {"\\sound\\b.wav", std::string(200, 'w')}};
    seeds.add("mdd", as_seed(true, build_mdict(files, resources)));
}
