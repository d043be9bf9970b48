/*
 * Turns a short list of articles into a content.sqlite on disk and hands out a source description
 * for the index to read. An article first becomes an ImportedEntry, whose JSON goes into a row
 * written through a temporary read-write connection; a read-only connection is then opened on the
 * finished file. The source points at that connection inside the fixture object, so the object has
 * to stay in place and alive while its source is in use.
 */
#pragma once

// Small dictionary packages for the search tests: content.sqlite written directly with the package
// schema, each article's data the JSON text of an ImportedEntry.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "wordmere/model/entry.hpp"
#include "wordmere/search/index.hpp"
#include "wordmere/storage/package_format.hpp"

namespace wordmere::search::testing {

struct Article {
    std::string display_headword;
    std::vector<std::string> headwords;  // empty: the display headword alone
    std::vector<std::pair<model::ZoneKind, std::string>> zones;
    std::string entry_id;  // empty: "e<ordinal>"
};

inline model::ImportedEntry imported(const Article& a, std::size_t ordinal) {
    model::ImportedEntry e;
    e.source_id = "s" + std::to_string(ordinal);
    e.source_name = "fixture.dsl";
    e.source_line = ordinal;
    e.display_headword = a.display_headword;
    // Both branches yield a temporary vector, the second by copying; binding it to a const
    // reference keeps it alive for the loop.
    const auto& words =
        a.headwords.empty() ? std::vector<std::string>{a.display_headword} : a.headwords;
    for (const auto& w : words) {
        e.raw_headwords.push_back(w);
        e.headwords.push_back({w, w, model::HeadwordKind::primary});
    }
    e.html = "<p>" + a.display_headword + "</p>";
    for (const auto& [kind, text] : a.zones)
        e.zones.push_back({kind, text, std::nullopt});
    e.source_fingerprint = "f";
    return e;
}

// One package: its content.sqlite under `folder`, opened read-only for indexing.
class FixturePackage {
  public:
    FixturePackage(const std::filesystem::path& folder, std::string dictionary_id,
                   std::string version, const std::vector<Article>& articles,
                   std::string title = "Fixture")
        : path_(folder / "content.sqlite") {
        // SQLITE_OPEN_CREATE creates the database file but not its parent folders.
        std::filesystem::create_directories(folder);
        {
            auto conn = storage::DatabaseConnection::open(
                path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            EXPECT_TRUE(conn);
            EXPECT_TRUE(conn->execute_batch(storage::kPackageSchema));
            // One transaction covers all the inserts; otherwise SQLite would commit after each
            // row, which is slow for tests with thousands of articles.
            EXPECT_TRUE(conn->execute_batch("BEGIN"));
            auto insert = conn->prepare(
                "INSERT INTO entries(entry_id,source_id,source_order,identity_key,fingerprint,"
                "display_headword,data) VALUES(?1,?2,?3,?4,'f',?5,?6)");
            EXPECT_TRUE(insert);
            for (std::size_t i = 0; i < articles.size(); ++i) {
                const auto& a = articles[i];
                const auto e = imported(a, i);
                const std::string id = a.entry_id.empty() ? "e" + std::to_string(i) : a.entry_id;
                // Stored out of order: indexing must read by source order.
                const auto order = static_cast<std::int64_t>(articles.size() - i);
                // The stored value is i - n: three articles get -3, -2 and -1, so source order is
                // negative and follows the list.
                EXPECT_TRUE(insert->execute(id, e.source_id, -order, "k" + std::to_string(i),
                                            e.display_headword, e.to_json()));
            }
            EXPECT_TRUE(conn->execute_batch("COMMIT"));
        }
        // The block above has already destroyed the insert statement and the writing connection.
        auto conn = storage::DatabaseConnection::open(path_, SQLITE_OPEN_READONLY);
        EXPECT_TRUE(conn);
        content_ = std::move(*conn);
        // The address of content_ goes into the source, so moving or copying this object would
        // leave the new source pointing at the old connection.
        source_ = {std::move(dictionary_id), std::move(version), std::move(title), articles.size(),
                   &content_};
    }

    const SegmentSource& source() const { return source_; }
    SegmentSource& source() { return source_; }
    const std::filesystem::path& path() const { return path_; }
    storage::DatabaseConnection& content() { return content_; }

  private:
    std::filesystem::path path_;
    storage::DatabaseConnection content_;
    SegmentSource source_;
};

// `n` articles "word0".."word<n-1>", each with one definition.
inline std::vector<Article> numbered_articles(std::size_t n, const std::string& stem = "word") {
    std::vector<Article> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({stem + std::to_string(i),
                       {},
                       {{model::ZoneKind::definition, "text " + std::to_string(i)}},
                       {}});
    }
    return out;
}

}  // namespace wordmere::search::testing
