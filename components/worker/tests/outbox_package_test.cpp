// A worker's outbox read straight into the package writer: the path a real import takes.

#include <string>

#include <gtest/gtest.h>

#include "wordmere/base/sha256.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "wordmere/worker/outbox_batch.hpp"

namespace wordmere::worker {
using namespace contracts::wire;
namespace {

using TempDir = storage::testing::TempFolder;
using storage::testing::write_file;

// Unwraps the result at once, so the tests can treat the digest as a plain string. The same helper
// makes both the references put into a batch and the resource ids expected at the end.
std::string sha256_hex(std::string_view bytes) {
    return base::sha256_hex(bytes).value();
}

// Both arguments go into the JSON unescaped, the word in four places, so they must hold no quotes,
// backslashes or control characters. The line comes without its newline, which the caller adds.
// Each entry names img/cat.png as its resource, whether or not the batch carries that key.
std::string entry_line(std::string_view id, std::string_view word) {
    return R"({"type":"entry","body":{"source_id":")" + std::string(id) +
           R"(","source_name":"a.dsl","source_line":1,"raw_headwords":[")" + std::string(word) +
           R"("],"headwords":[{"text":")" + std::string(word) + R"(","search_form":")" +
           std::string(word) + R"(","kind":"primary"}],"display_headword":")" + std::string(word) +
           R"(","html":"<p>x</p>","zones":[],"links":[],"resource_keys":["img/cat.png"],)"
           R"("source_fingerprint":"f"}})";
}

// Wraps an artifact reference under a resource key. The byte count is a bare JSON number while the
// ordinal stays a quoted string, so the first test's artifact gives "bytes":9 and "ordinal":"2".
std::string resource_line(std::string_view key, const OutboxRefV1& ref) {
    return R"({"type":"resource","body":{"key":")" + std::string(key) +
           R"(","artifact":{"path":")" + ref.path + R"(","bytes":)" + std::to_string(ref.bytes) +
           R"(,"sha256":")" + ref.sha256 + R"(","ordinal":")" + ref.ordinal +
           R"(","type":"resource"}}})";
}

std::string read_all(storage::ResourceFile& file) {
    std::string bytes;
    char buf[256];
    // A failed read and the end of the file both stop the loop, so an error shows up as missing
    // bytes in the caller's comparison.
    for (;;) {
        auto n = file.read(buf, sizeof buf);
        if (!n || *n == 0) break;
        bytes.append(buf, *n);
    }
    return bytes;
}

// The resource reaches the writer as the checked descriptor; before, the writer was handed
// "/proc/self/fd/N", a link it refuses to follow, so every resource of a real import failed.
TEST(OutboxToPackage, ResourcesArriveByDescriptorAndTheFinishedPackageHoldsThem) {
    TempDir outbox;
    TempDir work;
    // The space after \x02 ends the hex escape; without it the letters "ca" would be taken as
    // further hex digits.
    const std::string png = "PNG\x01\x02 cat";
    write_file(outbox / "res-1", png);
    const OutboxRefV1 res{"res-1", png.size(), sha256_hex(png), "2", "resource"};
    // The first entry names its resource before the line that brings it, and both resource lines
    // share one artifact under keys that differ only in case.
    const std::string text = entry_line("e1", "cat") + "\n" + resource_line("img/cat.png", res) +
                             "\n" + resource_line("IMG/Cat.png", res) + "\n" +
                             entry_line("e2", "dog") + "\n";
    write_file(outbox / "batch-1", text);
    const OutboxRefV1 batch{"batch-1", text.size(), sha256_hex(text), "1", "records"};

    auto writer = storage::PackageWriter::create(work / "staging",
                                                 model::PackageMetadata::make("dict", "v1"));
    ASSERT_TRUE(writer.has_value()) << writer.error().to_text();
    model::CancelToken cancel;
    ASSERT_TRUE(import_record_batch(outbox.path(), batch, *writer, cancel).has_value());
    // Finishing consumes the writer, so everything after this works from the returned path and
    // manifest.
    auto finished = std::move(*writer).finish();
    ASSERT_TRUE(finished.has_value()) << finished.error().to_text();
    EXPECT_EQ(finished->manifest.entries, 2u);
    // The case variant with the same bytes folds into the first key.
    EXPECT_EQ(finished->manifest.resources, 1u);

    auto reader = storage::PackageReader::open(finished->path);
    ASSERT_TRUE(reader.has_value()) << reader.error().to_text();
    auto found = reader->find_resource_by_key("img/cat.png");
    // The outer value tells that the lookup worked, the inner one that the key exists; the inner
    // test must come second.
    ASSERT_TRUE(found.has_value() && found->has_value());
    // The resource id is the digest of its content, which is how one stored resource can serve
    // both keys.
    EXPECT_EQ((*found)->resource_id, sha256_hex(png));
    auto file = storage::open_package_resource(*reader, (*found)->resource_id);
    ASSERT_TRUE(file.has_value()) << file.error().to_text();
    EXPECT_EQ(read_all(*file), png);
}

// A resource artifact that fails its check never reaches the writer, and the batch ends there.
TEST(OutboxToPackage, AResourceThatFailsItsCheckEndsTheBatch) {
    TempDir outbox;
    TempDir work;
    write_file(outbox / "res-1", "bytes");
    // The size of 5 is right for "bytes", so the digest is the only thing that disagrees.
    const OutboxRefV1 res{"res-1", 5, sha256_hex("other"), "2", "resource"};
    const std::string text = entry_line("e1", "cat") + "\n" + resource_line("a.png", res) + "\n";
    write_file(outbox / "batch-1", text);
    // The batch's own size and digest are correct, so the hash error below can only come from the
    // resource inside it.
    const OutboxRefV1 batch{"batch-1", text.size(), sha256_hex(text), "1", "records"};

    auto writer = storage::PackageWriter::create(work / "staging",
                                                 model::PackageMetadata::make("dict", "v1"));
    ASSERT_TRUE(writer.has_value());
    model::CancelToken cancel;
    EXPECT_EQ(import_record_batch(outbox.path(), batch, *writer, cancel).error().code,
              model::code::worker_outbox_hash);
    // The entry ahead of the bad resource has already reached the writer and stays counted: lines
    // are handed on in order and nothing is rolled back.
    EXPECT_EQ(writer->entry_count(), 1u);
}

}  // namespace
}  // namespace wordmere::worker
