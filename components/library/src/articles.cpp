// Opening a leased package, checking that a version is still the active one, and opening an
// article under a new article lease.

#include <mutex>
#include <shared_mutex>

#include "state.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"
#include "wordmere/library/resource_access.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace code = model::code;

namespace {

std::unexpected<AppError> version_unavailable() {
    return model::fail(code::version_unavailable, "Версия словаря недоступна");
}

model::ImportDiagnostic missing_resource(std::string_view key) {
    model::ImportDiagnostic d;
    d.code = std::string(code::missing_resource);
    d.message = "Ресурс недоступен: " + std::string(key);
    return d;
}

// The values go by position, so their order has to follow the members of the record type, and a
// reordering there must be repeated here.
records::ArticleResource to_record(const article::ArticleResource& r) {
    return {r.resource_id, r.key, r.mime, r.bytes, r.uri};
}

// The resource of `key` in the package for the article's lease: none when the package has no such
// key, a failure when its row or file does not check out.
Result<std::optional<article::ArticleResource>> lookup_resource(storage::PackageReader& reader,
                                                                const std::string& base,
                                                                const std::string& lease_id,
                                                                std::string_view key) {
    auto row = reader.find_resource_by_key(key);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<article::ArticleResource>();
    // The resolved path is not used: the call is here for its check, so that a row whose file does
    // not resolve gives a failure instead of an address in the article.
    if (auto file = storage::resolve_package_resource_file(reader, (*row)->resource_id); !file) {
        return std::unexpected(std::move(file.error()));
    }
    article::ArticleResource r;
    r.resource_id = (*row)->resource_id;
    r.key = (*row)->key;
    r.mime = (*row)->mime;
    r.bytes = (*row)->bytes;
    r.uri = base + lease_id + "/" + r.resource_id;
    return std::optional<article::ArticleResource>(std::move(r));
}

// At most `limit` bytes of a resource from its start; none when it cannot be read.
std::optional<std::string> read_prefix(storage::PackageReader& reader,
                                       const article::ArticleResource& resource,
                                       std::size_t limit) {
    auto file = storage::open_package_resource(reader, resource.resource_id);
    if (!file) return std::nullopt;
    std::string text;
    // The smaller of the two sizes bounds the buffer: a limit of 1000 and a file of 300 bytes give
    // 300.
    text.resize(std::min<std::uint64_t>(limit, file->size()));
    std::size_t done = 0;
    // One read may yield less than asked for, so reading goes on until the buffer is full or a
    // read yields 0. An error discards what was read so far, while an early end keeps it, and the
    // final resize cuts off the unfilled tail.
    while (done < text.size()) {
        auto n = file->read(text.data() + done, text.size() - done);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
    }
    text.resize(done);
    return text;
}

}  // namespace

// The handle shares ownership of the state, so the state lives at least as long as the handle,
// even past the service object.
ResourceAccess LibraryService::resource_access() const {
    return ResourceAccess{std::string(kInternalResourceBase), state_};
}

Result<LeasedPackage> ResourceAccess::open_leased_package(
    std::string_view dictionary_id, std::string_view dictionary_version) const {
    // Both are declared outside the block because they must outlast the snapshot lock, which is
    // let go before the package is opened.
    std::optional<VersionLease> lease;
    std::filesystem::path folder;
    {
        // One shared hold covers the existence check and the taking of the lease, so no holder of
        // the exclusive lock can change the catalog between them.
        std::shared_lock snapshot(state->catalog_snapshot_lock);
        auto exists = state->catalog->version_exists(dictionary_id, dictionary_version);
        if (!exists) return std::unexpected(std::move(exists.error()));
        if (!*exists) return version_unavailable();
        auto leased = state->leases->acquire_version_lease(dictionary_id, dictionary_version);
        if (!leased) return std::unexpected(std::move(leased.error()));
        lease.emplace(std::move(*leased));
        auto dir = storage::package_version_dir(state->packages, dictionary_id, dictionary_version);
        if (!dir) return std::unexpected(std::move(dir.error()));
        folder = std::move(*dir);
    }
    // From here the lease alone keeps the version in place. Whatever the reason for a failed open,
    // the caller gets "version_unavailable"; the reader's own error is dropped.
    auto reader = storage::PackageReader::open(folder);
    if (!reader) return version_unavailable();
    const auto& package = reader->manifest().package;
    // The folder was chosen by id and version, so the manifest inside it must name the same pair.
    if (package.dictionary_id != dictionary_id ||
        package.dictionary_version != dictionary_version) {
        return model::fail(code::dictionary_mismatch, "Пакет не соответствует версии словаря");
    }
    return LeasedPackage{std::move(*lease), std::move(*reader)};
}

Result<LeasedPackage> ResourceAccess::check_dictionary_version(
    std::string_view dictionary_id, std::string_view dictionary_version) const {
    // The lease comes before the check, so a version found active is already held when the caller
    // gets it. The dictionary may still move to another version after the return, but the package
    // handed out stays readable.
    auto leased = open_leased_package(dictionary_id, dictionary_version);
    if (!leased) return leased;
    std::shared_lock snapshot(state->catalog_snapshot_lock);
    const auto& ready = state->catalog_snapshot.dictionaries;
    // Existing and being active differ: with versions 1 and 2 stored and 2 listed as ready, a
    // request for 1 opens above and is refused here, which also gives its lease back.
    const bool active = std::any_of(ready.begin(), ready.end(), [&](const auto& d) {
        return d.dictionary_id == dictionary_id && d.dictionary_version == dictionary_version;
    });
    if (!active) {
        return model::fail(code::dictionary_version_changed,
                           "Словарь изменился. Выберите его повторно.");
    }
    return leased;
}

Result<records::ArticleView> ResourceAccess::open_article(records::EntryRef entry) const {
    // This lease lasts until the function returns, past the registration of the article lease, so
    // the version's count never falls to zero between the two.
    auto leased = open_leased_package(entry.dictionary_id, entry.dictionary_version);
    if (!leased) return std::unexpected(std::move(leased.error()));
    storage::PackageReader& reader = leased->reader;
    auto stored = reader.load_entry(entry.entry_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The id exists before any resource is looked up: every resource address carries it.
    auto lease_id = detail::new_uuid();
    if (!lease_id) return std::unexpected(std::move(lease_id.error()));

    std::vector<article::ArticleResource> resources;
    std::vector<model::ImportDiagnostic> diagnostics;
    for (const auto& key : stored->entry.resource_keys) {
        auto found = lookup_resource(reader, resource_base, *lease_id, key);
        // An absent key and a failed lookup end alike, as a diagnostic, and the article still
        // opens. Of the keys a, b and c with b unreadable, two become resources and one a
        // diagnostic.
        if (found && *found) {
            resources.push_back(std::move(**found));
        } else {
            diagnostics.push_back(missing_resource(key));
        }
    }

    const bool mdx = reader.manifest().package.importer_id == kMdxImporterId;
    // The callbacks capture the reader, the lease id and this handle by reference, so `source`
    // must not be kept beyond this call.
    article::LinkedStylesheetSource source;
    source.resolve_article_resource =
        [&](std::string_view key) -> Result<std::optional<article::ArticleResource>> {
        return lookup_resource(reader, resource_base, *lease_id, key);
    };
    source.read_resource = [&](const article::ArticleResource& resource, std::size_t limit) {
        return read_prefix(reader, resource, limit);
    };
    auto stylesheet = article::assemble_article_stylesheet(stored->entry.html, mdx, source,
                                                           resources, diagnostics);
    if (!stylesheet) return std::unexpected(std::move(stylesheet.error()));
    auto html =
        article::prepare_article_html(stored->entry.html, stored->entry.links, resources, mdx);
    if (!html) return std::unexpected(std::move(html.error()));

    // Gathered after the stylesheet and HTML steps, from the list as it stands then, since a
    // resource outside this set is refused later. Keys that lead to the same resource id collapse
    // into one here.
    std::set<std::string, std::less<>> ids;
    for (const auto& r : resources)
        ids.insert(r.resource_id);
    // Registration is the last step that can fail: any earlier failure returns with no article
    // lease open, which nobody would know to release. The ids are copied because the view below
    // still needs them.
    if (auto r = state->leases->register_article_lease(*lease_id, entry.dictionary_id,
                                                       entry.dictionary_version, std::move(ids));
        !r) {
        return std::unexpected(std::move(r.error()));
    }

    records::ArticleView view;
    if (stored->parent_id) {
        // Must stay ahead of the move of `entry` below, as the parent reference copies its
        // dictionary id and version.
        view.parent =
            records::EntryRef{entry.dictionary_id, entry.dictionary_version, *stored->parent_id};
    }
    view.entry = std::move(entry);
    view.lease_id = std::move(*lease_id);
    view.headword = stored->entry.display_headword;
    view.dictionary_title = reader.manifest().package.metadata.title;
    view.html = std::move(*html);
    view.stylesheet = std::move(*stylesheet);
    view.links = stored->entry.links;
    for (const auto& r : resources)
        view.resources.push_back(to_record(r));
    view.diagnostics = std::move(diagnostics);
    return view;
}

}  // namespace wordmere::library
