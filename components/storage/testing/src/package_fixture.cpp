/*
 * Builds package folders for tests in two ways: row by row over a database connection of its own,
 * or by driving the real PackageWriter. In the first way the constructor creates the folder and
 * the schema, the add calls and free SQL fill the tables, and closing stores the metadata row
 * before it computes the manifest from the closed file. A parent entry must be added before its
 * children, whose identity keys are built from the parent's stored one. Storage calls that return
 * an error end in an exception naming the step.
 */
#include "wordmere/storage/testing/package_fixture.hpp"

#include <stdexcept>

#include "wordmere/json/codec.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::storage::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// Gives the value of a successful result or throws with `what` in front of the error text. The
// compile-time branch lets it serve results that carry no value, where there is nothing to move
// out.
template <typename T>
T need(Result<T> r, const char* what) {
    if (!r) fail(std::string(what) + ": " + r.error().to_text());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

template <typename T>
T need_db(DbResult<T> r, const char* what) {
    if (!r) fail(std::string(what) + ": " + r.error().text);
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The kind columns hold the text the JSON codec gives the value, so there is no second table of
// names here to keep in step with it.
std::string kind_text(const auto& kind) {
    return json::to_text(kind);
}

}  // namespace

// The texts follow from the arguments: source id "s1" and headword "cat" give the article
// "<p>cat</p>", the zone "about cat" and the fingerprint "fp-s1". The fingerprint depends on the
// source id alone, so a test that needs a changed one must set it itself.
model::ImportedEntry sample_entry(const std::string& source_id, const std::string& headword,
                                  std::optional<std::string> parent_source_id) {
    model::ImportedEntry e;
    e.source_id = source_id;
    e.parent_source_id = std::move(parent_source_id);
    e.source_name = "sample.dsl";
    e.source_line = 1;
    e.raw_headwords = {headword};
    e.headwords = {{headword, headword, model::HeadwordKind::primary}};
    e.display_headword = headword;
    e.html = "<p>" + headword + "</p>";
    e.zones = {{model::ZoneKind::definition, "about " + headword, std::nullopt}};
    e.source_fingerprint = "fp-" + source_id;
    return e;
}

DirectPackage::DirectPackage(fs::path folder, std::string dictionary_id,
                             std::string dictionary_version)
    : folder_(std::move(folder)),
      metadata_(
          model::PackageMetadata::make(std::move(dictionary_id), std::move(dictionary_version))) {
    // SQLite can create a missing file but not a missing folder, so the folders come first; making
    // the inner one makes the package folder too.
    fs::create_directories(folder_ / kResourcesFolder);
    conn_ = need_db(DatabaseConnection::open(folder_ / kContentFile,
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
                    "open");
    need_db(conn_.execute_batch(kPackageSettings), "settings");
    need_db(conn_.execute_batch(kPackageSchema), "schema");
}

// Inserts the entry's own row first, then its headwords, zones and links, which all carry the same
// entry id. `parent_id` is stored as given and is not compared with `entry.parent_source_id`, so
// the caller must pass both for a matching parent.
std::string DirectPackage::add_entry(const model::ImportedEntry& entry, std::string entry_id,
                                     std::optional<std::string> parent_id) {
    if (entry_id.empty()) {
        char buffer[40];
        // The running count fills the last twelve digits: the first entry's id ends in
        // 000000000000, the third's in 000000000002. That makes 36 characters, which fit the
        // buffer with the closing zero.
        std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012llu",
                      static_cast<unsigned long long>(entries_));
        entry_id = buffer;
    }
    // Stays empty for an entry without a parent; otherwise it is read back from the parent's row,
    // found by source id.
    std::optional<std::string> parent_key;
    if (entry.parent_source_id) {
        auto stmt = need_db(conn_.prepare("SELECT identity_key FROM entries WHERE source_id=?1"),
                            "prepare");
        parent_key =
            need_db(stmt.query_row([](const Row& r) { return sqlite_row_get_string(r, 0); },
                                   *entry.parent_source_id),
                    "parent");
    }
    const std::string key =
        need(identity_key(entry.raw_headwords,
                          parent_key ? std::optional<std::string_view>(*parent_key) : std::nullopt),
             "identity key");
    need_db(
        conn_.execute("INSERT INTO entries VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)", entry_id,
                      entry.source_id, std::int64_t(entries_), entry.parent_source_id, parent_id,
                      key, entry.source_fingerprint, entry.display_headword, json::to_text(entry)),
        "entry");
    // Headwords and zones are numbered separately, each from 0 in the order of the entry's lists;
    // links are stored under their own link id instead.
    std::int64_t ordinal = 0;
    for (const auto& h : entry.headwords) {
        need_db(conn_.execute("INSERT INTO headwords VALUES(?1,?2,?3,?4,?5)", entry_id, ordinal++,
                              h.text, h.search_form, kind_text(h.kind)),
                "headword");
    }
    ordinal = 0;
    for (const auto& z : entry.zones) {
        need_db(conn_.execute("INSERT INTO zones VALUES(?1,?2,?3,?4,?5)", entry_id, ordinal++,
                              kind_text(z.kind), z.text, z.source_tag),
                "zone");
    }
    for (const auto& l : entry.links) {
        need_db(conn_.execute("INSERT INTO links VALUES(?1,?2,?3)", entry_id, l.link_id,
                              json::to_text(l)),
                "link");
    }
    // Entries added with an id of their own are counted too, so after one of them the next made-up
    // id ends in 000000000001.
    ++entries_;
    return entry_id;
}

// The final file name is the digest of the bytes, so they are first written under a scratch name
// inside the package and then renamed. The same bytes added under another name lead to the same
// file.
std::string DirectPackage::add_resource(const std::string& name, const std::string& bytes) {
    const fs::path source = folder_ / ".fixture-resource";
    write_file(source, bytes);
    const std::string digest = need(file_sha256_hex(source), "digest");
    fs::rename(source, folder_ / kResourcesFolder / digest);
    const std::string key = need(canonical_resource_key(name), "key");
    need_db(conn_.execute("INSERT INTO resources VALUES(?1,?2,?3,?4,?5,?6)", key,
                          fold_resource_key(key), digest, resource_mime_type(name),
                          std::int64_t(bytes.size()), digest),
            "resource");
    return digest;
}

void DirectPackage::sql(const std::string& text) {
    need_db(conn_.execute_batch(text), "sql");
}

// Changes made through metadata() must come before this call to reach both the database row and
// the manifest.
model::PackageManifest DirectPackage::close() {
    need_db(conn_.execute("INSERT OR REPLACE INTO metadata VALUES('package',?1)",
                          json::to_text(metadata_)),
            "metadata");
    // Counted from the tables rather than from `entries_`, so that rows added or deleted through
    // sql() show in the manifest.
    auto count = need_db(conn_.prepare("SELECT COUNT(*) FROM resources"), "prepare");
    const auto resources = need_db(query_count_row(count), "count");
    auto entries = need_db(conn_.prepare("SELECT COUNT(*) FROM entries"), "prepare");
    const auto entry_count = need_db(query_count_row(entries), "count");
    // SQLite does not fully close a connection that still has prepared statements, so both are
    // finalized first.
    count.finalize();
    entries.finalize();
    need_db(conn_.close(), "close");
    model::PackageManifest manifest;
    manifest.schema_version = 1;
    manifest.normalization_version = std::string(kNormalizationVersion);
    manifest.package = metadata_;
    // Digest and size are taken after the close, when this connection can no longer change the
    // file.
    manifest.content_sha256 = need(file_sha256_hex(folder_ / kContentFile), "digest");
    manifest.content_bytes = fs::file_size(folder_ / kContentFile);
    manifest.entries = entry_count;
    manifest.resources = resources;
    write_manifest(folder_, manifest);
    return manifest;
}

// Stores the manifest as given and recomputes nothing, so a test can write values that do not
// match the database.
void write_manifest(const fs::path& folder, const model::PackageManifest& manifest) {
    write_file(folder / kManifestFile, json::to_text_pretty(manifest));
}

FinishedPackage write_package(const fs::path& staging,
                              const std::vector<model::ImportedEntry>& entries,
                              const std::vector<std::pair<std::string, std::string>>& resources,
                              std::string dictionary_id, std::string dictionary_version) {
    auto writer = need(
        PackageWriter::create(staging, model::PackageMetadata::make(std::move(dictionary_id),
                                                                    std::move(dictionary_version))),
        "create");
    for (const auto& e : entries)
        need(writer.entry(e), "entry");
    // Holds the source files until finish() has returned. They are named r0, r1 and so on, so a
    // resource name with folders in it needs no folders here.
    TempFolder sources;
    int n = 0;
    for (const auto& [name, bytes] : resources) {
        const fs::path file = sources / ("r" + std::to_string(n++));
        write_file(file, bytes);
        need(writer.resource(name, file), "resource");
    }
    return need(std::move(writer).finish(), "finish");
}

}  // namespace wordmere::storage::testing
