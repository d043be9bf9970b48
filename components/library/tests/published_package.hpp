/*
 * Builds small dictionary packages from plain values, so that tests can read a dictionary without
 * running an import job. Entries and links made by the small helpers go into a PackageSpec, and
 * publish_package carries it through writer, packages folder, catalog and cached snapshot, each
 * step using the result of the one before. It then reads the published package back, because tests
 * know only their own source ids and resource keys and need the ids stored there. The library must
 * already be open.
 */
#pragma once

// A dictionary version as the import leaves it: a package built by the real writer, published
// into the profile's packages folder, registered in the catalog, and the cached snapshot updated.

#include <mutex>
#include <shared_mutex>

#include "library_fixture.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/package_publish.hpp"
#include "wordmere/storage/package_reader.hpp"
#include "wordmere/storage/package_writer.hpp"

namespace wordmere::library::testing {

// Complete except for entries. A second package in the same test needs another dictionary id or
// version, as the two together also name its build folder.
struct PackageSpec {
    std::string dictionary_id = "dict";
    std::string dictionary_version = "v1";
    std::string title = "Толковый";
    std::string importer_id = "xq.test.import.dsl";
    std::vector<model::ImportedEntry> entries;
    std::vector<std::pair<std::string, std::string>> resources;  // key, bytes
};

// Lets a test go from the names it chose to the ids in the package. Source ids must be unique
// within a spec, since a repeated one would overwrite the earlier id in the map.
struct PublishedPackage {
    fs::path folder;
    // Entry ids by source id.
    std::map<std::string, std::string> entry_ids;
    // Resource ids by key as given.
    std::map<std::string, std::string> resource_ids;
};

// An entry under `headword` with the given article, links and resource keys.
inline model::ImportedEntry article_entry(const std::string& source_id, const std::string& headword,
                                          std::string html = "<p>text</p>",
                                          std::vector<model::EntryLink> links = {},
                                          std::vector<std::string> resource_keys = {}) {
    model::ImportedEntry e;
    e.source_id = source_id;
    e.source_name = "fake.dsl";
    e.source_line = 1;
    e.raw_headwords = {headword};
    // The search form comes from the library's own normalizer, so lookups match as they would for
    // imported entries.
    e.headwords = {
        {headword, model::normalize_search_form(headword), model::HeadwordKind::primary}};
    e.display_headword = headword;
    e.html = std::move(html);
    e.zones = {{model::ZoneKind::definition, headword, std::nullopt}};
    e.links = std::move(links);
    e.resource_keys = std::move(resource_keys);
    // Differs whenever the source id does: "cat" gives "fcat".
    e.source_fingerprint = "f" + source_id;
    return e;
}

// Without a dictionary the link is searched for in the package that contains it.
inline model::EntryLink entry_link(std::string id, std::string target,
                                   std::optional<std::string> dictionary = std::nullopt) {
    return {std::move(id), model::LinkKind::entry, std::move(target), std::move(dictionary), "l"};
}

// The target is not checked here, so a test can store an address that the resolver must refuse.
inline model::EntryLink external_link(std::string id, std::string target) {
    return {std::move(id), model::LinkKind::external, std::move(target), std::nullopt, "l"};
}

inline PublishedPackage publish_package(LibraryService& service, const fs::path& scratch,
                                        const PackageSpec& spec) {
    auto& state = service.state();
    auto meta = model::PackageMetadata::make(spec.dictionary_id, spec.dictionary_version);
    meta.importer_id = spec.importer_id;
    meta.metadata.title = spec.title;
    meta.metadata.index_language = "ru";
    // The defaults give "stage-dict-v1".
    const fs::path staging =
        scratch / ("stage-" + spec.dictionary_id + "-" + spec.dictionary_version);
    auto writer = storage::PackageWriter::create(staging, meta);
    EXPECT_TRUE(writer) << writer.error().to_text();
    for (const auto& e : spec.entries) {
        auto r = writer->entry(e);
        EXPECT_TRUE(r) << r.error().to_text();
    }
    int n = 0;
    for (const auto& [key, bytes] : spec.resources) {
        // Numbered, not named after the key, so any key gives a valid file name: the first file of
        // version v1 is "res-0-v1".
        const fs::path file =
            scratch / ("res-" + std::to_string(n++) + "-" + spec.dictionary_version);
        put_file(file, bytes);
        auto r = writer->resource(key, file);
        EXPECT_TRUE(r) << r.error().to_text();
    }
    // Finishing consumes the writer, so all entries and resources must be added before this.
    auto finished = std::move(*writer).finish();
    EXPECT_TRUE(finished) << finished.error().to_text();
    auto published = storage::publish_package(state.packages, *finished);
    EXPECT_TRUE(published) << published.error().to_text();
    auto snapshot = state.catalog->register_published_version("no-job", *published);
    EXPECT_TRUE(snapshot) << snapshot.error().to_text();
    {
        // Other threads read the snapshot under the same lock, so it is replaced under an
        // exclusive one. Without the replacement the service would go on using the list from
        // before this package.
        std::unique_lock lock(state.catalog_snapshot_lock);
        state.catalog_snapshot = *snapshot;
    }
    PublishedPackage out;
    out.folder = published->path;
    auto reader = storage::PackageReader::open(out.folder);
    EXPECT_TRUE(reader);
    // Reads a single page, so entries past the 256th would get no id in the map. The largest
    // package in the link tests has 103.
    auto page = reader->entries_page(std::nullopt, 256);
    EXPECT_TRUE(page);
    for (const auto& e : *page)
        out.entry_ids[e.entry.source_id] = e.entry_id;
    for (const auto& [key, bytes] : spec.resources) {
        auto row = reader->find_resource_by_key(key);
        EXPECT_TRUE(row && *row) << key;
        // The lookup can fail or find no row, so both layers are tested before the id is read.
        if (row && *row) out.resource_ids[key] = (*row)->resource_id;
    }
    return out;
}

}  // namespace wordmere::library::testing
