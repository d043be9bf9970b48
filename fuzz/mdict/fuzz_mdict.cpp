// An MDict file through the reader. The first byte chooses how it is read: bit 0 an .mdd (else
// an .mdx), bit 1 with the checksums verified; the rest is the file. It is opened with the limits
// the importer uses, every entry is read in ordinal order (texts of an .mdx, the bytes of an
// .mdd's records) and its first and last keys are looked up again. Any input must end in records
// or the reader's error, without a fault, an abort or a leak.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "wordmere/mdx/mdict.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere::mdx;

const fs::path& input_path() {
    static const fs::path path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-mdict-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern) / "input.mdx";
    }();
    return path;
}

// Takes every byte, as standard output would.
class DiscardingWriter final : public RecordWriter {
  public:
    std::expected<std::size_t, std::error_code> write(std::span<const std::byte> data) override {
        return data.size();
    }
};

void read_mdx(MdictFile& file) {
    MdxEntryIter entries(file);
    std::optional<std::string> first, last;
    for (;;) {
        auto entry = entries.next();
        if (!entry || !*entry) break;
        if (!first) first = (*entry)->key;
        last = (*entry)->key;
    }
    for (const auto& key : {first, last}) {
        if (key) (void)lookup_first_record(file, *key);
    }
    (void)lookup_first_record(file, "a");
}

void read_mdd(const SharedMdictFile& file) {
    DiscardingWriter sink;
    KeyEntryIter keys(*file);
    for (;;) {
        auto key = keys.next();
        if (!key || !*key) break;
        auto record = open_record_for_key(file, (*key)->ordinal);
        if (!record || !*record) continue;
        (void)(*record)->copy_to(sink);
    }
    (void)lookup_key_matches(*file, "\\a.png");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool mdd = (data[0] & 1) != 0;
    MdictOpenOptions options;
    options.verify_checksums = (data[0] & 2) != 0;
    {
        std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
        if (!out) std::abort();
    }
    auto opened =
        open_mdict_shared(input_path().string(), mdd ? MdictKind::Mdd : MdictKind::Mdx, options);
    if (!opened) return 0;
    if (mdd)
        read_mdd(*opened);
    else
        read_mdx(**opened);
    return 0;
}
