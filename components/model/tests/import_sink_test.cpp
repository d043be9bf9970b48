#include "wordmere/model/import_sink.hpp"

#include <gtest/gtest.h>

namespace wordmere::model {
namespace {

struct CountingSink : ImportSink {
    int entries = 0;
    Result<void> entry(ImportedEntry) override {
        ++entries;
        return {};
    }
    Result<void> metadata(DictionaryMetadata) override { return {}; }
    std::vector<std::string> resources;
    Result<void> resource(std::string key, std::filesystem::path file) override {
        resources.push_back(key + " " + file.string());
        return fail(code::unsafe_resource_path, "x");
    }
};

TEST(ImportSink, DefaultsDropAndSucceed) {
    CountingSink sink;
    ImportSink& s = sink;
    EXPECT_TRUE(s.entry(ImportedEntry{}).has_value());
    EXPECT_TRUE(s.entry_progress(1, 2).has_value());
    EXPECT_TRUE(s.byte_progress(1, 2).has_value());
    EXPECT_TRUE(s.source_progress(5, 4).has_value());
    EXPECT_TRUE(s.diagnostic(ImportDiagnostic{"c", "m", std::nullopt, std::nullopt}).has_value());
    EXPECT_TRUE(s.prepared_sources({PreparedSource{"/a", "h", 1}}).has_value());
    EXPECT_EQ(s.resource("k", "/f").error().code, code::unsafe_resource_path);
    EXPECT_EQ(sink.entries, 1);
}

// A sink that takes only paths is handed one that names the open descriptor, and its answer is
// the answer.
TEST(ImportSink, ResourceByDescriptorFallsBackToItsPath) {
    CountingSink sink;
    ImportSink& s = sink;
    EXPECT_EQ(s.resource_fd("img/a.png", 7).error().code, code::unsafe_resource_path);
    EXPECT_EQ(sink.resources, std::vector<std::string>{"img/a.png /proc/self/fd/7"});
}

}  // namespace
}  // namespace wordmere::model
