// Resolving a link of an open article: an external address after its safety check, or the
// entries its target names, in the origin package or in the dictionaries the link names.

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "state.hpp"
#include "wordmere/base/url.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/library/resource_access.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/model/search_form.hpp"
#include "wordmere/storage/package_publish.hpp"

namespace wordmere::library {

namespace code = model::code;

namespace {

// One more than an answer may list, so that the extra row reveals that there were too many.
constexpr std::uint32_t kLookup = records::kLinkCandidates + 1;

// U+0000 to U+001F and U+007F to U+009F; text that is not UTF-8 counts as holding one.
bool has_control(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F: C2 85 is caught, while C2 A0, a no-break
        // space, passes. In valid UTF-8 the byte C2 only starts a character, so the test cannot
        // match inside another one.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
        ++i;
    }
    return !base::is_valid_utf8(text);
}

// Text that normalizes to nothing is blank too, not just spaces; a link with such a dictionary
// name is looked up in its origin package.
bool is_blank(std::string_view text) {
    return model::normalize_search_form(text).empty();
}

// A dictionary version chosen for the lookup, copied out of the catalog snapshot so that it can be
// used after the snapshot's lock is released.
struct Kept {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string title;
};

records::LinkResolution answer(std::vector<records::EntryHeading> candidates,
                               const std::string& target) {
    if (candidates.empty()) return records::LinkMissing{target};
    if (candidates.size() == 1) return records::LinkResolved{std::move(candidates.front().entry)};
    // Must be worked out before the resize, which removes the extra row that shows it.
    const bool truncated = candidates.size() > records::kLinkCandidates;
    candidates.resize(std::min(candidates.size(), records::kLinkCandidates));
    return records::LinkAmbiguous{std::move(candidates), truncated};
}

}  // namespace

// Finds the link in the stored entry and resolves it by kind. The leased origin package stays open
// until the return, as the title, the manifest and the fallback lookups all read from it.
Result<records::LinkResolution> ResourceAccess::resolve_link(records::EntryRef origin,
                                                             std::string link_id) const {
    auto leased = open_leased_package(origin.dictionary_id, origin.dictionary_version);
    if (!leased) return std::unexpected(std::move(leased.error()));
    auto stored = leased->reader.load_entry(origin.entry_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const auto& links = stored->entry.links;
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const auto& l) { return l.link_id == link_id; });
    if (link == links.end()) {
        return model::fail(code::link_not_found, "Ссылка не относится к этой статье");
    }

    if (link->kind == model::LinkKind::external) {
        auto url = base::parse_url(link->target);
        // Control characters are looked for in the raw target, not in the parsed result. The
        // answer carries the parser's form of the address and not the stored text.
        if (!url || (url->scheme != "http" && url->scheme != "https") ||
            has_control(link->target)) {
            return model::fail(code::unsafe_external_url, "Неподдерживаемая внешняя ссылка");
        }
        return records::LinkExternal{url->href()};
    }

    const std::string form = model::normalize_search_form(link->target);
    const std::string& origin_title = leased->reader.manifest().package.metadata.title;
    std::vector<records::EntryHeading> candidates;
    // Each candidate carries the version it was read from, so opening it leads to the same package
    // and not to whichever version is active by then.
    auto add_rows = [&](const std::vector<storage::HeadwordMatch>& rows, const Kept& from) {
        for (const auto& row : rows) {
            candidates.push_back({{from.dictionary_id, from.dictionary_version, row.entry_id},
                                  row.display_headword,
                                  from.title});
        }
    };

    // A named dictionary limits the search to those whose titles have the same search form.
    // Several may match, and none gives a missing link, with no fallback to the origin.
    if (link->dictionary && !is_blank(*link->dictionary)) {
        const std::string name = model::normalize_search_form(*link->dictionary);
        std::vector<Kept> kept;
        std::vector<VersionLease> leases;
        {
            std::shared_lock snapshot(state->catalog_snapshot_lock);
            for (const auto& d : state->catalog_snapshot.dictionaries) {
                if (model::normalize_search_form(d.title) == name) {
                    kept.push_back({d.dictionary_id, d.dictionary_version, d.title});
                }
            }
            // The origin takes part in the version the article was opened from. If the snapshot
            // lists version 2 and the article came from version 1, version 1 is searched; an
            // origin no longer in the snapshot is added.
            if (model::normalize_search_form(origin_title) == name) {
                const auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
                    return k.dictionary_id == origin.dictionary_id;
                });
                if (it != kept.end()) {
                    it->dictionary_version = origin.dictionary_version;
                } else {
                    kept.push_back({origin.dictionary_id, origin.dictionary_version, origin_title});
                }
            }
            // A fixed order by id decides which candidates come first and which are cut at the
            // limit, whatever the order of the snapshot.
            std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
                return a.dictionary_id < b.dictionary_id;
            });
            // Leases are taken with the snapshot still locked, so it cannot change between
            // choosing a version and pinning it. One refusal fails the whole resolution. `leases`
            // outlives this block and pins the packages while they are read below.
            for (const auto& k : kept) {
                auto lease =
                    state->leases->acquire_version_lease(k.dictionary_id, k.dictionary_version);
                if (!lease) return std::unexpected(std::move(lease.error()));
                leases.push_back(std::move(*lease));
            }
        }
        for (const auto& k : kept) {
            auto dir = storage::package_version_dir(state->packages, k.dictionary_id,
                                                    k.dictionary_version);
            if (!dir) return std::unexpected(std::move(dir.error()));
            auto reader = storage::PackageReader::open(*dir);
            if (!reader) {
                return model::fail(code::version_unavailable, "Словарь назначения недоступен");
            }
            // Asks only for what is still missing. If the limit were 10, kLookup would be 11, and
            // after 8 candidates the next dictionary is asked for 3. The break below keeps this
            // from reaching 0.
            auto rows = reader->find_entries_by_headword(
                form, kLookup - static_cast<std::uint32_t>(candidates.size()));
            if (!rows) return std::unexpected(std::move(rows.error()));
            add_rows(*rows, k);
            if (candidates.size() > records::kLinkCandidates) break;
        }
        return answer(std::move(candidates), link->target);
    }

    const Kept self{origin.dictionary_id, origin.dictionary_version, origin_title};
    // For this importer a lookup that also takes the target as written goes first. Any match there
    // is the answer; only an empty result goes on to the lookup by search form alone.
    if (leased->reader.manifest().package.importer_id == kMdxImporterId) {
        auto exact = leased->reader.find_entries_by_headword_in(form, link->target, kLookup);
        if (!exact) return std::unexpected(std::move(exact.error()));
        if (!exact->empty()) {
            add_rows(*exact, self);
            return answer(std::move(candidates), link->target);
        }
    }
    auto rows = leased->reader.find_entries_by_headword(form, kLookup);
    if (!rows) return std::unexpected(std::move(rows.error()));
    add_rows(*rows, self);
    return answer(std::move(candidates), link->target);
}

}  // namespace wordmere::library
