/*
 * Tests the canary check of an import worker: loading its description from a module folder,
 * counting what the worker delivers, and comparing that with the expectation at the end. The first
 * tests call the loader and the sink directly; the last sends a batch file through
 * import_record_batch, so descriptors, hashes and the byte budget take part too. Error texts are
 * compared literally, so rewording a message breaks these tests.
 */
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "canary_fixture.hpp"
#include "test_support.hpp"
#include "wordmere/worker/canary_sink.hpp"
#include "wordmere/worker/outbox_batch.hpp"

namespace wordmere::worker {
using namespace contracts::wire;
using contracts::ModuleKind;
using contracts::ModuleManifestV1;
namespace {

using contracts::test::canary_expectation;
using contracts::test::canary_importer;
using test::sha256_hex;
using test::TempDir;
using test::write_file;

// Each variant is a copy of the good manifest with one thing changed, so a failure points to that
// change. The sample files named in the description are not written, yet loading succeeds: it does
// not need them on disk.
TEST(LoadCanary, FindsAndChecksTheDescription) {
    TempDir module;
    std::filesystem::create_directories(module / "payload/probe");
    auto m = canary_importer();
    const std::string good =
        R"({"source":"payload/probe/sample.dsl","attachments":["payload/probe/sample.ann"],"entries":2,)"
        R"("headwords":["кот"],"texts":["животное"],"resources":{}})";
    write_file(module / "payload/probe.json", good + "\n");
    const auto loaded = load_canary(module.path(), m);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().to_text();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->attachments.size(), 1u);

    auto ui = m;
    ui.kind = ModuleKind::ui;
    EXPECT_EQ(load_canary(module.path(), ui).error().to_text(),
              "worker_kind_invalid: Нужен worker probe");
    // A module that provides no import is no error: the call succeeds and holds no canary.
    auto exporter = m;
    exporter.provides = {"export.mdict"};
    EXPECT_EQ(load_canary(module.path(), exporter).value(), std::nullopt);
    // The file stays in the list; marking it executable is enough for the canary to count as
    // missing.
    auto unlisted = m;
    unlisted.files[0].executable = true;
    EXPECT_EQ(load_canary(module.path(), unlisted).error().code,
              model::code::worker_canary_missing);

    // One byte over 1 MiB (1,048,576). The content is only spaces, yet the size error is expected,
    // not a parse error.
    write_file(module / "payload/probe.json", std::string(1048577, ' '));
    EXPECT_EQ(load_canary(module.path(), m).error().to_text(),
              "worker_canary_failed: Описание canary слишком велико");
    // Padded with spaces to exactly the limit, which is still accepted; JSON allows trailing
    // whitespace.
    write_file(module / "payload/probe.json", good + std::string(1048576 - good.size(), ' '));
    EXPECT_TRUE(load_canary(module.path(), m).has_value());
    write_file(module / "payload/probe.json", "{");
    EXPECT_EQ(load_canary(module.path(), m).error().code, model::code::invalid_data);
    std::filesystem::remove(module / "payload/probe.json");
    EXPECT_EQ(load_canary(module.path(), m).error().code, model::code::file_not_found);
    std::filesystem::create_symlink(module / "payload/probe/sample.dsl",
                                    module / "payload/probe.json");
    EXPECT_FALSE(load_canary(module.path(), m).has_value());
}

// Fills only the fields given here and leaves the rest at their defaults. All zones get the same
// kind.
model::ImportedEntry entry(std::vector<std::string> raw, std::vector<model::Headword> headwords,
                           std::vector<std::string> zones) {
    model::ImportedEntry e;
    e.raw_headwords = std::move(raw);
    e.headwords = std::move(headwords);
    for (auto& z : zones)
        e.zones.push_back(model::EntryZone{model::ZoneKind::example, std::move(z), {}});
    return e;
}

TEST(CanarySink, CountsWhatItSeesAndComparesAtTheEnd) {
    auto e = canary_expectation();
    // "кот" is expected twice but one occurrence satisfies both. "мышь" will appear only as the
    // second field of a headword, which does not count, so it is reported missing.
    e.headwords = {"кот", "Пёс", "мышь", "кот"};
    // "животное" is found inside the zone " животное". "домашнее животное" is split over two zones
    // and stays missing, so a text must lie within one zone. The empty text is not reported.
    e.texts = {"животное", "домашнее животное", ""};
    CanarySink sink(e);
    ASSERT_TRUE(sink.entry(entry({"Пёс"},
                                 {{"кот", "кот", model::HeadwordKind::primary},
                                  {"x", "мышь", model::HeadwordKind::alternate}},
                                 {"домашнее", " животное"}))
                    .has_value());
    // Brings the count to the expected 2, so only the missing headword and text make the check
    // fail.
    ASSERT_TRUE(sink.entry(entry({}, {}, {})).has_value());
    ASSERT_TRUE(sink.metadata({}).has_value());
    const auto r = sink.verify(ImportSummary{2, 0, 5});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_text(),
              "worker_canary_failed: Worker не воспроизвёл эталонные статьи и ресурсы");
    EXPECT_EQ(
        r.error().details.value(),
        json::Value::parse(
            R"({"entries":2,"expected_entries":2,"summary_entries":2,)"
            R"("summary_resources":0,"missing_headwords":["мышь"],)"
            R"("missing_texts":["домашнее животное"],"resources":{},"expected_resources":{}})"));

    CanarySink passing(canary_expectation());
    ASSERT_TRUE(
        passing.entry(entry({}, {{"кот", "", model::HeadwordKind::primary}}, {"животное"})));
    ASSERT_TRUE(passing.entry(entry({}, {}, {})));
    EXPECT_TRUE(passing.verify(ImportSummary{2, 0, 0}).has_value());
    // The same sink is asked again: it saw 2 entries, but a summary claiming 1 fails, so the
    // worker's own count must agree too.
    EXPECT_EQ(passing.verify(ImportSummary{1, 0, 0}).error().details.value()["summary_entries"], 1);
}

TEST(CanarySink, BoundsEntriesAndResources) {
    CanarySink sink(canary_expectation());
    // Far more than the expectation asks for: the sink takes 1,024 entries whatever was expected,
    // and the expected number matters only in verify.
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(sink.entry({}).has_value());
    EXPECT_EQ(sink.entry({}).error().to_text(), "worker_canary_failed: Canary превысил лимит");
    CanarySink html(canary_expectation());
    model::ImportedEntry big;
    // One byte over 8 MiB (8,388,608) in a single entry.
    big.html.assign(8388609, 'x');
    EXPECT_EQ(html.entry(big).error().message, "Canary превысил лимит");

    TempDir dir;
    write_file(dir / "r", "resource bytes");
    CanarySink resources(canary_expectation());
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(resources.resource("k" + std::to_string(i), dir / "r").has_value());
    }
    // The 129th call repeats a key already held and is refused all the same.
    EXPECT_EQ(resources.resource("k0", dir / "r").error().message, "Слишком много ресурсов canary");
    write_file(dir / "big", std::string(8388609, 'b'));
    // A fresh sink, so that the size limit is what refuses the file and not the full resource
    // count.
    EXPECT_EQ(CanarySink(canary_expectation()).resource("k", dir / "big").error().message,
              "Ресурс canary слишком велик");
}

TEST(CanarySink, ThroughTheOutboxWithResourcesByDescriptor) {
    TempDir box;
    auto e = canary_expectation();
    e.entries = 1;
    // Both resources below use this key. The hash is that of the second, so verify passes only if
    // the later one replaces the earlier.
    e.resources = {{"img.png", sha256_hex("second")}};
    write_file(box / "r1", "first");
    write_file(box / "r2", "second");
    // Takes size and hash from the content passed in, which must therefore equal what was written
    // under that name.
    auto ref = [](std::string name, std::string_view content) {
        return R"({"path":")" + name + R"(","bytes":)" + std::to_string(content.size()) +
               R"(,"sha256":")" + sha256_hex(content) + R"(","ordinal":"1","type":"resource"})";
    };
    const std::string text =
        R"({"type":"entry","body":{"source_id":"1","source_name":"a","source_line":1,"raw_headwords":["кот"],)"
        R"("headwords":[],"display_headword":"кот","html":"","zones":[{"kind":"definition","text":"животное"}],)"
        R"("links":[],"resource_keys":[],"source_fingerprint":"f"}})"
        "\n"
        R"({"type":"resource","body":{"key":"img.png","artifact":)" +
        ref("r1", "first") + "}}\n" + R"({"type":"resource","body":{"key":"img.png","artifact":)" +
        ref("r2", "second") + "}}\n";
    write_file(box / "batch", text);
    CanarySink sink(e);
    model::CancelToken cancel;
    CanaryBudget budget;
    // Size and hash come from the same text as the file; any edit to the text carries over to
    // both.
    const OutboxRefV1 batch{"batch", text.size(), sha256_hex(text), "1", "records"};
    ASSERT_TRUE(import_record_batch(box.path(), batch, sink, cancel, &budget).has_value());
    EXPECT_EQ(sink.resources().size(), 1u);  // two resources under one key count once
    // The batch itself is charged, then 5 bytes for "first" and 6 for "second": a replaced
    // resource still costs its bytes.
    EXPECT_EQ(budget.remaining, kCanaryOutboxBudget - text.size() - 5 - 6);
    EXPECT_TRUE(sink.verify(ImportSummary{1, 1, 0}).has_value());
    // Two were sent but one key remains, so a summary that counts both is refused.
    EXPECT_FALSE(sink.verify(ImportSummary{1, 2, 0}).has_value());
}

}  // namespace
}  // namespace wordmere::worker
