/*
 * Tests how import_record_batch turns one outbox file into calls on an ImportSink. An Outbox
 * writes the file into its temporary folder and builds the reference that declares its size,
 * digest and type; read() hands both to the importer, and a RecordingSink notes the calls that
 * come back as short strings, which the tests compare in order. Some tests alter the reference
 * after it is built, or change the file from inside a sink call, to show what is checked before
 * delivery and which bytes the records come from. Failing cases look at the error together with
 * the calls made before it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "wordmere/worker/outbox_batch.hpp"

namespace wordmere::worker {
using namespace contracts::wire;
namespace {

using test::sha256_hex;
using test::TempDir;
using test::write_file;

// Writes down every call it receives; fails the call named in `fail_on`.
class RecordingSink : public model::ImportSink {
  public:
    std::vector<std::string> calls;
    std::vector<std::string> resource_bytes;
    std::string fail_on;
    // Runs at the start of entry(), before the call is noted, so a test can change the batch file
    // while a record is being delivered.
    std::function<void()> on_entry;

    // A call that is made to fail is still noted, so it counts in `calls`. The match is by prefix:
    // a fail_on of "entry e2" would also fail "entry e20".
    model::Result<void> note(std::string call) {
        // Tested before the call is moved into the list. Any string starts with the empty one, so
        // without the second condition a sink with no fail_on would fail every call.
        const bool fail = call.starts_with(fail_on) && !fail_on.empty();
        calls.push_back(std::move(call));
        if (fail) return model::fail("sink_failed", "отказ");
        return {};
    }
    model::Result<void> entry(model::ImportedEntry e) override {
        if (on_entry) on_entry();
        return note("entry " + e.source_id);
    }
    model::Result<void> entry_progress(std::uint64_t c, std::uint64_t t) override {
        return note("entry_progress " + std::to_string(c) + "/" + std::to_string(t));
    }
    model::Result<void> byte_progress(std::uint64_t c, std::uint64_t t) override {
        return note("byte_progress " + std::to_string(c) + "/" + std::to_string(t));
    }
    model::Result<void> metadata(model::DictionaryMetadata m) override {
        return note("metadata " + m.title);
    }
    // The bytes are read within the call, since a descriptor path stops naming the file once that
    // descriptor is closed.
    model::Result<void> resource(std::string key, std::filesystem::path file) override {
        // The path names the checked open file, not the outbox entry.
        std::string bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                bytes.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
        }
        // Pushed even when the file could not be opened, as an empty string, so this list stays in
        // step with the resource calls.
        resource_bytes.push_back(bytes);
        // A descriptor's number can differ from run to run, so such a path is noted as plain "fd".
        // Any other path is noted whole and would not match the expected call.
        return note("resource " + key + " " +
                    (file.string().starts_with("/proc/self/fd/") ? "fd" : file.string()));
    }
    model::Result<void> diagnostic(model::ImportDiagnostic d) override {
        return note("diagnostic " + d.code);
    }
    model::Result<void> prepared_sources(std::vector<model::PreparedSource> s) override {
        return note("prepared_sources " + std::to_string(s.size()));
    }
    model::Result<void> source_progress(std::uint64_t c, std::uint64_t t) override {
        return note("source_progress " + std::to_string(c) + "/" + std::to_string(t));
    }
};

// `progress` is pasted as raw JSON in front of source_id, so it must be empty or a whole member
// that ends with its comma. The id is not escaped either.
std::string entry_line(std::string_view id, std::string_view progress = "") {
    return R"({"type":"entry","body":{)" + std::string(progress) + R"("source_id":")" +
           std::string(id) +
           R"(","source_name":"a","source_line":1,"raw_headwords":[],"headwords":[],)"
           R"("display_headword":"d","html":"","zones":[],"links":[],"resource_keys":[],"source_fingerprint":"f"}})";
}

struct Outbox {
    TempDir dir;
    model::CancelToken cancel;

    // Size and digest come from the same content that is written, so the reference is right until
    // a test changes it. The name is moved only after the file has been written under it.
    OutboxRefV1 batch(std::string name, std::string_view content) {
        write_file(dir / name, std::string(content));
        return OutboxRefV1{std::move(name), content.size(), sha256_hex(content), "1", "records"};
    }
    // The type is what sets this reference apart from a batch: each is refused where the other is
    // expected.
    OutboxRefV1 resource(std::string name, std::string_view content) {
        write_file(dir / name, std::string(content));
        return OutboxRefV1{std::move(name), content.size(), sha256_hex(content), "7", "resource"};
    }
    // The budget is optional; only the canary test passes one, to see what a read takes from it.
    model::Result<void> read(const OutboxRefV1& ref, RecordingSink& sink,
                             CanaryBudget* budget = nullptr) {
        return import_record_batch(dir.path(), ref, sink, cancel, budget);
    }
};

// Repeats the reference inside the record, with bytes as a JSON number and the ordinal as a
// string. Nothing is escaped, so keys and names must hold no quotes or backslashes.
std::string resource_line(std::string_view key, const OutboxRefV1& ref) {
    return R"({"type":"resource","body":{"key":")" + std::string(key) +
           R"(","artifact":{"path":")" + ref.path + R"(","bytes":)" + std::to_string(ref.bytes) +
           R"(,"sha256":")" + ref.sha256 + R"(","ordinal":")" + ref.ordinal + R"(","type":")" +
           ref.type + R"("}}})";
}

// Eleven lines become fourteen calls, because three of the entries carry progress that is passed
// on, each right after its own entry.
TEST(OutboxBatch, DeliversEveryKindInLineOrder) {
    Outbox box;
    RecordingSink sink;
    const auto res = box.resource("img-1.png", "PNGDATA");
    // Progress counts entries when its unit is "entries" (e2) and bytes when the unit is absent
    // (e3) or null (e6). A total of zero (e4) or more completed than the total (e5, 7 of 5) gives
    // no progress call. The carriage return after e2 is accepted as part of the line ending.
    const std::string text =
        entry_line("e1") + "\n" +
        entry_line("e2", R"("package_progress":{"completed":5,"total":10,"unit":"entries"},)") +
        "\r\n" + entry_line("e3", R"("package_progress":{"completed":5,"total":10},)") + "\n" +
        entry_line("e4", R"("package_progress":{"completed":5,"total":0,"unit":"bytes"},)") + "\n" +
        entry_line("e5", R"("package_progress":{"completed":7,"total":5},)") + "\n" +
        entry_line("e6", R"("package_progress":{"completed":5,"total":5,"unit":null},)") + "\n" +
        R"({"type":"metadata","body":["T","","ru","en","utf-8"]})" + "\n" +
        resource_line("img.png", res) + "\n" +
        R"({"type":"diagnostic","body":{"code":"w1","message":"m"}})" + "\n" +
        R"({"type":"prepared_sources","body":[{"path":["unix_bytes","L2E="],"sha256":"s","bytes":1}]})" +
        "\n" +
        R"({"type":"source_progress","body":{"completed":9,"total":4}})";  // no final line feed
    ASSERT_TRUE(box.read(box.batch("batch-1", text), sink).has_value());
    // A source_progress record is passed on as it stands, even 9 of 4, while an entry's progress
    // is dropped when it exceeds its total.
    EXPECT_EQ(sink.calls, (std::vector<std::string>{
                              "entry e1", "entry e2", "entry_progress 5/10", "entry e3",
                              "byte_progress 5/10", "entry e4", "entry e5", "entry e6",
                              "byte_progress 5/5", "metadata T", "resource img.png fd",
                              "diagnostic w1", "prepared_sources 1", "source_progress 9/4"}));
    EXPECT_EQ(sink.resource_bytes, std::vector<std::string>{"PNGDATA"});
}

// Both refusals come before any delivery, so one sink serves both reads and must still be empty at
// the end.
TEST(OutboxBatch, RefusesWhatIsNotABatch) {
    Outbox box;
    RecordingSink sink;
    auto ref = box.batch("b", entry_line("e1"));
    ref.type = "resource";
    EXPECT_EQ(box.read(ref, sink).error().to_text(),
              "worker_outbox_invalid: Ожидался batch статей");
    ref = box.batch("b", entry_line("e1"));
    ref.sha256 = sha256_hex("other");
    EXPECT_EQ(box.read(ref, sink).error().code, model::code::worker_outbox_hash);
    EXPECT_TRUE(sink.calls.empty());
}

// The limit is met during delivery, not ahead of it: the batch of 129 fails on its last record,
// and the 128 before it have already reached the sink.
TEST(OutboxBatch, AtMost128Records) {
    Outbox box;
    std::string text;
    for (int i = 0; i < 128; ++i)
        text += entry_line("e" + std::to_string(i)) + "\n";
    RecordingSink ok;
    EXPECT_TRUE(box.read(box.batch("full", text), ok).has_value());
    EXPECT_EQ(ok.calls.size(), 128u);
    text += entry_line("e128") + "\n";
    RecordingSink over;
    EXPECT_EQ(box.read(box.batch("over", text), over).error().to_text(),
              "worker_outbox_invalid: Слишком много записей batch");
    EXPECT_EQ(over.calls.size(), 128u);
}

// Nothing is taken back on failure, so a sink has to cope with part of a batch. Each block starts
// with a fresh sink, which keeps its list free of calls from the blocks before.
TEST(OutboxBatch, FailuresEndTheBatchAndKeepWhatWasDelivered) {
    Outbox box;
    {
        RecordingSink sink;
        // The blank line between the entries is not skipped: it ends the batch as invalid data,
        // and e2 is never reached.
        const auto r =
            box.read(box.batch("a", entry_line("e1") + "\n\n" + entry_line("e2") + "\n"), sink);
        EXPECT_EQ(r.error().to_text(), "invalid_data: Некорректные данные пакета или API");
        EXPECT_EQ(sink.calls, std::vector<std::string>{"entry e1"});
    }
    {
        RecordingSink sink;
        sink.fail_on = "entry e2";
        const auto r = box.read(
            box.batch("b", entry_line("e1") + "\n" + entry_line("e2") + "\n" + entry_line("e3")),
            sink);
        EXPECT_EQ(r.error().code, "sink_failed");
        // Two calls, not one: the refused e2 is noted as well, and e3 is not tried.
        EXPECT_EQ(sink.calls.size(), 2u);
    }
    {
        RecordingSink sink;
        const auto res = box.resource("r", "bytes");
        // The batch file and its own reference are right in both reads; only the artifact inside
        // the record is altered. It is checked before the sink hears of the resource.
        auto wrong = res;
        wrong.type = "records";
        EXPECT_EQ(box.read(box.batch("c", resource_line("k", wrong)), sink).error().to_text(),
                  "worker_outbox_invalid: Ожидался ресурс");
        auto bad_hash = res;
        bad_hash.sha256 = sha256_hex("x");
        EXPECT_EQ(box.read(box.batch("d", resource_line("k", bad_hash)), sink).error().code,
                  model::code::worker_outbox_hash);
        EXPECT_TRUE(sink.calls.empty());
    }
    {
        RecordingSink sink;
        // A path in Windows form cannot be used here, and the record fails with the path's own
        // error, not as invalid data.
        const auto r = box.read(
            box.batch("e",
                      R"({"type":"prepared_sources","body":[[["windows_utf16","YQA="],"s",1]]})"),
            sink);
        EXPECT_EQ(r.error().code, model::code::invalid_native_path);
        EXPECT_TRUE(sink.calls.empty());
    }
    {
        RecordingSink sink;
        // Kept for the last block: the token belongs to the box, so reads that followed would
        // share the cancellation.
        box.cancel.cancel();
        EXPECT_EQ(box.read(box.batch("f", entry_line("e1")), sink).error().code,
                  model::code::cancelled);
    }
}

// Batches of some size have their digest taken on another thread while their records are
// parsed: a wrong digest still delivers nothing, and a bad line still ends the batch after the
// records before it.
TEST(OutboxBatch, BiggerBatchesCheckedBeforeTheirRecordsAreDelivered) {
    Outbox box;
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += entry_line("e" + std::to_string(i)) + "\n";
    // The test is about batches of some size. If entry_line became much shorter, this stops the
    // test instead of letting it pass on a small batch.
    ASSERT_GT(text.size(), 16384u);
    {
        RecordingSink sink;
        auto ref = box.batch("a", text);
        ref.sha256 = sha256_hex("other");
        EXPECT_EQ(box.read(ref, sink).error().code, model::code::worker_outbox_hash);
        EXPECT_TRUE(sink.calls.empty());
    }
    {
        RecordingSink sink;
        // "{}" is valid JSON but has no type, so it fails as a record: the hundred entries before
        // it are delivered and "last" is not.
        EXPECT_EQ(box.read(box.batch("b", text + "{}\n" + entry_line("last")), sink).error().code,
                  model::code::invalid_data);
        ASSERT_EQ(sink.calls.size(), 100u);
        EXPECT_EQ(sink.calls.front(), "entry e0");
        EXPECT_EQ(sink.calls.back(), "entry e99");
    }
}

TEST(OutboxBatch, ALargeBatchMayHoldOneRecordOnly) {
    Outbox box;
    // 40 MiB lines: one passes; two are refused after both were delivered.
    const std::string padding(40u << 20, ' ');
    RecordingSink one;
    EXPECT_TRUE(box.read(box.batch("one", entry_line("big") + padding), one).has_value());
    EXPECT_EQ(one.calls, std::vector<std::string>{"entry big"});
    RecordingSink two;
    const auto r =
        box.read(box.batch("two", entry_line("a") + "\n" + entry_line("b") + padding), two);
    EXPECT_EQ(r.error().to_text(),
              "worker_outbox_invalid: Большая запись должна передаваться отдельно");
    EXPECT_EQ(two.calls.size(), 2u);
}

TEST(OutboxBatch, ChargesBatchAndResourcesToTheCanaryBudget) {
    Outbox box;
    RecordingSink sink;
    const auto res = box.resource("r", std::string(600, 'x'));
    const std::string line = resource_line("k", res);
    // The batch is charged first and leaves 599, one byte short of the 600-byte resource.
    CanaryBudget budget{line.size() + 599};
    EXPECT_EQ(box.read(box.batch("b", line), sink, &budget).error().to_text(),
              "worker_canary_failed: Артефакт canary превысил бюджет");
    // One byte more covers both: the batch takes the line's size, the resource takes 600, and
    // nothing remains.
    CanaryBudget enough{line.size() + 600};
    EXPECT_TRUE(box.read(box.batch("b", line), sink, &enough).has_value());
    EXPECT_EQ(enough.remaining, 0u);
}

TEST(OutboxBatch, NeverReadsPastTheCheckedSize) {
    Outbox box;
    RecordingSink sink;
    // The reference declares the size of this one line, so a reader that went on to the end of the
    // file would deliver e2 too.
    const auto ref = box.batch("grow", entry_line("e1") + "\n");
    // The worker appends to the file while its records are being delivered: what it adds after
    // the check is not part of the batch.
    sink.on_entry = [&] {
        const int fd = ::open((box.dir / "grow").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string more = entry_line("e2") + "\n";
        EXPECT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        ::close(fd);
        sink.on_entry = nullptr;
    };
    EXPECT_TRUE(box.read(ref, sink).has_value());
    EXPECT_EQ(sink.calls, std::vector<std::string>{"entry e1"});
}

TEST(OutboxBatch, RecordsComeFromTheCheckedBytes) {
    Outbox box;
    RecordingSink sink;
    const std::string first = entry_line("e1") + "\n" + entry_line("e2");
    const auto ref = box.batch("swap", first);
    // The worker rewrites the file, same size, while its first record is delivered: the records
    // that follow are still the ones whose digest was checked.
    sink.on_entry = [&] {
        std::string other = entry_line("x1") + "\n" + entry_line("x2");
        // With equal lengths the line boundaries stay where they were, so a reader that went back
        // to the file would find a whole x2 record and deliver it without an error.
        ASSERT_EQ(other.size(), first.size());
        // Without O_TRUNC, the same file is changed in place and a descriptor already open on it
        // sees the new bytes. Replacing the file by name would leave that descriptor on the old
        // ones and prove nothing.
        const int fd = ::open((box.dir / "swap").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
        sink.on_entry = nullptr;
    };
    EXPECT_TRUE(box.read(ref, sink).has_value());
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"entry e1", "entry e2"}));
}

}  // namespace
}  // namespace wordmere::worker
