// A generated 1,000,000-key MDX file (version 2, UTF-8, zlib blocks): time to open, to build the
// key locator, to iterate every key and record, and random lookups per second.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wordmere/mdx/mdict.hpp"

using namespace wordmere::mdx;

namespace {

// A million keys at 1024 to a block give 977 key blocks, the last with 576 keys. kRecordBlockBytes
// is a threshold: a record block closes once it holds at least 65,536 bytes, so it runs over by
// less than one record.
constexpr std::size_t kKeys = 1000000;
constexpr std::size_t kKeysPerBlock = 1024;
constexpr std::size_t kRecordBlockBytes = 64 * 1024;

// Appends the low width bytes of v, highest first: 258 at width 4 becomes 00 00 01 02. Higher bits
// are dropped silently, so width must fit the value.
void put_be(std::string& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

// Frames key blocks, the key index and record blocks alike: type bytes 02 00 00 00, the Adler-32
// of the uncompressed content, high byte first, then the zlib stream. Sizes taken from the result
// include these 8 leading bytes.
std::string block(const std::string& content) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(i == 0 ? 2 : 0);
    put_be(out, adler32(1, reinterpret_cast<const Bytef*>(content.data()), content.size()), 4);
    uLongf bound = compressBound(content.size());
    std::string z(bound, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &bound,
              reinterpret_cast<const Bytef*>(content.data()), content.size(), 6);
    // compress2 has put the real length in bound; without this cut the unused tail of the buffer
    // would enter the file and the sizes written from it.
    z.resize(bound);
    return out + z;
}

std::string generated_path;  // removed at exit

struct Generated {
    std::string path;
    std::vector<std::string> keys;
    std::uint64_t record_bytes = 0;
};

// Lowercase headwords in sorted order with article texts of a few hundred bytes, written in one
// pass so that only compressed blocks are kept in memory.
Generated generate() {
    Generated g;
    std::mt19937_64 rng(42);
    static const char* words[] = {"the",  "of",     "meaning", "noun",  "verb",      "usage",
                                  "see",  "also",   "example", "from",  "latin",     "old",
                                  "form", "plural", "<b>",     "</b>",  "<i>",       "</i>",
                                  "a",    "word",   "sense",   "often", "figurative"};
    g.keys.reserve(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) {
        std::string k;
        std::size_t len = 4 + rng() % 8;
        for (std::size_t c = 0; c < len; ++c)
            k.push_back(static_cast<char>('a' + rng() % 26));
        // Spells i in base 26, lowest digit first, which makes repeated keys rare: 28 adds "cb", 0
        // adds nothing.
        for (std::size_t v = i; v > 0; v /= 26)
            k.push_back(static_cast<char>('a' + v % 26));
        g.keys.push_back(std::move(k));
    }
    // Must come before the writing loop, which stores keys in this order and describes each block
    // by its first and last key.
    std::sort(g.keys.begin(), g.keys.end());

    std::string records_blocks, record_index, key_blocks, key_index, pending;
    std::uint64_t record_offset = 0, record_block_count = 0;
    // Closes the pending record block and indexes its compressed, then its uncompressed size. The
    // last call may come right after a flush; the empty test then keeps it from adding a block
    // without records.
    auto flush_records = [&] {
        if (pending.empty()) return;
        std::string b = block(pending);
        put_be(record_index, b.size(), 8);
        put_be(record_index, pending.size(), 8);
        records_blocks += b;
        ++record_block_count;
        pending.clear();
    };
    std::string content;
    std::size_t in_block = 0, first = 0;
    std::uint64_t key_block_count = 0;
    for (std::size_t i = 0; i < kKeys; ++i) {
        // A key entry starts with the offset of its record in the uncompressed record stream. The
        // offset runs on across record blocks, so these are cut without regard to key blocks.
        put_be(content, record_offset, 8);
        content += g.keys[i];
        content.push_back('\0');
        std::string rec = "<div class=\"entry\"><h1>" + g.keys[i] + "</h1>";
        std::size_t n = 20 + rng() % 40;
        for (std::size_t w = 0; w < n; ++w) {
            rec += words[rng() % (sizeof(words) / sizeof(words[0]))];
            rec.push_back(' ');
        }
        rec += "</div>";
        rec.push_back('\0');
        record_offset += rec.size();
        pending += rec;
        if (pending.size() >= kRecordBlockBytes) flush_records();
        // The second condition closes the short last block. The two bounding keys are stored with
        // lengths that leave out their zero byte.
        if (++in_block == kKeysPerBlock || i + 1 == kKeys) {
            std::string b = block(content);
            put_be(key_index, in_block, 8);
            for (const std::string* k : {&g.keys[first], &g.keys[i]}) {
                put_be(key_index, k->size(), 2);
                key_index += *k;
                key_index.push_back('\0');
            }
            put_be(key_index, b.size(), 8);
            put_be(key_index, content.size(), 8);
            key_blocks += b;
            ++key_block_count;
            content.clear();
            in_block = 0;
            first = i + 1;
        }
    }
    flush_records();
    g.record_bytes = record_offset;

    std::string xml =
        "<Dictionary GeneratedByEngineVersion=\"2.0\" RequiredEngineVersion=\"2.0\" "
        "Encrypted=\"No\" Encoding=\"UTF-8\" Format=\"Html\" Title=\"Bench\"/>\r\n";
    // Widens the header to UTF-16LE, which works because xml is pure ASCII. The length written
    // before it counts bytes, not characters.
    std::string text;
    for (char c : xml) {
        text.push_back(c);
        text.push_back('\0');
    }
    std::string out;
    put_be(out, text.size(), 4);
    out += text;
    // Stored low byte first, unlike the checksums written with put_be.
    std::uint32_t hs = adler32(1, reinterpret_cast<const Bytef*>(text.data()), text.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(hs >> (8 * i)));
    std::string index_block = block(key_index);
    // Five 8-byte numbers make the 40 bytes the checksum covers. They include the index size
    // before and after compression, so index_block has to be built first.
    std::string kw;
    put_be(kw, key_block_count, 8);
    put_be(kw, kKeys, 8);
    put_be(kw, key_index.size(), 8);
    put_be(kw, index_block.size(), 8);
    put_be(kw, key_blocks.size(), 8);
    put_be(kw, adler32(1, reinterpret_cast<const Bytef*>(kw.data()), 40), 4);
    out += kw + index_block + key_blocks;
    put_be(out, record_block_count, 8);
    put_be(out, kKeys, 8);
    put_be(out, record_index.size(), 8);
    put_be(out, records_blocks.size(), 8);
    out += record_index + records_blocks;

    g.path = (std::filesystem::temp_directory_path() / fmt::format("mdx-bench-{}.mdx", getpid()))
                 .string();
    generated_path = g.path;
    std::FILE* f = std::fopen(g.path.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
    return g;
}

// The file and its keys are made on the first call and shared from then on, whichever benchmark a
// filter leaves to run first.
Generated& data() {
    static Generated g = generate();
    return g;
}

std::unique_ptr<MdictFile> open_or_die() {
    auto f = open_mdx_with_defaults(data().path);
    if (!f) {
        fmt::print(stderr, "open failed: {}\n", f.error().describe());
        std::abort();
    }
    return std::move(*f);
}

void BM_Open(benchmark::State& state) {
    // Makes the file before the clock starts; otherwise the first open_or_die in the loop would
    // time the generation too.
    data();
    for (auto _ : state) {
        auto f = open_or_die();
        benchmark::DoNotOptimize(f.get());
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_LocatorBuild(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new file object for each iteration, so none begins with a locator built on it by an
        // earlier one.
        auto f = open_or_die();
        state.ResumeTiming();
        auto l = ensure_key_locator(*f);
        if (!l) state.SkipWithError(l.error().describe().c_str());
    }
}
BENCHMARK(BM_LocatorBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IterateAll(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto f = open_or_die();
        state.ResumeTiming();
        MdxEntryIter it(*f);
        std::uint64_t n = 0;
        for (;;) {
            auto r = it.next();
            if (!r) {
                state.SkipWithError(r.error().describe().c_str());
                break;
            }
            if (!*r) break;
            bytes += (*r)->text.size() + 1;  // the stored terminator counts as decoded bytes
            ++n;
        }
        if (n != kKeys) state.SkipWithError("wrong entry count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["entries"] = static_cast<double>(kKeys);
}
BENCHMARK(BM_IterateAll)->Unit(benchmark::kMillisecond)->Iterations(2);

// Lookups of random existing keys (exact matches) or of random absent ones.
void lookups(benchmark::State& state, bool hits) {
    auto f = open_or_die();
    if (!ensure_key_locator(*f)) return state.SkipWithError("locator");
    std::mt19937_64 rng(7);
    const auto& keys = data().keys;
    std::vector<std::string> queries;
    // Queries are made ahead so that the loop times neither the generator nor string building.
    // Generated keys hold only the letters a to z, so the digits in an absent query rule out an
    // exact match.
    for (int i = 0; i < 4096; ++i)
        queries.push_back(hits ? keys[rng() % keys.size()] : fmt::format("zz{}q", rng()));
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        auto m = lookup_key_matches(*f, queries[i++ & 4095]);
        if (m && *m) ++found;
    }
    state.SetItemsProcessed(state.iterations());
    if (hits && static_cast<benchmark::IterationCount>(found) != state.iterations())
        state.SkipWithError("a key was not found");
}

void BM_LookupRandomExisting(benchmark::State& state) {
    lookups(state, true);
}
BENCHMARK(BM_LookupRandomExisting);

void BM_LookupRandomAbsent(benchmark::State& state) {
    lookups(state, false);
}
BENCHMARK(BM_LookupRandomAbsent);

// The exporter canary's call: the first record of a random headword, as text.
void BM_LookupFirstRecord(benchmark::State& state) {
    auto f = open_or_die();
    if (!ensure_key_locator(*f)) return state.SkipWithError("locator");
    std::mt19937_64 rng(9);
    const auto& keys = data().keys;
    for (auto _ : state) {
        // The draw is part of the timed work here, and it ranges over all the keys instead of a
        // prepared ring of 4,096.
        auto r = lookup_first_record(*f, keys[rng() % keys.size()]);
        if (!r || !*r) state.SkipWithError("not found");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LookupFirstRecord);

// Defined after generated_path, so it is destroyed first and the string is still valid. The path
// stays empty if no benchmark called data(). The error_code form keeps a failed removal from
// throwing out of the destructor.
struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        if (!generated_path.empty()) std::filesystem::remove(generated_path, ec);
    }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
