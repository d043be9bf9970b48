#include "wordmere/model/metadata.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

namespace wordmere::model {
namespace {

PackageManifest sample_manifest() {
    PackageManifest m;
    m.schema_version = 1;
    m.normalization_version = "normalization-v1";
    m.package = PackageMetadata::make("sample", "second");
    m.package.metadata.title = "Англо-русский";
    m.package.metadata.description = "first line\nsecond \"line\"";
    m.package.metadata.index_language = "en";
    m.package.metadata.contents_language = "ru";
    m.package.metadata.source_encoding = "UTF-16LE";
    m.content_sha256 = std::string(64, 'a');
    m.content_bytes = 8192;
    m.entries = 12;
    m.resources = 3;
    return m;
}

const char* const kPretty = R"({
  "schema_version": 1,
  "normalization_version": "normalization-v1",
  "package": {
    "dictionary_id": "sample",
    "dictionary_version": "second",
    "importer_id": "builtin.import.dsl",
    "importer_version": "0.1.0",
    "metadata": {
      "title": "Англо-русский",
      "description": "first line\nsecond \"line\"",
      "index_language": "en",
      "contents_language": "ru",
      "source_encoding": "UTF-16LE"
    }
  },
  "content_sha256": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "content_bytes": 8192,
  "entries": 12,
  "resources": 3
})";

// A descriptor holding `text`, positioned at its start.
int fd_with(std::string_view text) {
    const int fd = memfd_create("manifest", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

json::Read<PackageManifest> read_text(std::string_view text) {
    const int fd = fd_with(text);
    auto r = PackageManifest::read_from_file(fd);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed";
    return r;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(PackageMetadata, DefaultsAndCompactForm) {
    EXPECT_EQ(PackageMetadata::make("sample", "second").to_json(),
              R"({"dictionary_id":"sample","dictionary_version":"second",)"
              R"("importer_id":"builtin.import.dsl","importer_version":"0.1.0","metadata":{)"
              R"("title":"","description":"","index_language":"","contents_language":"",)"
              R"("source_encoding":""}})");
}

TEST(PackageManifest, PrettyFormByteForByte) {
    const auto text = sample_manifest().to_json_pretty();
    EXPECT_EQ(text, kPretty);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(*PackageManifest::parse(sample_manifest().to_json()), sample_manifest());
}

TEST(PackageManifest, ReadFromFileAcceptsTheSameRecordInOtherLayouts) {
    std::string crlf;
    for (const char c : std::string_view(kPretty)) {
        if (c == '\n')
            crlf += "\r\n\t";
        else
            crlf.push_back(c);
    }
    const std::string reordered =
        R"({"resources":3,"entries":12,"content_bytes":8192,"content_sha256":")" +
        std::string(64, 'a') +
        R"(","package":{"metadata":{"source_encoding":"UTF-16LE","contents_language":"ru",)"
        R"("index_language":"en","description":"first line\nsecond \"line\"","title":)"
        R"("\u0410нгло-русский"},"importer_version":"0.1.0","importer_id":"builtin.import.dsl",)"
        R"("dictionary_version":"second","dictionary_id":"sample"},)"
        R"("normalization_version":"normalization-v1","schema_version":1})";
    const std::string extra =
        replaced(kPretty, "\"entries\"", "\"more\": {\"a\": [1, {\"b\": null}]},\n  \"entries\"");
    for (const std::string& text : {std::string(kPretty), crlf, reordered, extra}) {
        const auto r = read_text(text);
        ASSERT_TRUE(r.has_value()) << text << "\n" << r.error().text();
        EXPECT_EQ(*r, sample_manifest());
    }
    const auto v2 = read_text(replaced(kPretty, "\"schema_version\": 1", "\"schema_version\": 2"));
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(v2->schema_version, 2u);
}

TEST(PackageManifest, ReadFromFileRefusals) {
    const std::string p = kPretty;
    const std::string cases[] = {
        "\xEF\xBB\xBF" + p,
        replaced(p, "\"schema_version\": 1", "\"schema_version\": 4294967296"),
        replaced(p, "\"entries\": 12", "\"entries\": -1"),
        replaced(p, "\"entries\": 12", "\"entries\": 1.0"),
        replaced(p, "\"entries\": 12", "\"entries\": -0"),
        replaced(p, "\"entries\": 12", "\"entries\": 1e0"),
        replaced(p, "\"entries\": 12", "\"entries\": 012"),
        replaced(p, "\"content_bytes\": 8192", "\"content_bytes\": \"10\""),
        replaced(p, "\"source_encoding\": \"UTF-16LE\"", "\"source_encoding\": null"),
        replaced(p, ",\n      \"source_encoding\": \"UTF-16LE\"", ""),
        replaced(p, "\"title\": ", "\"title\": \"x\", \"title\": "),
        replaced(p, "\"resources\": 3", "\"resources\": 3,"),
        replaced(p, "\"package\": {", "\"package\": null, \"x\": {"),
        replaced(p, "first line", "bad \\q escape"),
        replaced(p, "first line", "lone \\ud800"),
        p + " {}",
        p + "\f",
        "",
        p.substr(0, p.size() - 1),
    };
    for (const auto& text : cases)
        EXPECT_FALSE(read_text(text).has_value()) << text;
    EXPECT_FALSE(PackageManifest::read_from_file(-1).has_value());
}

}  // namespace
}  // namespace wordmere::model
